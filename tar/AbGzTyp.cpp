// Gzip files: the member header, the walker, recognition and the archive.
#include "tar/AbGzTyp.h"

#include <cstring>
#include <utility>

#include "inflate/AbDfBase.h"
#include "inflate/AbDfDec.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "util/AbBitBkt.h"
#include "util/AbBytes.h"
#include "util/AbUtils.h"

namespace {

// Moves the stream past the next zero byte, looking at 1023 bytes at a time; when there is none,
// the stream stays at its end.
void SkipPastZero(TStream& stream)
{
    uint8_t buffer[1023];
    int64_t position = stream.Position();
    for (;;) {
        const int32_t got = stream.Read(buffer, sizeof buffer);
        if (got <= 0)
            return;
        const void* zero = std::memchr(buffer, 0, static_cast<size_t>(got));
        if (zero != nullptr) {
            stream.Seek(position + (static_cast<const uint8_t*>(zero) - buffer) + 1, soBeginning);
            return;
        }
        position += got;
    }
}

// A zero-terminated header text at the stream's position; the stream ends up behind its zero
// byte. Text that the stream ends inside loses its last byte, which is read as the terminator.
std::string ReadZeroTerminated(TStream& stream)
{
    const int64_t start = stream.Position();
    SkipPastZero(stream);
    const int64_t length = stream.Position() - start - 1;
    stream.Seek(start, soBeginning);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length));
        text.resize(static_cast<size_t>(ReadUpTo(stream, text.data(), static_cast<int32_t>(length))));
    }
    uint8_t terminator = 0;
    ReadUpTo(stream, &terminator, 1);
    return text;
}

// Puts a stream back where it was when the scope ends, also on an exception.
class PositionKeeper {
public:
    explicit PositionKeeper(TStream& stream) : stream_(stream), position_(stream.Position()) {}
    ~PositionKeeper() { stream_.Seek(position_, soBeginning); }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

private:
    TStream& stream_;
    int64_t position_;
};

[[noreturn]] void RaiseNoWriting() { Raise(EAbException("Writing archives is not supported")); }

}  // namespace

// ---- The member header ---------------------------------------------------------------------------

TAbGzFixedHeader TAbGzFixedHeader::FromBytes(const uint8_t* bytes)
{
    TAbGzFixedHeader header;
    header.ID1 = bytes[0];
    header.ID2 = bytes[1];
    header.CM = bytes[2];
    header.FLG = bytes[3];
    header.MTIME = LoadLe32(bytes + 4);
    header.XFL = bytes[8];
    header.OS = bytes[9];
    return header;
}

// ---- TAbGzipItem ---------------------------------------------------------------------------------

// MTIME counts seconds since 1970 without a sign, as RFC 1952 defines it.
int32_t TAbGzipItem::DosStamp() const { return UnixTimeToClampedDosStamp(fixedHeader_.MTIME); }
uint16_t TAbGzipItem::DosDate() const { return static_cast<uint16_t>(static_cast<uint32_t>(DosStamp()) >> 16); }
uint16_t TAbGzipItem::DosTime() const { return static_cast<uint16_t>(DosStamp()); }

TFileTime TAbGzipItem::FileTime() const
{
    if (fixedHeader_.MTIME == 0)
        return TFileTime{DosStamp()};
    return TFileTime{DosStamp(), true, fixedHeader_.MTIME, 0};
}

void TAbGzipItem::SetDosDate(uint16_t value)
{
    fixedHeader_.MTIME = static_cast<uint32_t>(UnixSecondsWithDosDate(fixedHeader_.MTIME, value));
}

void TAbGzipItem::SetDosTime(uint16_t value)
{
    fixedHeader_.MTIME = static_cast<uint32_t>(UnixSecondsWithDosTime(fixedHeader_.MTIME, value));
}

void TAbGzipItem::SetEntryName(const std::string& value)
{
    TAbArchiveItem::SetEntryName(value);
    if (value.empty())
        fixedHeader_.FLG = static_cast<uint8_t>(fixedHeader_.FLG & ~kGzipFlagName);
    else
        fixedHeader_.FLG = static_cast<uint8_t>(fixedHeader_.FLG | kGzipFlagName);
}

