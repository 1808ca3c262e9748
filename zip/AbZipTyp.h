// The ZIP format: the on-disk records (local header, central directory header, end record, data
// descriptor), their readers, and the numbers the rest of the engine uses for methods and flags;
// recognising ZIP files, finding the end record, the ZIP archive with its entries, and reaching
// the parts of spanned and split sets.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/AbArcTyp.h"
#include "platform/Streams.h"
#include "unzip/AbZipCry.h"
#include "util/AbBytes.h"
#include "zip/AbSpanSt.h"

// Signatures as compared (the bytes on disk are "PK" and two more).
inline constexpr uint32_t Ab_ZipLocalFileHeaderSignature = 0x04034B50;
inline constexpr uint32_t Ab_ZipCentralDirectorySignature = 0x02014B50;
inline constexpr uint32_t Ab_ZipEndCentralDirectorySignature = 0x06054B50;
// The ZIP64 end record and the locator that stands right before the end record and points to it.
inline constexpr uint32_t Ab_Zip64EndCentralDirectorySignature = 0x06064B50;
inline constexpr uint32_t Ab_Zip64EndLocatorSignature = 0x07064B50;
inline constexpr uint32_t Ab_ZipSpannedSetSignature = 0x08074B50;   // start of the first part of a set
inline constexpr uint32_t Ab_ZipPossiblySpannedSignature = 0x30304B50;  // a set that needed one part
// First words of a file: "PK", "MZ" and the ELF magic 7F 45 4C 46 as two words.
inline constexpr uint16_t Ab_GeneralZipSignature = 0x4B50;
inline constexpr uint16_t Ab_WindowsExeSignature = 0x5A4D;
inline constexpr uint16_t Ab_LinuxExeSignature1 = 0x457F;
inline constexpr uint16_t Ab_LinuxExeSignature2 = 0x464C;

// ---- The record layouts --------------------------------------------------------------------------
//
// Format notes. Every number is little-endian. Each record starts with a fixed part, laid out below
// field by field as {offset, width}; the variable fields it declares (name, extra field, comment)
// follow that part in this order.

using TAbZipField = TAbRecordField;

// Every record opens with its signature.
inline constexpr TAbZipField kZipSignature{0, 4};

// In front of each entry's data.
struct TAbZipLocalHeaderFields {
    TAbZipField Signature, NeededVersion, PurposeFlags, Method, DosTime, DosDate, Crc, PackedSize, FullSize,
        NameLength, ExtraLength;
};
inline constexpr TAbZipLocalHeaderFields kZipLocalHeader{
    .Signature = kZipSignature,
    .NeededVersion = {4, 2},
    .PurposeFlags = {6, 2},
    .Method = {8, 2},
    .DosTime = {10, 2},
    .DosDate = {12, 2},
    .Crc = {14, 4},
    .PackedSize = {18, 4},
    .FullSize = {22, 4},
    .NameLength = {26, 2},
    .ExtraLength = {28, 2},
};

// One per entry in the central directory; the local header's fields from NeededVersion to
// ExtraLength, two bytes further on.
struct TAbZipCentralHeaderFields {
    TAbZipField Signature, MadeByVersion, NeededVersion, PurposeFlags, Method, DosTime, DosDate, Crc, PackedSize,
        FullSize, NameLength, ExtraLength, CommentLength, StartDisk, InternalAttributes, HostAttributes,
        HeaderOffset;
};
inline constexpr TAbZipCentralHeaderFields kZipCentralHeader{
    .Signature = kZipSignature,
    .MadeByVersion = {4, 2},
    .NeededVersion = {6, 2},
    .PurposeFlags = {8, 2},
    .Method = {10, 2},
    .DosTime = {12, 2},
    .DosDate = {14, 2},
    .Crc = {16, 4},
    .PackedSize = {20, 4},
    .FullSize = {24, 4},
    .NameLength = {28, 2},
    .ExtraLength = {30, 2},
    .CommentLength = {32, 2},
    .StartDisk = {34, 2},
    .InternalAttributes = {36, 2},
    .HostAttributes = {38, 4},  // the external attributes
    .HeaderOffset = {42, 4},    // the local header's offset on its disk
};

// The last record of the file; the archive comment follows it.
struct TAbZipEndRecordFields {
    TAbZipField Signature, ThisDisk, DirectoryDisk, DiskEntryCount, EntryCount, DirectoryBytes, DirectoryStart,
        CommentLength;
};
inline constexpr TAbZipEndRecordFields kZipEndRecord{
    .Signature = kZipSignature,
    .ThisDisk = {4, 2},
    .DirectoryDisk = {6, 2},
    .DiskEntryCount = {8, 2},
    .EntryCount = {10, 2},
    .DirectoryBytes = {12, 4},
    .DirectoryStart = {16, 4},
    .CommentLength = {20, 2},
};

// The end record's values in 64 bits (32 for disks). RestSize counts the bytes after itself: the
// rest of the fixed part and any extensible data behind it.
struct TAbZip64EndRecordFields {
    TAbZipField Signature, RestSize, MadeByVersion, NeededVersion, ThisDisk, DirectoryDisk, DiskEntryCount,
        EntryCount, DirectoryBytes, DirectoryStart;
};
inline constexpr TAbZip64EndRecordFields kZip64EndRecord{
    .Signature = kZipSignature,
    .RestSize = {4, 8},
    .MadeByVersion = {12, 2},
    .NeededVersion = {14, 2},
    .ThisDisk = {16, 4},
    .DirectoryDisk = {20, 4},
    .DiskEntryCount = {24, 8},
    .EntryCount = {32, 8},
    .DirectoryBytes = {40, 8},
    .DirectoryStart = {48, 8},
};

