// Recognising ZIP files, finding the end record, ZIP entries, and loading the central directory.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "archive/AbExcept.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/ReadAhead.h"
#include "util/AbUtils.h"
#include "zip/AbZipTyp.h"

namespace {

// Windows of the end-record search grow up to this size; a comment is at most 65535 bytes, so a
// window this large always holds a record with the longest comment.
constexpr int64_t kLargestSearchWindow = 65536;
constexpr int64_t kFirstSearchWindow = 512;
// Each new window ends this many bytes inside the previous one: one byte less than a record, so
// that a record which begins just before a window (and so could not be examined there) lies whole
// in the next one. With a smaller overlap, records at some distances from the end were never seen.
constexpr int64_t kWindowOverlap = kZipEndRecordFixedSize - 1;
// Parts of an image-file set are numbered with two digits, so a set has at most 100 of them; a
// directory that claims to run over more parts is not read.
constexpr int kMostPartsOfASet = 100;

// The first four bytes of the stream as a little-endian value; bytes a shorter stream does not
// deliver count as zero.
uint32_t LeadingSignature(TStream& stream)
{
    uint8_t first[kZipSignature.Width] = {};
    stream.Seek(0, soBeginning);
    stream.Read(first, sizeof first);
    return ZipFieldAt<kZipSignature>(first);
}

bool StartsLikeSpannedSet(uint32_t leading)
{
    return leading == Ab_ZipSpannedSetSignature || leading == Ab_ZipPossiblySpannedSignature;
}

// Reads whole records from consecutive parts of a set: a read that reaches the end of one part
// goes on in the next. Once the stream shows the last disk it stays there (PlainAccess), so a
// record running past the end of the set comes up short instead of asking for a part that does
// not exist.
class TAbSetReader final : public TStream {
public:
    TAbSetReader(TAbSpanStream& parts, int32_t lastDisk) : parts_(parts), lastDisk_(lastDisk) {}

    int32_t Read(void* buffer, int32_t count) override
    {
        auto* out = static_cast<uint8_t*>(buffer);
        int32_t total = 0;
        while (total < count) {
            if (parts_.PartIndex() >= lastDisk_)
                parts_.SetPlainAccess(true);
            const int32_t got = parts_.Read(out + total, count - total);
            if (got <= 0)
                break;
            total += got;
        }
        return total;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return parts_.Seek(offset, origin); }

private:
    TAbSpanStream& parts_;
    int32_t lastDisk_;
};

}  // namespace

// ---- Recognising ZIP files and finding the end record --------------------------------------------

// Format notes: the end record is 22 bytes plus a comment of up to 65535 bytes, and the last thing
// in the file. Without a comment it is the last 22 bytes, which one read settles. Otherwise the
// search reads windows backwards from the end, doubling them up to 64 KiB. In each window only the
// highest signature is examined: it is taken when its comment fits between it and the end of the
// search range, and when it does not, the rest of that window is not searched (a comment holding a
// false signature therefore hides a real record in the same window). Positions are computed from
// the size rather than by seeking relative to the end, so a stream that cannot seek before its
// start is searched the same way and the search always ends at the start of the file.
int64_t FindEndRecord(TStream& Stream)
{
    int64_t limit = kLargestSearchWindow;
    auto* span = dynamic_cast<TAbSpanStream*>(&Stream);
    bool previousPlainAccess = false;
    if (span != nullptr) {
        const int64_t partSize = span->Size();
        if (partSize > 0 && partSize < limit)
            limit = partSize;
        previousPlainAccess = span->PlainAccess();
        span->SetPlainAccess(true);
    }
    const int64_t start = Stream.Position();
    const int64_t size = Stream.Size();

    int64_t p = size - kZipEndRecordFixedSize;
    // A span stream clamps the seek into its part; the read below then comes up short and raises.
    if (p < 0 && span != nullptr)
        p = 0;
    if (p >= 0) {
        uint8_t tail[kZipEndRecordFixedSize];
        Stream.Seek(p, soBeginning);
        Stream.ReadBuffer(tail, sizeof tail);
        if (ZipFieldAt<kZipEndRecord.Signature>(tail) == Ab_ZipEndCentralDirectorySignature &&
            ZipFieldAt<kZipEndRecord.CommentLength>(tail) == 0) {
            Stream.Seek(p, soBeginning);
            return p;
        }
    }

    int64_t windowSize = kFirstSearchWindow;
    int64_t back = kFirstSearchWindow;
    std::vector<uint8_t> window(static_cast<size_t>(windowSize));
    bool last = false;
    while (!last) {
        p = size - back;
        if (p <= 0) {
            p = 0;
            last = true;
        }
        Stream.Seek(p, soBeginning);
        const int32_t n = Stream.Read(window.data(), static_cast<int32_t>(window.size()));
        for (int32_t q = n - kZipEndRecordFixedSize; q >= 0; --q) {
            const uint8_t* record = &window[static_cast<size_t>(q)];
            if (ZipFieldAt<kZipEndRecord.Signature>(record) != Ab_ZipEndCentralDirectorySignature)
                continue;
            const uint16_t commentLength = ZipFieldAt<kZipEndRecord.CommentLength>(record);
            if (back - q - kZipEndRecordFixedSize >= commentLength) {
                Stream.Seek(p + q, soBeginning);
                return p + q;
            }
            break;
        }
        if (windowSize < limit) {
            windowSize = std::min(2 * windowSize, limit);
            window.assign(static_cast<size_t>(windowSize), 0);
        }
        back += windowSize - kWindowOverlap;
    }

    Stream.Seek(start, soBeginning);
    if (span != nullptr)
        span->SetPlainAccess(previousPlainAccess);
    return -1;
}

