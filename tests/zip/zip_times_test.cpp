// The exact modification time an entry's central extra field gives its file, and the mode an entry
// made on Unix gives it. Unsound lengths anywhere on the way leave the DOS stamp.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Streams.h"
#include "support/LittleEndian.h"
#include "support/Zip64Writer.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr int32_t kDosStamp = 0x4F9FBF7D;  // 2019-12-31 23:59:58
// Seconds since 1970 carried by the extended timestamp. kNtfsTicks adds the 11644473600 s from
// 1601 to 1970 and 1234567 extra ticks, which come back as 1234567 × 100 = 123456700 ns.
constexpr uint32_t kUtSeconds = 1600000001;
// 2020-09-13 12:26:41.1234567 UTC in ticks of 100 ns since 1601.
constexpr uint64_t kNtfsTicks = (kUtSeconds + 11644473600ull) * 10000000ull + 1234567;

// Builds one extra-field block: id, length, then data. `size` lets a case declare a length that
// differs from the data, so a block can run past the field or end early.
std::string Block(uint16_t id, const std::string& data, std::optional<uint16_t> size = std::nullopt)
{
    return U16(id) + U16(size ? *size : static_cast<uint16_t>(data.size())) + data;
}
// The flags byte is followed by a single time. Flag bit 0 announces the modification time: Ut(6,
// ...) leaves it unflagged, and Ut(7, ...) also announces times the data does not hold.
std::string UtData(uint8_t flags, uint32_t seconds)
{
    std::string data(1, static_cast<char>(flags));
    data += U32(seconds);
    return data;
}
std::string Ut(uint8_t flags, uint32_t seconds) { return Block(kZipExtendedTimestampId, UtData(flags, seconds)); }
// Attribute 1 with its 24-byte size holds three tick counts. Only the first is expected back; the
// others differ by 1 and 2 ticks, so reading the wrong one would change the nanoseconds.
std::string NtfsTimes(uint64_t modified)
{
    return U16(1) + U16(24) + U64(modified) + U64(modified + 1) + U64(modified + 2);
}
// Four reserved bytes come before the attributes. The case with the reserved bytes cut short gives
// the block only 2 of them.
std::string Ntfs(const std::string& attributes) { return Block(kZipNtfsExtraId, U32(0) + attributes); }

struct TimeCase {
    const char* what;
    std::string extra;
    std::optional<int64_t> seconds;  // nothing: the DOS stamp
    // Stays 0 except in the cases read from NTFS ticks.
    uint32_t nanoseconds = 0;
};

TEST(ZipEntryTimes, ExactTimesFromSoundExtraFieldsElseTheDosStamp)
{
    // Worked values: 0xFFFFFFFF is read as signed and gives -1. 10000000 ticks is 1 s after 1601,
    // so 1 - 11644473600 = -11644473599. UINT64_MAX - 2 = 18446744073709551613 ticks, which is
    // 1844674407370 s plus 9551613 ticks, or 955161300 ns. A zero NTFS time counts as absent, so a
    // timestamp block after it is used instead.
    const TimeCase cases[] = {
        {"no extra field", "", std::nullopt},
        {"extended timestamp", Ut(1, kUtSeconds), kUtSeconds},
        {"flags announce more than the central record holds", Ut(7, kUtSeconds), kUtSeconds},
        {"a time before 1970", Ut(1, 0xFFFFFFFF), -1},
        {"after another block", Block(0x7875, "ux-data") + Ut(1, kUtSeconds), kUtSeconds},
        {"a few stray bytes after it", Ut(1, kUtSeconds) + "\x01\x02", kUtSeconds},
        {"no modification time flagged", Ut(6, kUtSeconds), std::nullopt},
        {"modification time cut short", Block(kZipExtendedTimestampId, "\x01\x41\x42"), std::nullopt},
        {"empty timestamp block", Block(kZipExtendedTimestampId, ""), std::nullopt},
        {"block runs past the field", Block(kZipExtendedTimestampId, UtData(1, kUtSeconds), 9), std::nullopt},
        {"a block before it runs past the field", Block(0x7875, "", 40) + Ut(1, kUtSeconds), std::nullopt},
        {"NTFS times", Ntfs(NtfsTimes(kNtfsTicks)), kUtSeconds, 123456700},
        {"NTFS after another attribute", Ntfs(U16(2) + U16(3) + "abc" + NtfsTimes(kNtfsTicks)), kUtSeconds, 123456700},
        {"NTFS wins over the timestamp", Ut(1, 1) + Ntfs(NtfsTimes(kNtfsTicks)), kUtSeconds, 123456700},
        {"NTFS before 1970", Ntfs(NtfsTimes(10000000)), -11644473599},
        {"NTFS largest count", Ntfs(NtfsTimes(UINT64_MAX - 2)), 1844674407370 - 11644473600, 955161300},
        {"NTFS zero: the timestamp", Ntfs(NtfsTimes(0)) + Ut(1, kUtSeconds), kUtSeconds},
        {"NTFS zero alone", Ntfs(NtfsTimes(0)), std::nullopt},
        {"NTFS times of 16 bytes", Ntfs(U16(1) + U16(16) + U64(kNtfsTicks) + U64(kNtfsTicks)), std::nullopt},
        {"NTFS attribute runs past its block", Ntfs(U16(1) + U16(24) + U64(kNtfsTicks)), std::nullopt},
        {"NTFS attribute runs past it, timestamp there",
         Ntfs(U16(1) + U16(24) + U64(kNtfsTicks)) + Ut(1, kUtSeconds), kUtSeconds},
        {"NTFS reserved bytes cut short", Block(kZipNtfsExtraId, std::string(2, '\0')), std::nullopt},
        {"NTFS without attributes", Ntfs(""), std::nullopt},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TFileTime time = ZipEntryFileTime(c.extra, kDosStamp);
        // Every case keeps the DOS stamp whether or not an exact time is found. Without one,
        // seconds and nanoseconds must both be 0.
        EXPECT_EQ(time.dosStamp, kDosStamp);
        EXPECT_EQ(time.exact, c.seconds.has_value());
        EXPECT_EQ(time.seconds, c.seconds.value_or(0));
        EXPECT_EQ(time.nanoseconds, c.nanoseconds);
    }
}

