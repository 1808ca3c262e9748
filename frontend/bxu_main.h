// The program's main unit: banner, command line, usage text and the two runs.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "frontend/bxu_progress.h"
#include "platform/DateTime.h"

// What the command line asked for; lives for the whole program run.
struct TBxSettings {
    std::string ArchivePath;  // full path; empty when no archive was named
    std::string Masks;        // masks separated by ";", "*.*" when none were given
    std::string Password;
    bool PasswordGiven = false;  // -s was given, even an empty one: nothing is asked then
    bool RestorePaths = false;  // -d
    bool ListOnly = false;      // -v, -l
    bool TestOnly = false;      // -t
    bool ToStdout = false;      // -p
    bool NeverReplace = false;  // -n
    bool Quiet = false;         // -q
    bool Help = false;          // -h, --help
    std::string TargetDirectory;  // -o<dir> as given; empty: the current directory
    std::vector<std::string> UnknownOptions;  // ignored, each named on standard error before the run
};

// What a run does with the entries that match the masks.
enum class TBxAction : uint8_t {
    Extract,  // write them below the target directory
    Test,     // -t: decode and check them, write nothing
    Pipe,     // -p: their bytes to standard output
};

// The one thing the command line asks for. The help wins over everything, the listing over the
// entry runs, -t over -p.
enum class TBxRunKind : uint8_t { Usage, List, Test, Pipe, Extract };
TBxRunKind RunKindOf(const TBxSettings& settings);

// With -p in effect (and nothing that wins over it) standard output carries the entries' bytes
// alone: the banner is left out and every line of the program goes to standard error.
bool LinesToStderr(const TBxSettings& settings);

// How the program ends.
enum TBxExitStatus : int {
    esSuccess = 0,     // everything asked for was done
    esException = 1,   // the run ended with the report of an exception
    esNotFound = 2,    // no archive of the given name
    esIncomplete = 3,  // the run reached its end, but an entry failed or a mask matched nothing
};

// The masks of a command line that names none: every entry.
inline constexpr const char* kAllEntriesMask = "*.*";

inline constexpr const char* kBannerLine = "belvox|unzip - Version 1.01 - Linux edition";

// Fills the settings from the arguments (without the program name).
TBxSettings ParseCommandLine(const std::vector<std::string>& args);
// The usage text: the syntax line and the lines of -d, -s and -v, then one line for each further
// option. `toStderr`: on standard error instead of standard output.
void PrintUsage(bool toStderr = false);

// The line on standard error for an option that is ignored.
std::string UnknownOptionLine(const std::string& option);

// The listing run and the extraction run.
void ListArchive(const std::string& archivePath);
// The start of an entry's listing line, as "%9llu %02d.%02d.%04d %02d:%02d:%02d " prints the size
// and the date and time (day, month, year, hour, minute, second); a million-entry listing spends
// most of its time here, so the usual values are written without the format machinery.
std::string ListingLineStart(uint64_t size, const TDateTimeParts& t);
// The extraction, test or pipe run (RunKindOf); esSuccess, or esIncomplete when an entry failed or
// a mask matched nothing.
TBxExitStatus ExtractArchive(const TBxSettings& settings);

// The directory an extraction writes below: the current directory, or -o's directory made absolute
// against it (its bytes otherwise as given, without trailing "/").
std::string TargetDirectoryOf(const TBxSettings& settings);

class TAbArchiveItem;
class TAbUnZipper;
class TObject;

// The extraction run: one unzipper, used once, printing each entry's name on its first progress
// report and the count of entries written whole and verified at the end; while standard error is
// a terminal, a long entry's progress is drawn there too. The test run (-t) prints the same
// names and the count of entries that passed; the pipe run (-p) sends the entries' bytes to
// standard output and prints neither.
class TBxUnzipper {
public:
    std::string ArchivePath;
    std::string Masks;
    std::string Password;
    bool PasswordGiven = false;  // -s: never ask
    bool RestorePaths = false;
    TBxAction Action = TBxAction::Extract;
    std::string BaseDirectory;  // where an extraction writes; empty: the current directory
    bool NeverReplace = false;  // -n
    bool Quiet = false;         // -q: no names, no count line
    bool LinesToStderr = false; // the program's lines go to standard error (-p)
    int32_t ExtractedCount = 0;  // entries printed and not failed (so far)
    int32_t FailedCount = 0;
    std::string LastName;
    bool PasswordWarned = false;
    bool PasswordAsked = false;  // the terminal was asked once; its answer is Password
    bool ShowProgress = false;  // standard error is a terminal, and the run prints names
    TBxProgressMeter Meter;

    // Runs the extraction, test or pipe run; esIncomplete when an entry failed or a mask matched
    // nothing.
    TBxExitStatus Run();
    void OnItemProgress(TObject* Sender, TAbArchiveItem* Item, uint8_t Progress, bool& Abort);
    void OnPasswordNeeded(TObject* Sender, std::string& NewPassword);

private:
    TAbArchiveItem* currentItem_ = nullptr;  // the entry being extracted
    TAbArchiveItem* printedItem_ = nullptr;  // the entry of LastName while it counts
    // Counted entries whose work is finished after the loop (links), so they may still fail.
    std::unordered_set<const TAbArchiveItem*> pendingItems_;
    std::vector<std::string> masks_;  // the masks one by one
    std::vector<bool> maskMatched_;
    size_t unmatchedMasks_ = 0;
    // While the test or pipe run lets the archive report the members it does not list (damaged
    // tar headers): every member it would extract is declined.
    bool declineAll_ = false;
    int stdoutError_ = 0;  // the pipe run: errno of the first failed write to standard output

    void NoteMatch(const TAbArchiveItem& item);
    void NoteFailure(const TAbArchiveItem* item);
    std::vector<std::string> UnmatchedMasks() const;
    // A line of the program, on standard output or, for the pipe run, standard error.
    void Say(const std::string& line) const;
    // -n: whether something other than a directory already has the name the entry would be
    // written to, where paths are restored (links and hard links are made without asking
    // OnConfirmOverwrite). Never raises: a path the extraction refuses is left to refuse it.
    bool TargetTaken(TAbUnZipper& unzipper, const TAbArchiveItem& item) const;
    // The test and pipe runs: every matching entry in archive order, decoded into nothing or onto
    // standard output; a failure is reported as the extraction reports it, and the run goes on.
    void ProcessEntries(TAbUnZipper& unzipper);
    void ProcessEntry(TAbUnZipper& unzipper, int index);
};

// The line for an entry extracted flat that replaced the file an earlier entry of the run wrote.
std::string ReplacedLine(const std::string& entryName, const std::string& earlierName);
// The line on standard error naming the masks of the command line that matched no entry.
std::string NoMatchLine(const std::vector<std::string>& masks);
// The line on standard error for an entry -n did not write because its name is taken.
std::string KeptLine(const std::string& entryName);
// The count line that ends an extraction or a test run.
std::string CountLine(int32_t count, TBxAction action);

// The line on standard error that reports one failed entry. `undecoded` names what the entry needs
// that is not decoded (UndecodedEntryReason); it replaces the text of a version or method refusal.
std::string FailureLine(const std::string& entryName, uint8_t errorClass, int32_t errorCode,
                        const std::string& undecoded = std::string());

// The whole program flow after the process started; exceptions pass on to the caller. Returns the
// exit status of a run that ended normally.
TBxExitStatus RunProgram(const std::vector<std::string>& args);
