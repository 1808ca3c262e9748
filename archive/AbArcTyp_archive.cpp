// The abstract archive: construction, state handling, loading, the extraction loop, reports and
// confirmations, the base directory. Logging, saving and the update operations, which a read-only
// run never reaches, are in AbArcTyp_update.cpp.
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "archive/AbArcTyp.h"
#include "inflate/AbDfBase.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"

namespace {

// Log line kind of each process type (WriteLogLine); 7 is any other line.
int LogKindOf(TAbProcessType processType) { return processType == poUnhandled ? 7 : static_cast<int>(processType); }

// Whether one of the ";"-separated masks takes every file name ("*.*" or "*").
bool TakesEveryName(const std::string& masks)
{
    return AnyMaskOf(masks, [](const std::string& mask) { return mask == "*.*" || mask == "*"; });
}

}  // namespace

// A directory entry (a name ending in a separator) has no file name for the masks; where paths
// are restored it is taken by its directory's name, as if that were a file's, so that the masks
// that take every file ("*.*") take every directory too. An entry without a name matches no mask;
// the masks that take every file take it, so that it is reported as not written rather than
// passed over.
bool IsEntrySelected(const TAbArchiveItem& item, const std::string& masks, const std::string& excludeMasks,
                     bool restorePaths)
{
    std::string name = item.EntryName();
    if (name.empty())
        return TakesEveryName(masks) && !item.MatchesMaskList(excludeMasks);
    if (!restorePaths || !IsSlash(name.back()))
        return item.MatchesMaskList(masks) && !item.MatchesMaskList(excludeMasks);
    while (!name.empty() && IsSlash(name.back()))
        name.pop_back();
    TAbArchiveItem directory;
    directory.SetEntryName(name);
    return directory.MatchesMaskList(masks) && !directory.MatchesMaskList(excludeMasks);
}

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
    if (abort)
        RaiseInvalid(EAbUserAbort());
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
    deferred_ = {};
    const int total = Count();
    written_.assign(static_cast<size_t>(total), false);
    flatNames_.clear();
    activeIndex_ = -1;
    for (int i = 0; i < total; ++i) {
        ExtractUnlistedEntries(i, Masks, ExcludeMasks);
        if (IsEntrySelected(*Items(i), Masks, ExcludeMasks, extractOptions_.Contains(eoRestorePath))) {
            activeIndex_ = i;
            ExtractOneEntry(i, std::string());
            activeIndex_ = -1;
        }
        bool abort = false;
        ReportArchiveProgress(PercentOf(i + 1, Count()), abort);
        if (abort)
            Raise(EAbUserAbort());
    }
    ExtractUnlistedEntries(total, Masks, ExcludeMasks);
    // Every file is written: now the links, then the directories' modes and times.
    FinishDeferredWork(*this);
    written_.clear();
    flatNames_.clear();
    if (total == 0)
        return;
    bool ignored = false;
    ReportArchiveProgress(100, ignored);
}

void TAbArchive::ExtractUnlistedEntries(int, const std::string&, const std::string&) {}

void TAbArchive::ProcessItem(TAbArchiveItem& Item, const std::function<void()>& Unpack)
{
    RequireUsable();
    BusyScope busy(*this);
    RunExtraction(Item, Unpack);
}

void TAbArchive::NoteFileWritten(const TAbArchiveItem& Item, bool Replaced)
{
    // Only the loop's entries are remembered (not a hard link's copy, nor a single extraction).
    if (activeIndex_ < 0 || static_cast<size_t>(activeIndex_) >= written_.size() || Items(activeIndex_) != &Item)
        return;
    written_[static_cast<size_t>(activeIndex_)] = true;
    if (Replaced && !extractOptions_.Contains(eoRestorePath) && OnItemReplaced)
        if (TAbArchiveItem* earlier = EarlierWriterOfFlatName(activeIndex_))
            OnItemReplaced(this, Items(activeIndex_), earlier);
}

namespace {

// The name of the file an entry extracted without its path writes.
std::string FlatNameOf(const TAbArchiveItem& item)
{
    std::string name = item.EntryName();
    ToBackslashes(name);
    return FileNamePart(name);
}

}  // namespace

TAbArchiveItem* TAbArchive::EarlierWriterOfFlatName(int Index)
{
    // Made once per run, and only when a file replaced another: a run into an empty directory
    // never pays for it.
    if (flatNames_.empty()) {
        flatNames_.reserve(static_cast<size_t>(Count()));
        for (int i = 0; i < Count(); ++i)
            flatNames_.emplace_back(std::hash<std::string>()(FlatNameOf(*Items(i))), i);
        std::sort(flatNames_.begin(), flatNames_.end());
    }
    const std::string name = FlatNameOf(*Items(Index));
    const size_t hash = std::hash<std::string>()(name);
    auto at = std::lower_bound(flatNames_.begin(), flatNames_.end(), std::make_pair(hash, Index));
    // The latest earlier writer: the one whose file was there.
    while (at != flatNames_.begin()) {
        --at;
        if (at->first != hash)
            break;
        if (WroteFile(at->second) && FlatNameOf(*Items(at->second)) == name)
            return Items(at->second);
    }
    return nullptr;
}

void TAbArchive::ExtractEntryAt(int Index, const std::string& NewName)
{
    deferred_ = {};
    ExtractOneEntry(Index, NewName);
    FinishDeferredWork(*this);
}

void TAbArchive::ExtractOneEntry(int Index, const std::string& NewName)
{
    RequireUsable();
    TAbArchiveItem* item = Items(Index);
    SaveIfPending(item);
    BusyScope busy(*this);
    const std::string name = NewName.empty() ? item->EntryName() : NewName;
    RunExtraction(*item, [&] { UnpackToFile(Index, name); });
}

void TAbArchive::RunExtraction(TAbArchiveItem& Item, const std::function<void()>& Unpack)
{
    bool confirm = true;
    ConfirmProcessItem(&Item, poExtract, confirm);
    if (!confirm)
        return;
    activeEntry_ = &Item;
    try {
        Unpack();
    } catch (...) {
        // One failing entry must not end the loop: report it and go on.
        TAbErrorClass errorClass = ecOther;
        int32_t errorCode = 0;
        ClassifyException(std::current_exception(), errorClass, errorCode);
        ReportItemFailure(&Item, poExtract, errorClass, errorCode);
    }
}

int TAbArchive::IndexOfEntry(const TAbArchiveItem* Item) const
{
    return entries_ ? entries_->Find(Item->EntryName()) : -1;
}

// ---- Base directory ----------------------------------------------------------------------------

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

// ---- Stream helper -----------------------------------------------------------------------------

TAbArchiveStreamHelper::TAbArchiveStreamHelper(TStream* AStream) : stream_(AStream)
{
    if (stream_ == nullptr)
        Raise(Exception("nil stream"));
}
