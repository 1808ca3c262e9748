// The program's main unit: banner, command line, usage text and the two runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/bxu_progress.h"
#include "platform/DateTime.h"

// What the command line asked for; lives for the whole program run.
struct TBxSettings {
    std::string ArchivePath;  // full path; empty when no archive was named
    std::string Masks;        // masks separated by ";", "*.*" when none were given
    std::string Password;
    bool RestorePaths = false;  // -d
    bool ListOnly = false;      // -v
};

// The masks of a command line that names none: every entry.
inline constexpr const char* kAllEntriesMask = "*.*";

inline constexpr const char* kBannerLine = "belvox|unzip - Version 1.01 - Linux edition";

// Fills the settings from the arguments (without the program name).
TBxSettings ParseCommandLine(const std::vector<std::string>& args);
void PrintUsage();

// The listing run and the extraction run.
void ListArchive(const std::string& archivePath);
// The start of an entry's listing line, as "%9llu %02d.%02d.%04d %02d:%02d:%02d " prints the size
// and the date and time (day, month, year, hour, minute, second); a million-entry listing spends
// most of its time here, so the usual values are written without the format machinery.
std::string ListingLineStart(uint64_t size, const TDateTimeParts& t);
void ExtractArchive(const std::string& archivePath, const std::string& masks, const std::string& password,
                    bool restorePaths);

class TAbArchiveItem;
class TObject;

// The extraction run: one unzipper, used once, printing each entry's name on its first progress
// report and the count at the end; while standard error is a terminal, a long entry's progress is
// drawn there too.
class TBxUnzipper {
public:
    std::string ArchivePath;
    std::string Masks;
    std::string Password;
    bool RestorePaths = false;
    int32_t ExtractedCount = 0;
    int32_t MatchedCount = 0;  // entries the masks matched: asked to be processed, or failed
    std::string LastName;
    bool PasswordWarned = false;
    bool ShowProgress = false;  // standard error is a terminal
    TBxProgressMeter Meter;

    void Run();
    void OnItemProgress(TObject* Sender, TAbArchiveItem* Item, uint8_t Progress, bool& Abort);
    void OnPasswordNeeded(TObject* Sender, std::string& NewPassword);
};

// The line on standard error when the masks of the command line matched no entry.
std::string NoMatchLine(const std::string& masks);

// The line on standard error that reports one failed entry. `undecoded` names what the entry needs
// that is not decoded (UndecodedEntryReason); it replaces the text of a version or method refusal.
std::string FailureLine(const std::string& entryName, uint8_t errorClass, int32_t errorCode,
                        const std::string& undecoded = std::string());

// The whole program flow after the process started; exceptions pass on to the caller.
void RunProgram(const std::vector<std::string>& args);
