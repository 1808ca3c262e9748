#include "frontend/bxu_main.h"

#include <algorithm>
#include <cstdio>

#include "archive/AbConst.h"
#include "archive/AbExcept.h"
#include "archive/AbUnzper.h"
#include "platform/DateTime.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "unzip/AbUnzPrc.h"
#include "util/AbUtils.h"
#include "zip/AbZipTyp.h"

namespace {

// An argument that begins with "/" is an option unless it is plainly a path: it holds a further
// "/" or names an existing file.
bool IsOption(const std::string& arg)
{
    if (arg[0] == '-')
        return true;
    if (arg[0] != '/')
        return false;
    return arg.find('/', 1) == std::string::npos && !FileExists(arg);
}

}  // namespace

TBxSettings ParseCommandLine(const std::vector<std::string>& args)
{
    TBxSettings settings;
    for (const std::string& arg : args) {
        if (arg.empty())
            continue;
        if (IsOption(arg)) {
            switch (arg.size() < 2 ? '\0' : UpperAscii(arg[1])) {
            case 'D': settings.RestorePaths = true; break;
            case 'S':
                settings.Password = arg.substr(2);
                settings.PasswordGiven = true;
                break;
            case 'V': settings.ListOnly = true; break;
            default: settings.UnknownOptions.push_back(arg); break;  // ignored, but named
            }
        } else if (settings.ArchivePath.empty()) {
            settings.ArchivePath = FullPathOf(arg);
            if (ExtensionPart(settings.ArchivePath).empty())
                settings.ArchivePath += ".zip";
        } else if (settings.Masks.empty()) {
            settings.Masks = arg;
        } else {
            settings.Masks += ";" + arg;
        }
    }
    if (settings.Masks.empty())
        settings.Masks = kAllEntriesMask;
    return settings;
}

std::string UnknownOptionLine(const std::string& option)
{
    return "bxunzip: unknown option " + PrintableName(option) + " ignored";
}

void PrintUsage()
{
    WriteLine("Syntax:    bxunzip [Optionen] Archiv[.zip] [Datei(en)...]");
    WriteLine("Optionen:  -d       Unterverzeichnisse wiederherstellen");
    WriteLine("           -s[pwd]  Passwort");
    WriteLine("           -v       Inhalt anzeigen");
}

void ListArchive(const std::string& archivePath)
{
    WriteLine("Inhalt von " + PrintableName(archivePath));
    WriteLine("");
    WriteLine("Größe     Datum      Zeit     Datei");
    WriteLine("--------- ---------- -------- -------------------------------------------------");
    TAbZipBrowser browser;
    browser.SetFileName(archivePath);
    const int count = browser.Count();
    for (int i = 0; i < count; ++i) {
        TAbArchiveItem* item = browser.Items(i);
        const std::string name = item->EntryName();
        if (!name.empty() && name.back() == '/')
            continue;
        // Sizes are unsigned: an entry of 2 GiB or more shows its true size.
        WriteLine(ListingLineStart(item->FullSize64(), DecodeDateTime(item->LastModified())) + PrintableName(name));
    }
}

namespace {

// Appends `value` (0 .. 10^width - 1) as exactly `width` digits.
void AppendDigits(std::string& out, int value, int width)
{
    char digits[4];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<size_t>(width));
}

}  // namespace

std::string ListingLineStart(uint64_t size, const TDateTimeParts& t)
{
    const auto twoDigits = [](int v) { return v >= 0 && v <= 99; };
    if (!twoDigits(t.Day) || !twoDigits(t.Month) || !twoDigits(t.Hour) || !twoDigits(t.Minute) ||
        !twoDigits(t.Second) || t.Year < 0 || t.Year > 9999) {
        char line[96];
        std::snprintf(line, sizeof line, "%9llu %02d.%02d.%04d %02d:%02d:%02d ", static_cast<unsigned long long>(size),
                      t.Day, t.Month, t.Year, t.Hour, t.Minute, t.Second);
        return line;
    }
    const std::string digits = std::to_string(size);
    std::string out;
    out.reserve(64);
    if (digits.size() < 9)
        out.append(9 - digits.size(), ' ');
    out += digits;
    out += ' ';
    // "dd.mm.yyyy hh:nn:ss ": each field with its width and the character after it.
    const struct {
        int value, width;
        char after;
    } fields[] = {{t.Day, 2, '.'},  {t.Month, 2, '.'},  {t.Year, 4, ' '},
                  {t.Hour, 2, ':'}, {t.Minute, 2, ':'}, {t.Second, 2, ' '}};
    for (const auto& field : fields) {
        AppendDigits(out, field.value, field.width);
        out += field.after;
    }
    return out;
}