// Right before the end record: where the ZIP64 end record is.
struct TAbZip64LocatorFields {
    TAbZipField Signature, RecordDisk, RecordOffset, DiskCount;
};
inline constexpr TAbZip64LocatorFields kZip64Locator{
    .Signature = kZipSignature,
    .RecordDisk = {4, 4},
    .RecordOffset = {8, 8},
    .DiskCount = {16, 4},
};

// Behind the data of an entry with flag bit 3; the signature is optional.
struct TAbZipDataDescriptorFields {
    TAbZipField Signature, Crc, PackedSize, FullSize;
};
inline constexpr TAbZipDataDescriptorFields kZipDataDescriptor{
    .Signature = kZipSignature,
    .Crc = {4, 4},
    .PackedSize = {8, 4},
    .FullSize = {12, 4},
};

// The size of a record's fixed part: the end of its last field, provided each field starts where
// the one before it ends, from offset 0, and none is empty; -1 otherwise.
template <class Fields>
constexpr int FixedSizeOf(const Fields& table)
{
    constexpr size_t count = sizeof(Fields) / sizeof(TAbZipField);
    static_assert(sizeof(Fields) == count * sizeof(TAbZipField), "a layout holds fields only");
    int end = 0;
    for (const TAbZipField& field : std::bit_cast<std::array<TAbZipField, count>>(table)) {
        if (field.Offset != end || field.Width <= 0)
            return -1;
        end = EndOf(field);
    }
    return end;
}

inline constexpr int kZipLocalHeaderFixedSize = 30;
inline constexpr int kZipDirectoryHeaderFixedSize = 46;
inline constexpr int kZipEndRecordFixedSize = 22;
inline constexpr int kZip64LocatorSize = 20;
inline constexpr int kZip64EndRecordFixedSize = 56;
inline constexpr int kZipDataDescriptorSize = 16;  // with the signature
static_assert(FixedSizeOf(kZipLocalHeader) == kZipLocalHeaderFixedSize &&
              EndOf(kZipLocalHeader.ExtraLength) == kZipLocalHeaderFixedSize);
static_assert(FixedSizeOf(kZipCentralHeader) == kZipDirectoryHeaderFixedSize &&
              EndOf(kZipCentralHeader.HeaderOffset) == kZipDirectoryHeaderFixedSize);
static_assert(FixedSizeOf(kZipEndRecord) == kZipEndRecordFixedSize &&
              EndOf(kZipEndRecord.CommentLength) == kZipEndRecordFixedSize);
static_assert(FixedSizeOf(kZip64Locator) == kZip64LocatorSize && EndOf(kZip64Locator.DiskCount) == kZip64LocatorSize);
static_assert(FixedSizeOf(kZip64EndRecord) == kZip64EndRecordFixedSize &&
              EndOf(kZip64EndRecord.DirectoryStart) == kZip64EndRecordFixedSize);
static_assert(FixedSizeOf(kZipDataDescriptor) == kZipDataDescriptorSize &&
              EndOf(kZipDataDescriptor.FullSize) == kZipDataDescriptorSize);
// The run of fields both file headers hold, NeededVersion to ExtraLength, lies two bytes further
// on in the central header (their widths are held equal where both headers read them).
static_assert(kZipCentralHeader.NeededVersion.Offset == kZipLocalHeader.NeededVersion.Offset + 2 &&
              kZipCentralHeader.ExtraLength.Offset == kZipLocalHeader.ExtraLength.Offset + 2);

// The value of field F of the record whose fixed part starts at `record`, in the field's width.
template <TAbZipField F>
auto ZipFieldAt(const uint8_t* record)
{
    if constexpr (F.Width == 2)
        return LoadLe16(record + F.Offset);
    else if constexpr (F.Width == 4)
        return LoadLe32(record + F.Offset);
    else {
        static_assert(F.Width == 8, "fields are 2, 4 or 8 bytes wide");
        return LoadLe64(record + F.Offset);
    }
}

// ---- Extra fields, methods, flags and the record readers -----------------------------------------

// The extra field is a run of blocks, each a header ID and the size of the data after it.
struct TAbZipExtraBlockFields {
    TAbZipField Id, Size;
};
inline constexpr TAbZipExtraBlockFields kZipExtraBlock{.Id = {0, 2}, .Size = {2, 2}};
inline constexpr int kZipExtraBlockHeaderSize = 4;
static_assert(FixedSizeOf(kZipExtraBlock) == kZipExtraBlockHeaderSize);
// Header ID of the ZIP64 extended information extra field, and the values of the 32-bit (16-bit)
// header fields that send the reader to it.
inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint32_t kZip64Marker32 = 0xFFFFFFFF;
inline constexpr uint16_t kZip64Marker16 = 0xFFFF;
// Finds the first block with header ID `id` in the extra field and sets `data` to the bytes after
// its header, as far as its size says and the extra field goes. The blocks are walked within the
// field's length only; false when no block has the ID.
bool FindZipExtraBlock(const std::string& extra, uint16_t id, std::string_view& data);
// The Unicode Path extra field: a version byte (1), the CRC-32 of the header's stored name, then
// the entry's name in UTF-8 filling the rest of the block.
inline constexpr uint16_t kZipUnicodePathExtraId = 0x7075;
inline constexpr uint8_t kZipUnicodePathVersion = 1;
inline constexpr size_t kZipUnicodePathNameStart = 5;  // behind the version byte and the CRC

