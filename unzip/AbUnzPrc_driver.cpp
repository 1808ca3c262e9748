// The extraction driver: positions on an entry's local header, sets up decryption, picks the
// decoder by method, checks the CRC-32 and writes files with their time stamps and attributes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/AbArcTyp.h"
#include "archive/AbExcept.h"
#include "inflate/AbDfBase.h"
#include "inflate/AbDfDec.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "unzip/AbBitBkt.h"
#include "unzip/AbDfCryS.h"
#include "unzip/AbPackSt.h"
#include "unzip/AbUnzPrc.h"
#include "unzip/AbZipCry.h"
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

// Version 2.0 features are decoded, and what later versions declare without needing more: Deflate64
// came with 2.1 (every Deflate64 entry declares 21), and ZIP64 sizes and offsets with 4.5. An entry
// needing 4.5 or less is accepted when its method is one decoded here and it is not strongly
// encrypted.
void CheckNeededVersion(const TAbZipItem& item)
{
    constexpr uint8_t kBaseVersion = 20;
    constexpr uint8_t kZip64Version = 45;
    const uint8_t version = static_cast<uint8_t>(item.NeededVersion() & 0xFF);
    if (version <= kBaseVersion)
        return;
    const uint8_t method = item.ZipMethod();
    const bool decodedMethod = method <= cmImploded || method == cmDeflated || method == cmEnhancedDeflated;
    const bool strong = (item.PurposeFlags() & AbStrongEncryptionFlag) != 0;
    if (version <= kZip64Version && decodedMethod && !strong)
        return;
    Raise(EAbZipVersion());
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
        Raise(EAbZipInvalid());
}

// Deflate data that ran out at the entry's packed size yet decoded to its end: the bit stream
// padded the data with zero bytes and the last bits came from them.
[[noreturn]] void DeflateDataPastPackedSize()
{
    Raise(EAbInflateError("compressed data reaches past the entry's packed size [InflateEntry]"));
}

// The output of one entry, refusing to grow past the uncompressed size the entry declares: a
// sound entry never decodes to more, a compression bomb does, and it is stopped before the bytes
// beyond the size are written. Positions are absolute in the target (the legacy window stream
// seeks it), so the bound is the target's position at the start plus the size.
class TAbSizeBoundStream : public TStream {
public:
    // A target that cannot tell its position (a pipe answers -1) is counted from 0.
    TAbSizeBoundStream(TStream& target, uint64_t size)
        : target_(target), position_(std::max<int64_t>(target.Position(), 0)),
          limit_(size > static_cast<uint64_t>(INT64_MAX - position_) ? INT64_MAX : position_ + static_cast<int64_t>(size))
    {
    }

    int32_t Read(void* buffer, int32_t count) override
    {
        const int32_t got = target_.Read(buffer, count);
        position_ += std::max(got, 0);
        return got;
    }
    int32_t Write(const void* buffer, int32_t count) override
    {
        if (count > 0 && count > limit_ - position_)
            Raise(EAbZipInvalid());
        const int32_t written = target_.Write(buffer, count);
        position_ += std::max(written, 0);
        return written;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        position_ = std::max<int64_t>(target_.Seek(offset, origin), 0);
        return position_;
    }
    void SetSize(int64_t size) override { target_.SetSize(size); }

private:
    TStream& target_;
    int64_t position_;
    int64_t limit_;
};

}  // namespace

bool AskNewPassword(TAbZipArchive& Archive)
{
    bool abort = false;
    if (Archive.OnNeedPassword) {
        std::string answer;
        Archive.OnNeedPassword(&Archive, answer);
        if (answer.empty())
            abort = true;
        else
            Archive.SetPassword(answer);
    }
    return abort;
}

void EnsurePassword(TAbZipArchive& Archive, int& Attempts, bool& Abort)
{
    if (Archive.Password().empty()) {
        Abort = AskNewPassword(Archive);
        ++Attempts;
    }
    if (Archive.Password().empty())
        Raise(EAbZipInvalidPassword());
}

