// The ZIP format: the on-disk records (local header, central directory header, end record, data
// descriptor), their readers, and the numbers the rest of the engine uses for methods and flags.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Streams.h"

// Signatures as compared (the bytes on disk are "PK" and two more).
inline constexpr uint32_t Ab_ZipLocalFileHeaderSignature = 0x04034B50;
inline constexpr uint32_t Ab_ZipCentralDirectorySignature = 0x02014B50;
inline constexpr uint32_t Ab_ZipEndCentralDirectorySignature = 0x06054B50;
inline constexpr uint32_t Ab_ZipSpannedSetSignature = 0x08074B50;   // start of the first part of a set
inline constexpr uint32_t Ab_ZipPossiblySpannedSignature = 0x30304B50;  // a set that needed one part
// First words of a file: "PK", "MZ" and the ELF magic 7F 45 4C 46 as two words.
inline constexpr uint16_t Ab_GeneralZipSignature = 0x4B50;
inline constexpr uint16_t Ab_WindowsExeSignature = 0x5A4D;
inline constexpr uint16_t Ab_LinuxExeSignature1 = 0x457F;
inline constexpr uint16_t Ab_LinuxExeSignature2 = 0x464C;

inline constexpr int kZipLocalHeaderFixedSize = 30;
inline constexpr int kZipDirectoryHeaderFixedSize = 46;
inline constexpr int kZipEndRecordFixedSize = 22;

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
};

// General purpose flag bits the engine interprets.
inline constexpr uint16_t AbFileIsEncryptedFlag = 0x0001;
inline constexpr uint16_t AbImplode8KDictionaryFlag = 0x0002;  // method 6: 8K dictionary, else 4K
inline constexpr uint16_t AbImplode3TreesFlag = 0x0004;        // method 6: three trees, else two
inline constexpr uint16_t AbHasDataDescriptorFlag = 0x0008;    // CRC and sizes follow the data

// The name of method n is message 101 + n; empty for numbers without one.
std::string ZipMethodName(uint16_t storedMethod);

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
    const std::string& StoredName() const { return storedName_; }
    bool HasStoredName() const { return hasStoredName_; }
    const std::string& ExtraData() const { return extraData_; }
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
    // `got` of them valid) at their offsets in that part.
    void TakeCommonFields(const uint8_t* fixed, int got, int versionOffset);
    // Reads the name and the extra field that follow the fixed part.
    void ReadNameAndExtra(TStream& stream);

    uint32_t expectedSignature_;
    uint32_t foundSignature_ = 0;
    uint16_t neededVersion_ = 0;
    uint16_t purposeFlags_ = 0;
    uint16_t storedMethod_ = 0;
    uint16_t dosTime_ = 0;
    uint16_t dosDate_ = 0;
    uint32_t crcValue_ = 0;
    uint32_t packedSize_ = 0;
    uint32_t fullSize_ = 0;
    uint16_t nameLength_ = 0;
    uint16_t extraLength_ = 0;
    std::string storedName_;
    bool hasStoredName_ = false;
    std::string extraData_;
    bool hasExtraData_ = false;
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
    const std::string& EntryComment() const { return entryComment_; }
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
    std::string entryComment_;
    bool hasEntryComment_ = false;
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

// The text of a stored byte field up to its first zero byte.
std::string ZeroTerminatedText(const std::string& bytes);
