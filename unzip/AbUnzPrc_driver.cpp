// The extraction driver: positions on an entry's local header, sets up decryption, picks the
// decoder by method, checks the CRC-32 and writes files with their time stamps and attributes.
//
// Every entry runs through these stages:
//   archive stream at the entry's data (the span stream goes on in the next part by itself)
//   -> TAbPackedStream        reads end at the packed size
//   -> decryption             encrypted entries only (TAbEntryPipe::Source):
//        TAbDfDecryptStream   NegotiatePassword with the row's rules;
//        TAbZDecoderStream    the legacy rows, whose TAbZDecoder asks in its own way;
//        TAbAesDecryptStream  AES entries (method 99): the rules of the method their AES field
//                             names, whose row decodes them
//   -> decoder unit           kMethodRows[method]: the stored copy, InflateEntry, the legacy
//                             helper (AbUnzPrc.cpp), bzip2, LZMA, xz and Zstandard through their
//                             libraries (AbUnzPrc_modern.cpp)
//   -> TAbSizeBoundStream     refuses output past the declared size (not when testing)
//   -> the output, the AES authentication code checked, and the CRC-32 compared with the
//      entry's (not for AE-2 entries, which store none)
// Each decoder reports progress by its method's rule (the stored copy per 1 KiB
// step, the inflater and the libraries by packed bytes read, the legacy helper by bytes written).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/AbArcTyp.h"
#include "archive/AbExcept.h"
#include "inflate/AbDfBase.h"
#include "inflate/AbDfDec.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "unzip/AbAesStream.h"
#include "unzip/AbDfCryS.h"
#include "unzip/AbPackSt.h"
#include "unzip/AbUnzPrc.h"
#include "unzip/AbUnzPrc_modern.h"
#include "unzip/AbZipCry.h"
#include "unzip/AbZipPwd.h"
#include "util/AbBitBkt.h"
#include "util/AbStreams.h"
#include "util/AbUtils.h"
#include "zip/AbSpanSt.h"
#include "zip/AbZipTyp.h"

