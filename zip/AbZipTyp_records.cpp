// Readers of the ZIP records.
//
// Format notes: every number is little-endian. A record is consumed whole (fixed part, then the
// variable fields it declares) before its signature is judged. A read cut short by the end of the
// stream is not an error here: the bytes that did arrive replace the low bytes of the field they
// belong to, and every later field keeps its previous value (zero in a fresh object). The loaders
// above catch such records by their positions and sizes.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "archive/AbConst.h"
#include "archive/AbExcept.h"
#include "zip/AbZipTyp.h"

namespace {

// Sets `field` from field F of the fixed part `fixed`, of which `got` bytes were read. A field read
// in full is one load; of one cut short, the bytes that did arrive replace its low bytes.
template <TAbZipField F, class T>
void TakeField(T& field, const uint8_t* fixed, int got)
{
    static_assert(F.Width == sizeof(T), "the member holds the field's width");
    if (got >= EndOf(F)) {
        field = ZipFieldAt<F>(fixed);
        return;
    }
    const int available = got - F.Offset;
    uint64_t value = field;
    for (int i = 0; i < available; ++i) {
        value &= ~(static_cast<uint64_t>(0xFF) << (8 * i));
        value |= static_cast<uint64_t>(fixed[F.Offset + i]) << (8 * i);
    }
    field = static_cast<T>(value);
}

// Reads a variable field of `length` bytes; what the stream does not deliver stays zero.
void ReadVariable(TStream& stream, uint16_t length, TAbPackedBytes& bytes, bool& present)
{
    char* data = bytes.AssignZeros(length);
    present = length > 0;
    if (length > 0)
        stream.Read(data, length);
}

}  // namespace

std::string ZeroTerminatedText(const std::string& bytes) { return std::string(bytes.c_str()); }

namespace {

// Every method number the format names: the message that is the listing's word for it (0: none)
// and what a failure line calls it.
struct TAbZipMethodRow {
    uint8_t method;
    int32_t messageCode;
    const char* name;
};
constexpr TAbZipMethodRow kZipMethods[] = {
    {cmStored, 101, "stored"},
    {cmShrunk, 102, "shrink"},
    {cmReduced1, 103, "reduce"},
    {cmReduced2, 104, "reduce"},
    {cmReduced3, 105, "reduce"},
    {cmReduced4, 106, "reduce"},
    {cmImploded, 107, "implode"},
    {cmTokenized, 108, "tokenizing"},
    {cmDeflated, 109, "deflate"},
    {cmEnhancedDeflated, 110, "Deflate64"},
    {cmDCLImploded, 111, "PKWARE DCL implode"},
    {cmBzip2, 0, "bzip2"},
    {cmLzma, 0, "LZMA"},
    {18, 0, "IBM TERSE"},
    {19, 0, "IBM LZ77"},
    {cmZstdEarly, 0, "Zstandard"},
    {cmZstd, 0, "Zstandard"},
    {cmXz, 0, "xz"},
    {96, 0, "JPEG"},
    {97, 0, "WavPack"},
    {98, 0, "PPMd"},
};

const TAbZipMethodRow* FindZipMethod(uint8_t method)
{
    const auto* row = std::find_if(std::begin(kZipMethods), std::end(kZipMethods),
                                   [method](const TAbZipMethodRow& r) { return r.method == method; });
    return row == std::end(kZipMethods) ? nullptr : row;
}

}  // namespace

std::string ZipMethodName(uint16_t storedMethod)
{
    const TAbZipMethodRow* row = FindZipMethod(static_cast<uint8_t>(storedMethod & 0xFF));
    return row != nullptr && row->messageCode != 0 ? MessageForCode(row->messageCode) : std::string();
}

const char* ZipMethodDescription(uint8_t method)
{
    const TAbZipMethodRow* row = FindZipMethod(method);
    return row != nullptr ? row->name : nullptr;
}

uint8_t TAbZipFileHeader::ImplodeDictionary() const
{
    if (ZipMethod() != cmImploded)
        return 0;
    return (purposeFlags_ & AbImplode8KDictionaryFlag) != 0 ? 2 : 1;
}