TBxExitStatus ExtractArchive(const TBxSettings& settings)
{
    TBxUnzipper run;
    run.ArchivePath = settings.ArchivePath;
    run.Masks = settings.Masks;
    run.Password = settings.Password;
    run.PasswordGiven = settings.PasswordGiven;
    run.RestorePaths = settings.RestorePaths;
    return run.Run();
}

namespace {

// A run of the program asks for a password only through the negotiation, and never aborts an
// entry otherwise: an abort is a negotiation that gave up, as an invalid password is.
bool IsPasswordFailure(int32_t code) { return code == AbInvalidPassword || code == AbUserAbort; }

// "cannot create file: Is a directory": the system's own reason, when it gave one.
std::string WithSystemReason(const std::string& what, int32_t osError)
{
    return osError != 0 ? what + ": " + SysErrorMessage(osError) : what;
}

}  // namespace

std::string ReplacedLine(const std::string& entryName, const std::string& earlierName)
{
    return "bxunzip: " + PrintableName(entryName) + " replaces " + PrintableName(earlierName) +
           " (same file name; -d keeps both)";
}

std::string NoMatchLine(const std::vector<std::string>& masks)
{
    std::string shown;
    for (const std::string& mask : masks)
        shown += (shown.empty() ? "" : " ") + mask;
    return "bxunzip: no entry matches " + PrintableName(shown);
}

std::string FailureLine(const std::string& entryName, uint8_t errorClass, int32_t errorCode,
                        const std::string& undecoded)
{
    std::string reason;
    const bool refusedFeature = errorCode == AbZipVersion || errorCode == AbZipMethod;
    switch (errorClass) {
    case ecArchive:
        reason = IsPasswordFailure(errorCode)            ? "wrong password"
                 : refusedFeature && !undecoded.empty() ? undecoded
                                                         : ArchiveMessageText(errorCode);
        break;
    case ecInOut: reason = SysErrorMessage(errorCode); break;
    case ecFileCreate: reason = WithSystemReason("cannot create file", errorCode); break;
    case ecFileOpen: reason = WithSystemReason("cannot open file", errorCode); break;
    // A failed write names the system's reason ("No space left on device").
    case ecStream: reason = errorCode != 0 ? SysErrorMessage(errorCode) : "stream error"; break;
    case ecLink: reason = LinkRefusalText(errorCode); break;
    case ecNameRefused: reason = NameRefusalText(errorCode); break;
    case ecDamagedData: reason = DamageText(errorCode); break;
    default: break;
    }
    if (reason.empty())
        reason = "error";
    return "bxunzip: " + PrintableName(entryName) + ": " + reason;
}

namespace {

// The masks of a ";"-separated list, one by one, as the archive reads them.
std::vector<std::string> SplitMasks(const std::string& masks)
{
    std::vector<std::string> out;
    AnyMaskOf(masks, [&out](const std::string& mask) {
        if (!mask.empty())
            out.push_back(mask);
        return false;
    });
    return out;
}

}  // namespace

TBxExitStatus TBxUnzipper::Run()
{
    TAbUnZipper unzipper;
    LastName.clear();
    ShowProgress = StderrIsTerminal();
    // Without masks every entry is asked for, and none can be missing.
    if (Masks != kAllEntriesMask)
        masks_ = SplitMasks(Masks);
    maskMatched_.assign(masks_.size(), false);
    unmatchedMasks_ = masks_.size();
    unzipper.OnArchiveItemProgress = [this](TObject* s, TAbArchiveItem* i, uint8_t p, bool& a) {
        OnItemProgress(s, i, p, a);
    };
    unzipper.OnNeedPassword = [this](TObject* s, std::string& pw) { OnPasswordNeeded(s, pw); };
    // Failed entries are reported on standard error; the run goes on with the next one.
    unzipper.OnProcessItemFailure = [this](TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass cls,
                                           int32_t code) {
        NoteFailure(item);
        const auto* zipItem = dynamic_cast<const TAbZipItem*>(item);
        const std::string undecoded = zipItem != nullptr ? UndecodedEntryReason(*zipItem) : std::string();
        WriteErrorLine(FailureLine(item->EntryName(), cls, code, undecoded));
    };
    unzipper.OnConfirmProcessItem = [this](TObject*, TAbArchiveItem* item, TAbProcessType, bool&) {
        currentItem_ = item;
        NoteMatch(*item);
    };
    unzipper.OnItemReplaced = [](TObject*, TAbArchiveItem* item, TAbArchiveItem* earlier) {
        WriteErrorLine(ReplacedLine(item->EntryName(), earlier->EntryName()));
    };
    unzipper.SetPassword(Password);
    unzipper.SetPasswordRetries(1);
    unzipper.SetArchiveKind(akZip);
    unzipper.SetBaseDirectory(GetCurrentDir());
    const TAbExtractOptions options =
        RestorePaths ? TAbExtractOptions{eoCreateDirs, eoRestorePath} : TAbExtractOptions{eoCreateDirs};
    unzipper.SetExtractOptions(options);
    unzipper.SetFileName(FullPathOf(ArchivePath));
    // Assigned again once the archive is open: a tar archive takes the options only so, and
    // restores its tree with -d as ZIP does (a gzip file holds one file and stays flat).
    unzipper.SetExtractOptions(options);
    unzipper.ExtractMatching(Masks);
    unzipper.ReleaseArchive();
    if (unmatchedMasks_ > 0)
        WriteErrorLine(NoMatchLine(UnmatchedMasks()));
    WriteLine(std::to_string(ExtractedCount) + " Datei(en) entpackt.");
    return FailedCount > 0 || unmatchedMasks_ > 0 ? esIncomplete : esSuccess;
}