TAbArchiveKind CheckZip(TStream& Stream)
{
    const int64_t saved = Stream.Position();
    TAbArchiveKind result = akUnknown;
    if (StartsLikeSpannedSet(LeadingSignature(Stream))) {
        result = akSpannedZip;
    } else if (FindEndRecord(Stream) != -1) {
        TAbZipDirectoryFileFooter footer;
        footer.ReadFrom(Stream);
        if (footer.FoundSignature() == Ab_ZipEndCentralDirectorySignature)
            result = akZip;
    }
    Stream.Seek(saved, soBeginning);
    return result;
}

TAbArchiveKind CheckSelfExtractingZip(TStream& Stream)
{
    const int64_t saved = Stream.Position();
    const uint32_t leading = LeadingSignature(Stream);
    const uint16_t low = static_cast<uint16_t>(leading & 0xFFFF);
    const uint16_t high = static_cast<uint16_t>(leading >> 16);
    const bool hasStub =
        low == Ab_WindowsExeSignature || (low == Ab_LinuxExeSignature1 && high == Ab_LinuxExeSignature2);
    const bool holdsZip = CheckZip(Stream) == akZip;
    Stream.Seek(saved, soBeginning);
    return hasStub && holdsZip ? akSelfExtractingZip : akUnknown;
}

// ---- Entries -------------------------------------------------------------------------------------

void TAbZipItem::ReadEntry(TStream& Stream)
{
    directoryHeader_.ReadFrom(Stream);
    TAbZip64Values values;
    const TAbZipDirectoryFileHeader& h = directoryHeader_;
    if (!ResolveZip64Values(h.ExtraData(), h.FullSize(), h.PackedSize(), h.HeaderOffset(), h.StartDisk(), true, values))
        Raise(EAbZipInvalid());
    // Disks are numbered in 16 bits everywhere else; a larger number stays the marker, a disk no set
    // has, so extracting that entry fails.
    directoryHeader_.SetStartDisk(static_cast<uint16_t>(std::min<uint32_t>(values.StartDisk, kZip64Marker16)));
    fullSize64_ = values.FullSize;
    packedSize64_ = values.PackedSize;
    headerOffset64_ = values.HeaderOffset;
    // Most names read as they are stored: the entry then holds the record's bytes once.
    const std::string name = ZipEntryNameOf(directoryHeader_);
    if (name == directoryHeader_.StoredNameView())
        SetEntryNameBytes(directoryHeader_.StoredNameBytes());
    else
        TAbArchiveItem::SetEntryName(name);
    SetDiskNameFromEntryName();
    PendingAction = paNone;
    SetMarked(false);
}

void TAbZipItem::SetEntryName(const std::string& value)
{
    TAbArchiveItem::SetEntryName(value);
    directoryHeader_.SetFileName(value);
}

void TAbZipItem::SetFullSize(uint32_t value)
{
    TAbArchiveItem::SetFullSize(value);
    directoryHeader_.SetFullSize(value);
    fullSize64_ = value;
}

// ---- The archive ---------------------------------------------------------------------------------

