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
#include "tar/AbSingleTyp.h"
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

// ---- The archive ---------------------------------------------------------------------------------

// A gzip file as an archive of one entry (the gzip state), or as the tar archive its members hold.
class TAbGzipArchive : public TAbSingleStreamArchive {
public:
    TAbGzipArchive(const std::string& FileName, uint16_t Mode);

    std::unique_ptr<TAbArchiveItem> NewItem(const std::string& FileName) override;

protected:
    // Every member of the file in turn, each checked against its own trailer when `check` is set.
    void DecodeData(TStream& Stream, bool check, bool testOnly) override;
    // The first member's header, with the last member's trailer for the CRC and size.
    void LoadSingleEntry() override;
    // The one entry into a file with the entry's time stamp and attributes 0.
    void WriteSingleEntry(const std::string& NewName) override;
    // EAbGzipInvalid for a file that is not gzip; then every member is decoded without output and
    // checked; the gzip stream's position is kept.
    void VerifySingleEntry() override;

private:
    // Leaves the trailer of the last member in `helper`: after it the file holds no further member.
    void LoadLastTrailer(TAbGzipStreamHelper& helper);
};