uint8_t TAbZipFileHeader::ImplodeTrees() const
{
    if (ZipMethod() != cmImploded)
        return 0;
    return (purposeFlags_ & AbImplode3TreesFlag) != 0 ? 3 : 2;
}

void TAbZipFileHeader::SetFileName(const std::string& name)
{
    storedName_.Assign(ZeroTerminatedText(name));
    nameLength_ = static_cast<uint16_t>(storedName_.Size());
    hasStoredName_ = !storedName_.Empty();
}

void TAbZipFileHeader::SetExtraField(const std::string& extra)
{
    extraData_.Assign(ZeroTerminatedText(extra));
    extraLength_ = static_cast<uint16_t>(extraData_.Size());
    hasExtraData_ = !extraData_.Empty();
}

template <const auto& Layout>
void TAbZipFileHeader::TakeCommonFields(const uint8_t* fixed, int got)
{
    TakeField<Layout.Signature>(foundSignature_, fixed, got);
    TakeField<Layout.NeededVersion>(neededVersion_, fixed, got);
    TakeField<Layout.PurposeFlags>(purposeFlags_, fixed, got);
    TakeField<Layout.Method>(storedMethod_, fixed, got);
    TakeField<Layout.DosTime>(dosTime_, fixed, got);
    TakeField<Layout.DosDate>(dosDate_, fixed, got);
    TakeField<Layout.Crc>(crcValue_, fixed, got);
    TakeField<Layout.PackedSize>(packedSize_, fixed, got);
    TakeField<Layout.FullSize>(fullSize_, fixed, got);
    TakeField<Layout.NameLength>(nameLength_, fixed, got);
    TakeField<Layout.ExtraLength>(extraLength_, fixed, got);
}

void TAbZipFileHeader::ReadNameAndExtra(TStream& stream)
{
    // The name buffer always exists (an empty name is just its zero byte).
    bool present = false;
    ReadVariable(stream, nameLength_, storedName_, present);
    hasStoredName_ = true;
    ReadVariable(stream, extraLength_, extraData_, hasExtraData_);
}

bool TAbZipLocalFileHeader::ReadFrom(TStream& stream)
{
    uint8_t fixed[kZipLocalHeaderFixedSize];
    const int got = stream.Read(fixed, kZipLocalHeaderFixedSize);
    TakeCommonFields<kZipLocalHeader>(fixed, got);
    ReadNameAndExtra(stream);
    if (!SignatureMatches())
        Raise(EAbZipInvalid());
    return true;
}

bool TAbZipDirectoryFileHeader::ReadFrom(TStream& stream)
{
    uint8_t fixed[kZipDirectoryHeaderFixedSize];
    const int got = stream.Read(fixed, kZipDirectoryHeaderFixedSize);
    TakeCommonFields<kZipCentralHeader>(fixed, got);
    TakeField<kZipCentralHeader.MadeByVersion>(madeByVersion_, fixed, got);
    TakeField<kZipCentralHeader.CommentLength>(commentLength_, fixed, got);
    TakeField<kZipCentralHeader.StartDisk>(startDisk_, fixed, got);
    TakeField<kZipCentralHeader.InternalAttributes>(internalAttributes_, fixed, got);
    TakeField<kZipCentralHeader.HostAttributes>(hostAttributes_, fixed, got);
    TakeField<kZipCentralHeader.HeaderOffset>(headerOffset_, fixed, got);
    ReadNameAndExtra(stream);
    ReadVariable(stream, commentLength_, entryComment_, hasEntryComment_);
    if (!SignatureMatches())
        Raise(EAbZipInvalid());
    return true;
}