TAbZipArchive::TAbZipArchive(const std::string& FileName, uint16_t Mode) : TAbArchive(FileName, Mode)
{
    TAbStoreFlags flags = StoreFlags();
    flags.Include(sfStripDrive);
    SetStoreFlags(flags);
    passwordRetries_ = 3;
    SetTempDirectory(std::string());
    SetPartSizeLimit(0);
    diskInUse_ = kNoDisk;
}

TAbZipArchive::~TAbZipArchive() = default;

TAbZipItem* TAbZipArchive::ZipItemAt(int Index) const
{
    auto* item = dynamic_cast<TAbZipItem*>(Items(Index));
    if (item == nullptr)
        Raise(EInvalidCast(SInvalidCast));
    return item;
}

std::unique_ptr<TAbArchiveItem> TAbZipArchive::NewItem(const std::string& FileName)
{
    auto item = std::make_unique<TAbZipItem>();
    item->SetZipMethod(cmDeflated);
    item->SetPurposeFlags(0);
    item->SetPackedSize(0);
    item->SetCrcValue(0);
    item->SetExtraData(std::string());
    item->SetDiskName(FullPathOf(FileName));
    item->SetEntryName(CleanName(FileName));
    item->SetHeaderOffset(0);
    return item;
}

bool TAbZipItem::IsDirectoryEntry() const
{
    const std::string name = EntryName();
    if (!name.empty() && (name.back() == '/' || name.back() == '\\'))
        return true;
    const uint32_t mode = UnixMode();
    return (HostAttributes() & faDirectory) != 0 && (mode == 0 || (mode & kUnixTypeMask) == kUnixDirectory);
}

void TAbZipArchive::UnpackToFile(int Index, const std::string& NewName)
{
    if (!UnpackFileHook)
        Raise(EAbZipNoExtraction());
    TAbZipItem* item = ZipItemAt(Index);
    // Directories are made only where paths are restored; flat, an entry ending in a separator
    // names no file and one marked by its attributes alone is written as a file.
    if (ExtractOptions().Contains(eoRestorePath) && item->IsDirectoryEntry())
        ExtractDirectoryEntry(*this, *item, NewName);
    else if (item->IsSymbolicLink())
        ExtractLinkEntry(*this, *item, NewName, [&](TStream& output) { UnpackToStream(Index, &output); });
    else
        UnpackFileHook(this, item, NewName);
}

void TAbZipArchive::UnpackToStream(int Index, TStream* Stream)
{
    if (!UnpackStreamHook)
        Raise(EAbZipNoExtraction());
    UnpackStreamHook(this, ZipItemAt(Index), Stream);
}

void TAbZipArchive::VerifyEntry(int Index)
{
    if (!VerifyHook)
        Raise(EAbZipNoExtraction());
    VerifyHook(this, ZipItemAt(Index));
}

std::string TAbZipArchive::CleanName(const std::string& Name)
{
    TAbStoreFlags flags = StoreFlags();
    flags.Include(sfStripDrive);
    SetStoreFlags(flags);
    std::string name = TAbArchive::CleanName(Name);
    ToForwardSlashes(name);
    return name;
}

int64_t TAbZipArchive::LocateEndRecord() { return Stream() != nullptr ? FindEndRecord(*Stream()) : -1; }