namespace {

TAbZipArchive& ArchiveOf(TObject* sender)
{
    auto* archive = dynamic_cast<TAbZipArchive*>(sender);
    if (archive == nullptr)
        Raise(EInvalidCast("Invalid class typecast"));
    return *archive;
}

// Brings the archive's stream to the disk that holds the entry's local header. A span stream that
// moved to another part by itself no longer shows DiskInUse, so it is reopened too: reading on
// from wherever it stopped could read another disk's bytes at the entry's offset.
void SwitchToEntryDisk(TAbZipArchive& archive, const TAbZipItem& item)
{
    if (!archive.IsSpanned())
        return;
    auto* span = dynamic_cast<TAbSpanStream*>(archive.Stream());
    const bool moved = span != nullptr && span->SwitchedByStream();
    if (item.StartDisk() == archive.DiskInUse() && !moved)
        return;
    archive.SetDiskInUse(item.StartDisk());
    if (span == nullptr)
        Raise(EAbZipBadSpanStream());
    bool abort = false;
    archive.OpenSpanDisk(item.StartDisk(), abort);
    if (abort)
        Raise(EAbUserAbort());
}

// The value the last byte of an encryption header must match (top byte) and the first CRC-32 a
// result is compared with: the local time for entries whose CRC follows the data, else the CRC.
uint32_t CheckValueOf(const TAbZipLocalFileHeader& local, const TAbZipItem& item)
{
    if ((local.PurposeFlags() & AbHasDataDescriptorFlag) != 0)
        return static_cast<uint32_t>(local.DosTime()) << 16;
    return item.CrcValue();
}

// Rounds half to even, as the copy's percentages are.
uint8_t RoundedPercent(uint64_t done, uint64_t total)
{
    return static_cast<uint8_t>(std::nearbyint(static_cast<double>(done) * 100.0 / static_cast<double>(total)));
}

// Where the entry's local header is; an offset beyond what a stream can seek to is cut to the
// largest one, which no file reaches, so the read there fails as for any offset past the end.
int64_t OffsetOf(const TAbZipItem& item)
{
    return static_cast<int64_t>(std::min<uint64_t>(item.HeaderOffset64(), INT64_MAX));
}

// An entry that begins inside another entry's bytes, as the directory was found to say when it was
// loaded, is refused before any of its bytes are read: extracting it would decode those of the
// other entry again.
void RefuseOverlapping(const TAbZipItem& item)
{
    if (item.OverlapsAnother()) [[unlikely]]
        Raise(EAbDamagedArchive(dmEntryBounds));
}

uint64_t SaturatedSum(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// An entry's bytes (its local header as read, then the packed size the directory gives) lie before
// the central directory on the disk that holds it; bytes said to run into it, or past the file's
// end, which lies beyond it, are an entry cut short or a size gone wrong, and decoding them would
// read the directory as data. Refused before anything is written. On an earlier disk of a set the
// data may go on in the next part; a local header on a later disk than the directory's start is
// past it.
void RefuseDataPastDirectory(const TAbZipArchive& archive, const TAbZipItem& item, const TAbZipLocalFileHeader& local)
{
    const bool spanned = archive.IsSpanned();
    const uint16_t directoryDisk = archive.EndRecord().DirectoryDisk();
    if (spanned && item.StartDisk() < directoryDisk)
        return;
    const uint64_t header = kZipLocalHeaderFixedSize + uint64_t{local.NameLength()} + uint64_t{local.ExtraLength()};
    const uint64_t end = SaturatedSum(item.HeaderOffset64(), SaturatedSum(header, item.PackedSize64()));
    if ((spanned && item.StartDisk() > directoryDisk) || end > archive.DirectoryStart64()) [[unlikely]]
        Raise(EAbDamagedArchive(dmEntryBounds));
}

// Deflate data that ran out at the entry's packed size yet decoded to its end: the bit stream
// padded the data with zero bytes and the last bits came from them.
[[noreturn]] void DeflateDataPastPackedSize()
{
    Raise(EAbInflateError("compressed data reaches past the entry's packed size [InflateEntry]"));
}

// ---- The source and its decryption -------------------------------------------------------------

// One entry on its way from the archive to the output: what the decoder units read and write.
// The source is the packed data, decrypted behind the password the negotiation settles on when
// the entry is encrypted.
struct TAbEntryPipe {
    TAbZipArchive& archive;
    TAbZipItem& item;
    TStream& output;  // size-bounded unless testOnly
    uint32_t checkValue;
    bool testOnly;
    const TAbPasswordRules& rules;
    const TAbZipAesField* aes;  // AES entries only
    TAbPackedStream packed;
    std::unique_ptr<TAbDfDecryptStream> decrypt;
    std::unique_ptr<TAbZDecoder> zDecoder;
    std::unique_ptr<TAbZDecoderStream> zDecrypt;
    std::unique_ptr<TAbAesDecryptStream> aesDecrypt;

    TAbEntryPipe(TAbZipArchive& archive_, TAbZipItem& item_, TStream& output_, uint32_t checkValue_, bool testOnly_,
                 const TAbPasswordRules& rules_, const TAbZipAesField* aes_)
        : archive(archive_), item(item_), output(output_), checkValue(checkValue_), testOnly(testOnly_), rules(rules_),
          aes(aes_), packed(*archive_.Stream(), item_.PackedSize64())
    {
    }

    // The bytes to decode; for an encrypted entry the password is settled first, past the
    // encryption header.
    TStream& Source();
    // How many bytes the source holds: the packed size, less what an AES entry keeps beside its
    // encrypted data.
    uint64_t SourceSize() const;
    // How many of them are left for the decoder once Source() settled the password: less the
    // encryption header of a traditionally encrypted entry.
    uint64_t DataSize() const;
    // The method the source is compressed with: an AES entry's is in its AES field.
    uint16_t Method() const { return aes != nullptr ? aes->actualMethod : item.ZipMethod(); }
    // True when the decoder moved past the source's last byte.
    bool SourceOverrun() const { return aesDecrypt ? aesDecrypt->Overrun() : packed.Overrun(); }
    // Once the decoder is done: an AES entry's code must match its data.
    void Authenticate();

private:
    TStream& AesSource();
    TStream& ZDecoderSource();
};

// Asks OnNeedPassword for a new password; true (give up) when the answer is empty. An answer is
// kept as the archive's password. Without a handler nothing changes and the same password is
// tried again.
bool AskNewPassword(TAbZipArchive& archive, std::string& password)
{
    if (!archive.OnNeedPassword)
        return false;
    std::string answer;
    archive.OnNeedPassword(&archive, answer);
    if (answer.empty())
        return true;
    archive.SetPassword(answer);
    password = answer;
    return false;
}

TStream& TAbEntryPipe::Source()
{
    if (aes != nullptr)
        return AesSource();
    if (!item.Encrypted())
        return packed;
    if (rules.throughZDecoder)
        return ZDecoderSource();
    // Each attempt reads the 12-byte header; a failed one steps back over it.
    std::string password = archive.Password();
    const auto check = [this](const std::string& candidate) {
        decrypt = std::make_unique<TAbDfDecryptStream>(&packed, checkValue, candidate);
        return decrypt->CheckHeader();
    };
    const auto request = [this](std::string& answer) { return AskNewPassword(archive, answer); };
    NegotiatePassword(rules, archive.PasswordRetries(), password, check, request);
    return *decrypt;
}

// The decoder checks the header with its own requests, then decrypts every block read after it.
TStream& TAbEntryPipe::ZDecoderSource()
{
    if (zDecrypt)
        return *zDecrypt;
    zDecoder = std::make_unique<TAbZDecoder>(archive.Password(), true, checkValue, &packed);
    zDecoder->SetOnNeedPassword(archive.OnNeedPassword);
    zDecoder->SetAttempts(archive.PasswordRetries());
    zDecoder->SetPasswordRules(rules);
    zDecoder->CheckHeader();
    zDecrypt = std::make_unique<TAbZDecoderStream>(packed, *zDecoder);
    return *zDecrypt;
}

// The salt and verifier are read once; each attempt derives its keys from them.
TStream& TAbEntryPipe::AesSource()
{
    if (aesDecrypt)
        return *aesDecrypt;
    auto stream = std::make_unique<TAbAesDecryptStream>(packed, item.PackedSize64(), aes->strength);
    std::string password = archive.Password();
    const auto check = [&stream](const std::string& candidate) { return stream->CheckPassword(candidate); };
    const auto request = [this](std::string& answer) { return AskNewPassword(archive, answer); };
    NegotiatePassword(rules, archive.PasswordRetries(), password, check, request);
    aesDecrypt = std::move(stream);
    return *aesDecrypt;
}

uint64_t TAbEntryPipe::SourceSize() const
{
    if (aes == nullptr)
        return item.PackedSize64();
    const uint64_t overhead = AesOverhead(aes->strength);
    return item.PackedSize64() > overhead ? item.PackedSize64() - overhead : 0;
}

uint64_t TAbEntryPipe::DataSize() const
{
    const uint64_t size = SourceSize();
    if (aes != nullptr || !item.Encrypted())
        return size;
    return size > kZipEncryptionHeaderSize ? size - kZipEncryptionHeaderSize : 0;
}

// A decoder that never took its source decrypted nothing, so nothing was authenticated either.
void TAbEntryPipe::Authenticate()
{
    if (aes == nullptr)
        return;
    if (!aesDecrypt)
        RaiseAuthenticationFailed();
    aesDecrypt->Authenticate();
}

// ---- Stored -----------------------------------------------------------------------------------------

// The archive, or the entry's packed data, ended inside the data: what was copied is only part of
// the entry, and must not pass for it (a mere CRC mismatch may keep its decoded bytes).
[[noreturn]] void StoredDataEndedEarly() { Raise(EReadError(SReadError)); }

// Copies a stored entry. Reads are made in large blocks; progress is still worked out per 1 KiB
// step, so the percentages reported are those of a copy in 1 KiB chunks.
class TAbStoredCopy {
public:
    static constexpr int32_t kStep = 1024;
    static constexpr int32_t kBlock = 256 * kStep;

    TAbStoredCopy(TAbZipArchive& archive, uint64_t fullSize, TStream& output)
        : archive_(archive), output_(output), fullSize_(fullSize), remaining_(fullSize),
          // No more than the entry needs, and not cleared: most entries are small, and clearing a
          // whole block for each of them cost more than copying their bytes.
          bufferSize_(static_cast<int32_t>(std::clamp<uint64_t>(fullSize, 1, kBlock))),
          buffer_(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bufferSize_)))
    {
    }

