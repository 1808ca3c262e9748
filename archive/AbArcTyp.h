// The archive framework's common types: the entry base class every format derives its entries
// from, the entry list with its name hash, the abstract archive with the extraction loop, output
// paths, confirmations, progress, failure events and logging, and the abstract walker over the
// entries of a stream format.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/AbArcKind.h"
#include "archive/AbExcept.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/Object.h"
#include "platform/Streams.h"
#include "util/AbUtils.h"
#include "zip/AbSpanSt.h"

// A set of up to eight values of an enumeration whose values are bit numbers, held in one byte.
template <class E>
class TAbSet {
public:
    constexpr TAbSet() = default;
    constexpr TAbSet(std::initializer_list<E> values)
    {
        for (E value : values)
            bits_ = static_cast<uint8_t>(bits_ | Bit(value));
    }

    constexpr bool Contains(E value) const { return (bits_ & Bit(value)) != 0; }
    constexpr void Include(E value) { bits_ = static_cast<uint8_t>(bits_ | Bit(value)); }
    constexpr void Exclude(E value) { bits_ = static_cast<uint8_t>(bits_ & ~Bit(value)); }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr uint8_t Bits() const { return bits_; }
    constexpr TAbSet operator+(TAbSet other) const { return FromBits(static_cast<uint8_t>(bits_ | other.bits_)); }
    constexpr bool operator==(const TAbSet&) const = default;

    static constexpr TAbSet FromBits(uint8_t bits)
    {
        TAbSet set;
        set.bits_ = bits;
        return set;
    }

private:
    static constexpr uint8_t Bit(E value) { return static_cast<uint8_t>(1u << static_cast<unsigned>(value)); }
    uint8_t bits_ = 0;
};

// ---- Entries -----------------------------------------------------------------------------------

// What the next write of the archive must do with an entry.
enum TAbPendingAction : uint8_t {
    paFailed = 0,
    paNone = 1,  // every entry read from an archive
    paAdd = 2,
    paDelete = 3,
    paFreshen = 4,
    paMove = 5,
    paReplace = 6,
    paStreamAdd = 7,
};

// One entry of an archive. The eight shared properties sit behind virtual accessors that a format
// overrides where its own header holds the value; everything in the framework reads and writes
// them only through these accessors.
class TAbArchiveItem {
public:
    TAbArchiveItem() = default;
    virtual ~TAbArchiveItem() = default;
    TAbArchiveItem(const TAbArchiveItem&) = delete;
    TAbArchiveItem& operator=(const TAbArchiveItem&) = delete;

    virtual int32_t PackedSize() const { return packedSize_; }
    virtual uint32_t CrcValue() const { return crcValue_; }
    virtual uint32_t HostAttributes() const { return hostAttributes_; }
    // Name as stored in the archive, with the separators as stored ("/" or "\").
    virtual std::string EntryName() const { return entryName_.Str(); }
    virtual bool Encrypted() const { return encrypted_; }
    virtual uint16_t DosDate() const { return dosDate_; }
    virtual uint16_t DosTime() const { return dosTime_; }
    // DosDate and DosTime as one stamp, the date in the high half, impossible fields clamped to
    // their nearest valid value: what file times are set from.
    int32_t DosStamp() const { return ClampedDosStamp(DosDate(), DosTime()); }
    // The time a file extracted from the entry gets; formats that hold an exact time give it.
    virtual TFileTime FileTime() const { return TFileTime{DosStamp()}; }
    // The Unix mode whose permission bits a file extracted from the entry gets, where the format
    // holds one; without one the DOS attributes decide.
    virtual std::optional<uint32_t> FileMode() const { return std::nullopt; }
    // The Unix mode whose permission bits a directory made from the entry gets, where the format
    // holds one.
    virtual std::optional<uint32_t> DirectoryMode() const { return std::nullopt; }
    // Whether the entry is a symbolic link, made only when a run ends.
    virtual bool IsSymbolicLink() const { return false; }
    virtual uint32_t FullSize() const { return fullSize_; }
    // The size in 64 bits where the format has it (ZIP64); else FullSize.
    virtual uint64_t FullSize64() const { return FullSize(); }
    // FullSize64 where the entry knows it without decoding its data; a compressed file that does not
    // record its size answers nothing until it was decoded.
    virtual std::optional<uint64_t> KnownSize() const { return FullSize64(); }
    virtual void SetPackedSize(int32_t value) { packedSize_ = value; }
    virtual void SetCrcValue(uint32_t value) { crcValue_ = value; }
    virtual void SetHostAttributes(uint32_t value) { hostAttributes_ = value; }
    // An entry in a list is renamed through TAbArchiveList::ChangeName, which keeps the name hash
    // right; calling this directly on a listed entry leaves it in its old hash chain.
    // The disk name that follows the entry name (see DiskName) is fixed first: it keeps the old one.
    virtual void SetEntryName(const std::string& value);
    virtual void SetEncrypted(bool value) { encrypted_ = value; }
    virtual void SetDosDate(uint16_t value) { dosDate_ = value; }
    virtual void SetDosTime(uint16_t value) { dosTime_ = value; }
    virtual void SetFullSize(uint32_t value) { fullSize_ = value; }