void TAbZipArchive::ReadDirectory()
{
    guessImageNames_ = false;
    splitNaming_ = false;
    // A stream lost in an earlier failed move to another part leaves nothing to read.
    if (Stream() == nullptr)
        Raise(EAbNoArchive());
    if (Stream()->Size() == 0)
        return;

    const uint32_t leading = LeadingSignature(*Stream());
    if (dynamic_cast<TAbSpanStream*>(Stream()) != nullptr)
        fromRemovableDrive_ = IsOnRemovableDrive(ArchivePath());

    int64_t endPos = StartsLikeSpannedSet(leading) ? -1 : LocateEndRecord();
    if (endPos == -1) {
        if ((leading & 0xFFFF) != Ab_GeneralZipSignature)
            RaiseInvalid(EAbZipInvalid());
        while (endPos == -1) {
            bool abort = false;
            OpenSpanDisk(-1, abort);
            endPos = LocateEndRecord();
        }
        SetIsSpanned(true);
    }

    Stream()->Seek(endPos, soBeginning);
    endRecord_.ReadFrom(*Stream());
    // Parts of a set count their offsets from the start of each part: never shifted.
    const bool mayShift = !IsSpanned() && !StartsLikeSpannedSet(leading) && endRecord_.DirectoryDisk() == 0 &&
                          (endRecord_.ThisDisk() == 0 || endRecord_.ThisDisk() == kZip64Marker16);
    const int64_t directoryEnd = ReadZip64EndRecord(endPos, mayShift);
    if (mayShift && !hasZip64End_ && directoryStart64_ + directoryBytes64_ < static_cast<uint64_t>(endPos) &&
        endRecord_.ThisDisk() == 0) {
        const uint64_t shift = static_cast<uint64_t>(endPos) - directoryStart64_ - directoryBytes64_;
        if (DirectoryMovedBy(directoryStart64_, directoryBytes64_, shift))
            prepended_ = shift;
    }
    directoryStart64_ += prepended_;
    diskInUse_ = endRecord_.ThisDisk();
    if (diskInUse_ > 0)
        SetIsSpanned(true);
    if (auto* span = dynamic_cast<TAbSpanStream*>(Stream())) {
        span->SetPartIndex(diskInUse_);
        // The end record of a later disk in the file that was opened: the set is split-named.
        splitNaming_ = diskInUse_ > 0 && span->PartName() == ArchivePath();
    }

    ReadDirectoryRecords(directoryEnd);
    ReportLoadDone();
}

namespace {

// Reads a ZIP64 end record's fixed part at `pos`; false when the stream holds none there.
bool ReadZip64Record(TStream& stream, uint64_t pos, TAbZip64EndRecord& z, uint64_t& restSize)
{
    uint8_t record[kZip64EndRecordFixedSize];
    stream.Seek(static_cast<int64_t>(pos), soBeginning);
    if (stream.Read(record, kZip64EndRecordFixedSize) != kZip64EndRecordFixedSize ||
        ZipFieldAt<kZip64EndRecord.Signature>(record) != Ab_Zip64EndCentralDirectorySignature)
        return false;
    restSize = ZipFieldAt<kZip64EndRecord.RestSize>(record);
    z.ThisDisk = ZipFieldAt<kZip64EndRecord.ThisDisk>(record);
    z.DirectoryDisk = ZipFieldAt<kZip64EndRecord.DirectoryDisk>(record);
    z.DiskEntryCount = ZipFieldAt<kZip64EndRecord.DiskEntryCount>(record);
    z.EntryCount = ZipFieldAt<kZip64EndRecord.EntryCount>(record);
    z.DirectoryBytes = ZipFieldAt<kZip64EndRecord.DirectoryBytes>(record);
    z.DirectoryStart = ZipFieldAt<kZip64EndRecord.DirectoryStart>(record);
    return true;
}

bool SignatureAt(TStream& stream, uint64_t pos, uint32_t signature)
{
    uint8_t bytes[kZipSignature.Width];
    if (pos > static_cast<uint64_t>(INT64_MAX))
        return false;
    stream.Seek(static_cast<int64_t>(pos), soBeginning);
    return stream.Read(bytes, sizeof bytes) == sizeof bytes && ZipFieldAt<kZipSignature>(bytes) == signature;
}

}  // namespace

void TAbZipArchive::MarkOverlappingEntries(int first)
{
    // Entries are loaded unmarked; only those refused are visited again.
    const bool spanned = IsSpanned();
    const auto itemAt = [&](size_t i) -> const TAbZipItem& {
        // Every entry from `first` on was made by this load as a ZIP entry.
        return static_cast<const TAbZipItem&>(*Items(first + static_cast<int>(i)));
    };
    // Asked only where a local header lies inside another entry's bytes, which a sound archive
    // never has. A set's parts are not opened for it: there every such header counts as there.
    const auto headerThere = [&](size_t i) {
        return spanned || SignatureAt(*Stream(), itemAt(i).HeaderOffset64(), Ab_ZipLocalFileHeaderSignature);
    };
    const std::vector<bool> refused = OverlappingEntriesRefused(
        static_cast<size_t>(Count() - first), [&](size_t i) { return LocalRangeOf(itemAt(i), spanned); }, headerThere);
    for (size_t i = 0; i < refused.size(); ++i) {
        if (refused[i])
            ZipItemAt(first + static_cast<int>(i))->SetOverlapsAnother(true);
    }
}