void TAbGzipItem::LoadHeader(TStream& Stream)
{
    uint8_t fixed[kGzipFixedHeaderSize] = {};
    ReadUpTo(Stream, fixed, sizeof fixed);
    fixedHeader_ = TAbGzFixedHeader::FromBytes(fixed);

    extraBytes_.clear();
    if (HasExtraField()) {
        uint8_t length[2] = {};
        ReadUpTo(Stream, length, sizeof length);
        extraBytes_.resize(LoadLe16(length));
        extraBytes_.resize(static_cast<size_t>(
            ReadUpTo(Stream, extraBytes_.data(), static_cast<int32_t>(extraBytes_.size()))));
    }
    // The name is stored as read; FLG stays as the file has it.
    TAbArchiveItem::SetEntryName(HasFileName() ? ReadZeroTerminated(Stream) : std::string("unknown"));
    comment_ = HasFileComment() ? ReadZeroTerminated(Stream) : std::string();
    headerCrc_ = 0;
    if (HasHeaderCrc()) {
        uint8_t crc[2] = {};
        ReadUpTo(Stream, crc, sizeof crc);
        headerCrc_ = LoadLe16(crc);
    }
    packedSize_ = static_cast<int32_t>(Stream.Size() - Stream.Position() - kGzipTrailerSize);
    std::string diskName = EntryName();
    ToBackslashes(diskName);
    SetDiskName(diskName);
    PendingAction = paNone;
    SetMarked(false);
}

// ---- The walker ----------------------------------------------------------------------------------

TAbGzipStreamHelper::TAbGzipStreamHelper(TStream* AStream)
    : TAbArchiveStreamHelper(AStream), item_(std::make_unique<TAbGzipItem>())
{
}

bool TAbGzipStreamHelper::LocateFirst()
{
    Stream().Seek(0, soBeginning);
    uint8_t fixed[kGzipFixedHeaderSize];
    const bool found = ReadUpTo(Stream(), fixed, sizeof fixed) == kGzipFixedHeaderSize &&
                       TAbGzFixedHeader::FromBytes(fixed).HasSignature();
    if (found)
        item_->FixedHeader() = TAbGzFixedHeader::FromBytes(fixed);
    Stream().Seek(0, soBeginning);
    return found;
}

void TAbGzipStreamHelper::LoadHeader() { item_->LoadHeader(Stream()); }

void TAbGzipStreamHelper::LoadHeaderFromStart()
{
    Stream().Seek(0, soBeginning);
    item_->LoadHeader(Stream());
}

void TAbGzipStreamHelper::LoadTrailer()
{
    trailer_.fill(0);
    ReadUpTo(Stream(), trailer_.data(), kGzipTrailerSize);
}

uint32_t TAbGzipStreamHelper::TrailerCrc() const { return LoadLe32(trailer_.data()); }
uint32_t TAbGzipStreamHelper::TrailerSize() const { return LoadLe32(trailer_.data() + 4); }

void TAbGzipStreamHelper::InflateMember(TStream& Stream, bool testOnly)
{
    TAbDeflateHelper helper;
    if (testOnly)
        helper.SetOptionFlags(helper.OptionFlags() | ofTestOnly);
    const uint32_t crc = Inflate(&this->Stream(), &Stream, &helper);
    item_->SetMemberCrc(crc);
    item_->SetFullSize(static_cast<uint32_t>(helper.ProducedSize()));
}

void TAbGzipStreamHelper::ExtractData(TStream& Stream)
{
    LoadHeaderFromStart();
    InflateMember(Stream, false);
}

bool TAbGzipStreamHelper::LoadNextMemberHeader()
{
    const int64_t position = Stream().Position();
    uint8_t fixed[kGzipFixedHeaderSize];
    const bool found = ReadUpTo(Stream(), fixed, sizeof fixed) == kGzipFixedHeaderSize &&
                       TAbGzFixedHeader::FromBytes(fixed).HasSignature();
    Stream().Seek(position, soBeginning);
    // Whatever follows the last member (zero padding, say) is not looked at, as gzip -d does.
    if (found)
        item_->LoadHeader(Stream());
    return found;
}

void TAbGzipStreamHelper::CheckTrailer() const
{
    if (item_->MemberCrc() != TrailerCrc())
        Raise(EAbGzipBadCRC());
    if (item_->FullSize() != TrailerSize())
        Raise(EAbGzipBadFileSize());
}

void TAbGzipStreamHelper::SaveHeader() { RaiseNoWriting(); }
void TAbGzipStreamHelper::SaveItem(TStream&) { RaiseNoWriting(); }
void TAbGzipStreamHelper::SaveTrailer() { RaiseNoWriting(); }