    // Disk file that corresponds to the entry when entries are added, freshened or replaced. An
    // entry read from an archive has its name with every "/" turned into "\": that one is made
    // when asked for rather than kept beside the name (see SetDiskNameFromEntryName).
    std::string DiskName() const;
    void SetDiskName(const std::string& value);
    // Selection mark; nothing in this program sets or reads it.
    bool Marked() const { return marked_; }
    void SetMarked(bool value) { marked_ = value; }

    // Drive letters and server prefixes of the mask are ignored; a mask with a directory part
    // matches only entries directly in a matching directory, one without matches by file name in
    // every directory.
    bool MatchesMask(const std::string& Mask) const;
    // Masks separated by ";", each trimmed of blanks and control characters. An empty list
    // matches nothing.
    bool MatchesMaskList(const std::string& Masks) const;
    // DosDate and DosTime as a date-time; an impossible stamp raises EConvertError.
    TDateTime LastModified() const;

    // Next entry in the same bucket of the owning list's name hash; maintained by the list.
    TAbArchiveItem* HashNext() const { return hashNext_; }

protected:
    // SetEntryName with bytes the entry holds already (a format's record): the two share them.
    void SetEntryNameBytes(const TAbPackedBytes& value);
    // From now on DiskName is EntryName with backslashes, until either name is set: what a
    // reader gives every entry it reads, without holding the name twice.
    void SetDiskNameFromEntryName()
    {
        diskName_.reset();
        diskNameFromEntry_ = true;
    }

private:
    friend class TAbArchiveList;

    // Before the entry name changes, a disk name that follows it takes its present value.
    void FixDiskName();

    // Laid out widest first: a list may hold a million entries.
    TAbArchiveItem* hashNext_ = nullptr;
    TAbPackedBytes entryName_;
    std::unique_ptr<std::string> diskName_;  // null: empty, or the entry name's (diskNameFromEntry_)
    int32_t packedSize_ = 0;
    uint32_t crcValue_ = 0;
    uint32_t hostAttributes_ = 0;
    uint32_t fullSize_ = 0;
    uint16_t dosTime_ = 0;
    uint16_t dosDate_ = 0;
    bool encrypted_ = false;
    bool marked_ = false;
    bool diskNameFromEntry_ = false;

public:
    TAbPendingAction PendingAction = paNone;
};

// The entries of an archive in archive order, indexed by name in a fixed hash of 1021 buckets
// whose chains run newest entry first. Names compare equal when they differ only in the case of
// the ASCII letters. The list owns its entries.
class TAbArchiveList {
public:
    static constexpr int kBucketCount = 1021;

    TAbArchiveList() = default;
    ~TAbArchiveList();
    TAbArchiveList(const TAbArchiveList&) = delete;
    TAbArchiveList& operator=(const TAbArchiveList&) = delete;

