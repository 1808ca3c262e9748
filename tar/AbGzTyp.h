// Gzip files: recognising them (and a tar inside), their one entry, the walker over the member,
// and the archive that presents a gzip file either as that entry or as the tar archive it holds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/AbArcKind.h"
#include "archive/AbArcTyp.h"
#include "platform/Streams.h"
#include "tar/AbTarTyp.h"

// ---- The member header ---------------------------------------------------------------------------
//
// Format notes (RFC 1952). A member is a 10-byte fixed header, optional parts chosen by the flag
// bits in this order (FEXTRA: a 16-bit length and that many bytes; FNAME and FCOMMENT: text ending
// in a zero byte; FHCRC: a 16-bit CRC of the header), a raw Deflate stream, then the CRC-32 and the
// size modulo 2^32 of the member's data. Numbers are little-endian. A file may hold several members
// one after the other; their data concatenated is the file's content.

inline constexpr uint8_t kGzipId1 = 0x1F;
inline constexpr uint8_t kGzipId2 = 0x8B;
inline constexpr uint8_t kGzipDeflate = 8;
inline constexpr int kGzipFixedHeaderSize = 10;
inline constexpr int kGzipTrailerSize = 8;

enum : uint8_t {
    kGzipFlagText = 0x01,
    kGzipFlagHeaderCrc = 0x02,
    kGzipFlagExtra = 0x04,
    kGzipFlagName = 0x08,
    kGzipFlagComment = 0x10,
};

struct TAbGzFixedHeader {
    uint8_t ID1 = kGzipId1;
    uint8_t ID2 = kGzipId2;
    uint8_t CM = kGzipDeflate;
    uint8_t FLG = 0;
    uint32_t MTIME = 0;
    uint8_t XFL = 2;
    uint8_t OS = 0;

    // From the ten bytes at offsets 0-9.
    static TAbGzFixedHeader FromBytes(const uint8_t* bytes);
    bool HasSignature() const { return ID1 == kGzipId1 && ID2 == kGzipId2 && CM == kGzipDeflate; }
};

// ---- The entry -----------------------------------------------------------------------------------

class TAbGzipItem : public TAbArchiveItem {
public:
    TAbGzipItem() = default;

    int32_t PackedSize() const override { return packedSize_; }
    uint32_t HostAttributes() const override { return 0; }
    bool Encrypted() const override { return false; }
    // The MTIME as a DOS date and time word (clamped to the DOS range).
    uint16_t DosDate() const override;
    uint16_t DosTime() const override;
    // MTIME exactly; an MTIME of 0 means the member holds no time, and the DOS stamp decides.
    TFileTime FileTime() const override;
    uint32_t FullSize() const override { return fullSize_; }
    void SetPackedSize(int32_t value) override { packedSize_ = value; }
    void SetHostAttributes(uint32_t) override {}
    // Also sets FNAME for a name and clears it for none.
    void SetEntryName(const std::string& value) override;
    void SetEncrypted(bool) override {}
    // Replace MTIME's day / time of day.
    void SetDosDate(uint16_t value) override;
    void SetDosTime(uint16_t value) override;
    void SetFullSize(uint32_t value) override { fullSize_ = value; }

    // Reads a member header at the stream's position, leaving the stream at the compressed data.
    // Parts that the stream ends inside are taken as far as they go. Without FNAME the entry is
    // called "unknown".
    void LoadHeader(TStream& Stream);

    uint32_t MemberCrc() const { return memberCrc_; }
    void SetMemberCrc(uint32_t value) { memberCrc_ = value; }
    TAbGzFixedHeader& FixedHeader() { return fixedHeader_; }
    const TAbGzFixedHeader& FixedHeader() const { return fixedHeader_; }
    uint16_t HeaderCrc() const { return headerCrc_; }
    const std::string& ExtraBytes() const { return extraBytes_; }
    const std::string& Comment() const { return comment_; }
    bool WantHeaderCrc() const { return false; }

    bool IsText() const { return (fixedHeader_.FLG & kGzipFlagText) != 0; }
    bool HasHeaderCrc() const { return (fixedHeader_.FLG & kGzipFlagHeaderCrc) != 0; }
    bool HasExtraField() const { return (fixedHeader_.FLG & kGzipFlagExtra) != 0; }
    bool HasFileName() const { return (fixedHeader_.FLG & kGzipFlagName) != 0; }
    bool HasFileComment() const { return (fixedHeader_.FLG & kGzipFlagComment) != 0; }

private:
    int32_t DosStamp() const;

    uint32_t memberCrc_ = 0;
    TAbGzFixedHeader fixedHeader_;
    uint16_t headerCrc_ = 0;
    std::string extraBytes_;
    std::string comment_;
    int32_t packedSize_ = 0;
    uint32_t fullSize_ = 0;
};

// ---- The walker ----------------------------------------------------------------------------------

class TAbGzipStreamHelper : public TAbArchiveStreamHelper {
public:
    // A missing stream raises "nil stream".
    explicit TAbGzipStreamHelper(TStream* AStream);

    // Reads the first member's header and inflates its data into `Stream`; the item learns the
    // data's CRC-32 and size. The gzip stream is left right behind the compressed data.
    void ExtractData(TStream& Stream) override;
    // True when the file starts with a gzip header (ID1, ID2, CM); the stream goes back to 0.
    bool LocateFirst() override;
    bool LocateNext() override { return false; }
    void LoadHeader() override;
    // The eight bytes at the stream's position (zeros where the stream ends).
    void LoadTrailer() override;
    bool LocateItem(int Index) override { return Index <= 0 && LocateFirst(); }
    // Writing gzip files is not part of this program.
    void SaveHeader() override;
    void SaveItem(TStream& Stream) override;
    void SaveTrailer() override;
    int ItemTotal() override { return 1; }

