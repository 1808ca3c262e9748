// Whole .xz, .bz2 and .zst files: the entry, recognition and the archive.
#include "tar/AbPackTyp.h"

#include <array>
#include <cstring>
#include <utility>

#include "archive/AbExcept.h"
#include "inflate/AbDfBase.h"
#include "platform/Exceptions.h"
#include "util/AbBytes.h"
#include "util/AbStreams.h"
#include "util/AbUtils.h"

namespace {

// Whether the file starts as a stream of the format does.
bool HasMagic(TAbStreamFormat format, const uint8_t* bytes, int32_t count)
{
    switch (format) {
    case TAbStreamFormat::Xz: {
        // The six-byte xz magic is compared whole, so fewer than six bytes read never match.
        static constexpr uint8_t kMagic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
        return count >= 6 && std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
    }
    case TAbStreamFormat::Bzip2:
        // A bzip2 stream starts with "BZh" and a block size digit; any byte outside '1' to '9' in
        // the fourth place fails.
        return count >= 4 && bytes[0] == 'B' && bytes[1] == 'Z' && bytes[2] == 'h' && bytes[3] >= '1' &&
               bytes[3] <= '9';
    case TAbStreamFormat::Zstd: {
        if (count < 4)
            return false;
        // The four bytes are read little-endian: 0xFD2FB528 is a Zstandard frame, and the mask
        // accepts 0x184D2A50 through 0x184D2A5F, the skippable frames, so a file that opens with a
        // skippable frame is also recognised.
        const uint32_t magic = LoadLe32(bytes);
        return magic == 0xFD2FB528 || (magic & 0xFFFFFFF0) == 0x184D2A50;
    }
    }
    // Reached only for a format value outside the three cases.
    return false;
}

}  // namespace

// ---- TAbPackedItem ---------------------------------------------------------------------------------

TAbPackedItem::TAbPackedItem(const std::string& Name, int64_t PackedSize, const TFileTime& Time,
                             std::function<uint64_t()> Measure)
    : packedSize_(PackedSize), time_(Time), measure_(std::move(Measure))
{
    // The base class setter is called directly, and the disk name is made the same, so an entry
    // named "data" is also written as "data".
    TAbArchiveItem::SetEntryName(Name);
    SetDiskName(Name);
    PendingAction = paNone;
}

// Sizes past 2 GiB read as negative, as a 32-bit packed size does elsewhere.
int32_t TAbPackedItem::PackedSize() const { return static_cast<int32_t>(static_cast<uint32_t>(packedSize_)); }

// The high half of the stamp is the date and the low half the time: a dosStamp of 0x5A2B6000 gives
// date 0x5A2B and time 0x6000.
uint16_t TAbPackedItem::DosDate() const { return static_cast<uint16_t>(static_cast<uint32_t>(time_.dosStamp) >> 16); }
uint16_t TAbPackedItem::DosTime() const { return static_cast<uint16_t>(time_.dosStamp); }

// The size is worked out once: the first call without a known size runs measure_ (a whole decode)
// and caches the result, 0 when no function was given; SetMeasuredSize or SetFullSize beforehand
// spares the decode.
uint64_t TAbPackedItem::FullSize64() const
{
    if (!size_)
        size_ = measure_ ? measure_() : 0;
    return *size_;
}

// ---- Recognition -----------------------------------------------------------------------------------

TAbArchiveKind CheckPackedFile(TStream& Stream, TAbStreamFormat Format, TAbArchiveKind SingleKind,
                               TAbArchiveKind TarKind)
{
    // The caller's position is restored at the end, whether or not the magic matched or the decode
    // failed.
    const int64_t position = Stream.Position();
    Stream.Seek(0, soBeginning);
    uint8_t magic[6] = {};
    // A file shorter than six bytes gives a smaller count, which HasMagic checks before looking at
    // the bytes.
    const int32_t got = ReadUpTo(Stream, magic, sizeof magic);
    TAbArchiveKind kind = akUnknown;
    if (HasMagic(Format, magic, got)) {
        kind = SingleKind;
        // Bytes the data does not fill stay zero.
        std::array<uint8_t, kTarBlockSize> start{};
        try {
            Stream.Seek(0, soBeginning);
            // Only the first tar block of the data is decoded, not the whole file.
            DecodeStreamStart(Format, Stream, start.data(), start.size());
            // CheckTar takes a stream, so the decoded block is copied into a memory stream and
            // rewound.
            TMemoryStream look;
            look.WriteBuffer(start.data(), static_cast<int32_t>(start.size()));
            look.SetPosition(0);
            // Only an exact akTar result turns the single kind into the tar kind.
            if (CheckTar(look) == akTar)
                kind = TarKind;
        } catch (const EAbInflateError&) {
            // Damaged from the start: the entry's extraction reports it.
        }
    }
    Stream.Seek(position, soBeginning);
    return kind;
}