// Compression methods; whatever chooses by method looks at the low byte only.
enum TAbZipCompressionMethod : uint8_t {
    cmStored = 0,
    cmShrunk = 1,
    cmReduced1 = 2,
    cmReduced2 = 3,
    cmReduced3 = 4,
    cmReduced4 = 5,
    cmImploded = 6,
    cmTokenized = 7,
    cmDeflated = 8,
    cmEnhancedDeflated = 9,
    cmDCLImploded = 10,
    cmBzip2 = 12,
    cmLzma = 14,
    cmZstdEarly = 20,  // Zstandard as early writers numbered it
    cmZstd = 93,
    cmXz = 95,
};

// General purpose flag bits the engine interprets.
inline constexpr uint16_t AbFileIsEncryptedFlag = 0x0001;
inline constexpr uint16_t AbImplode8KDictionaryFlag = 0x0002;  // method 6: 8K dictionary, else 4K
inline constexpr uint16_t AbLzmaEndMarkerFlag = 0x0002;        // method 14: the stream ends with a marker
inline constexpr uint16_t AbImplode3TreesFlag = 0x0004;        // method 6: three trees, else two
inline constexpr uint16_t AbHasDataDescriptorFlag = 0x0008;    // CRC and sizes follow the data
inline constexpr uint16_t AbStrongEncryptionFlag = 0x0040;     // never decoded
inline constexpr uint16_t AbUtf8NamesFlag = 0x0800;            // name and comment are UTF-8

// The listing's word for a method (messages 101 to 111 name methods 0 to 10); empty for numbers
// without one.
std::string ZipMethodName(uint16_t storedMethod);
// What a failure line calls a method ("PPMd"); null for numbers the format does not name.
const char* ZipMethodDescription(uint8_t method);

// Common base of the local and the central file header.
class TAbZipFileHeader {
public:
    virtual ~TAbZipFileHeader() = default;

    uint32_t ExpectedSignature() const { return expectedSignature_; }
    uint32_t FoundSignature() const { return foundSignature_; }
    bool SignatureMatches() const { return foundSignature_ == expectedSignature_; }

    uint16_t NeededVersion() const { return neededVersion_; }
    uint16_t PurposeFlags() const { return purposeFlags_; }
    uint16_t StoredMethod() const { return storedMethod_; }
    uint16_t DosTime() const { return dosTime_; }
    uint16_t DosDate() const { return dosDate_; }
    uint32_t CrcValue() const { return crcValue_; }
    uint32_t PackedSize() const { return packedSize_; }
    uint32_t FullSize() const { return fullSize_; }
    uint16_t NameLength() const { return nameLength_; }
    uint16_t ExtraLength() const { return extraLength_; }

    // The stored bytes of the name and the extra field, as long as their length fields say (a
    // read cut short leaves zeros). HasExtraData is false when the extra length was 0.
    std::string StoredName() const { return storedName_.Str(); }
    std::string_view StoredNameView() const { return storedName_.View(); }
    const TAbPackedBytes& StoredNameBytes() const { return storedName_; }
    bool HasStoredName() const { return hasStoredName_; }
    std::string ExtraData() const { return extraData_.Str(); }
    bool HasExtraData() const { return hasExtraData_; }

    // Derived values.
    uint8_t ZipMethod() const { return static_cast<uint8_t>(storedMethod_ & 0xFF); }
    bool Encrypted() const { return (purposeFlags_ & AbFileIsEncryptedFlag) != 0; }
    uint8_t ImplodeDictionary() const;  // 0 unless method 6; then 2 for 8K, 1 for 4K
    uint8_t ImplodeTrees() const;       // 0 unless method 6; then 3 or 2

    void SetNeededVersion(uint16_t v) { neededVersion_ = v; }
    void SetPurposeFlags(uint16_t v) { purposeFlags_ = v; }
    void SetStoredMethod(uint16_t method) { storedMethod_ = method & 0x7F; }
    void SetDosTime(uint16_t v) { dosTime_ = v; }
    void SetDosDate(uint16_t v) { dosDate_ = v; }
    void SetCrcValue(uint32_t v) { crcValue_ = v; }
    void SetPackedSize(uint32_t v) { packedSize_ = v; }
    void SetFullSize(uint32_t v) { fullSize_ = v; }
    // Take text up to its first zero byte; an empty text removes the field.
    void SetFileName(const std::string& name);
    void SetExtraField(const std::string& extra);

protected:
    explicit TAbZipFileHeader(uint32_t expected) : expectedSignature_(expected) {}