    // Copies until the entry is done or the user aborts; a source that ends first fails.
    void Run(TStream& source)
    {
        while (!abort_ && remaining_ > 0) {
            const int32_t want = static_cast<int32_t>(std::min<uint64_t>(remaining_, static_cast<uint64_t>(bufferSize_)));
            const int32_t got = source.Read(buffer_.get(), want);
            if (got <= 0)
                break;
            CopyBlock(got);
        }
        if (!abort_ && remaining_ > 0)
            StoredDataEndedEarly();
    }
    // A user abort raised on the way (while passwords were asked for, say) ends the copy.
    void Abort() { abort_ = true; }
    // Reports 100% unless that was the last report; then raises EAbUserAbort after an abort, or
    // returns the finished CRC-32.
    uint32_t Finish()
    {
        if (lastPercent_ < 100 && archive_.OnEntryProgress) {
            bool ignored = false;
            archive_.OnEntryProgress(100, ignored);
        }
        if (abort_)
            Raise(EAbUserAbort());
        return crc_ ^ 0xFFFFFFFF;
    }

private:
    // The steps are written in runs: a run ends before each report, so every report still follows
    // the writes of all steps before it, and the last run ends with the step at which an abort was
    // asked for: an abort leaves exactly the steps before it written.
    void CopyBlock(int32_t got)
    {
        written_ = 0;
        int32_t at = 0;
        while (at < got && !abort_) {
            const int32_t n = std::min(kStep, got - at);
            done_ += static_cast<uint64_t>(n);
            remaining_ -= static_cast<uint64_t>(n);
            if (archive_.OnEntryProgress)
                ReportStep(at);
            at += n;
        }
        WriteUpTo(at);
    }
    // Reports the percent after the step ending the bytes before `at`, when it moved.
    void ReportStep(int32_t at)
    {
        const uint8_t percent = RoundedPercent(done_, fullSize_);
        if (percent == lastPercent_)
            return;
        WriteUpTo(at);
        archive_.OnEntryProgress(percent, abort_);
        lastPercent_ = percent;
    }
    void WriteUpTo(int32_t end)
    {
        crc_ = CrcUpdateBlock(crc_, buffer_.get() + written_, static_cast<size_t>(end - written_));
        output_.WriteBuffer(buffer_.get() + written_, end - written_);
        written_ = end;
    }