TAbArchiveKind CheckXz(TStream& Stream) { return CheckPackedFile(Stream, TAbStreamFormat::Xz, akXz, akXzTar); }
TAbArchiveKind CheckBzip2(TStream& Stream)
{
    return CheckPackedFile(Stream, TAbStreamFormat::Bzip2, akBzip2, akBzip2Tar);
}
TAbArchiveKind CheckZstd(TStream& Stream)
{
    return CheckPackedFile(Stream, TAbStreamFormat::Zstd, akZstd, akZstdTar);
}

std::string PackedEntryName(const std::string& FileName)
{
    const std::string file = FileNamePart(FileName);
    std::string ext = ExtensionPart(file);
    // The name is the file part with its extension cut off; the extension is then upper-cased, so
    // ".txz", ".TXZ" and ".Txz" all add ".tar".
    std::string name = file.substr(0, file.size() - ext.size());
    UpperAscii(ext);
    if (ext == ".TXZ" || ext == ".TBZ" || ext == ".TBZ2" || ext == ".TZST")
        name += ".tar";
    // An empty name, "." or ".." gives "unknown" instead.
    return name.empty() || name == "." || name == ".." ? std::string("unknown") : name;
}

// ---- TAbPackedFileArchive --------------------------------------------------------------------------

TAbPackedFileArchive::TAbPackedFileArchive(const std::string& FileName, uint16_t Mode, TAbStreamFormat Format)
    : TAbSingleStreamArchive(FileName, Mode), format_(Format)
{
}

uint64_t TAbPackedFileArchive::DecodeFrom(TStream& Stream, bool report)
{
    // Decoding always starts at the first stream of the file, wherever the member stream stood;
    // Measure restores the position itself.
    TStream& file = *MemberStream();
    file.Seek(0, soBeginning);
    std::function<void(uint8_t, bool&)> progress;
    // Without `report` or a handler, an empty function is passed and no progress is given.
    if (report && OnEntryProgress)
        progress = [this](uint8_t percent, bool& abort) { OnEntryProgress(percent, abort); };
    // The file's whole size is the total that progress percentages are taken against.
    return DecodeStreamFile(format_, file, Stream, static_cast<uint64_t>(file.Size()), progress);
}

void TAbPackedFileArchive::UnpackToStream(int Index, TStream* Stream)
{
    if (IsTarMode()) {
        TAbSingleStreamArchive::UnpackToStream(Index, Stream);
        return;
    }
    // Index is ignored: entry 0 is the TAbPackedItem that LoadSingleEntry made, and the byte count
    // of this decode becomes its size, so a later FullSize needs no Measure.
    SwapToSingle();
    auto& item = static_cast<TAbPackedItem&>(*Entries().Items(0));
    item.SetMeasuredSize(DecodeFrom(*Stream, true));
}

// `check` is unused, because the decoder checks every stream anyway; a test decodes into a discard
// stream.
void TAbPackedFileArchive::DecodeData(TStream& Stream, bool, bool testOnly)
{
    if (testOnly) {
        TAbDiscardStream discard;
        DecodeFrom(discard, false);
    } else {
        DecodeFrom(Stream, false);
    }
}

uint64_t TAbPackedFileArchive::Measure()
{
    TAbDiscardStream discard;
    const int64_t position = MemberStream()->Position();
    try {
        // On damaged data the discard stream keeps the bytes decoded before the error, and that
        // count is returned as the size.
        DecodeFrom(discard, false);
    } catch (const Exception&) {
        // Damaged data: the listing shows what it gives; extracting it fails.
    }
    MemberStream()->Seek(position, soBeginning);
    return static_cast<uint64_t>(discard.Size());
}

void TAbPackedFileArchive::LoadSingleEntry()
{
    TFileTime time;
    // A file whose time cannot be read gets a default TFileTime.
    if (!FileModifiedTime(ArchivePath(), time))
        time = TFileTime{};
    // The packed size is the whole file's size; the lambda captures `this`, so the item measures
    // through this archive.
    auto item = std::make_unique<TAbPackedItem>(PackedEntryName(ArchivePath()), MemberStream()->Size(), time,
                                                [this] { return Measure(); });
    // A size recorded in the file spares the decode that Measure would do.
    if (const std::optional<uint64_t> recorded = RecordedStreamFileSize(format_, *MemberStream()))
        item->SetMeasuredSize(*recorded);
    Entries().Clear();
    Entries().Add(std::move(item));
    ReportLoadStep(100);
}

void TAbPackedFileArchive::WriteSingleEntry(const std::string& NewName)
{
    // The file has one entry, whatever index is asked for.
    ExtractEntryToFile(*this, *Entries().Items(0), NewName, 0, [&](TStream& output) { UnpackToStream(0, &output); });
}