    // Reads the fields the two headers share, from `fixed` (the bytes read of the fixed part,
    // `got` of them valid) at their places in the header's layout.
    template <const auto& Layout>
    void TakeCommonFields(const uint8_t* fixed, int got);
    // Reads the name and the extra field that follow the fixed part.
    void ReadNameAndExtra(TStream& stream);

    // Packed, and laid out without gaps: a directory header is kept for every entry of the archive.
    uint32_t expectedSignature_;
    uint32_t foundSignature_ = 0;
    uint32_t crcValue_ = 0;
    uint32_t packedSize_ = 0;
    uint32_t fullSize_ = 0;
    uint16_t neededVersion_ = 0;
    uint16_t purposeFlags_ = 0;
    uint16_t storedMethod_ = 0;
    uint16_t dosTime_ = 0;
    uint16_t dosDate_ = 0;
    uint16_t nameLength_ = 0;
    uint16_t extraLength_ = 0;
    bool hasStoredName_ = false;
    bool hasExtraData_ = false;
    TAbPackedBytes storedName_;
    TAbPackedBytes extraData_;
};

class TAbZipLocalFileHeader : public TAbZipFileHeader {
public:
    TAbZipLocalFileHeader() : TAbZipFileHeader(Ab_ZipLocalFileHeaderSignature) {}
    // Reads one record at the stream's position and leaves the stream behind it. The signature is
    // tested after the whole record was read: EAbZipInvalid when it is wrong.
    bool ReadFrom(TStream& stream);
};

class TAbZipDirectoryFileHeader : public TAbZipFileHeader {
public:
    TAbZipDirectoryFileHeader() : TAbZipFileHeader(Ab_ZipCentralDirectorySignature) {}
    bool ReadFrom(TStream& stream);

    uint16_t MadeByVersion() const { return madeByVersion_; }
    uint16_t CommentLength() const { return commentLength_; }
    uint16_t StartDisk() const { return startDisk_; }
    uint16_t InternalAttributes() const { return internalAttributes_; }
    uint32_t HostAttributes() const { return hostAttributes_; }
    uint32_t HeaderOffset() const { return headerOffset_; }
    std::string EntryComment() const { return entryComment_.Str(); }
    bool HasEntryComment() const { return hasEntryComment_; }

    void SetMadeByVersion(uint16_t v) { madeByVersion_ = v; }
    void SetStartDisk(uint16_t v) { startDisk_ = v; }
    void SetInternalAttributes(uint16_t v) { internalAttributes_ = v; }
    void SetHostAttributes(uint32_t v) { hostAttributes_ = v; }
    void SetHeaderOffset(uint32_t v) { headerOffset_ = v; }

private:
    uint16_t madeByVersion_ = 0;
    uint16_t commentLength_ = 0;
    uint16_t startDisk_ = 0;
    uint16_t internalAttributes_ = 0;
    uint32_t hostAttributes_ = 0;
    uint32_t headerOffset_ = 0;
    bool hasEntryComment_ = false;
    TAbPackedBytes entryComment_;
};

class TAbZipDirectoryFileFooter {
public:
    bool ReadFrom(TStream& stream);

    uint32_t ExpectedSignature() const { return Ab_ZipEndCentralDirectorySignature; }
    uint32_t FoundSignature() const { return foundSignature_; }
    uint16_t ThisDisk() const { return thisDisk_; }
    uint16_t DirectoryDisk() const { return directoryDisk_; }
    uint16_t DiskEntryCount() const { return diskEntryCount_; }
    uint16_t EntryCount() const { return entryCount_; }
    uint32_t DirectoryBytes() const { return directoryBytes_; }
    uint32_t DirectoryStart() const { return directoryStart_; }
    uint16_t CommentLength() const { return commentLength_; }
    const std::string& ArchiveComment() const { return archiveComment_; }
    bool HasArchiveComment() const { return hasArchiveComment_; }

    void SetThisDisk(uint16_t v) { thisDisk_ = v; }
    void SetDirectoryDisk(uint16_t v) { directoryDisk_ = v; }
    void SetDiskEntryCount(uint16_t v) { diskEntryCount_ = v; }
    void SetEntryCount(uint16_t v) { entryCount_ = v; }
    void SetDirectoryBytes(uint32_t v) { directoryBytes_ = v; }
    void SetDirectoryStart(uint32_t v) { directoryStart_ = v; }

private:
    uint32_t foundSignature_ = 0;
    uint16_t thisDisk_ = 0;
    uint16_t directoryDisk_ = 0;
    uint16_t diskEntryCount_ = 0;
    uint16_t entryCount_ = 0;
    uint32_t directoryBytes_ = 0;
    uint32_t directoryStart_ = 0;
    uint16_t commentLength_ = 0;
    std::string archiveComment_;
    bool hasArchiveComment_ = false;
};

// CRC and sizes written behind the data of an entry with flag bit 3; only ever written.
struct TAbZipDataDescriptor {
    uint32_t CrcValue = 0;
    uint32_t PackedSize = 0;
    uint32_t FullSize = 0;
    void SaveToStream(TStream& stream) const;
};