TAbArchiveKind CheckGzip(TStream& Stream)
{
    PositionKeeper keep(Stream);
    Stream.Seek(0, soBeginning);
    TAbGzipStreamHelper helper(&Stream);
    helper.LoadHeader();
    if (!helper.Item().FixedHeader().HasSignature())
        return akUnknown;
    // The first 512 bytes of data tell a tar from anything else. Bytes the member does not fill
    // stay zero.
    TMemoryStream look;
    look.SetSize(1024);
    TAbDeflateHelper inflateHelper;
    inflateHelper.SetOutputLimit(kTarBlockSize);
    Inflate(&Stream, &look, &inflateHelper);
    look.SetPosition(0);
    return CheckTar(look) == akTar ? akGzippedTar : akGzip;
}

// ---- TAbGzipArchive ------------------------------------------------------------------------------

TAbGzipArchive::TAbGzipArchive(const std::string& FileName, uint16_t Mode) : TAbSingleStreamArchive(FileName, Mode) {}

std::unique_ptr<TAbArchiveItem> TAbGzipArchive::NewItem(const std::string& FileName)
{
    if (IsTarMode()) {
        SwapToTar();
        return TAbTarArchive::NewItem(FileName);
    }
    SwapToSingle();
    try {
        auto item = std::make_unique<TAbGzipItem>();
        item->SetPackedSize(0);
        item->SetMemberCrc(0);
        item->SetDiskName(ExpandFileName(FileName));
        item->SetEntryName(CleanName(FileName));
        return item;
    } catch (const Exception&) {
        return nullptr;
    }
}

void TAbGzipArchive::DecodeData(TStream& Stream, bool check, bool testOnly)
{
    TAbGzipStreamHelper helper(MemberStream());
    helper.LoadHeaderFromStart();
    helper.InflateMember(Stream, testOnly);
    helper.LoadTrailer();
    if (check)
        helper.CheckTrailer();
    while (helper.LoadNextMemberHeader()) {
        helper.InflateMember(Stream, testOnly);
        helper.LoadTrailer();
        if (check)
            helper.CheckTrailer();
    }
}

void TAbGzipArchive::LoadLastTrailer(TAbGzipStreamHelper& helper)
{
    // The listing's size comes from the last member's trailer. Zero padding from tape tools or junk
    // may follow that member, so the file's last eight bytes need not be it; where a member ends
    // only inflating it tells. A member that cannot be inflated leaves the file's last eight bytes.
    try {
        TAbBitBucketStream discard(1024);
        helper.LoadHeaderFromStart();
        helper.InflateMember(discard, true);
        helper.LoadTrailer();
        while (helper.LoadNextMemberHeader()) {
            helper.InflateMember(discard, true);
            helper.LoadTrailer();
        }
    } catch (const Exception&) {
        MemberStream()->Seek(MemberStream()->Size() - kGzipTrailerSize, soBeginning);
        helper.LoadTrailer();
    }
}

void TAbGzipArchive::LoadSingleEntry()
{
    TStream& member = *MemberStream();
    TAbGzipStreamHelper helper(&member);
    if (!helper.LocateFirst())
        return;
    auto item = std::make_unique<TAbGzipItem>();
    member.Seek(0, soBeginning);
    item->LoadHeader(member);
    LoadLastTrailer(helper);
    item->SetMemberCrc(helper.TrailerCrc());
    item->SetFullSize(helper.TrailerSize());
    item->PendingAction = paNone;
    Entries().Clear();
    Entries().Add(std::move(item));
    ReportLoadStep(static_cast<uint8_t>(Entries().Count() * 100 / helper.ItemTotal()));
}

void TAbGzipArchive::WriteSingleEntry(const std::string& NewName)
{
    // The file has one entry, whatever index is asked for.
    TAbArchiveItem* item = Entries().Items(0);
    WriteEntryFile(0, NewName, *item, item->FullSize(), 0);
}

void TAbGzipArchive::VerifySingleEntry()
{
    PositionKeeper keep(*MemberStream());
    const TAbArchiveKind kind = CheckGzip(*MemberStream());
    if (kind != akGzip && kind != akGzippedTar)
        Raise(EAbGzipInvalid());
    TAbBitBucketStream discard(1024);
    DecodeData(discard, true, true);
}