uint32_t CopyStoredEntry(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, uint32_t CheckValue)
{
    // Reads are made in large blocks; progress is still worked out per 1 KiB step, so the
    // percentages reported are those of a copy in 1 KiB chunks.
    constexpr int32_t kStep = 1024;
    constexpr int32_t kBlock = 64 * kStep;
    const uint64_t fullSize = Item.FullSize64();
    uint64_t remaining = fullSize;
    uint64_t done = 0;
    uint32_t crc = 0xFFFFFFFF;
    uint8_t lastPercent = 0;
    bool abort = false;
    std::vector<uint8_t> buffer(kBlock);
    std::unique_ptr<TAbDfDecryptStream> decrypt;

    try {
        TAbPackedStream packed(*Archive.Stream(), Item.PackedSize64());
        TStream* source = &packed;
        if (Item.Encrypted()) {
            int attempts = 0;
            EnsurePassword(Archive, attempts, abort);
            if (abort)
                Raise(EAbUserAbort());
            decrypt = std::make_unique<TAbDfDecryptStream>(&packed, CheckValue, Archive.Password());
            bool verified = decrypt->CheckHeader();
            while (!abort && !verified && attempts < Archive.PasswordRetries()) {
                if (AskNewPassword(Archive))
                    Raise(EAbUserAbort());
                decrypt = std::make_unique<TAbDfDecryptStream>(&packed, CheckValue, Archive.Password());
                ++attempts;
                verified = decrypt->CheckHeader();
            }
            if (!verified)
                Raise(EAbZipInvalidPassword());
            source = decrypt.get();
        }
        while (!abort && remaining > 0) {
            const int32_t want = static_cast<int32_t>(std::min<uint64_t>(remaining, kBlock));
            const int32_t got = source->Read(buffer.data(), want);
            if (got <= 0)
                break;
            // The steps are written in runs: a run ends before each report, so every report still
            // follows the writes of all steps before it, and the last run ends with the step at
            // which an abort was asked for, as when each step was written on its own.
            int32_t written = 0;
            auto writeUpTo = [&](int32_t end) {
                crc = CrcUpdateBlock(crc, buffer.data() + written, static_cast<size_t>(end - written));
                OutStream.WriteBuffer(buffer.data() + written, end - written);
                written = end;
            };
            int32_t at = 0;
            while (at < got && !abort) {
                const int32_t n = std::min(kStep, got - at);
                done += static_cast<uint64_t>(n);
                remaining -= static_cast<uint64_t>(n);
                if (Archive.OnEntryProgress) {
                    const uint8_t percent = RoundedPercent(done, fullSize);
                    if (percent != lastPercent) {
                        writeUpTo(at);
                        Archive.OnEntryProgress(percent, abort);
                        lastPercent = percent;
                    }
                }
                at += n;
            }
            writeUpTo(at);
        }
        // The archive, or the entry's packed data, ended inside the data: what was copied is only
        // part of the entry, and must not pass for it (with a failure handler, a mere CRC mismatch
        // keeps its file).
        if (!abort && remaining > 0)
            Raise(EReadError(SReadError));
    } catch (const EAbUserAbort&) {
        abort = true;
    }
    if (lastPercent < 100 && Archive.OnEntryProgress) {
        bool ignored = false;
        Archive.OnEntryProgress(100, ignored);
    }
    if (abort)
        Raise(EAbUserAbort());
    return crc ^ 0xFFFFFFFF;
}

uint32_t InflateEntry(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, uint32_t CheckValue)
{
    TAbDeflateHelper helper;
    uint32_t options = helper.OptionFlags();
    if (dynamic_cast<TAbBitBucketStream*>(&OutStream) != nullptr)
        options |= ofTestOnly;
    if (Item.ZipMethod() == cmEnhancedDeflated)
        options |= ofDeflate64;
    helper.SetOptionFlags(options);
    helper.SetSourceSize(static_cast<int64_t>(std::min<uint64_t>(Item.PackedSize64(), INT64_MAX)));
    helper.SetOnPercentDone([&Archive](int32_t percent) { Archive.ReportInflateStep(percent); });

    // The inflater pads a short tail with up to 3 zero bytes, so data that runs out at the packed
    // size fails by itself only when it needs more than those; bits it took from the padding show
    // in what it consumed.
    TAbPackedStream packed(*Archive.Stream(), Item.PackedSize64());
    auto inflate = [&] {
        const uint32_t crc = Inflate(&packed, &OutStream, &helper);
        if (packed.Overrun()) [[unlikely]]
            DeflateDataPastPackedSize();
        return crc;
    };
    if (!Item.Encrypted())
        return inflate();

    int attempts = 0;
    bool abort = false;
    EnsurePassword(Archive, attempts, abort);
    if (abort)
        Raise(EAbUserAbort());
    helper.SetPassphrase(Archive.Password());
    helper.SetPasswordCheck(CheckValue);
    for (;;) {
        try {
            return inflate();
        } catch (const EAbInflatePasswordError&) {
            if (AskNewPassword(Archive))
                Raise(EAbUserAbort());
            if (++attempts >= Archive.PasswordRetries())
                Raise(EAbZipInvalidPassword());
            helper.SetPassphrase(Archive.Password());
        }
    }
}

