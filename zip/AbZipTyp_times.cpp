// Exact modification times from the extra field of a central directory record, and the mode of
// entries made on Unix.
//
// Both extra fields that hold one are read only when every length in them is sound: a block that
// runs past the extra field, an NTFS attribute that runs past its block, a timestamp block too
// short for the time its flags announce, all leave the DOS stamp in charge. Where both are there,
// the NTFS field wins: it counts to the tenth of a microsecond, the extended timestamp only whole
// seconds, and both say the same moment when a writer sets them together.
#include <optional>
#include <string_view>

#include "zip/AbZipTyp.h"

namespace {

// The NTFS attribute that holds the three file times, and the size it has.
constexpr uint16_t kNtfsTimesTag = 1;
constexpr size_t kNtfsTimesSize = 24;
constexpr size_t kNtfsReservedSize = 4;
// An NTFS attribute is a tag and a size, two bytes each, like an extra block's header.
constexpr size_t kNtfsAttributeHeaderSize = kZipExtraBlockHeaderSize;
// Ticks of 100 ns per second, and seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
// Flags bit of the extended timestamp: the modification time is there (always first).
constexpr uint8_t kTimestampHasModification = 0x01;
constexpr size_t kTimestampModificationEnd = 1 + 4;

const uint8_t* BytesOf(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// The data of the first block with `id`; nothing when there is none or when a block before it or
// the block itself runs past the field.
std::optional<std::string_view> FindBlock(std::string_view extra, uint16_t id)
{
    size_t at = 0;
    while (extra.size() - at >= kZipExtraBlockHeaderSize) {
        const uint16_t blockId = ZipFieldAt<kZipExtraBlock.Id>(BytesOf(extra) + at);
        const size_t size = ZipFieldAt<kZipExtraBlock.Size>(BytesOf(extra) + at);
        const size_t start = at + kZipExtraBlockHeaderSize;
        if (size > extra.size() - start)
            return std::nullopt;
        if (blockId == id)
            return extra.substr(start, size);
        at = start + size;
    }
    return std::nullopt;
}

TFileTime Exact(int32_t dosStamp, int64_t seconds, uint32_t nanoseconds)
{
    return TFileTime{dosStamp, true, seconds, nanoseconds};
}

// The modification time of the NTFS field's times attribute. A tick count of 0 is a time never
// set. Every unsigned count fits: 2^64 ticks are under 2^41 seconds.
std::optional<TFileTime> NtfsTime(std::string_view block, int32_t dosStamp)
{
    if (block.size() < kNtfsReservedSize)
        return std::nullopt;
    size_t at = kNtfsReservedSize;
    while (block.size() - at >= kNtfsAttributeHeaderSize) {
        const uint16_t tag = LoadLe16(BytesOf(block) + at);
        const size_t size = LoadLe16(BytesOf(block) + at + 2);
        const size_t start = at + kNtfsAttributeHeaderSize;
        if (size > block.size() - start)
            return std::nullopt;
        if (tag == kNtfsTimesTag) {
            if (size != kNtfsTimesSize)
                return std::nullopt;
            const uint64_t ticks = LoadLe64(BytesOf(block) + start);
            if (ticks == 0)
                return std::nullopt;
            const auto seconds = static_cast<int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
            return Exact(dosStamp, seconds, static_cast<uint32_t>(ticks % kTicksPerSecond * 100));
        }
        at = start + size;
    }
    return std::nullopt;
}

// The modification time of an extended timestamp block. In a central record it holds only that
// time, whatever else its flags announce for the local header.
std::optional<TFileTime> TimestampTime(std::string_view block, int32_t dosStamp)
{
    if (block.size() < kTimestampModificationEnd || (BytesOf(block)[0] & kTimestampHasModification) == 0)
        return std::nullopt;
    const auto seconds = static_cast<int32_t>(LoadLe32(BytesOf(block) + 1));
    return Exact(dosStamp, seconds, 0);
}

}  // namespace

TFileTime ZipEntryFileTime(const std::string& extra, int32_t dosStamp)
{
    if (const std::optional<std::string_view> ntfs = FindBlock(extra, kZipNtfsExtraId))
        if (const std::optional<TFileTime> time = NtfsTime(*ntfs, dosStamp))
            return *time;
    if (const std::optional<std::string_view> stamp = FindBlock(extra, kZipExtendedTimestampId))
        if (const std::optional<TFileTime> time = TimestampTime(*stamp, dosStamp))
            return *time;
    return TFileTime{dosStamp};
}

// The permissions of a link or directory (a link's are always 0777) say nothing about the file
// such an entry is written as. Any other type is written as a regular file with its permissions:
// writers that zip a stream (a pipe, a device read through) record the stream's FIFO or device
// type with the mode the data should have.
std::optional<uint32_t> TAbZipItem::FileMode() const
{
    const uint32_t mode = UnixMode();
    const uint32_t type = mode & kUnixTypeMask;
    if (mode == 0 || type == kUnixSymbolicLink || type == kUnixDirectory)
        return std::nullopt;
    return mode;
}