    // Bucket of a name: ELF hash of the name with its ASCII letters upper-cased, modulo 1021.
    static uint32_t NameHash(const std::string& Name);

    // Appends the entry (a name already present is not refused) and returns its index.
    int Add(std::unique_ptr<TAbArchiveItem> Item);
    // Room for `Count` entries in all: a loader that knows how many it adds grows the list once.
    void Reserve(int Count) { items_.reserve(static_cast<size_t>(std::max(Count, 0))); }
    // Removes the entry at the index and frees it; later entries move down by one.
    void Delete(int Index);
    // Index of the entry of that name added last, or -1.
    int Find(const std::string& Name) const;
    // Index of the entry of that name added last whose PendingAction is not paDelete, or -1.
    int FindInUse(const std::string& Name) const;
    bool IsNameInUse(const std::string& Name) const { return FindInUse(Name) != -1; }
    // Index of this very entry, or -1.
    int IndexOf(const TAbArchiveItem* Item) const;
    // Renames the entry at the index and moves it to the chain of its new name.
    void ChangeName(int Index, const std::string& NewName);
    // Empties the list and frees its entries.
    void Clear();

    int Count() const { return static_cast<int>(items_.size()); }
    // An index outside 0 .. Count - 1 raises the list index error.
    TAbArchiveItem* Items(int Index) const;
    // Head of a bucket's chain (for inspection).
    TAbArchiveItem* BucketHead(uint32_t Bucket) const { return Bucket < buckets_.size() ? buckets_[Bucket] : nullptr; }

private:
    void Link(TAbArchiveItem* item);
    void Unlink(TAbArchiveItem* item);
    void CheckIndex(int index) const;

    std::vector<std::unique_ptr<TAbArchiveItem>> items_;
    std::array<TAbArchiveItem*, kBucketCount> buckets_{};
};

// ---- The archive ---------------------------------------------------------------------------------

enum TAbArchiveState : uint8_t {
    stInvalid = 0,  // no usable archive: during construction, after an invalid file or a user abort
    stIdle = 1,
    stBusy = 2,
};

enum TAbExtractOption : uint8_t { eoCreateDirs = 0, eoRestorePath = 1 };
using TAbExtractOptions = TAbSet<TAbExtractOption>;

// Used only when entries are added.
enum TAbStoreFlag : uint8_t {
    sfStripDrive = 0,
    sfRemovePath = 1,
    sfStripParentRefs = 2,
    sfRecurse = 3,
    sfFreshenExisting = 4,
    sfReplaceExisting = 5,
};
using TAbStoreFlags = TAbSet<TAbStoreFlag>;

// The operation a confirmation or failure concerns.
enum TAbProcessType : uint8_t {
    poAdd = 0,
    poDelete = 1,
    poExtract = 2,
    poFreshen = 3,
    poMove = 4,
    poReplace = 5,
    poUnhandled = 6,  // a reader met an entry of a kind it does not handle
};

using TAbArchiveEvent = std::function<void(TObject* Sender)>;
using TAbArchiveConfirmEvent = std::function<void(TObject* Sender, bool& Confirm)>;
using TAbArchiveProgressEvent = std::function<void(TObject* Sender, uint8_t Progress, bool& Abort)>;
using TAbArchiveItemProgressEvent =
    std::function<void(TObject* Sender, TAbArchiveItem* Item, uint8_t Progress, bool& Abort)>;
using TAbArchiveItemConfirmEvent =
    std::function<void(TObject* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType, bool& Confirm)>;
using TAbConfirmOverwriteEvent = std::function<void(std::string& Name, bool& Confirm)>;
using TAbArchiveItemFailureEvent = std::function<void(TObject* Sender, TAbArchiveItem* Item,
                                                      TAbProcessType ProcessType, TAbErrorClass ErrorClass,
                                                      int32_t ErrorCode)>;
// An entry extracted without its path replaced the file that `Earlier`, extracted before it in
// the same run, had written under the same name.
using TAbItemReplacedEvent = std::function<void(TObject* Sender, TAbArchiveItem* Item, TAbArchiveItem* Earlier)>;