// Format notes: data put in front of an archive (an executable stub, or any bytes added with cat)
// without adjusting its offsets leaves every stored offset short by the amount added. The records
// at the end still tell it: the directory ends where the end record (or the ZIP64 end record)
// begins, so it starts at that position minus its size, `shift` bytes after where the end record
// says. Only when the directory is not where it is said to be but is there, `shift` later, are
// the offsets taken as short by that much, and the first record's local header must be there
// too: a directory offset that was merely damaged (say to 0) would otherwise pass for a prefix.
// A directory of no bytes cannot be found anywhere, and a false end record in a comment (no
// entries, directory at 0) must not make an empty archive.
bool TAbZipArchive::DirectoryMovedBy(uint64_t start, uint64_t bytes, uint64_t shift)
{
    if (shift == 0 || bytes == 0 || start > UINT64_MAX - shift)
        return false;
    TStream& stream = *Stream();
    const uint64_t moved = start + shift;
    if (SignatureAt(stream, start, Ab_ZipCentralDirectorySignature) ||
        !SignatureAt(stream, moved, Ab_ZipCentralDirectorySignature))
        return false;
    // The first record's local header offset (the ZIP64 marker when the extra field holds it).
    constexpr TAbZipField kOffset = kZipCentralHeader.HeaderOffset;
    uint8_t offset[kOffset.Width];
    stream.Seek(static_cast<int64_t>(moved) + kOffset.Offset, soBeginning);
    if (stream.Read(offset, sizeof offset) != sizeof offset)
        return false;
    const uint32_t local = LoadLe32(offset);
    return local == kZip64Marker32 || SignatureAt(stream, local + shift, Ab_ZipLocalFileHeaderSignature);
}

// Format notes: the locator (kZip64Locator) is the 20 bytes right before the end record and points
// to the ZIP64 end record (kZip64EndRecord), after which an extensible data field may follow.
// The ZIP64 end record is on the disk of the end record; it must lie whole between the start of
// the part and the locator, and the directory before it. The locator's signature can also be
// bytes of a name or comment that happen to lie there, so a locator is trusted only when it leads
// to such a record; otherwise the end record alone describes the archive.
int64_t TAbZipArchive::ReadZip64EndRecord(int64_t endPos, bool mayShift)
{
    hasZip64End_ = false;
    prepended_ = 0;
    directoryStart64_ = endRecord_.DirectoryStart();
    directoryBytes64_ = endRecord_.DirectoryBytes();
    entryCount64_ = endRecord_.EntryCount();
    if (endPos < kZip64LocatorSize)
        return endPos;
    TStream& stream = *Stream();
    const int64_t locatorPos = endPos - kZip64LocatorSize;
    uint8_t locator[kZip64LocatorSize];
    stream.Seek(locatorPos, soBeginning);
    if (stream.Read(locator, kZip64LocatorSize) != kZip64LocatorSize ||
        ZipFieldAt<kZip64Locator.Signature>(locator) != Ab_Zip64EndLocatorSignature)
        return endPos;

    const uint32_t recordDisk = ZipFieldAt<kZip64Locator.RecordDisk>(locator);
    const uint64_t recordPos = ZipFieldAt<kZip64Locator.RecordOffset>(locator);
    if (recordDisk != endRecord_.ThisDisk() && endRecord_.ThisDisk() != kZip64Marker16)
        return endPos;
    if (recordPos > static_cast<uint64_t>(locatorPos) ||
        static_cast<uint64_t>(locatorPos) - recordPos < static_cast<uint64_t>(kZip64EndRecordFixedSize))
        return endPos;
    TAbZip64EndRecord z;
    uint64_t restSize = 0;
    uint64_t shift = 0;
    if (!ReadZip64Record(stream, recordPos, z, restSize)) {
        // With data in front whose offsets were not adjusted the record is not where the locator
        // says but right before the locator (writers add no extensible data, so the rest size
        // counts the fixed part only).
        const auto before = static_cast<uint64_t>(locatorPos - kZip64EndRecordFixedSize);
        if (!mayShift || !ReadZip64Record(stream, before, z, restSize) ||
            restSize != static_cast<uint64_t>(kZip64EndRecordFixedSize - EndOf(kZip64EndRecord.RestSize)))
            return endPos;
        shift = before - recordPos;
    }
    // Disks are numbered in 16 bits everywhere else, and the directory lies before the record.
    if (z.ThisDisk >= kZip64Marker16 || z.DirectoryDisk > z.ThisDisk || z.ThisDisk != recordDisk ||
        z.DirectoryStart > static_cast<uint64_t>(INT64_MAX))
        return endPos;
    if (z.DirectoryDisk == z.ThisDisk &&
        (z.DirectoryStart > recordPos || z.DirectoryBytes > recordPos - z.DirectoryStart))
        return endPos;
    if (shift != 0 && (z.ThisDisk != 0 || !DirectoryMovedBy(z.DirectoryStart, z.DirectoryBytes, shift)))
        return endPos;
    endRecord_.SetThisDisk(static_cast<uint16_t>(z.ThisDisk));
    endRecord_.SetDirectoryDisk(static_cast<uint16_t>(z.DirectoryDisk));
    hasZip64End_ = true;
    prepended_ = shift;
    directoryStart64_ = z.DirectoryStart;
    directoryBytes64_ = z.DirectoryBytes;
    entryCount64_ = z.EntryCount;
    return static_cast<int64_t>(recordPos + shift);
}