    // Seeks to 0 and reads the first member's header.
    void LoadHeaderFromStart();
    // Inflates the member whose header was just read; sets the item's MemberCrc and FullSize. A
    // test (`testOnly`) only counts the bytes; `Stream` receives nothing.
    void InflateMember(TStream& Stream, bool testOnly);
    // When a further member's header follows the trailer just read, reads it and answers true.
    bool LoadNextMemberHeader();
    // EAbGzipBadCRC / EAbGzipBadFileSize unless the trailer matches the item.
    void CheckTrailer() const;

    TAbGzipItem& Item() { return *item_; }
    uint32_t TrailerCrc() const;
    uint32_t TrailerSize() const;

private:
    std::unique_ptr<TAbGzipItem> item_;
    std::array<uint8_t, kGzipTrailerSize> trailer_{};
};

// akUnknown when the file does not start with a gzip header, akGzippedTar when the first 512
// bytes of its data are a tar header, else akGzip; the position is left as it was. A corrupt
// member raises EAbInflateError.
TAbArchiveKind CheckGzip(TStream& Stream);

// ---- A temporary stream ----------------------------------------------------------------------------

// A growable read-write stream held in memory until it passes `memoryLimit` bytes, then in a
// temporary file that is removed from its directory at once (so nothing is left behind).
class TAbTempStream : public TStream {
public:
    static constexpr int64_t kDefaultMemoryLimit = 4 << 20;

    explicit TAbTempStream(int64_t memoryLimit = kDefaultMemoryLimit);

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // A position before the start is refused: the position stays.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t size) override;

    // Where the temporary file goes; empty means the system's directory for temporary files.
    void SetDirectory(const std::string& directory) { directory_ = directory; }
    bool InFile() const { return file_ != nullptr; }

private:
    void MoveToFile();
    TStream& Current() { return file_ ? static_cast<TStream&>(*file_) : memory_; }

    int64_t memoryLimit_;
    std::string directory_;
    TMemoryStream memory_;
    std::unique_ptr<TFileStream> file_;
};

// ---- The archive ---------------------------------------------------------------------------------

// A gzip file as an archive of one entry, or (tar mode: HoldsTar and TarAutoHandle both set) as
// the tar archive its member holds, decompressed once into TarImage. Stream and Entries of the
// base are the gzip file's in the gzip state and TarImage's in the tar state.
class TAbGzipArchive : public TAbTarArchive {
public:
    TAbGzipArchive(const std::string& FileName, uint16_t Mode);
    ~TAbGzipArchive() override;

    std::unique_ptr<TAbArchiveItem> NewItem(const std::string& FileName) override;
    // Gzip mode: the one entry (any index) into a file with the entry's time stamp and attributes
    // 0. Every member of the file is decoded in turn, each checked against its own trailer.
    void UnpackToFile(int Index, const std::string& NewName) override;
    void UnpackToStream(int Index, TStream* Stream) override;
    // Gzip mode: EAbGzipInvalid for a file that is not gzip; then every member is decoded without
    // output and checked; the gzip stream's position is kept.
    void VerifyEntry(int Index) override;
    // Tar mode only: the tar's directories and links; a gzip file has none.
    void ExtractUnlistedEntries(int Before, const std::string& Masks, const std::string& ExcludeMasks) override;
    // Stores with no path: adds sfStripDrive and sfRemovePath to StoreFlags.
    std::string CleanName(const std::string& Name) override;
    // A gzip file never spans media: the answer is "go on" without asking.
    void RequestMedia(TObject* Sender, int32_t ImageNumber, std::string& ImageName, bool& Abort) override;

    // false: the gzip state; true: the tar state. Then stores the value.
    void ChangeTarAutoHandle(bool Value);
    bool TarAutoHandle() const { return tarAutoHandle_; }
    bool HoldsTar() const { return holdsTar_; }
    void SetHoldsTar(bool Value) { holdsTar_ = Value; }
    bool TarReady() const { return tarReady_; }
    bool InTarState() const { return inTarState_; }
    bool IsTarMode() const { return holdsTar_ && tarAutoHandle_; }

    TStream* MemberStream() const { return memberStream_; }
    TAbTempStream* TarImage() const { return tarImage_; }

protected:
    void ReadDirectory() override;

private:
    void SwapToTar();
    void SwapToGzip();
    // Decodes the members into `Stream`, checking each trailer when `checkTrailers` is set; a test
    // (`testOnly`) writes nothing.
    void ExtractMembers(TStream& Stream, bool checkTrailers, bool testOnly);
    // Leaves the trailer of the last member in `helper`: after it the file holds no further member.
    void LoadLastTrailer(TAbGzipStreamHelper& helper);

    TStream* memberStream_;
    TAbTempStream* tarImage_;
    // Whichever stream and entry list the base does not hold at the moment.
    std::unique_ptr<TStream> parkedStream_;
    std::unique_ptr<TAbArchiveList> parkedEntries_;
    bool tarAutoHandle_ = false;
    bool tarReady_ = false;
    bool inTarState_ = false;
    bool holdsTar_ = false;
};