// A central record made by `host` with external attributes `attributes` and the extra field.
TMemoryStream CentralRecord(uint8_t host, uint32_t attributes, const std::string& extra)
{
    const std::string name = "f.txt";
    // Central directory order: signature; version made by (host in the high byte, 30 in the low);
    // version needed; flags; method; the time half and then the date half of kDosStamp; CRC and
    // both sizes; name, extra and comment lengths; disk; internal attributes; external attributes;
    // local header offset; then the name and the extra field.
    const std::string bytes = U32(Ab_ZipCentralDirectorySignature) + U16(static_cast<uint16_t>(host << 8 | 30)) +
                              U16(20) + U16(0) + U16(0) + U16(static_cast<uint16_t>(kDosStamp)) +
                              U16(static_cast<uint16_t>(kDosStamp >> 16)) + U32(0) + U32(0) + U32(0) +
                              U16(static_cast<uint16_t>(name.size())) + U16(static_cast<uint16_t>(extra.size())) +
                              U16(0) + U16(0) + U16(0) + U32(attributes) + U32(0) + name + extra;
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Rewinds so that ReadEntry starts at the signature.
    s.SetPosition(0);
    return s;
}

struct ModeCase {
    const char* what;
    uint8_t host;
    uint32_t attributes;
    // nullopt means the entry gives no mode.
    std::optional<uint32_t> mode;
};

TEST(ZipEntryTimes, EntriesMadeOnUnixGiveTheirModeAndEveryEntryItsTime)
{
    // The Unix mode sits in the high 16 bits of the external attributes, and DOS attribute bits
    // (0x10, 0x20, 0x01) sit in the low ones. Links, directories and records without the high bits
    // give no mode. So does every non-Unix host, even when the high bits are set.
    const ModeCase cases[] = {
        {"Unix, 0755", kZipHostUnix, 0100755u << 16, 0100755},
        {"Unix, set-uid", kZipHostUnix, 0104755u << 16 | 0x20, 0104755},
        {"Unix, no file type", kZipHostUnix, 0640u << 16, 0640},
        {"Unix, symbolic link", kZipHostUnix, 0120777u << 16, std::nullopt},
        {"Unix, directory", kZipHostUnix, 040755u << 16 | 0x10, std::nullopt},
        // A stream zipped from a pipe or a device is written as a file, with its permissions.
        {"Unix, FIFO", kZipHostUnix, 010600u << 16, 010600},
        {"Unix, character device", kZipHostUnix, 020640u << 16, 020640},
        {"Unix, block device", kZipHostUnix, 060600u << 16, 060600},
        {"Unix, socket", kZipHostUnix, 0140755u << 16, 0140755},
        {"Unix without a mode", kZipHostUnix, 0x01, std::nullopt},
        {"DOS, read-only", kZipHostDos, 0x01, std::nullopt},
        {"DOS with high bits", kZipHostDos, 0100755u << 16, std::nullopt},
        {"NTFS", kZipHostNtfs, 0x20, std::nullopt},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every record carries the same timestamp block, so the time must be exact whatever the
        // host or attributes.
        TMemoryStream s = CentralRecord(c.host, c.attributes, Ut(1, kUtSeconds));
        TAbZipItem item;
        item.ReadEntry(s);
        EXPECT_EQ(item.FileMode(), c.mode);
        const TFileTime time = item.FileTime();
        EXPECT_TRUE(time.exact);
        EXPECT_EQ(time.seconds, kUtSeconds);
        EXPECT_EQ(time.dosStamp, kDosStamp);
    }
}

}  // namespace
