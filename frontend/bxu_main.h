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
    bool ListOnly = false;      // -v
    std::vector<std::string> UnknownOptions;  // ignored, each named on standard error before the run
};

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
void PrintUsage();

// The line on standard error for an option that is ignored.
std::string UnknownOptionLine(const std::string& option);

// The listing run and the extraction run.
void ListArchive(const std::string& archivePath);
// The start of an entry's listing line, as "%9llu %02d.%02d.%04d %02d:%02d:%02d " prints the size
// and the date and time (day, month, year, hour, minute, second); a million-entry listing spends
// most of its time here, so the usual values are written without the format machinery.
std::string ListingLineStart(uint64_t size, const TDateTimeParts& t);
// Returns esSuccess, or esIncomplete when an entry failed or a mask matched nothing.
TBxExitStatus ExtractArchive(const TBxSettings& settings);

class TAbArchiveItem;
class TObject;

// The extraction run: one unzipper, used once, printing each entry's name on its first progress
// report and the count of entries written whole and verified at the end; while standard error is
// a terminal, a long entry's progress is drawn there too.
class TBxUnzipper {
public:
    std::string ArchivePath;
    std::string Masks;
    std::string Password;
    bool PasswordGiven = false;  // -s: never ask
    bool RestorePaths = false;
    int32_t ExtractedCount = 0;  // entries printed and not failed (so far)
    int32_t FailedCount = 0;
    std::string LastName;
    bool PasswordWarned = false;
    bool PasswordAsked = false;  // the terminal was asked once; its answer is Password
    bool ShowProgress = false;  // standard error is a terminal
    TBxProgressMeter Meter;

    // Runs the extraction; esIncomplete when an entry failed or a mask matched nothing.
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

    void NoteMatch(const TAbArchiveItem& item);
    void NoteFailure(const TAbArchiveItem* item);
    std::vector<std::string> UnmatchedMasks() const;
};

// The line on standard error naming the masks of the command line that matched no entry.
// The line for an entry extracted flat that replaced the file an earlier entry of the run wrote.
std::string ReplacedLine(const std::string& entryName, const std::string& earlierName);
std::string NoMatchLine(const std::vector<std::string>& masks);

// The line on standard error that reports one failed entry. `undecoded` names what the entry needs
// that is not decoded (UndecodedEntryReason); it replaces the text of a version or method refusal.
std::string FailureLine(const std::string& entryName, uint8_t errorClass, int32_t errorCode,
                        const std::string& undecoded = std::string());

// The whole program flow after the process started; exceptions pass on to the caller. Returns the
// exit status of a run that ended normally.
TBxExitStatus RunProgram(const std::vector<std::string>& args);