// The 64-bit values of a header: the 32-bit fields, replaced from the ZIP64 extra field (ID 0x0001)
// where they hold the marker. The extra field holds, in this order and each only when its header
// field holds the marker, the uncompressed size, the compressed size, the local header offset
// (8 bytes each) and the start disk (4 bytes).
struct TAbZip64Values {
    uint64_t FullSize = 0;
    uint64_t PackedSize = 0;
    uint64_t HeaderOffset = 0;
    uint32_t StartDisk = 0;
};
// Fills `values` from the header fields given and the extra field. Returns false when a ZIP64
// field is there but shorter than the values it must hold; an extra field without one leaves the
// header's values (an older archive may hold the marker as a true value). Blocks of the extra field
// are walked within its length only.
bool ResolveZip64Values(const std::string& extra, uint32_t fullSize, uint32_t packedSize, uint32_t headerOffset,
                        uint16_t startDisk, bool hasOffsetAndDisk, TAbZip64Values& values);

// Extra fields that hold an exact modification time: the extended timestamp (a flags byte, bit 0
// set when a signed 32-bit count of UTC seconds since 1970 follows) and the NTFS field (4 reserved
// bytes, then tagged attributes; tag 1 of 24 bytes holds the modification, access and creation
// times in 100 ns ticks since 1601-01-01 UTC).
inline constexpr uint16_t kZipExtendedTimestampId = 0x5455;
inline constexpr uint16_t kZipNtfsExtraId = 0x000A;
// The time a file extracted from an entry gets, from its extra field where it holds a sound exact
// time, else the entry's DOS stamp. Nothing outside `extra` is ever read.
TFileTime ZipEntryFileTime(const std::string& extra, int32_t dosStamp);

// The ZIP64 end record: the directory's position, size, entry count and disks in 64 bits.
struct TAbZip64EndRecord {
    uint32_t ThisDisk = 0;
    uint32_t DirectoryDisk = 0;
    uint64_t DiskEntryCount = 0;
    uint64_t EntryCount = 0;
    uint64_t DirectoryBytes = 0;
    uint64_t DirectoryStart = 0;
};

// The text of a stored byte field up to its first zero byte.
std::string ZeroTerminatedText(const std::string& bytes);

// ---- Recognising ZIP files -----------------------------------------------------------------------

// akSpannedZip when the file starts with a spanning marker (50 4B 07 08 or 50 4B 30 30), else akZip
// when an end record is found, else akUnknown. The stream's position is restored.
TAbArchiveKind CheckZip(TStream& Stream);
// akSelfExtractingZip when the file starts with an executable stub ("MZ" or the ELF magic) and
// CheckZip answers akZip; otherwise akUnknown. The stream's position is restored.
TAbArchiveKind CheckSelfExtractingZip(TStream& Stream);
// Position of the end of central directory record, the stream left there; -1 when none is found
// (the stream then back where it was). On a span stream the search sets PlainAccess and leaves it
// set after a success.
int64_t FindEndRecord(TStream& Stream);

// ---- Entries -------------------------------------------------------------------------------------

// Hosts named by the high byte of "version made by".
inline constexpr uint8_t kZipHostDos = 0;
inline constexpr uint8_t kZipHostUnix = 3;
inline constexpr uint8_t kZipHostHpfs = 6;
inline constexpr uint8_t kZipHostNtfs = 10;
inline constexpr uint8_t kZipHostVfat = 14;

// The name of the entry a central header describes, as UTF-8 where its origin tells how: the name
// of a Unicode Path extra field whose CRC matches the stored name; else the stored bytes when the
// UTF-8 flag is set or they are valid UTF-8 (ASCII included); else, for the hosts whose names are
// in code page 850 (DOS/FAT, OS/2 HPFS, Windows NTFS, VFAT), the stored bytes converted from it;
// else the stored bytes. Whichever name is taken ends at its first zero byte.
std::string ZipEntryNameOf(const TAbZipDirectoryFileHeader& header);

// One entry of a ZIP archive: the shared properties read and write its central directory record.
// The file type in a Unix mode, and the types an entry can carry.
inline constexpr uint32_t kUnixTypeMask = 0170000;
inline constexpr uint32_t kUnixRegularFile = 0100000;
inline constexpr uint32_t kUnixDirectory = 0040000;
inline constexpr uint32_t kUnixSymbolicLink = 0120000;

class TAbZipItem : public TAbArchiveItem {
public:
    TAbZipItem() = default;

    TAbZipDirectoryFileHeader& DirectoryHeader() { return directoryHeader_; }
    const TAbZipDirectoryFileHeader& DirectoryHeader() const { return directoryHeader_; }

    // Reads the central directory record at the stream's position (EAbZipInvalid on a wrong
    // signature, or on a ZIP64 extra field too short for the values the header sends to it) and
    // takes the entry's name, disk name and 64-bit sizes and offset from it.
    void ReadEntry(TStream& Stream);

    // The true sizes and local header offset: those of the ZIP64 extra field where the header
    // holds the marker, else the header's. The 32-bit properties keep the header's values.
    uint64_t FullSize64() const override { return fullSize64_; }
    uint64_t PackedSize64() const { return packedSize64_; }
    uint64_t HeaderOffset64() const { return headerOffset64_; }
    // Moves the local header offset by the bytes found in front of the archive; an offset that
    // would pass the largest one stays there, where no file reaches.
    void ShiftHeaderOffset(uint64_t shift)
    {
        headerOffset64_ = headerOffset64_ > UINT64_MAX - shift ? UINT64_MAX : headerOffset64_ + shift;
    }