    TAbZipArchive& archive_;
    TStream& output_;
    const uint64_t fullSize_;
    uint64_t remaining_;
    uint64_t done_ = 0;
    uint32_t crc_ = 0xFFFFFFFF;
    uint8_t lastPercent_ = 0;
    bool abort_ = false;
    int32_t bufferSize_;
    std::unique_ptr<uint8_t[]> buffer_;
    int32_t written_ = 0;  // bytes of the current block already written
};

// A stored entry is copied as it is. Its final report comes also when the user gave up while
// passwords were asked for.
uint32_t CopyStoredEntry(TAbEntryPipe& pipe)
{
    TAbStoredCopy copy(pipe.archive, pipe.item.FullSize64(), pipe.output);
    try {
        copy.Run(pipe.Source());
    } catch (const EAbUserAbort&) {
        copy.Abort();
    }
    return copy.Finish();
}

// ---- Deflate and Deflate64 -----------------------------------------------------------------------

uint32_t InflateEntry(TAbEntryPipe& pipe)
{
    TAbDeflateHelper helper;
    uint32_t options = helper.OptionFlags();
    if (pipe.testOnly)
        options |= ofTestOnly;
    if (pipe.Method() == cmEnhancedDeflated)
        options |= ofDeflate64;
    helper.SetOptionFlags(options);
    helper.SetSourceSize(static_cast<int64_t>(std::min<uint64_t>(pipe.SourceSize(), INT64_MAX)));
    TAbZipArchive& archive = pipe.archive;
    helper.SetOnPercentDone([&archive](int32_t percent) { archive.ReportInflateStep(percent); });

    // The inflater pads a short tail with up to 3 zero bytes, so data that runs out at the packed
    // size fails by itself only when it needs more than those; bits it took from the padding show
    // in what it consumed.
    const uint32_t crc = Inflate(&pipe.Source(), &pipe.output, &helper);
    if (pipe.SourceOverrun()) [[unlikely]]
        DeflateDataPastPackedSize();
    return crc;
}