bool TAbZipDirectoryFileFooter::ReadFrom(TStream& stream)
{
    uint8_t fixed[kZipEndRecordFixedSize];
    const int got = stream.Read(fixed, kZipEndRecordFixedSize);
    TakeField<kZipEndRecord.Signature>(foundSignature_, fixed, got);
    TakeField<kZipEndRecord.ThisDisk>(thisDisk_, fixed, got);
    TakeField<kZipEndRecord.DirectoryDisk>(directoryDisk_, fixed, got);
    TakeField<kZipEndRecord.DiskEntryCount>(diskEntryCount_, fixed, got);
    TakeField<kZipEndRecord.EntryCount>(entryCount_, fixed, got);
    TakeField<kZipEndRecord.DirectoryBytes>(directoryBytes_, fixed, got);
    TakeField<kZipEndRecord.DirectoryStart>(directoryStart_, fixed, got);
    TakeField<kZipEndRecord.CommentLength>(commentLength_, fixed, got);
    TAbPackedBytes comment;
    ReadVariable(stream, commentLength_, comment, hasArchiveComment_);
    archiveComment_ = comment.Str();
    if (foundSignature_ != Ab_ZipEndCentralDirectorySignature)
        Raise(EAbZipInvalid());
    return true;
}

bool FindZipExtraBlock(const std::string& extra, uint16_t id, std::string_view& data)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(extra.data());
    const size_t length = extra.size();
    size_t at = 0;
    while (length - at >= kZipExtraBlockHeaderSize) {
        const uint16_t blockId = ZipFieldAt<kZipExtraBlock.Id>(bytes + at);
        const size_t blockSize = ZipFieldAt<kZipExtraBlock.Size>(bytes + at);
        const size_t dataStart = at + kZipExtraBlockHeaderSize;
        if (blockId == id) {
            // A block running past the extra field is read only as far as the field goes.
            data = std::string_view(extra).substr(dataStart, std::min(length, dataStart + blockSize) - dataStart);
            return true;
        }
        at = dataStart + blockSize;
        if (at > length)
            break;
    }
    return false;
}

bool ResolveZip64Values(const std::string& extra, uint32_t fullSize, uint32_t packedSize, uint32_t headerOffset,
                        uint16_t startDisk, bool hasOffsetAndDisk, TAbZip64Values& values)
{
    values.FullSize = fullSize;
    values.PackedSize = packedSize;
    values.HeaderOffset = headerOffset;
    values.StartDisk = startDisk;
    const bool wantFull = fullSize == kZip64Marker32;
    const bool wantPacked = packedSize == kZip64Marker32;
    const bool wantOffset = hasOffsetAndDisk && headerOffset == kZip64Marker32;
    const bool wantDisk = hasOffsetAndDisk && startDisk == kZip64Marker16;
    if (!wantFull && !wantPacked && !wantOffset && !wantDisk)
        return true;
    std::string_view block;
    if (!FindZipExtraBlock(extra, kZip64ExtraId, block))
        return true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
    size_t p = 0;
    // Each value is as wide as the member that holds it: 8 bytes, 4 for the disk.
    auto take = [&](auto& field) {
        using T = std::remove_reference_t<decltype(field)>;
        if (block.size() - p < sizeof(T))
            return false;
        field = LoadLe<T>(bytes + p);
        p += sizeof(T);
        return true;
    };
    static_assert(sizeof values.FullSize == 8 && sizeof values.StartDisk == 4);
    if (wantFull && !take(values.FullSize))
        return false;
    if (wantPacked && !take(values.PackedSize))
        return false;
    if (wantOffset && !take(values.HeaderOffset))
        return false;
    if (wantDisk && !take(values.StartDisk))
        return false;
    return true;
}

void TAbZipDataDescriptor::SaveToStream(TStream& stream) const
{
    // Written without the optional signature: each field sits that much before its place in the
    // layout.
    constexpr int kSkipped = EndOf(kZipDataDescriptor.Signature);
    static_assert(kZipDataDescriptor.Crc.Width == 4 && kZipDataDescriptor.PackedSize.Width == 4 &&
                  kZipDataDescriptor.FullSize.Width == 4);
    uint8_t bytes[kZipDataDescriptorSize - kSkipped];
    StoreLe32(bytes + kZipDataDescriptor.Crc.Offset - kSkipped, CrcValue);
    StoreLe32(bytes + kZipDataDescriptor.PackedSize.Offset - kSkipped, PackedSize);
    StoreLe32(bytes + kZipDataDescriptor.FullSize.Offset - kSkipped, FullSize);
    stream.WriteBuffer(bytes, sizeof bytes);
}