// Builds the output file name of an entry: the base directory plus the stored path (with
// eoRestorePath) or only the file name; creates the missing directory with eoCreateDirs (raises
// EAbNoSuchDirectory without it); asks OnConfirmOverwrite when the file exists. On true, `Name`
// holds the path to write. False means "write nothing": the overwrite was declined, or the name
// could reach outside the base directory or names no file (then nothing is created at all).
bool PrepareOutputPath(const std::string& BaseDirectory, std::string& Name, TAbExtractOptions Options,
                       const TAbConfirmOverwriteEvent& OnConfirmOverwrite);

// Where PrepareOutputPath puts a file, also as the host sees it. The base directory is a host path
// and reaches the system as it is; only the part taken from the archive has its "" turned into "/".
struct TAbOutputTarget {
    std::string Path;       // the name PrepareOutputPath hands back (and OnConfirmOverwrite sees)
    std::string Directory;  // host path of the directory that receives the file ("" = current)
    std::string FileName;   // the file's name in that directory
};
bool PrepareOutputTarget(const std::string& BaseDirectory, const std::string& Name, TAbExtractOptions Options,
                         const TAbConfirmOverwriteEvent& OnConfirmOverwrite, TAbOutputTarget& Target);

// Calls `visit` with each mask of a ";"-separated list in order, trimmed of blanks and control
// characters, until it answers true; returns whether one did.
bool AnyMaskOf(const std::string& Masks, const std::function<bool(const std::string& Mask)>& visit);

// Whether the extraction loop takes `item`: it matches `masks` and not `excludeMasks` (";"-separated
// lists). With `restorePaths` a directory entry is matched by its directory's name as if that
// were a file's.
bool IsEntrySelected(const TAbArchiveItem& item, const std::string& masks, const std::string& excludeMasks,
                     bool restorePaths);

class TAbArchive;
// Extracts one entry to its file: prepares the target, lets `Decode` write the entry's bytes into
// a temporary file beside it, then gives it the entry's time and mode (its Unix mode where it has
// one, else `Attributes`) and puts it in the target's place. On any exception the temporary file
// goes and the target stays as it was; EAbUserAbort also sets stInvalid.
void ExtractEntryToFile(TAbArchive& Archive, const TAbArchiveItem& Item, const std::string& NewName,
                        uint32_t Attributes, const std::function<void(TStream&)>& Decode);

// Entries that are no file: a directory entry (with eoRestorePath) makes its directory, by the same
// path rules as a file, and the directory gets the entry's time when the run ends. A symbolic link
// entry (only with eoRestorePath; without it EAbLinkRefused) has its target decoded by `Decode`
// into memory; the link is made when the run ends, after every file, and only when its target is
// relative and stays inside the base directory.
void ExtractDirectoryEntry(TAbArchive& Archive, const TAbArchiveItem& Item, const std::string& NewName);
void ExtractLinkEntry(TAbArchive& Archive, TAbArchiveItem& Item, const std::string& NewName,
                      const std::function<void(TStream&)>& Decode);
// A hard link entry (only with eoRestorePath; without it EAbLinkRefused) whose target is the file
// `Source` that this run wrote: made at once as a hard link, by the same path rules as a file,
// replacing whatever has its name; where the file system makes no hard link there, a copy.
void ExtractHardLinkEntry(TAbArchive& Archive, TAbArchiveItem& Item, const std::string& NewName,
                          const TAbOutputTarget& Source);
// Where the file of an entry named `Name` goes (PrepareOutputTarget without asking anyone);
// false when the name leads nowhere a file is written.
bool OutputTargetOf(const TAbArchive& Archive, const std::string& Name, TAbOutputTarget& Target);

