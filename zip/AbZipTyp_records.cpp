// Readers of the ZIP records.
//
// Format notes: every number is little-endian. A record is consumed whole (fixed part, then the
// variable fields it declares) before its signature is judged. A read cut short by the end of the
// stream is not an error here: the bytes that did arrive replace the low bytes of the field they
// belong to, and every later field keeps its previous value (zero in a fresh object). The loaders
// above catch such records by their positions and sizes.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "archive/AbConst.h"
#include "archive/AbExcept.h"
#include "zip/AbZipTyp.h"

namespace {

// Replaces the low bytes of `field` by the bytes of `fixed` at `offset` that were actually read.
template <class T>
void TakeField(T& field, const uint8_t* fixed, int got, int offset)
{
    const int available = got - offset;
    if (available <= 0)
        return;
    const int n = available < static_cast<int>(sizeof(T)) ? available : static_cast<int>(sizeof(T));
    uint64_t value = field;
    for (int i = 0; i < n; ++i) {
        value &= ~(static_cast<uint64_t>(0xFF) << (8 * i));
        value |= static_cast<uint64_t>(fixed[offset + i]) << (8 * i);
    }
    field = static_cast<T>(value);
}

// Reads a variable field of `length` bytes; what the stream does not deliver stays zero.
void ReadVariable(TStream& stream, uint16_t length, std::string& bytes, bool& present)
{
    bytes.assign(length, '\0');
    present = length > 0;
    if (length > 0)
        stream.Read(bytes.data(), length);
}

}  // namespace

std::string ZeroTerminatedText(const std::string& bytes) { return std::string(bytes.c_str()); }

std::string ZipMethodName(uint16_t storedMethod)
{
    const uint8_t method = static_cast<uint8_t>(storedMethod & 0xFF);
    return method <= cmDCLImploded ? MessageForCode(101 + method) : std::string();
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
    storedName_ = ZeroTerminatedText(name);
    nameLength_ = static_cast<uint16_t>(storedName_.size());
    hasStoredName_ = !storedName_.empty();
}

void TAbZipFileHeader::SetExtraField(const std::string& extra)
{
    extraData_ = ZeroTerminatedText(extra);
    extraLength_ = static_cast<uint16_t>(extraData_.size());
    hasExtraData_ = !extraData_.empty();
}

void TAbZipFileHeader::TakeCommonFields(const uint8_t* fixed, int got, int versionOffset)
{
    TakeField(foundSignature_, fixed, got, 0);
    int at = versionOffset;
    TakeField(neededVersion_, fixed, got, at);
    TakeField(purposeFlags_, fixed, got, at + 2);
    TakeField(storedMethod_, fixed, got, at + 4);
    TakeField(dosTime_, fixed, got, at + 6);
    TakeField(dosDate_, fixed, got, at + 8);
    TakeField(crcValue_, fixed, got, at + 10);
    TakeField(packedSize_, fixed, got, at + 14);
    TakeField(fullSize_, fixed, got, at + 18);
    TakeField(nameLength_, fixed, got, at + 22);
    TakeField(extraLength_, fixed, got, at + 24);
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
    TakeCommonFields(fixed, got, 4);
    ReadNameAndExtra(stream);
    if (!SignatureMatches())
        Raise(EAbZipInvalid());
    return true;
}

bool TAbZipDirectoryFileHeader::ReadFrom(TStream& stream)
{
    uint8_t fixed[kZipDirectoryHeaderFixedSize];
    const int got = stream.Read(fixed, kZipDirectoryHeaderFixedSize);
    TakeField(madeByVersion_, fixed, got, 4);
    TakeCommonFields(fixed, got, 6);
    TakeField(commentLength_, fixed, got, 32);
    TakeField(startDisk_, fixed, got, 34);
    TakeField(internalAttributes_, fixed, got, 36);
    TakeField(hostAttributes_, fixed, got, 38);
    TakeField(headerOffset_, fixed, got, 42);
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
    TakeField(foundSignature_, fixed, got, 0);
    TakeField(thisDisk_, fixed, got, 4);
    TakeField(directoryDisk_, fixed, got, 6);
    TakeField(diskEntryCount_, fixed, got, 8);
    TakeField(entryCount_, fixed, got, 10);
    TakeField(directoryBytes_, fixed, got, 12);
    TakeField(directoryStart_, fixed, got, 16);
    TakeField(commentLength_, fixed, got, 20);
    ReadVariable(stream, commentLength_, archiveComment_, hasArchiveComment_);
    if (foundSignature_ != Ab_ZipEndCentralDirectorySignature)
        Raise(EAbZipInvalid());
    return true;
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
    const auto* bytes = reinterpret_cast<const uint8_t*>(extra.data());
    const size_t length = extra.size();
    size_t at = 0;
    while (length - at >= 4) {
        const uint16_t id = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
        const size_t blockSize = static_cast<size_t>(bytes[at + 2] | bytes[at + 3] << 8);
        const size_t dataStart = at + 4;
        // A block running past the extra field is read only as far as the field goes.
        const size_t dataEnd = std::min(length, dataStart + blockSize);
        if (id != kZip64ExtraId) {
            at = dataStart + blockSize;
            if (at > length)
                break;
            continue;
        }
        size_t p = dataStart;
        auto take = [&](int count, auto& field) {
            if (dataEnd - p < static_cast<size_t>(count))
                return false;
            uint64_t v = 0;
            for (int i = 0; i < count; ++i)
                v |= static_cast<uint64_t>(bytes[p + static_cast<size_t>(i)]) << (8 * i);
            p += static_cast<size_t>(count);
            field = static_cast<std::remove_reference_t<decltype(field)>>(v);
            return true;
        };
        if (wantFull && !take(8, values.FullSize))
            return false;
        if (wantPacked && !take(8, values.PackedSize))
            return false;
        if (wantOffset && !take(8, values.HeaderOffset))
            return false;
        if (wantDisk && !take(4, values.StartDisk))
            return false;
        return true;
    }
    return true;
}

void TAbZipDataDescriptor::SaveToStream(TStream& stream) const
{
    uint8_t bytes[12];
    const uint32_t fields[3] = {CrcValue, PackedSize, FullSize};
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 4; ++i)
            bytes[f * 4 + i] = static_cast<uint8_t>(fields[f] >> (8 * i));
    stream.WriteBuffer(bytes, sizeof bytes);
}