    // A stored size of 2 GiB or more reads as negative, as the shared property is signed.
    int32_t PackedSize() const override { return static_cast<int32_t>(directoryHeader_.PackedSize()); }
    uint32_t CrcValue() const override { return directoryHeader_.CrcValue(); }
    uint32_t HostAttributes() const override { return directoryHeader_.HostAttributes(); }
    // The host that made the entry: the high byte of "version made by" (0 DOS/FAT, 3 Unix, 6 OS/2
    // HPFS, 10 Windows NTFS, 14 VFAT, ...).
    uint8_t MadeByHost() const { return static_cast<uint8_t>(directoryHeader_.MadeByVersion() >> 8); }
    // The Unix mode (file type and permission bits) that an entry made on Unix keeps in the high
    // half of its external attributes; 0 for other hosts and for Unix entries without one.
    uint32_t UnixMode() const { return MadeByHost() == kZipHostUnix ? HostAttributes() >> 16 : 0; }
    // The Unix mode of a regular file (or one without a file type) made on Unix; others keep the
    // DOS mapping.
    std::optional<uint32_t> FileMode() const override;
    // The exact time of the central extra field where it holds one, else the DOS stamp.
    TFileTime FileTime() const override { return ZipEntryFileTime(directoryHeader_.ExtraData(), DosStamp()); }
    // EntryName is the inherited one: the name ZipEntryNameOf gave when the entry was read (decoded
    // once, as a listing asks for it many times), or the name last set.
    // A directory entry: its name ends in a separator, or it has the DOS directory attribute and,
    // where it keeps a Unix mode, that mode is a directory's too.
    bool IsDirectoryEntry() const;
    // A symbolic link: a Unix mode of that type; the entry's data is the link's target.
    bool IsSymbolicLink() const override { return (UnixMode() & kUnixTypeMask) == kUnixSymbolicLink; }
    // A Unix mode's permission bits, for an entry made on Unix that gives one.
    std::optional<uint32_t> DirectoryMode() const override
    {
        return UnixMode() != 0 ? std::optional<uint32_t>(UnixMode()) : std::nullopt;
    }
    bool Encrypted() const override { return directoryHeader_.Encrypted(); }
    uint16_t DosDate() const override { return directoryHeader_.DosDate(); }
    uint16_t DosTime() const override { return directoryHeader_.DosTime(); }
    uint32_t FullSize() const override { return directoryHeader_.FullSize(); }
    void SetPackedSize(int32_t value) override
    {
        directoryHeader_.SetPackedSize(static_cast<uint32_t>(value));
        packedSize64_ = static_cast<uint32_t>(value);
    }
    void SetCrcValue(uint32_t value) override { directoryHeader_.SetCrcValue(value); }
    void SetHostAttributes(uint32_t value) override { directoryHeader_.SetHostAttributes(value); }
    void SetEntryName(const std::string& value) override;
    // Encrypted keeps the inherited setter: it sets the base field, which the getter above does not
    // read (the flag bit decides).
    void SetDosDate(uint16_t value) override { directoryHeader_.SetDosDate(value); }
    void SetDosTime(uint16_t value) override { directoryHeader_.SetDosTime(value); }
    void SetFullSize(uint32_t value) override;

    uint8_t ZipMethod() const { return directoryHeader_.ZipMethod(); }
    void SetZipMethod(uint16_t value) { directoryHeader_.SetStoredMethod(value); }
    uint8_t ImplodeDictionary() const { return directoryHeader_.ImplodeDictionary(); }
    uint8_t ImplodeTrees() const { return directoryHeader_.ImplodeTrees(); }
    uint16_t NeededVersion() const { return directoryHeader_.NeededVersion(); }
    uint16_t PurposeFlags() const { return directoryHeader_.PurposeFlags(); }
    void SetPurposeFlags(uint16_t value) { directoryHeader_.SetPurposeFlags(value); }
    uint16_t StartDisk() const { return directoryHeader_.StartDisk(); }
    void SetStartDisk(uint16_t value) { directoryHeader_.SetStartDisk(value); }
    uint32_t HeaderOffset() const { return directoryHeader_.HeaderOffset(); }
    void SetHeaderOffset(uint32_t value)
    {
        directoryHeader_.SetHeaderOffset(value);
        headerOffset64_ = value;
    }
    // The extra field as text up to its first zero byte; empty when there is none.
    std::string ExtraData() const { return ZeroTerminatedText(directoryHeader_.ExtraData()); }
    void SetExtraData(const std::string& value) { directoryHeader_.SetExtraField(value); }
    // Set when the directory was loaded if the entry shares bytes with another and is the one
    // refused for it (see OverlappingEntriesRefused); such an entry is never extracted nor tested.
    bool OverlapsAnother() const { return overlapsAnother_; }
    void SetOverlapsAnother(bool value) { overlapsAnother_ = value; }

private:
    TAbZipDirectoryFileHeader directoryHeader_;
    uint64_t fullSize64_ = 0;
    uint64_t packedSize64_ = 0;
    uint64_t headerOffset64_ = 0;
    bool overlapsAnother_ = false;
};

