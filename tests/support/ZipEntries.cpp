/*
 * Compares a loaded archive's entries with expected tables and supplies two such tables: a fixed
 * one for the spanned set, and one computed for the 500-entry directory set, where zlib gives each
 * CRC and a fixed record size gives each disk and offset.
 */
#include "support/ZipEntries.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include "zip/AbZipTyp.h"

void ExpectZipEntries(const TAbZipArchive& archive, const std::vector<ExpectedZipEntry>& expected)
{
    // ASSERT returns from the function on a count mismatch, so the loop never indexes past the
    // table.
    ASSERT_EQ(archive.Count(), static_cast<int>(expected.size()));
    for (int i = 0; i < archive.Count(); ++i) {
        const ExpectedZipEntry& want = expected[static_cast<size_t>(i)];
        SCOPED_TRACE(want.name);
        // Only ZIP items carry the method, disk and header offset checked below; a failed cast
        // ends the comparison here.
        const auto* item = dynamic_cast<const TAbZipItem*>(archive.Items(i));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->EntryName(), want.name);
        EXPECT_EQ(item->FullSize(), want.fullSize);
        EXPECT_EQ(static_cast<uint32_t>(item->PackedSize()), want.packedSize);
        EXPECT_EQ(item->ZipMethod(), want.method);
        EXPECT_EQ(item->CrcValue(), want.crc);
        EXPECT_EQ(item->DosDate(), want.dosDate);
        EXPECT_EQ(item->DosTime(), want.dosTime);
        EXPECT_EQ(item->StartDisk(), want.startDisk);
        EXPECT_EQ(item->HeaderOffset(), want.headerOffset);
        EXPECT_EQ(item->PendingAction, paNone);
    }
}

// Built on the first call and returned by reference; each row follows the struct's field order,
// from the name to the header offset.
const std::vector<ExpectedZipEntry>& SpansetEntries()
{
    static const std::vector<ExpectedZipEntry> entries = {
        {"gamma-part.bin", 70000, 70015, 8, 0x62EFFFA0, 0x2A43, 0x20A3, 0, 4},
        {"delta-part.txt", 30000, 10849, 8, 0x6904C703, 0x4F9F, 0xBF7D, 1, 4555},
        {"epsilon-part.bin", 58000, 58010, 8, 0x625D06E3, 0x0021, 0x0000, 1, 15476},
        {"zeta-last.txt", 900, 527, 8, 0x11CA6E1F, 0x3CCF, 0x63D6, 2, 8024},
    };
    return entries;
}

std::vector<ExpectedZipEntry> DirspanEntries()
{
    // 2020-02-29 12:34:56 as DOS date and time words.
    constexpr uint16_t kDate = (2020 - 1980) << 9 | 2 << 5 | 29;
    constexpr uint16_t kTime = 12 << 11 | 34 << 5 | 56 / 2;
    // Each local record is 30 + 100 + 10 bytes; the first part starts with the 4-byte marker.
    // Parts end where Info-ZIP closed them, before a record that would not fit.
    constexpr uint32_t kRecord = 140;
    // With offsets starting at 4, the check below passes last at 4 + 140 × 468 = 65524, so entries
    // 001 to 468 land on disk 0 and entries 469 to 500 on disk 1 from offset 0.
    constexpr uint32_t kFirstPart = 65524;
    std::vector<ExpectedZipEntry> entries;
    uint32_t offset = 4;
    uint16_t disk = 0;
    for (int i = 1; i <= 500; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%03d", i);
        // Ten bytes, the stored size of each entry; the name is 6 + 3 + 1 + 86 + 4 = 100 bytes,
        // which matches the record size.
        const std::string content = std::string("entry ") + number + "\n";
        const auto crc = static_cast<uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
        if (disk == 0 && offset + kRecord > kFirstPart) {
            disk = 1;
            offset = 0;
        }
        entries.push_back({std::string("entry-") + number + "-" + std::string(86, 'x') + ".txt", 10, 10, 0, crc,
                           kDate, kTime, disk, offset});
        offset += kRecord;
    }
    return entries;
}