// What an extraction leaves for its end, once every file is written: the links (so that no file is
// ever written through one) and the times of the directories made from entries (deepest first, so
// that nothing made later in them moves their times). Paths are host paths whose first BaseLength
// bytes are the base directory.
struct TAbDeferredLink {
    TAbArchiveItem* Item;
    std::string Directory;
    size_t BaseLength;
    std::string Name;
    std::string Target;
};
struct TAbDeferredDirectory {
    std::string Path;
    size_t BaseLength;
    TFileTime Time;
    std::optional<uint32_t> Mode;  // the permission bits it is to get, when the entry has them
};
struct TAbDeferredWork {
    std::vector<TAbDeferredLink> Links;
    std::vector<TAbDeferredDirectory> Directories;
};
// Makes the links and gives the directories their modes and times; a link that cannot be made is
// reported as that entry's failure. Leaves the work empty.
void FinishDeferredWork(TAbArchive& Archive);

// One archive file, its entries and everything that does not depend on the format. A format
// derives from it, fills Entries in ReadDirectory and writes entries in UnpackToFile /
// UnpackToStream; the component that created the archive wires its events and drives it.
class TAbArchive : public TObject {
public:
    // Opens `FileName` (a full path) with the platform open mode `Mode` as a spanned-archive
    // stream; reads no entries. The base directory starts as the running program's directory.
    TAbArchive(const std::string& FileName, uint16_t Mode);
    // Frees the entries, the stream (when owned) and the log; never writes the archive.
    ~TAbArchive() override;
    TAbArchive(const TAbArchive&) = delete;
    TAbArchive& operator=(const TAbArchive&) = delete;

    // ---- Format operations ----
    // A format entry for a disk file (archive writing only).
    virtual std::unique_ptr<TAbArchiveItem> NewItem(const std::string& FileName) = 0;
    // Extracts entry `Index` to a file: PrepareOutputPath with BaseDirectory, NewName,
    // ExtractOptions and OnConfirmOverwrite; progress through OnEntryProgress; on any exception
    // the partly written file is deleted and the exception raised again, after setting stInvalid
    // for EAbUserAbort.
    virtual void UnpackToFile(int Index, const std::string& NewName) = 0;
    virtual void UnpackToStream(int Index, TStream* Stream) = 0;
    // Whether UnpackToStream reports the entry's progress through OnEntryProgress itself.
    virtual bool UnpackReportsProgress() const { return false; }
    virtual void VerifyEntry(int Index) = 0;
    // Writing archives is not part of this program: the base raises and leaves the file as it is.
    virtual void WriteArchive();

    // ---- Reports and confirmations (each fires its event with this archive as Sender) ----
    virtual void ReportItemFailure(TAbArchiveItem* Item, TAbProcessType ProcessType, TAbErrorClass ErrorClass,
                                   int32_t ErrorCode);
    virtual void ReportWriteProgress(uint8_t Progress, bool& Abort);
    virtual void ReportArchiveProgress(uint8_t Progress, bool& Abort);
    // The formats' loaders: one step of reading the entries (an abort asked for leaves the archive
    // unusable and ends the load with EAbUserAbort), and the end of a load (100 %, nothing changed).
    void ReportLoadStep(uint8_t Progress);
    void ReportLoadDone();
    virtual void ReportItemProgress(TAbArchiveItem* Item, uint8_t Progress, bool& Abort);
    // Confirm starts true; a confirmed operation is logged when logging is on.
    virtual void ConfirmProcessItem(TAbArchiveItem* Item, TAbProcessType ProcessType, bool& Confirm);
    virtual void ConfirmWrite(bool& Confirm);
    virtual void ReportLoad();
    // Progress of ActiveEntry.
    virtual void ReportEntryProgress(uint8_t Progress, bool& Abort);
    virtual void ReportWritten();
    // Normalises a name for storing (archive writing only).
    virtual std::string CleanName(const std::string& Name);
    virtual int32_t PartSizeLimit() const { return partSizeLimit_; }
    virtual void SetPartSizeLimit(int32_t Value) { partSizeLimit_ = Value; }

