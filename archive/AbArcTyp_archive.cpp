// The abstract archive: construction, state handling, loading, the extraction loop, reports and
// confirmations, the base directory, logging, saving and the update entry points.
#include <utility>
#include <vector>

#include "archive/AbArcTyp.h"
#include "inflate/AbDfBase.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"

class TAbArchive::BusyScope {
public:
    explicit BusyScope(TAbArchive& archive) : archive_(archive) { archive_.BeginBusy(); }
    ~BusyScope() { archive_.EndBusy(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    TAbArchive& archive_;
};

namespace {

bool IsSlash(char c) { return c == '\\' || c == '/'; }

// Log line kind of each process type; 6 is the line that opens a log.
constexpr int kLogKindOpened = 6;
int LogKindOf(TAbProcessType processType) { return processType == poUnhandled ? 7 : static_cast<int>(processType); }

}  // namespace

// ---- Construction ------------------------------------------------------------------------------

TAbArchive::TAbArchive(const std::string& FileName, uint16_t Mode)
{
    archiveState_ = stInvalid;
    stream_ = NewSpanStream(FileName, IsOnRemovableDrive(FileName) ? mkRemovable : mkFixed, Mode);
    ownsStream_ = true;
    archivePath_ = FileName;
    OnEntryProgress = [this](uint8_t progress, bool& abort) { ReportEntryProgress(progress, abort); };
    isSpanned_ = false;
    openMode_ = Mode;
    ChangeBaseDirectory(DirectoryPart(ProgramPath()));
    hasChanges_ = false;
    saveEachChange_ = false;
    entries_ = std::make_unique<TAbArchiveList>();
    archiveState_ = stIdle;
}

TAbArchive::~TAbArchive()
{
    // The entries go first, then the stream (unless someone else owns it) and the log.
    entries_.reset();
    if (!ownsStream_)
        (void)stream_.release();
    logStream_.reset();
}

std::unique_ptr<TAbSpanStream> TAbArchive::NewSpanStream(const std::string& FileName, TAbMediaKind MediaKind,
                                                         uint16_t Mode)
{
    auto stream = std::make_unique<TAbSpanStream>(FileName, PartSizeLimit(), MediaKind, Mode);
    stream->OnPartRequest = [this](TObject* sender, int32_t number, std::string& name, bool& abort) {
        RequestMedia(sender, number, name, abort);
    };
    stream->OnPartProgress = [this](uint8_t progress, bool& abort) { ReportWriteProgress(progress, abort); };
    return stream;
}

std::unique_ptr<TStream> TAbArchive::ExchangeStream(std::unique_ptr<TStream> Next)
{
    std::swap(stream_, Next);
    return Next;
}

std::unique_ptr<TAbArchiveList> TAbArchive::ExchangeEntries(std::unique_ptr<TAbArchiveList> Next)
{
    std::swap(entries_, Next);
    return Next;
}

TAbArchiveItem* TAbArchive::Items(int Index) const
{
    if (!entries_)
        RaiseListIndexError(Index);
    return entries_->Items(Index);
}

// ---- State -------------------------------------------------------------------------------------

void TAbArchive::RequireUsable() const
{
    if (archiveState_ == stInvalid)
        Raise(EAbNoArchive());
}

void TAbArchive::BeginBusy()
{
    padLock_.SetHolding(true);
    ++busyDepth_;
    archiveState_ = stBusy;
}

void TAbArchive::EndBusy()
{
    if (--busyDepth_ == 0 && archiveState_ == stBusy)
        archiveState_ = stIdle;
    padLock_.SetHolding(false);
}

// ---- Reports and confirmations -----------------------------------------------------------------

void TAbArchive::ReportItemFailure(TAbArchiveItem* Item, TAbProcessType ProcessType, TAbErrorClass ErrorClass,
                                   int32_t ErrorCode)
{
    if (OnProcessItemFailure)
        OnProcessItemFailure(this, Item, ProcessType, ErrorClass, ErrorCode);
}

void TAbArchive::ReportWriteProgress(uint8_t Progress, bool& Abort)
{
    Abort = false;
    if (OnWriteProgress)
        OnWriteProgress(this, Progress, Abort);
}

void TAbArchive::ReportArchiveProgress(uint8_t Progress, bool& Abort)
{
    Abort = false;
    if (OnArchiveProgress)
        OnArchiveProgress(this, Progress, Abort);
}

void TAbArchive::ReportLoadStep(uint8_t Progress)
{
    bool abort = false;
    ReportArchiveProgress(Progress, abort);
    if (abort) {
        SetArchiveState(stInvalid);
        Raise(EAbUserAbort());
    }
}

void TAbArchive::ReportLoadDone()
{
    bool ignored = false;
    ReportArchiveProgress(100, ignored);
    SetHasChanges(false);
}

void TAbArchive::ReportItemProgress(TAbArchiveItem* Item, uint8_t Progress, bool& Abort)
{
    Abort = false;
    if (OnArchiveItemProgress)
        OnArchiveItemProgress(this, Item, Progress, Abort);
}

void TAbArchive::ConfirmProcessItem(TAbArchiveItem* Item, TAbProcessType ProcessType, bool& Confirm)
{
    Confirm = true;
    if (OnConfirmProcessItem)
        OnConfirmProcessItem(this, Item, ProcessType, Confirm);
    if (Confirm && logging_)
        WriteLogLine(Item->EntryName(), LogKindOf(ProcessType));
}

void TAbArchive::ConfirmWrite(bool& Confirm)
{
    Confirm = true;
    if (OnConfirmWrite)
        OnConfirmWrite(this, Confirm);
}

void TAbArchive::ReportLoad()
{
    if (OnLoad)
        OnLoad(this);
}

void TAbArchive::ReportEntryProgress(uint8_t Progress, bool& Abort)
{
    Abort = false;
    ReportItemProgress(activeEntry_, Progress, Abort);
}

void TAbArchive::ReportWritten()
{
    if (OnWritten)
        OnWritten(this);
}

void TAbArchive::ReportDeflateStep(int32_t Percent)
{
    bool abort = false;
    ReportEntryProgress(static_cast<uint8_t>(Percent), abort);
    if (abort)
        Raise(EAbAbortProgress(MessageForCode(AbUserAbort)));
}

void TAbArchive::ReportInflateStep(int32_t Percent)
{
    bool abort = false;
    ReportEntryProgress(static_cast<uint8_t>(Percent), abort);
    if (abort)
        Raise(EAbAbortProgress(MessageForCode(AbUserAbort)));
}

void TAbArchive::RequestMedia(TObject*, int32_t, std::string&, bool&) { Raise(EAbSpanningNotSupported()); }

// ---- Loading and extraction --------------------------------------------------------------------

void TAbArchive::OpenDirectory()
{
    // OnLoad fires before the operation ends, whether or not the reader raised; the operation
    // ends even when OnLoad raises.
    BusyScope busy(*this);
    try {
        ReadDirectory();
        archiveState_ = stIdle;
    } catch (...) {
        ReportLoad();
        throw;
    }
    ReportLoad();
}

void TAbArchive::ExtractMatchingExcept(const std::string& Masks, const std::string& ExcludeMasks)
{
    // The base directory needs no code-page conversion on this host, so it is used as it stands.
    RequireUsable();
    if (Count() == 0)
        return;
    const int total = Count();
    for (int i = 0; i < total; ++i) {
        const TAbArchiveItem* item = Items(i);
        if (item->MatchesMaskList(Masks) && !item->MatchesMaskList(ExcludeMasks))
            ExtractEntryAt(i, std::string());
        bool abort = false;
        ReportArchiveProgress(PercentOf(i + 1, Count()), abort);
        if (abort)
            Raise(EAbUserAbort());
    }
    bool ignored = false;
    ReportArchiveProgress(100, ignored);
}

void TAbArchive::ExtractEntryAt(int Index, const std::string& NewName)
{
    RequireUsable();
    TAbArchiveItem* item = Items(Index);
    SaveIfPending(item);
    BusyScope busy(*this);
    bool confirm = true;
    ConfirmProcessItem(item, poExtract, confirm);
    if (!confirm)
        return;
    const std::string name = NewName.empty() ? item->EntryName() : NewName;
    activeEntry_ = item;
    try {
        UnpackToFile(Index, name);
    } catch (...) {
        // One failing entry must not end the loop: report it and go on.
        TAbErrorClass errorClass = ecOther;
        int32_t errorCode = 0;
        ClassifyException(std::current_exception(), errorClass, errorCode);
        ReportItemFailure(item, poExtract, errorClass, errorCode);
    }
}

int TAbArchive::IndexOfEntry(const TAbArchiveItem* Item) const
{
    return entries_ ? entries_->Find(Item->EntryName()) : -1;
}

// ---- Base directory and logging ----------------------------------------------------------------

void TAbArchive::ChangeBaseDirectory(const std::string& Value)
{
    std::string value = Value;
    // A root ("/", "\" or "C:\") keeps its separator.
    if (value.size() > 1 && IsSlash(value.back()) && value[value.size() - 2] != ':')
        value.pop_back();
    if (!value.empty() && !IsExistingDirectory(value))
        Raise(EAbNoSuchDirectory());
    baseDirectory_ = value;
}

void TAbArchive::ChangeLogging(bool Value)
{
    logging_ = Value;
    logStream_.reset();
    if (!logging_ || logFile_.empty())
        return;
    try {
        logStream_ = std::make_unique<TFileStream>(logFile_, fmCreate);
        WriteLogLine(archivePath_, kLogKindOpened);
    } catch (...) {
        Raise(EAbException("Error creating Log File"));
    }
}

void TAbArchive::WriteLogLine(const std::string& Name, int Kind)
{
    if (!logStream_)
        return;
    const int32_t code = Kind >= 0 && Kind <= kLogKindOpened ? AbLogAdded + Kind : AbUnhandledEntity;
    // The whole line is written however long the name is.
    const std::string line = Name + MessageForCode(code) + DateTimeToStr(Now()) + "\r\n";
    logStream_->WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
}

// ---- Saving ------------------------------------------------------------------------------------

void TAbArchive::WriteArchive() { Raise(EAbException("Writing archives is not supported")); }

void TAbArchive::SaveIfChanged()
{
    if (archiveState_ == stInvalid || (!hasChanges_ && Count() > 0))
        return;
    BusyScope busy(*this);
    bool confirm = true;
    ConfirmWrite(confirm);
    if (!confirm)
        return;
    WriteArchive();
    hasChanges_ = false;
    ReportWritten();
}

void TAbArchive::SaveIfPending(TAbArchiveItem* Item)
{
    if (Item->PendingAction != paNone)
        SaveIfChanged();
}

// ---- Names and update operations ---------------------------------------------------------------

std::string TAbArchive::CleanName(const std::string& Name)
{
    std::string name = Name;
    if (shortNames_) {
        const bool absolute = !name.empty() && IsSlash(name[0]);
        if (!absolute)
            name = WithTrailingBackslash(baseDirectory_) + name;
        name = ToShortPath(name);
    }
    if (storeFlags_.Contains(sfStripDrive))
        StripDrive(name);
    if (!name.empty() && IsSlash(name[0]))
        name.erase(0, 1);
    if (storeFlags_.Contains(sfRemovePath))
        name = FileNamePart(name);
    if (storeFlags_.Contains(sfStripParentRefs))
        StripLeadingParents(name);
    return name;
}

std::string TAbArchive::DiskNameFor(const TAbArchiveItem& item)
{
    const std::string entryName = item.EntryName();
    std::string diskName;
    if (storeFlags_.Contains(sfRecurse) && entryName.find_first_of("\\/") == std::string::npos) {
        // The first file of that name in the base directory or below; the search never changes
        // the current directory.
        std::vector<std::string> found;
        CollectMatchingFiles(WithTrailingBackslash(baseDirectory_) + entryName, 0, found, true);
        if (!found.empty())
            diskName = found.front();
    } else {
        diskName = baseDirectory_.empty() ? entryName : WithTrailingBackslash(baseDirectory_) + entryName;
    }
    ToBackslashes(diskName);
    return diskName;
}

void TAbArchive::NoteChange()
{
    hasChanges_ = true;
    if (saveEachChange_)
        SaveIfChanged();
}

bool TAbArchive::FreshenEntry(TAbArchiveItem* item)
{
    item->SetDiskName(DiskNameFor(*item));
    int32_t stamp = -1;
    try {
        stamp = FileAge(item->DiskName());
        if (stamp == -1)
            Raise(EAbFileNotFound());
    } catch (...) {
        TAbErrorClass errorClass = ecOther;
        int32_t errorCode = 0;
        ClassifyException(std::current_exception(), errorClass, errorCode);
        ReportItemFailure(item, poFreshen, errorClass, errorCode);
        return false;
    }
    const auto entryStamp = static_cast<int32_t>((static_cast<uint32_t>(item->DosDate()) << 16) | item->DosTime());
    if (stamp == entryStamp)
        return false;
    bool confirm = true;
    ConfirmProcessItem(item, poFreshen, confirm);
    if (!confirm)
        return false;
    item->PendingAction = paFreshen;
    return true;
}

bool TAbArchive::ReplaceEntry(TAbArchiveItem* item)
{
    item->SetDiskName(DiskNameFor(*item));
    bool confirm = true;
    ConfirmProcessItem(item, poReplace, confirm);
    if (!confirm)
        return false;
    item->PendingAction = paReplace;
    return true;
}

void TAbArchive::AddItem(std::unique_ptr<TAbArchiveItem> Item)
{
    RequireUsable();
    bool changed = false;
    {
        BusyScope busy(*this);
        const int existing = entries_->FindInUse(Item->EntryName());
        if (existing != -1) {
            TAbArchiveItem* present = entries_->Items(existing);
            if (storeFlags_.Contains(sfFreshenExisting))
                changed = FreshenEntry(present);
            else if (storeFlags_.Contains(sfReplaceExisting))
                changed = ReplaceEntry(present);
            else
                ReportItemFailure(Item.get(), poAdd, ecArchive, AbDuplicateName);
            // The new item is not kept either way.
        } else {
            bool confirm = true;
            ConfirmProcessItem(Item.get(), poAdd, confirm);
            if (confirm) {
                Item->PendingAction = paAdd;
                entries_->Add(std::move(Item));
                changed = true;
            }
        }
    }
    if (changed)
        NoteChange();
}

void TAbArchive::MoveItem(TAbArchiveItem* Item, const std::string& NewName)
{
    RequireUsable();
    bool changed = false;
    {
        BusyScope busy(*this);
        const std::string cleaned = CleanName(NewName);
        if (entries_->IsNameInUse(cleaned)) {
            ReportItemFailure(Item, poMove, ecArchive, AbDuplicateName);
        } else {
            SaveIfPending(Item);
            bool confirm = true;
            ConfirmProcessItem(Item, poMove, confirm);
            if (confirm) {
                const int index = entries_->IndexOf(Item);
                if (index != -1)
                    entries_->ChangeName(index, cleaned);
                else
                    Item->SetEntryName(cleaned);
                Item->PendingAction = paMove;
                changed = true;
            }
        }
    }
    if (changed)
        NoteChange();
}

void TAbArchive::UpdateEntryAt(int index, bool (TAbArchive::*update)(TAbArchiveItem*))
{
    RequireUsable();
    TAbArchiveItem* item = Items(index);
    SaveIfPending(item);
    bool changed = false;
    {
        BusyScope busy(*this);
        changed = (this->*update)(item);
    }
    if (changed)
        NoteChange();
}

void TAbArchive::FreshenAt(int Index) { UpdateEntryAt(Index, &TAbArchive::FreshenEntry); }

void TAbArchive::ReplaceAt(int Index) { UpdateEntryAt(Index, &TAbArchive::ReplaceEntry); }

// ---- Stream helper -----------------------------------------------------------------------------

TAbArchiveStreamHelper::TAbArchiveStreamHelper(TStream* AStream) : stream_(AStream)
{
    if (stream_ == nullptr)
        Raise(Exception("nil stream"));
}