// Where an entry's local header and data lie on its disk, as far as its central record alone tells:
// [Start, End) is the least the entry occupies.
struct TAbZipLocalRange {
    uint16_t Disk = 0;
    uint64_t Start = 0;
    uint64_t End = 0;
};
// The range of an entry: from its header offset, the local header's fixed part, the name and the
// packed data. The local extra field and a data descriptor are left out, as their lengths are only
// known from the local bytes (the local extra field may be longer or shorter than the central
// one, a descriptor 12, 16 or 24 bytes or missing), so a sound archive never looks overlapped.
// A single file is disk 0 whatever the records claim.
TAbZipLocalRange LocalRangeOf(const TAbZipItem& item, bool spanned);
// Entries of a sound archive never share bytes; entries that do (a local header inside another
// entry's data, or two records naming the same local header) are how the best-known compression
// bombs multiply one small piece of data. For each range, whether its entry is refused: when a
// range listed before it on its disk begins where it begins (of records naming one local header,
// the first listed is kept), or when it reaches past the start of a later range of its disk whose
// local header is there (`headerThere`, asked only for starts that lie inside an earlier range).
// So of two entries sharing bytes the one whose declared bytes cover the other's header is
// refused, and the other, whose own bytes are whole, is kept, whatever the order of the records;
// a record pointing into another entry's data at no local header fails by itself and costs that
// entry nothing. O(n log n).
std::vector<bool> OverlappingEntriesRefused(const std::vector<TAbZipLocalRange>& ranges,
                                            const std::function<bool(size_t)>& headerThere);
// The same for `count` ranges made by `rangeAt` on demand, so that a list of a million entries
// needs no copy of them all.
std::vector<bool> OverlappingEntriesRefused(size_t count, const std::function<TAbZipLocalRange(size_t)>& rangeAt,
                                            const std::function<bool(size_t)>& headerThere);

// ---- The archive ---------------------------------------------------------------------------------

using TAbRequestDiskEvent = std::function<void(TObject* Sender, bool& Abort)>;
// DiskNumber counts from 1, as the disks of a set are numbered for the user.
using TAbRequestNthDiskEvent = std::function<void(TObject* Sender, uint8_t DiskNumber, bool& Abort)>;
// TAbNeedPasswordEvent comes with the decryption (unzip/AbZipCry.h), which asks through it too.

// The extraction driver's three operations, installed by the unzipper component; the archive
// calls them with itself as Sender.
using TAbUnzipToFileHook = std::function<void(TObject* Sender, TAbZipItem* Item, const std::string& NewName)>;
using TAbUnzipToStreamHook = std::function<void(TObject* Sender, TAbZipItem* Item, TStream* OutStream)>;
using TAbVerifyHook = std::function<void(TObject* Sender, TAbZipItem* Item)>;

// A ZIP file: plain, self-extracting (offsets taken as stored, so they count from the start of
// the whole file) or one part of a spanned or split set.
//
// Parts of a set. A set made on floppies carries the same file name on every disk. A set of image
// files names its parts in one of two ways, told apart by where the end record was found:
//   - split naming (what zip tools write): archive.z01, archive.z02, ... for disks 0, 1, ... and
//     the opened file, archive.zip, as the last disk, holding the end record with ThisDisk > 0;
//   - image numbering: the opened file is disk 0 (it starts with 50 4B 07 08) and disk n is
//     archive.z0n; the end record is in the last numbered part, found by a guessing search.
class TAbZipArchive : public TAbArchive {
public:
    // No disk of a set known yet.
    static constexpr uint16_t kNoDisk = 0xFFFF;

    // Opens the file (a full path) with the platform open mode; reads no entries.
    TAbZipArchive(const std::string& FileName, uint16_t Mode);
    ~TAbZipArchive() override;

    // A new entry for a disk file (archive writing only): deflated, empty, named by CleanName.
    std::unique_ptr<TAbArchiveItem> NewItem(const std::string& FileName) override;
    // Hand the entry to the installed hook; without one, EAbZipNoExtraction.
    void UnpackToFile(int Index, const std::string& NewName) override;
    void UnpackToStream(int Index, TStream* Stream) override;
    // The extraction driver reports every entry's progress.
    bool UnpackReportsProgress() const override { return true; }
    void VerifyEntry(int Index) override;
    // The stored form of a name: drive and one leading separator dropped, the store flags
    // applied, "/" as separator. Adds sfStripDrive to StoreFlags for good.
    std::string CleanName(const std::string& Name) override;
    // A span stream ran off the end of its part (reading) or filled it (writing): names part
    // ImageNumber or asks for it. Sender must be a TAbSpanStream (EInvalidCast otherwise).
    void RequestMedia(TObject* Sender, int32_t ImageNumber, std::string& ImageName, bool& Abort) override;

    // The prompts of floppy sets: the handler when assigned, else the terminal prompt. Abort is
    // false on OK.
    virtual void AskLastDisk(bool& Abort);
    virtual void AskNthDisk(uint8_t DiskNumber, bool& Abort);
    // Also marks the archive spanned.
    virtual void AskBlankDisk(bool& Abort);

