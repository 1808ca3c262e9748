// Gzip files: the member header, the walker, recognition, the temporary stream and the archive in
// its gzip and tar states.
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

// ---- TAbTempStream -------------------------------------------------------------------------------

TAbTempStream::TAbTempStream(int64_t memoryLimit) : memoryLimit_(memoryLimit) {}

int32_t TAbTempStream::Read(void* buffer, int32_t count) { return Current().Read(buffer, count); }

int32_t TAbTempStream::Write(const void* buffer, int32_t count)
{
    if (!file_ && count > 0 && memory_.Position() + count > memoryLimit_)
        MoveToFile();
    return Current().Write(buffer, count);
}

int64_t TAbTempStream::Seek(int64_t offset, TSeekOrigin origin)
{
    TStream& current = Current();
    const int64_t here = current.Seek(0, soCurrent);
    int64_t target = offset;
    if (origin == soCurrent)
        target = here + offset;
    else if (origin == soEnd)
        target = current.Size() + offset;
    return target < 0 ? here : current.Seek(target, soBeginning);
}

int64_t TAbTempStream::Size() { return Current().Size(); }

void TAbTempStream::SetSize(int64_t size)
{
    if (!file_ && size > memoryLimit_)
        MoveToFile();
    Current().SetSize(size);
}

void TAbTempStream::MoveToFile()
{
    const std::string directory = directory_.empty() ? GetTempPath() : directory_;
    const std::string name = GetTempFileName(directory, "bxt", 0);
    if (name.empty())
        Raise(EFCreateError("Cannot create a temporary file in \"" + directory + "\""));
    auto file = std::make_unique<TFileStream>(name, fmOpenReadWrite);
    // The open file stays usable; its name goes at once, so no exit can leave it behind.
    DeleteFile(name);
    file->WriteBuffer(memory_.Memory(), memory_.Size());
    file->Seek(memory_.Position(), soBeginning);
    memory_.Clear();
    file_ = std::move(file);
}

// ---- TAbGzipArchive ------------------------------------------------------------------------------

TAbGzipArchive::TAbGzipArchive(const std::string& FileName, uint16_t Mode)
    : TAbTarArchive(FileName, Mode), memberStream_(Stream())
{
    auto image = std::make_unique<TAbTempStream>();
    tarImage_ = image.get();
    parkedStream_ = std::move(image);
    parkedEntries_ = std::make_unique<TAbArchiveList>();
}

TAbGzipArchive::~TAbGzipArchive()
{
    SwapToGzip();
    parkedEntries_.reset();
    parkedStream_.reset();
}

void TAbGzipArchive::SwapToTar()
{
    if (inTarState_)
        return;
    parkedStream_ = ExchangeStream(std::move(parkedStream_));
    parkedEntries_ = ExchangeEntries(std::move(parkedEntries_));
    inTarState_ = true;
}

void TAbGzipArchive::SwapToGzip()
{
    if (!inTarState_)
        return;
    parkedStream_ = ExchangeStream(std::move(parkedStream_));
    parkedEntries_ = ExchangeEntries(std::move(parkedEntries_));
    inTarState_ = false;
}

void TAbGzipArchive::ChangeTarAutoHandle(bool Value)
{
    if (Value)
        SwapToTar();
    else
        SwapToGzip();
    tarAutoHandle_ = Value;
}

std::unique_ptr<TAbArchiveItem> TAbGzipArchive::NewItem(const std::string& FileName)
{
    if (IsTarMode()) {
        SwapToTar();
        return TAbTarArchive::NewItem(FileName);
    }
    SwapToGzip();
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

std::string TAbGzipArchive::CleanName(const std::string& Name)
{
    TAbStoreFlags flags = StoreFlags();
    flags.Include(sfStripDrive);
    flags.Include(sfRemovePath);
    SetStoreFlags(flags);
    return Name.empty() ? std::string() : FileNamePart(Name);
}

void TAbGzipArchive::RequestMedia(TObject*, int32_t, std::string&, bool& Abort) { Abort = false; }

void TAbGzipArchive::ExtractMembers(TStream& Stream, bool checkTrailers, bool testOnly)
{
    TAbGzipStreamHelper helper(memberStream_);
    helper.LoadHeaderFromStart();
    helper.InflateMember(Stream, testOnly);
    helper.LoadTrailer();
    if (checkTrailers)
        helper.CheckTrailer();
    while (helper.LoadNextMemberHeader()) {
        helper.InflateMember(Stream, testOnly);
        helper.LoadTrailer();
        if (checkTrailers)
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
        memberStream_->Seek(memberStream_->Size() - kGzipTrailerSize, soBeginning);
        helper.LoadTrailer();
    }
}

void TAbGzipArchive::ReadDirectory()
{
    if (memberStream_->Size() == 0)
        return;
    if (IsTarMode()) {
        if (tarReady_)
            return;
        tarImage_->SetDirectory(TempDirectory());
        tarImage_->SetSize(0);
        tarImage_->SetPosition(0);
        ExtractMembers(*tarImage_, false, false);
        SwapToTar();
        TAbTarArchive::ReadDirectory();
        tarReady_ = true;
        return;
    }
    SwapToGzip();
    TAbGzipStreamHelper helper(memberStream_);
    if (helper.LocateFirst()) {
        auto item = std::make_unique<TAbGzipItem>();
        memberStream_->Seek(0, soBeginning);
        item->LoadHeader(*memberStream_);
        LoadLastTrailer(helper);
        item->SetMemberCrc(helper.TrailerCrc());
        item->SetFullSize(helper.TrailerSize());
        item->PendingAction = paNone;
        Entries().Clear();
        Entries().Add(std::move(item));
        ReportLoadStep(static_cast<uint8_t>(Entries().Count() * 100 / helper.ItemTotal()));
    }
    ReportLoadDone();
}

void TAbGzipArchive::UnpackToStream(int Index, TStream* Stream)
{
    if (IsTarMode()) {
        SwapToTar();
        TAbTarArchive::UnpackToStream(Index, Stream);
        return;
    }
    SwapToGzip();
    ExtractMembers(*Stream, true, false);
}

void TAbGzipArchive::UnpackToFile(int Index, const std::string& NewName)
{
    if (IsTarMode()) {
        SwapToTar();
        TAbTarArchive::UnpackToFile(Index, NewName);
        return;
    }
    SwapToGzip();
    // The file has one entry, whatever index is asked for.
    TAbArchiveItem* item = Entries().Items(0);
    WriteEntryFile(0, NewName, *item, item->FullSize(), 0);
}

void TAbGzipArchive::ExtractUnlistedEntries(int Before, const std::string& Masks, const std::string& ExcludeMasks)
{
    if (IsTarMode())
        TAbTarArchive::ExtractUnlistedEntries(Before, Masks, ExcludeMasks);
}

void TAbGzipArchive::VerifyEntry(int Index)
{
    if (IsTarMode()) {
        SwapToTar();
        TAbTarArchive::VerifyEntry(Index);
        return;
    }
    PositionKeeper keep(*memberStream_);
    const TAbArchiveKind kind = CheckGzip(*memberStream_);
    if (kind != akGzip && kind != akGzippedTar)
        Raise(EAbGzipInvalid());
    TAbBitBucketStream discard(1024);
    ExtractMembers(discard, true, true);
}