    // ---- Operations ----
    // Loads the entries through ReadDirectory; OnLoad fires whether or not that raised.
    virtual void OpenDirectory();
    virtual void SaveIfChanged();
    void SaveIfPending(TAbArchiveItem* Item);
    void ExtractMatching(const std::string& Masks) { ExtractMatchingExcept(Masks, std::string()); }
    // Extracts every entry that matches `Masks` and none of `ExcludeMasks`, in archive order. A
    // failing entry is reported through OnProcessItemFailure and the loop goes on; an abort from
    // OnArchiveProgress raises EAbUserAbort.
    void ExtractMatchingExcept(const std::string& Masks, const std::string& ExcludeMasks);
    // Extracts one entry, to `NewName` or, when that is empty, to its stored name; a link or
    // directory time it leaves for the end of a run is done at once.
    void ExtractEntryAt(int Index, const std::string& NewName);
    TAbDeferredWork& DeferredWork() { return deferred_; }
    // Members that the format's reader passed over without listing them (tar directories and
    // links), handled in archive order: the loop calls this before each entry with its index, and
    // once more with Count() after the last (so 0 comes first in every run). The base has none.
    virtual void ExtractUnlistedEntries(int Before, const std::string& Masks, const std::string& ExcludeMasks);
    // Runs `Unpack` for an entry or an unlisted member in the loop's frame: confirmed first
    // (nothing runs when that is refused), the active entry while it runs, a failure reported
    // through OnProcessItemFailure and nothing raised. Extraction, tests and runs to a stream take it.
    void ProcessItem(TAbArchiveItem& Item, const std::function<void()>& Unpack);
    // A file of the entry being extracted was put in place; `replaced`: its name was taken. The
    // loop remembers which entries wrote files, and reports through OnItemReplaced an entry
    // extracted without its path that replaced the file of an earlier one.
    void NoteFileWritten(const TAbArchiveItem& Item, bool Replaced);
    // Whether entry `Index` wrote its file in the run under way.
    bool WroteFile(int Index) const
    {
        return Index >= 0 && static_cast<size_t>(Index) < written_.size() && written_[static_cast<size_t>(Index)];
    }
    // Index of the entry of the item's name (Entries.Find).
    int IndexOfEntry(const TAbArchiveItem* Item) const;

    // Progress steps of the Deflate encoder and decoder: an abort raises EAbAbortProgress.
    virtual void ReportDeflateStep(int32_t Percent);
    virtual void ReportInflateStep(int32_t Percent);
    // The answer to a span stream that ran off the end of its part. The base archive cannot span:
    // EAbSpanningNotSupported.
    virtual void RequestMedia(TObject* Sender, int32_t ImageNumber, std::string& ImageName, bool& Abort);

    // ---- Update operations (archive writing; they mark entries and confirm, nothing is written
    // unless SaveEachChange is set) ----
    virtual void AddItem(std::unique_ptr<TAbArchiveItem> Item);
    virtual void MoveItem(TAbArchiveItem* Item, const std::string& NewName);
    void FreshenAt(int Index);
    void ReplaceAt(int Index);

    // ---- Properties ----
    TAbArchiveState ArchiveState() const { return archiveState_; }
    void SetArchiveState(TAbArchiveState value) { archiveState_ = value; }
    // Marks the archive unusable, then raises `error`: a load or a run that cannot go on leaves
    // an archive that refuses every later operation.
    template <class E>
    [[noreturn]] void RaiseInvalid(E error)
    {
        archiveState_ = stInvalid;
        Raise(std::move(error));
    }
    const std::string& ArchivePath() const { return archivePath_; }
    int Count() const { return entries_ ? entries_->Count() : 0; }
    TAbArchiveItem* Items(int Index) const;
    TAbArchiveList& Entries() { return *entries_; }
    TStream* Stream() const { return stream_.get(); }

    const std::string& BaseDirectory() const { return baseDirectory_; }
    // Drops a trailing separator (a root keeps it); a non-empty value must name an existing
    // directory (EAbNoSuchDirectory, the old value stays). Empty means the current directory.
    void ChangeBaseDirectory(const std::string& Value);