// ---- bzip2, LZMA, xz, Zstandard ----------------------------------------------------------------

// Runs one of the library decoders over the entry; progress is the inflater's: the share of the
// packed data read.
template <uint32_t (*Decode)(const TAbCodecEntry&)>
uint32_t DecodeCodecEntry(TAbEntryPipe& pipe)
{
    TAbZipArchive& archive = pipe.archive;
    TAbCodecEntry entry{pipe.Source(),
                        pipe.output,
                        pipe.item.PackedSize64(),
                        pipe.item.FullSize64(),
                        (pipe.item.PurposeFlags() & AbLzmaEndMarkerFlag) != 0,
                        {}};
    if (archive.OnEntryProgress)
        entry.onProgress = [&archive](uint8_t percent, bool& abort) { archive.OnEntryProgress(percent, abort); };
    return Decode(entry);
}

// ---- Shrink, reduce, implode, and methods without a row ------------------------------------------

// The legacy helper decodes the source as any decoder does; it refuses a method it does not know,
// after the password check.
uint32_t ExpandLegacyEntry(TAbEntryPipe& pipe)
{
    const TAbZipItem& item = pipe.item;
    // The older methods are decoded with 32-bit sizes; an entry beyond them fails.
    if (item.PackedSize64() > UINT32_MAX || item.FullSize64() > UINT32_MAX)
        Raise(EAbZipInvalid());
    TAbUnzipHelper helper(&pipe.Source(), nullptr, &pipe.output);
    helper.SetDictionarySize(item.ImplodeDictionary());
    helper.SetCompressedSize(static_cast<uint32_t>(pipe.DataSize()));
    helper.SetUncompressedSize(static_cast<int32_t>(static_cast<uint32_t>(item.FullSize64())));
    helper.SetCompressionMethod(static_cast<uint8_t>(pipe.Method()));
    helper.SetSFTreeCount(item.ImplodeTrees());
    helper.SetOnProgress(pipe.archive.OnEntryProgress);
    return helper.Decompress();
}

// ---- The methods --------------------------------------------------------------------------------

// One row per decoded method: its decoder unit and how its family counts password attempts.
// Adding a method is adding its row and its unit.
struct TAbMethodRow {
    uint8_t method;
    uint32_t (*decode)(TAbEntryPipe& pipe);
    TAbPasswordRules rules;
};

constexpr TAbMethodRow kMethodRows[] = {
    {cmStored, CopyStoredEntry, kStoredPasswordRules},
    {cmShrunk, ExpandLegacyEntry, kLegacyPasswordRules},
    {cmReduced1, ExpandLegacyEntry, kLegacyPasswordRules},
    {cmReduced2, ExpandLegacyEntry, kLegacyPasswordRules},
    {cmReduced3, ExpandLegacyEntry, kLegacyPasswordRules},
    {cmReduced4, ExpandLegacyEntry, kLegacyPasswordRules},
    {cmImploded, ExpandLegacyEntry, kLegacyPasswordRules},
    {cmDeflated, InflateEntry, kInflatePasswordRules},
    {cmEnhancedDeflated, InflateEntry, kInflatePasswordRules},
    {cmBzip2, DecodeCodecEntry<DecodeBzip2Entry>, kInflatePasswordRules},
    {cmLzma, DecodeCodecEntry<DecodeLzmaEntry>, kInflatePasswordRules},
    {cmZstdEarly, DecodeCodecEntry<DecodeZstdEntry>, kInflatePasswordRules},
    {cmZstd, DecodeCodecEntry<DecodeZstdEntry>, kInflatePasswordRules},
    {cmXz, DecodeCodecEntry<DecodeXzEntry>, kInflatePasswordRules},
};

// A method without a row goes to the legacy helper, which raises EAbZipInvalidMethod for it.
constexpr TAbMethodRow kUnlistedMethod{0, ExpandLegacyEntry, kLegacyPasswordRules};

constexpr bool MethodsListedOnce()
{
    for (size_t i = 0; i < std::size(kMethodRows); ++i)
        for (size_t j = i + 1; j < std::size(kMethodRows); ++j)
            if (kMethodRows[i].method == kMethodRows[j].method)
                return false;
    return true;
}
static_assert(MethodsListedOnce(), "one row per method");