uint32_t ExpandLegacyEntry(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, uint32_t CheckValue)
{
    std::unique_ptr<TAbZDecoder> decoder;
    if (Item.Encrypted()) {
        decoder = std::make_unique<TAbZDecoder>(Archive.Password(), true, CheckValue, Archive.Stream());
        decoder->SetOnNeedPassword(Archive.OnNeedPassword);
        decoder->SetPassword(Archive.Password());
        decoder->SetAttempts(Archive.PasswordRetries());
    }
    TAbUnzipHelper helper(Archive.Stream(), decoder.get(), &OutStream);
    helper.SetDictionarySize(Item.ImplodeDictionary());
    // The older methods are decoded with 32-bit sizes; an entry beyond them fails.
    if (Item.PackedSize64() > UINT32_MAX || Item.FullSize64() > UINT32_MAX)
        Raise(EAbZipInvalid());
    helper.SetCompressedSize(static_cast<uint32_t>(Item.PackedSize64()));
    helper.SetUncompressedSize(static_cast<int32_t>(static_cast<uint32_t>(Item.FullSize64())));
    helper.SetCompressionMethod(Item.ZipMethod());
    helper.SetSFTreeCount(Item.ImplodeTrees());
    helper.SetOnProgress(Archive.OnEntryProgress);
    helper.SetOnRequestNthDisk(Archive.OnRequestNthDisk);
    if (Archive.IsSpanned()) {
        helper.SetArchiveName(Archive.ArchivePath());
        helper.SetCurrentDisk(Archive.DiskInUse());
        helper.SetIsSpanned(true);
        helper.SetMode(Archive.OpenMode());
        helper.SetOpenSpanDisk([&Archive](uint16_t disk) -> TStream* {
            Archive.SetDiskInUse(disk);
            bool abort = false;
            Archive.OpenSpanDisk(disk, abort);
            return Archive.Stream();
        });
    }
    return helper.Decompress();
}

void UnzipEntryToStream(TObject* Sender, TAbZipItem* Item, TStream* OutStream)
{
    TAbZipArchive& archive = ArchiveOf(Sender);
    TAbZipLocalFileHeader local;
    if (OutStream == nullptr)
        Raise(EAbBadStream());
    CheckNeededVersion(*Item);
    RefuseOverlapping(*Item);
    SwitchToEntryDisk(archive, *Item);

    archive.Stream()->Seek(OffsetOf(*Item), soBeginning);
    local.ReadFrom(*archive.Stream());
    const uint32_t checkValue = CheckValueOf(local, *Item);

    // A test writes nothing (its bit bucket keeps only a ring of the last bytes), so only real
    // output is bounded; the bucket is handed on as it is, which is how the decoders know a test.
    TAbSizeBoundStream bounded(*OutStream, Item->FullSize64());
    TStream& output = dynamic_cast<TAbBitBucketStream*>(OutStream) != nullptr ? *OutStream : bounded;
    uint32_t crc = 0;
    switch (local.ZipMethod()) {
    case cmStored: crc = CopyStoredEntry(archive, *Item, output, checkValue); break;
    case cmDeflated:
    case cmEnhancedDeflated: crc = InflateEntry(archive, *Item, output, checkValue); break;
    default: crc = ExpandLegacyEntry(archive, *Item, output, checkValue); break;
    }

    if (crc == checkValue || crc == Item->CrcValue())
        return;
    if (archive.OnProcessItemFailure)
        archive.OnProcessItemFailure(&archive, Item, poExtract, ecArchive, AbZipBadCRC);
    else
        Raise(EAbZipBadCRC());
}

void UnzipEntryToFile(TObject* Sender, TAbZipItem* Item, const std::string& NewName)
{
    ExtractEntryToFile(ArchiveOf(Sender), *Item, NewName, Item->HostAttributes(),
                       [&](TStream& output) { UnzipEntryToStream(Sender, Item, &output); });
}

void TestZipEntry(TObject* Sender, TAbZipItem* Item)
{
    TAbZipArchive& archive = ArchiveOf(Sender);
    CheckNeededVersion(*Item);
    RefuseOverlapping(*Item);
    SwitchToEntryDisk(archive, *Item);

    TAbBitBucketStream bucket(0);
    TAbZipLocalFileHeader local;
    TStream& stream = *archive.Stream();
    stream.Seek(OffsetOf(*Item), soBeginning);
    local.ReadFrom(stream);
    stream.Seek(OffsetOf(*Item), soBeginning);

    // The local header's sizes are read the same way: from its ZIP64 field where it holds the marker.
    TAbZip64Values localSizes;
    if (!ResolveZip64Values(local.ExtraData(), local.FullSize(), local.PackedSize(), 0, 0, false, localSizes))
        Raise(EAbZipInvalidLFH());
    const TAbZipDirectoryFileHeader& central = Item->DirectoryHeader();
    const bool same = local.NeededVersion() == central.NeededVersion() &&
                      local.PurposeFlags() == central.PurposeFlags() && local.DosTime() == central.DosTime() &&
                      local.DosDate() == central.DosDate() && local.CrcValue() == central.CrcValue() &&
                      localSizes.PackedSize == Item->PackedSize64() && localSizes.FullSize == Item->FullSize64() &&
                      local.StoredName() == central.StoredName() &&
                      ZeroTerminatedText(local.ExtraData()) == ZeroTerminatedText(central.ExtraData());
    if (!same)
        Raise(EAbZipInvalidLFH());
    UnzipEntryToStream(Sender, Item, &bucket);
}