    const std::string& LogFile() const { return logFile_; }
    // Only stores the name.
    void ChangeLogFile(const std::string& Value) { logFile_ = Value; }
    bool Logging() const { return logging_; }
    // Closes an open log; with logging on and a log file name, creates the file (emptying an
    // existing one) and writes the "logging" line. A failure raises "Error creating Log File".
    void ChangeLogging(bool Value);
    // Appends "<Name><kind text><date and time>" CR LF to the open log; nothing without one.
    void WriteLogLine(const std::string& Name, int Kind);

    TAbArchiveItem* ActiveEntry() const { return activeEntry_; }
    void SetActiveEntry(TAbArchiveItem* value) { activeEntry_ = value; }
    bool SaveEachChange() const { return saveEachChange_; }
    void SetSaveEachChange(bool value) { saveEachChange_ = value; }
    bool ShortNames() const { return shortNames_; }
    void SetShortNames(bool value) { shortNames_ = value; }
    TAbExtractOptions ExtractOptions() const { return extractOptions_; }
    // An archive whose entries never keep their paths (KeepsPaths false) drops eoRestorePath.
    void SetExtractOptions(TAbExtractOptions value)
    {
        extractOptions_ = value;
        if (!keepsPaths_)
            extractOptions_.Exclude(eoRestorePath);
    }
    // Whether entries keep their stored paths when eoRestorePath asks for them; the components
    // set it from the kind's row.
    bool KeepsPaths() const { return keepsPaths_; }
    void SetKeepsPaths(bool value)
    {
        keepsPaths_ = value;
        SetExtractOptions(extractOptions_);
    }
    TAbStoreFlags StoreFlags() const { return storeFlags_; }
    void SetStoreFlags(TAbStoreFlags value) { storeFlags_ = value; }
    bool HasChanges() const { return hasChanges_; }
    void SetHasChanges(bool value) { hasChanges_ = value; }
    bool IsSpanned() const { return isSpanned_; }
    void SetIsSpanned(bool value) { isSpanned_ = value; }
    bool OwnsStream() const { return ownsStream_; }
    void SetOwnsStream(bool value) { ownsStream_ = value; }
    uint16_t OpenMode() const { return openMode_; }
    const std::string& TempDirectory() const { return tempDirectory_; }
    void SetTempDirectory(const std::string& value) { tempDirectory_ = value; }
    TStream* SourceStream() const { return sourceStream_; }
    void SetSourceStream(TStream* value) { sourceStream_ = value; }

    // ---- Events (empty = not assigned) ----
    TAbArchiveItemFailureEvent OnProcessItemFailure;
    TAbArchiveProgressEvent OnArchiveProgress;
    TAbArchiveProgressEvent OnWriteProgress;
    TAbArchiveItemProgressEvent OnArchiveItemProgress;
    TAbArchiveItemConfirmEvent OnConfirmProcessItem;
    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    TAbArchiveConfirmEvent OnConfirmWrite;
    TAbArchiveEvent OnLoad;
    // The callback decompressors report an entry's progress to; ReportEntryProgress from the start.
    TAbProgressEvent OnEntryProgress;
    TAbRequestImageEvent OnRequestImage;
    TAbArchiveEvent OnWritten;
    TAbItemReplacedEvent OnItemReplaced;

protected:
    // Reads the entries into Entries, each with PendingAction paNone; may set stInvalid before it
    // raises for an invalid file.
    virtual void ReadDirectory() = 0;

    // EAbNoArchive when the archive is stInvalid.
    void RequireUsable() const;
    // An operation runs from BeginBusy to EndBusy. Operations may nest (an update operation saves
    // pending changes first): the state returns to stIdle when the outermost one ends, and a
    // stInvalid set meanwhile stays.
    void BeginBusy();
    void EndBusy();

    // A span stream on `FileName` with PartSizeLimit, wired to this archive's RequestMedia and
    // ReportWriteProgress, as every stream an archive reads through is made.
    std::unique_ptr<TAbSpanStream> NewSpanStream(const std::string& FileName, TAbMediaKind MediaKind, uint16_t Mode);
    // Replace the stream or the entry list (a spanned set moving to another disk; a format that
    // switches between two views of its file) and hand back the previous one.
    std::unique_ptr<TStream> ExchangeStream(std::unique_ptr<TStream> Next);
    std::unique_ptr<TAbArchiveList> ExchangeEntries(std::unique_ptr<TAbArchiveList> Next);

private:
    // Runs BeginBusy now and EndBusy when it goes out of scope, also on an exception.
    class BusyScope {
    public:
        explicit BusyScope(TAbArchive& archive) : archive_(archive) { archive_.BeginBusy(); }
        ~BusyScope() { archive_.EndBusy(); }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        TAbArchive& archive_;
    };