// Format notes: the records follow each other from DirectoryStart on the disk DirectoryDisk up to
// the end record, which is at endPos on the disk ThisDisk. The number of records is decided by
// where the end record lies, not by EntryCount, which only scales the progress. Every record
// read moves the position forward (or raises on a wrong signature), so the loop ends. A directory
// that starts on an earlier disk is read from there on, part after part; the stream moves on fewer
// than 100 times before it shows the last disk, so however the parts are named (a handler may
// hand the same file back), what is read stays within the size of that many parts.
void TAbZipArchive::ReadDirectoryRecords(int64_t endPos)
{
    const uint16_t thisDisk = endRecord_.ThisDisk();
    const uint16_t directoryDisk = endRecord_.DirectoryDisk();
    auto* parts = dynamic_cast<TAbSpanStream*>(Stream());
    const bool acrossParts = parts != nullptr && directoryDisk < thisDisk;
    if (acrossParts) {
        if (thisDisk - directoryDisk >= kMostPartsOfASet)
            RaiseInvalid(EAbZipInvalid());
        diskInUse_ = directoryDisk;
        bool abort = false;
        OpenSpanDisk(directoryDisk, abort);
        parts = static_cast<TAbSpanStream*>(Stream());
    }

    // A directory said to start behind its own end would load no entries and pass for an empty
    // archive; it is a damaged one.
    if (!acrossParts && directoryStart64_ > static_cast<uint64_t>(endPos))
        RaiseInvalid(EAbZipInvalid());
    TStream& stream = *Stream();
    stream.Seek(static_cast<int64_t>(directoryStart64_), soBeginning);
    std::optional<TAbSetReader> setReader;
    // Within one part the records are read ahead up to the end record (or the ZIP64 end record),
    // which is in the same part.
    std::optional<TReadAheadStream> readAhead;
    if (acrossParts)
        setReader.emplace(*parts, thisDisk);
    else
        readAhead.emplace(stream, endPos);
    TStream& source = acrossParts ? static_cast<TStream&>(*setReader) : static_cast<TStream&>(*readAhead);

    auto moreRecords = [&]() {
        if (!acrossParts)
            return readAhead->Position() < endPos;
        int64_t disk = parts->PartIndex();
        int64_t position = parts->Position();
        // The end of one part is the start of the next.
        if (disk < thisDisk && position >= parts->Size()) {
            ++disk;
            position = 0;
        }
        return disk < thisDisk || position < endPos;
    };

    const uint64_t total = entryCount64_;
    uint64_t read = 0;
    const int first = Count();
    while (moreRecords()) {
        auto item = std::make_unique<TAbZipItem>();
        item->ReadEntry(source);
        if (prepended_ != 0)
            item->ShiftHeaderOffset(prepended_);
        const int index = Entries().Add(std::move(item));
        Entries().Items(index)->PendingAction = paNone;
        ++read;
        // Without an entry count there is nothing to scale by: the progress stays at 0 until the
        // final 100. With one, the share wraps into a byte as a count that is too small gives it.
        ReportLoadStep(total == 0 ? 0 : static_cast<uint8_t>(read * 100 / total));
    }
    if (acrossParts)
        diskInUse_ = static_cast<uint16_t>(parts->PartIndex());
    // The stream is handed back before the marking may read local headers through it.
    readAhead.reset();
    setReader.reset();
    MarkOverlappingEntries(first);
    // A ZIP64 end record states the count for real (its writer has no 16-bit field to wrap).
    if (hasZip64End_ && read != total)
        RaiseInvalid(EAbZipInvalid());
}