    // Replaces Stream by a span stream on disk `Disk` (counted from 0) of the set, or, for -1, on
    // the part that holds the end record; Stream() shows the new stream afterwards. Callers that
    // move to a given disk set DiskInUse to it first. A cancelled request raises EAbUserAbort, a
    // missing part EAbFileNotFound; Abort is false on return. After a failure Stream() may be
    // empty (a part that could not be opened, a guessing search that found nothing).
    void OpenSpanDisk(int32_t Disk, bool& Abort);
    // Names image file `Number` for a span stream: OnRequestImage, else by numbering when names
    // are guessed, else by the split naming when the set has it, else (reading) the terminal
    // prompt, which leaves the name as it is.
    void RequestImageName(bool ForWriting, int32_t Number, std::string& Name, bool& Abort);
    // FindEndRecord on Stream; -1 when there is no stream.
    int64_t LocateEndRecord();
    // File name of disk `Disk` of an image-file set, by the naming the loaded set uses.
    std::string ImageNameOfDisk(int32_t Disk) const;

    // ---- Properties ----
    // Disk that Stream shows; kNoDisk before the end record was read.
    uint16_t DiskInUse() const { return diskInUse_; }
    void SetDiskInUse(uint16_t value) { diskInUse_ = value; }
    // Set when loading; parts then are floppies asked for by number. Never true on this host
    // unless a caller sets it.
    bool FromRemovableDrive() const { return fromRemovableDrive_; }
    void SetFromRemovableDrive(bool value) { fromRemovableDrive_ = value; }
    // The end record as read; with a ZIP64 end record, its disk numbers are those of that record.
    const TAbZipDirectoryFileFooter& EndRecord() const { return endRecord_; }
    // Whether a ZIP64 end record was read, and the directory's start and entry count in 64 bits
    // (from the ZIP64 end record when there is one, else from the end record).
    bool HasZip64EndRecord() const { return hasZip64End_; }
    uint64_t DirectoryStart64() const { return directoryStart64_; }
    // Bytes in front of the archive that its offsets do not count (data prepended without
    // adjusting them); every offset read is shifted by this much. 0 for a sound archive and
    // always for the parts of a set.
    uint64_t PrependedBytes() const { return prepended_; }
    uint64_t EntryCount64() const { return entryCount64_; }
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& value) { password_ = value; }
    uint8_t PasswordRetries() const { return passwordRetries_; }
    void SetPasswordRetries(uint8_t value) { passwordRetries_ = value; }
    // Set by a guessing search for the end record: later image requests number their names.
    bool GuessImageNames() const { return guessImageNames_; }
    void SetGuessImageNames(bool value) { guessImageNames_ = value; }
    // True when the loaded set uses the split naming (its last disk is the opened file).
    bool SplitNaming() const { return splitNaming_; }
    void SetSplitNaming(bool value) { splitNaming_ = value; }

    // ---- Hooks and events (empty = not assigned) ----
    TAbUnzipToFileHook UnpackFileHook;
    TAbUnzipToStreamHook UnpackStreamHook;
    TAbVerifyHook VerifyHook;
    TAbNeedPasswordEvent OnNeedPassword;
    TAbRequestDiskEvent OnRequestLastDisk;
    TAbRequestNthDiskEvent OnRequestNthDisk;
    TAbRequestDiskEvent OnBlankDisk;

protected:
    // Finds the end record (through the parts of a set when needed), reads it and reads the
    // central directory into Entries.
    void ReadDirectory() override;

private:
    // Frees the current stream, then opens a span stream for reading on `name`, which shows
    // disk `disk` (-1: not known yet), and makes it the archive's stream.
    TAbSpanStream& ReplaceStream(const std::string& name, int32_t disk);
    // The guessing search of an image-numbered set: archive.z01, archive.z02, ... until one holds
    // an end record.
    void GuessLastImage();
    // Reads the directory records from DirectoryStart on, across the parts from DirectoryDisk to
    // ThisDisk, until the end record's position on the last disk.
    void ReadDirectoryRecords(int64_t endPos);
    // Looks for the ZIP64 locator right before the end record at endPos and reads the ZIP64 end
    // record it points to; returns where the directory ends (the ZIP64 end record's position, or
    // endPos). A locator that points outside the file or at something else, or a record whose
    // values the file cannot hold, is not trusted: the end record alone counts. With `mayShift`,
    // a record found right before the locator instead of where it says sets PrependedBytes.
    int64_t ReadZip64EndRecord(int64_t endPos, bool mayShift);
    // Whether the directory said to start at `start` (of `bytes` bytes) is not there but `shift`
    // bytes later, as when data was put in front of the archive without adjusting its offsets.
    bool DirectoryMovedBy(uint64_t start, uint64_t bytes, uint64_t shift);
    // The entry at Index as a ZIP entry.
    TAbZipItem* ZipItemAt(int Index) const;
    // Of the entries from `first` on (those one load read), sets OverlapsAnother on those refused
    // for sharing bytes with another (OverlappingEntriesRefused over their LocalRangeOf ranges).
    void MarkOverlappingEntries(int first);

    uint16_t diskInUse_ = kNoDisk;
    bool fromRemovableDrive_ = false;
    TAbZipDirectoryFileFooter endRecord_;
    bool hasZip64End_ = false;
    uint64_t prepended_ = 0;
    uint64_t directoryStart64_ = 0;
    uint64_t directoryBytes64_ = 0;
    uint64_t entryCount64_ = 0;
    std::string password_;
    uint8_t passwordRetries_ = 3;
    bool guessImageNames_ = false;
    bool splitNaming_ = false;
};