    // ExtractEntryAt without finishing the deferred work: the loop finishes it once at its end.
    void ExtractOneEntry(int Index, const std::string& NewName);
    // The confirmation and failure frame of one entry's extraction.
    void RunExtraction(TAbArchiveItem& Item, const std::function<void()>& Unpack);
    // The entry before `Index` that wrote a file of the same name without its path, or null.
    TAbArchiveItem* EarlierWriterOfFlatName(int Index);

    // The disk file of an entry to freshen or replace.
    std::string DiskNameFor(const TAbArchiveItem& item);
    // Marks the archive changed and, with SaveEachChange, saves it.
    void NoteChange();
    // The bodies of FreshenAt and ReplaceAt, run inside an operation; true when the entry changed.
    bool FreshenEntry(TAbArchiveItem* item);
    bool ReplaceEntry(TAbArchiveItem* item);
    // FreshenAt and ReplaceAt: the operation frame around one of the two bodies.
    void UpdateEntryAt(int index, bool (TAbArchive::*update)(TAbArchiveItem*));

    std::unique_ptr<TStream> stream_;
    TAbArchiveState archiveState_ = stInvalid;
    std::string archivePath_;
    bool saveEachChange_ = false;
    std::string baseDirectory_;
    TAbArchiveItem* activeEntry_ = nullptr;
    bool shortNames_ = false;
    TAbExtractOptions extractOptions_;
    bool keepsPaths_ = true;
    TStream* sourceStream_ = nullptr;
    bool hasChanges_ = false;
    int32_t partSizeLimit_ = 0;
    std::unique_ptr<TAbArchiveList> entries_;
    std::string logFile_;
    bool logging_ = false;
    std::unique_ptr<TFileStream> logStream_;
    uint16_t openMode_ = 0;
    bool ownsStream_ = true;
    TAbPadLock padLock_;
    int busyDepth_ = 0;
    bool isSpanned_ = false;
    TAbStoreFlags storeFlags_;
    std::string tempDirectory_;
    TAbDeferredWork deferred_;
    // The run under way: which entries wrote their files, the one being extracted, and, made when
    // a file first replaced another, every entry's flat name by its hash, sorted.
    std::vector<bool> written_;
    int activeIndex_ = -1;
    std::vector<std::pair<size_t, int>> flatNames_;
};

// Walks the entries of a stream format (tar, gzip) over a stream it does not own.
class TAbArchiveStreamHelper {
public:
    // A missing stream raises "nil stream".
    explicit TAbArchiveStreamHelper(TStream* AStream);
    virtual ~TAbArchiveStreamHelper() = default;
    TAbArchiveStreamHelper(const TAbArchiveStreamHelper&) = delete;
    TAbArchiveStreamHelper& operator=(const TAbArchiveStreamHelper&) = delete;

    // Copies (or decompresses) the current entry's data into `Stream`.
    virtual void ExtractData(TStream& Stream) = 0;
    // Positions on the first entry; false when there is none.
    virtual bool LocateFirst() = 0;
    // Advances to the next entry; false at the end.
    virtual bool LocateNext() = 0;
    virtual void LoadHeader() = 0;
    // Reads what follows the entry's data.
    virtual void LoadTrailer() = 0;
    virtual bool LocateItem(int Index) = 0;
    virtual void SaveHeader() = 0;
    virtual void SaveItem(TStream& Stream) = 0;
    virtual void SaveTrailer() = 0;
    virtual int ItemTotal() = 0;

    TStream& Stream() const { return *stream_; }

private:
    TStream* stream_;
};