const TAbMethodRow* FindMethod(uint8_t method)
{
    const auto* row = std::find_if(std::begin(kMethodRows), std::end(kMethodRows),
                                   [method](const TAbMethodRow& r) { return r.method == method; });
    return row == std::end(kMethodRows) ? nullptr : row;
}

const TAbMethodRow& MethodRowFor(uint8_t method)
{
    const TAbMethodRow* row = FindMethod(method);
    return row != nullptr ? *row : kUnlistedMethod;
}

// The row that decodes an AES entry's plain data: that of the method its AES field names. No
// writer puts the legacy methods behind AES; a field naming one is refused as unsupported.
const TAbMethodRow& AesMethodRow(const TAbZipAesField& aes)
{
    const TAbMethodRow* row = aes.actualMethod <= UINT8_MAX ? FindMethod(static_cast<uint8_t>(aes.actualMethod)) : nullptr;
    if (row == nullptr || row->decode == ExpandLegacyEntry)
        RaiseUnsupportedAes();
    return *row;
}

// The AES field of an entry of method 99: the local header's when it has one, else the central
// record's; none when neither has one (the entry is then one of an unknown method). A field that
// is there but unusable is refused.
std::optional<TAbZipAesField> AesFieldOf(const std::string& localExtra, const TAbZipItem& item)
{
    std::string_view block;
    const std::string& central = item.DirectoryHeader().ExtraData();
    const bool local = FindZipExtraBlock(localExtra, kZipAesExtraId, block);
    if (!local && !FindZipExtraBlock(central, kZipAesExtraId, block))
        return std::nullopt;
    TAbZipAesField aes;
    if (!ReadZipAesField(local ? localExtra : central, aes))
        RaiseUnsupportedAes();
    return aes;
}

// Versions up to 6.3 are accepted for the methods with a row: what later versions brought besides
// methods (ZIP64 with 4.5, the library methods with 4.6 and 6.3, AES and Unicode names with 5.1 and
// 6.3) is either decoded or not needed to decode. Strong encryption (5.0 and later) is not; neither
// is a method without a row. An AES entry (method 99 with an AES field) counts
// as decoded when its field names a method with a row that can read decrypted data.
void CheckNeededVersion(const TAbZipItem& item)
{
    constexpr uint8_t kBaseVersion = 20;
    constexpr uint8_t kDecodedVersion = 63;
    const uint8_t version = static_cast<uint8_t>(item.NeededVersion() & 0xFF);
    // Strong encryption is refused whatever version the entry declares: its data would otherwise
    // be taken for traditional encryption and fail as if the password were wrong.
    const bool strong = (item.PurposeFlags() & AbStrongEncryptionFlag) != 0;
    if (strong)
        Raise(EAbZipVersion());
    if (version <= kBaseVersion)
        return;
    if (item.ZipMethod() == kZipAesMethod && version <= kDecodedVersion) {
        if (const auto aes = AesFieldOf(std::string(), item)) {
            AesMethodRow(*aes);  // raises unless the field is usable
            return;
        }
    }
    const bool decodedMethod = FindMethod(item.ZipMethod()) != nullptr;
    if (version <= kDecodedVersion && decodedMethod)
        return;
    Raise(EAbZipVersion());
}

// ---- One entry ------------------------------------------------------------------------------------

// Where a CRC mismatch goes: a file always raises, so that the file step keeps the decoded bytes
// only where they replace nothing and the entry is reported once, as a failed one; a stream or a
// test goes to the failure handler when there is one, and the bytes stand.
enum class TAbCrcMismatch : uint8_t { Raise, ToHandler };

void CheckCrc(TAbZipArchive& archive, TAbZipItem& item, uint32_t crc, uint32_t checkValue, TAbCrcMismatch mismatch)
{
    if (crc == checkValue || crc == item.CrcValue())
        return;
    if (mismatch == TAbCrcMismatch::ToHandler && archive.OnProcessItemFailure)
        archive.OnProcessItemFailure(&archive, &item, poExtract, ecArchive, AbZipBadCRC);
    else
        Raise(EAbZipBadCRC());
}

