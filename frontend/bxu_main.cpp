#include "frontend/bxu_main.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "archive/AbConst.h"
#include "archive/AbExcept.h"
#include "archive/AbUnzper.h"
#include "platform/Console.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/OutputFile.h"
#include "platform/Prompt.h"
#include "util/AbStreams.h"
#include "util/AbUtils.h"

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
        if (arg == "--help") {
            settings.Help = true;
        } else if (IsOption(arg)) {
            switch (arg.size() < 2 ? '\0' : UpperAscii(arg[1])) {
            case 'D': settings.RestorePaths = true; break;
            case 'S':
                settings.Password = arg.substr(2);
                settings.PasswordGiven = true;
                break;
            case 'V':
            case 'L': settings.ListOnly = true; break;
            case 'T': settings.TestOnly = true; break;
            case 'P': settings.ToStdout = true; break;
            case 'N': settings.NeverReplace = true; break;
            case 'Q': settings.Quiet = true; break;
            case 'H': settings.Help = true; break;
            case 'O':
                // The directory is glued to the letter; "-o" alone names none and is ignored.
                if (arg.size() > 2)
                    settings.TargetDirectory = arg.substr(2);
                else
                    settings.UnknownOptions.push_back(arg);
                break;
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

TBxRunKind RunKindOf(const TBxSettings& settings)
{
    if (settings.Help || settings.ArchivePath.empty())
        return TBxRunKind::Usage;
    if (settings.ListOnly)
        return TBxRunKind::List;
    if (settings.TestOnly)
        return TBxRunKind::Test;
    if (settings.ToStdout)
        return TBxRunKind::Pipe;
    return TBxRunKind::Extract;
}

bool LinesToStderr(const TBxSettings& settings)
{
    return settings.ToStdout && !settings.Help && !settings.ListOnly && !settings.TestOnly;
}

void PrintUsage(bool toStderr)
{
    static const char* const kLines[] = {
        "Syntax:    bxunzip [Optionen] Archiv[.zip] [Datei(en)...]",
        "Optionen:  -d       Unterverzeichnisse wiederherstellen",
        "           -s[pwd]  Passwort",
        "           -v       Inhalt anzeigen",
        "           -t       Archiv prüfen",
        "           -p       Dateien auf die Standardausgabe schreiben",
        "           -o<dir>  in Verzeichnis <dir> entpacken",
        "           -n       vorhandene Dateien nicht ersetzen",
        "           -q       nur Fehler melden",
        "           -l       Inhalt anzeigen (wie -v)",
        "           -h       diese Hilfe anzeigen",
    };
    for (const char* line : kLines) {
        if (toStderr)
            WriteErrorLine(line);
        else
            WriteLine(line);
    }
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

std::string TargetDirectoryOf(const TBxSettings& settings)
{
    if (settings.TargetDirectory.empty())
        return GetCurrentDir();
    std::string directory = settings.TargetDirectory;
    if (directory[0] != '/')
        directory = GetCurrentDir() + "/" + directory;
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    return directory;
}

TBxExitStatus ExtractArchive(const TBxSettings& settings)
{
    TBxUnzipper run;
    run.ArchivePath = settings.ArchivePath;
    run.Masks = settings.Masks;
    run.Password = settings.Password;
    run.PasswordGiven = settings.PasswordGiven;
    run.RestorePaths = settings.RestorePaths;
    switch (RunKindOf(settings)) {
    case TBxRunKind::Test: run.Action = TBxAction::Test; break;
    case TBxRunKind::Pipe: run.Action = TBxAction::Pipe; break;
    default: run.Action = TBxAction::Extract; break;
    }
    if (run.Action == TBxAction::Extract && !settings.TargetDirectory.empty())
        run.BaseDirectory = TargetDirectoryOf(settings);
    run.NeverReplace = settings.NeverReplace;
    run.Quiet = settings.Quiet;
    run.LinesToStderr = LinesToStderr(settings);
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

std::string KeptLine(const std::string& entryName)
{
    return "bxunzip: " + PrintableName(entryName) + ": exists, not replaced";
}

std::string CountLine(int32_t count, TBxAction action)
{
    return std::to_string(count) + (action == TBxAction::Test ? " Datei(en) geprüft." : " Datei(en) entpackt.");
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

// A name that ends in a separator names a directory.
bool IsDirectoryName(const std::string& name) { return !name.empty() && IsSlash(name.back()); }

// One entry's bytes on standard output, written as they come. Positions count from the entry's
// first byte, and the stream can only stand where its output ends: a writer that seeks before
// writing (the window of the legacy methods) either writes in order or sees its seek fail. The
// first failed write is kept in `error` and every later write is refused.
class TBxStdoutEntryStream : public TStream {
public:
    explicit TBxStdoutEntryStream(int& error) : error_(error) {}

    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override
    {
        const auto* bytes = static_cast<const char*>(buffer);
        int32_t done = 0;
        while (done < count && error_ == 0) {
            const ssize_t written = ::write(STDOUT_FILENO, bytes + done, static_cast<size_t>(count - done));
            if (written > 0)
                done += static_cast<int32_t>(written);
            else if (written == 0)
                error_ = EIO;  // a write that moves nothing would never end
            else if (errno != EINTR)
                error_ = errno;
        }
        position_ += done;
        return done;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return position_; }
    int64_t Size() override { return position_; }

private:
    int& error_;
    int64_t position_ = 0;
};

}  // namespace

void TBxUnzipper::Say(const std::string& line) const
{
    if (LinesToStderr)
        WriteErrorLine(line);
    else
        WriteLine(line);
}

TBxExitStatus TBxUnzipper::Run()
{
    TAbUnZipper unzipper;
    LastName.clear();
    ShowProgress = !Quiet && Action != TBxAction::Pipe && StderrIsTerminal();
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
        // A write to standard output that failed ends the run; it is no fault of the entry.
        if (stdoutError_ != 0)
            return;
        NoteFailure(item);
        WriteErrorLine(FailureLine(item->EntryName(), cls, code, TAbUnZipper::UndecodedReason(*item)));
    };
    const bool keepExisting = NeverReplace && Action == TBxAction::Extract;
    unzipper.OnConfirmProcessItem = [this, &unzipper, keepExisting](TObject*, TAbArchiveItem* item, TAbProcessType,
                                                                    bool& confirm) {
        currentItem_ = item;
        NoteMatch(*item);
        if (declineAll_) {
            confirm = false;
        } else if (keepExisting && TargetTaken(unzipper, *item)) {
            confirm = false;
            WriteErrorLine(KeptLine(item->EntryName()));
        }
    };
    if (keepExisting) {
        // A file the entry would replace: the entry is passed over, which is no failure.
        unzipper.OnConfirmOverwrite = [this](std::string&, bool& confirm) {
            confirm = false;
            if (currentItem_ != nullptr)
                WriteErrorLine(KeptLine(currentItem_->EntryName()));
        };
    }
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
    // Assigned again once the archive is open: the unzipper gives its options to a tar or gzip
    // archive only so (TAbWiring::BrowserOnly). Which kinds keep paths is their format row's say.
    unzipper.SetExtractOptions(options);
    if (Action == TBxAction::Extract) {
        // -o's directory is made only for an archive that opened.
        if (!BaseDirectory.empty()) {
            try {
                CreateHostDirectoryChain(BaseDirectory);
            } catch (const EInOutError& e) {
                Raise(EInOutError("Cannot create directory " + PrintableName(BaseDirectory) + ": " +
                                      SysErrorMessage(e.ErrorCode()),
                                  e.ErrorCode()));
            }
            if (!HostDirectoryExists(BaseDirectory))
                Raise(EInOutError("Cannot create directory " + PrintableName(BaseDirectory) + ": " +
                                      SysErrorMessage(ENOTDIR),
                                  ENOTDIR));
            unzipper.SetBaseDirectory(BaseDirectory);
        }
        unzipper.ExtractMatching(Masks);
    } else {
        ProcessEntries(unzipper);
    }
    unzipper.ReleaseArchive();
    if (stdoutError_ != 0)
        Raise(EInOutError("Standard output could not be written: " + SysErrorMessage(stdoutError_), stdoutError_));
    if (unmatchedMasks_ > 0)
        WriteErrorLine(NoMatchLine(UnmatchedMasks()));
    if (!Quiet && Action != TBxAction::Pipe)
        WriteLine(CountLine(ExtractedCount, Action));
    return FailedCount > 0 || unmatchedMasks_ > 0 ? esIncomplete : esSuccess;
}

bool TBxUnzipper::TargetTaken(TAbUnZipper& unzipper, const TAbArchiveItem& item) const
{
    TAbArchive* archive = unzipper.Archive();
    const std::string name = item.EntryName();
    if (archive == nullptr || !archive->ExtractOptions().Contains(eoRestorePath) || name.empty() ||
        IsDirectoryName(name))
        return false;
    try {
        TAbOutputTarget target;
        if (!OutputTargetOf(*archive, name, target))
            return false;
        const std::string host = target.Directory.empty() ? target.FileName : target.Directory + "/" + target.FileName;
        return HostEntryKind(host) == hkOther;
    } catch (const Exception&) {
        // The entry's extraction meets the same obstacle and reports it.
        return false;
    }
}

void TBxUnzipper::ProcessEntries(TAbUnZipper& unzipper)
{
    TAbArchive* archive = unzipper.Archive();
    if (archive == nullptr)
        Raise(EAbNoArchive());
    const bool restorePaths = archive->ExtractOptions().Contains(eoRestorePath);
    const int total = archive->Count();
    for (int i = 0; i <= total && stdoutError_ == 0; ++i) {
        // The members the archive does not list are reported (a damaged tar header) but never
        // extracted: links and directories hold no data to test or to send.
        declineAll_ = true;
        archive->ExtractUnlistedEntries(i, Masks, std::string());
        declineAll_ = false;
        if (i < total && IsEntrySelected(*archive->Items(i), Masks, std::string(), restorePaths))
            ProcessEntry(unzipper, i);
    }
}

void TBxUnzipper::ProcessEntry(TAbUnZipper& unzipper, int index)
{
    TAbArchive& archive = *unzipper.Archive();
    TAbArchiveItem& item = *archive.Items(index);
    archive.ProcessItem(item, [&] {
        if (Action == TBxAction::Pipe) {
            // A directory or a link has no bytes of a file to send.
            if (IsDirectoryName(item.EntryName()) || item.IsSymbolicLink())
                return;
            TBxStdoutEntryStream out(stdoutError_);
            archive.UnpackToStream(index, &out);
        } else if (archive.UnpackReportsProgress()) {
            // Decoded as the extraction decodes it (sizes, CRC-32, authentication), into nothing;
            // the decoder reports its own progress.
            TAbDiscardStream discard;
            archive.UnpackToStream(index, &discard);
        } else {
            // Tar members and gzip files are copied or inflated without reports: progress counts
            // what reaches the stream.
            TAbDiscardStream discard;
            TAbEntryProgressStream progress(discard, static_cast<int64_t>(item.FullSize64()), archive.OnEntryProgress);
            archive.UnpackToStream(index, &progress);
            progress.Finish();
        }
    });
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
    // A test decodes a directory entry too, but a directory is not one of the files it counts.
    if (Action == TBxAction::Test && IsDirectoryName(name))
        return;
    const bool started = name != LastName;
    if (started) {
        LastName = name;
        if (!Quiet && Action != TBxAction::Pipe)
            WriteLine(PrintableName(name));
        // Counted now and taken back if the entry fails. A link is made after every file, so its
        // failure may come when other entries were printed since.
        ++ExtractedCount;
        printedItem_ = Item;
        if (Item->IsSymbolicLink() && Action == TBxAction::Extract)
            pendingItems_.insert(Item);
    }
    if (!ShowProgress)
        return;
    const double now = MonotonicSeconds();
    if (started)
        // An entry whose size only its decoding tells is not decoded twice for the meter: it draws
        // its percentage without a rate.
        Meter.Start(Item->KnownSize().value_or(0), Progress, now);
    if (const std::string text = Meter.Step(Progress, now); !text.empty())
        ShowStatus(text);
}

// The answer is never empty while a password is in hand: an empty answer gives the entry up, and
// giving up ends the whole run, while a password that does not fit fails only its entry.
void TBxUnzipper::OnPasswordNeeded(TObject*, std::string& NewPassword)
{
    if (!PasswordWarned) {
        PasswordWarned = true;
        Say("Falsches oder fehlendes Passwort.");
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
    const TBxSettings settings = ParseCommandLine(args);
    const bool toStderr = LinesToStderr(settings);
    if (!settings.Quiet && !toStderr) {
        WriteLine("");
        WriteLine(kBannerLine);
        WriteLine("");
    }
    for (const std::string& option : settings.UnknownOptions)
        WriteErrorLine(UnknownOptionLine(option));
    const TBxRunKind kind = RunKindOf(settings);
    if (kind == TBxRunKind::Usage) {
        PrintUsage(toStderr);
        return esSuccess;
    }
    if (!FileExists(settings.ArchivePath)) {
        const std::string line = "Datei \"" + PrintableName(settings.ArchivePath) + "\" nicht gefunden.";
        if (toStderr)
            WriteErrorLine(line);
        else
            WriteLine(line);
        return esNotFound;
    }
    if (kind == TBxRunKind::List) {
        ListArchive(settings.ArchivePath);
        return esSuccess;
    }
    return ExtractArchive(settings);
}