// Marks the masks that take `item`, the same way the archive chose it.
void TBxUnzipper::NoteMatch(const TAbArchiveItem& item)
{
    for (size_t i = 0; unmatchedMasks_ > 0 && i < masks_.size(); ++i) {
        if (!maskMatched_[i] && IsEntrySelected(item, masks_[i], std::string(), RestorePaths)) {
            maskMatched_[i] = true;
            --unmatchedMasks_;
        }
    }
}

// A failed entry is not counted, even when its name was printed.
void TBxUnzipper::NoteFailure(const TAbArchiveItem* item)
{
    ++FailedCount;
    if (item == printedItem_) {
        printedItem_ = nullptr;
        --ExtractedCount;
    } else if (pendingItems_.erase(item) > 0) {
        --ExtractedCount;
    }
}

std::vector<std::string> TBxUnzipper::UnmatchedMasks() const
{
    std::vector<std::string> out;
    for (size_t i = 0; i < masks_.size(); ++i)
        if (!maskMatched_[i])
            out.push_back(masks_[i]);
    return out;
}

void TBxUnzipper::OnItemProgress(TObject*, TAbArchiveItem* Item, uint8_t Progress, bool&)
{
    const std::string& name = Item->EntryName();
    const bool started = name != LastName;
    if (started) {
        LastName = name;
        WriteLine(PrintableName(name));
        // Counted now and taken back if the entry fails. A link is made after every file, so its
        // failure may come when other entries were printed since.
        ++ExtractedCount;
        printedItem_ = Item;
        if (Item->IsSymbolicLink())
            pendingItems_.insert(Item);
    }
    if (!ShowProgress)
        return;
    const double now = MonotonicSeconds();
    if (started)
        Meter.Start(Item->FullSize64(), Progress, now);
    if (const std::string text = Meter.Step(Progress, now); !text.empty())
        ShowStatus(text);
}

// The answer is never empty while a password is in hand: an empty answer gives the entry up, and
// giving up ends the whole run, while a password that does not fit fails only its entry.
void TBxUnzipper::OnPasswordNeeded(TObject*, std::string& NewPassword)
{
    if (!PasswordWarned) {
        PasswordWarned = true;
        WriteLine("Falsches oder fehlendes Passwort.");
    }
    if (!PasswordGiven && !PasswordAsked && StdinIsTerminal() && StderrIsTerminal()) {
        PasswordAsked = true;
        const std::string entry = currentItem_ != nullptr ? currentItem_->EntryName() : std::string();
        std::string answer;
        if (AskPasswordAtTerminal("Passwort für " + PrintableName(entry) + ": ", answer))
            Password = answer;
    }
    NewPassword = Password;
}

TBxExitStatus RunProgram(const std::vector<std::string>& args)
{
    WriteLine("");
    WriteLine(kBannerLine);
    WriteLine("");
    const TBxSettings settings = ParseCommandLine(args);
    for (const std::string& option : settings.UnknownOptions)
        WriteErrorLine(UnknownOptionLine(option));
    if (settings.ArchivePath.empty()) {
        PrintUsage();
        return esSuccess;
    }
    if (!FileExists(settings.ArchivePath)) {
        WriteLine("Datei \"" + PrintableName(settings.ArchivePath) + "\" nicht gefunden.");
        return esNotFound;
    }
    if (settings.ListOnly) {
        ListArchive(settings.ArchivePath);
        return esSuccess;
    }
    return ExtractArchive(settings);
}