// Decodes the entry into `target`. A test writes nothing (its bit bucket keeps only a ring of the
// last bytes), so only real output is bounded.
void ExtractEntry(TAbZipArchive& archive, TAbZipItem& item, TStream& target, bool testOnly, TAbCrcMismatch mismatch)
{
    CheckNeededVersion(item);
    RefuseOverlapping(item);
    SwitchToEntryDisk(archive, item);

    TAbZipLocalFileHeader local;
    archive.Stream()->Seek(OffsetOf(item), soBeginning);
    local.ReadFrom(*archive.Stream());
    RefuseDataPastDirectory(archive, item, local);
    const uint32_t checkValue = CheckValueOf(local, item);

    TAbSizeBoundStream bounded(target, item.FullSize64());
    const std::optional<TAbZipAesField> aes =
        local.ZipMethod() == kZipAesMethod ? AesFieldOf(local.ExtraData(), item) : std::nullopt;
    const TAbMethodRow& row = aes ? AesMethodRow(*aes) : MethodRowFor(local.ZipMethod());
    TAbEntryPipe pipe(archive, item, testOnly ? target : bounded, checkValue, testOnly, row.rules,
                      aes ? &*aes : nullptr);
    const uint32_t crc = row.decode(pipe);
    pipe.Authenticate();
    if (!aes || aes->version == TAbAesVendorVersion::AE1)
        CheckCrc(archive, item, crc, checkValue, mismatch);
}

// The local header must say what the central record says; its sizes are read the same way, from
// its ZIP64 field where it holds the marker.
void CheckLocalHeader(TAbZipArchive& archive, const TAbZipItem& item)
{
    TAbZipLocalFileHeader local;
    TStream& stream = *archive.Stream();
    stream.Seek(OffsetOf(item), soBeginning);
    local.ReadFrom(stream);
    stream.Seek(OffsetOf(item), soBeginning);

    TAbZip64Values localSizes;
    if (!ResolveZip64Values(local.ExtraData(), local.FullSize(), local.PackedSize(), 0, 0, false, localSizes))
        Raise(EAbZipInvalidLFH());
    const TAbZipDirectoryFileHeader& central = item.DirectoryHeader();
    const bool same = local.NeededVersion() == central.NeededVersion() &&
                      local.PurposeFlags() == central.PurposeFlags() && local.DosTime() == central.DosTime() &&
                      local.DosDate() == central.DosDate() && local.CrcValue() == central.CrcValue() &&
                      localSizes.PackedSize == item.PackedSize64() && localSizes.FullSize == item.FullSize64() &&
                      local.StoredName() == central.StoredName() &&
                      ZeroTerminatedText(local.ExtraData()) == ZeroTerminatedText(central.ExtraData());
    if (!same)
        Raise(EAbZipInvalidLFH());
}

}  // namespace

void UnzipEntryToStream(TObject* Sender, TAbZipItem* Item, TStream* OutStream)
{
    TAbZipArchive& archive = ArchiveOf(Sender);
    if (OutStream == nullptr)
        Raise(EAbBadStream());
    ExtractEntry(archive, *Item, *OutStream, false, TAbCrcMismatch::ToHandler);
}

void UnzipEntryToFile(TObject* Sender, TAbZipItem* Item, const std::string& NewName)
{
    TAbZipArchive& archive = ArchiveOf(Sender);
    ExtractEntryToFile(archive, *Item, NewName, Item->HostAttributes(),
                       [&](TStream& output) { ExtractEntry(archive, *Item, output, false, TAbCrcMismatch::Raise); });
}

std::string UndecodedEntryReason(const TAbZipItem& item)
{
    if ((item.PurposeFlags() & AbStrongEncryptionFlag) != 0)
        return "strong encryption not supported";
    const uint8_t method = item.ZipMethod();
    if (FindMethod(method) != nullptr || method == kZipAesMethod)
        return std::string();
    std::string reason = "unsupported compression method " + std::to_string(method);
    if (const char* name = ZipMethodDescription(method))
        reason += std::string(" (") + name + ")";
    return reason;
}

void TestZipEntry(TObject* Sender, TAbZipItem* Item)
{
    TAbZipArchive& archive = ArchiveOf(Sender);
    CheckNeededVersion(*Item);
    RefuseOverlapping(*Item);
    SwitchToEntryDisk(archive, *Item);

    TAbBitBucketStream bucket(0);
    CheckLocalHeader(archive, *Item);
    ExtractEntry(archive, *Item, bucket, true, TAbCrcMismatch::ToHandler);
}
