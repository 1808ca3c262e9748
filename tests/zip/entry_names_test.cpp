// How the name of a ZIP entry is read: the Unicode Path extra field, the UTF-8 flag, names that
// are UTF-8 already, and code page 850 for the hosts whose names are held in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Streams.h"
#include "support/LittleEndian.h"
#include "support/NamedZip.h"
#include "support/ZipLayout.h"
#include "zip/AbZipTyp.h"

namespace {

// The entry that the central record of a one-entry archive describes, read as the archive reads it.
struct ReadItem {
    TAbZipItem item;
    // Builds a one-entry archive from the given entry, copies its bytes into a memory stream and
    // reads the item there, so each test sees the item as a loaded archive would.
    explicit ReadItem(const NamedZipEntry& entry)
    {
        const std::string bytes = MakeNamedZip({entry});
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        // ReadEntry parses from the stream's current position, so the position is moved to the
        // central record that ReadZipLayout found; at(0) throws if the layout holds no entry.
        stream.SetPosition(static_cast<int64_t>(ReadZipLayout(bytes).entries.at(0).central));
        item.ReadEntry(stream);
    }
};

constexpr uint8_t kUnix = kZipHostUnix;
const std::string kCp850Name = "\x81" "ber/Gr\x94\xE1" "e.txt";                    // DOS bytes
const std::string kUtf8Name = "\xC3\xBC" "ber/Gr\xC3\xB6\xC3\x9F" "e.txt";        // the same in UTF-8
const std::string kLatin1Name = "caf\xE9.txt";                                   // neither
// A valid UTF-8 name that differs from every stored name below, so a result equal to it can only
// have come from a Unicode Path block.
const std::string kUtf8Cafe = "caf\xC3\xA9.txt";

// The cases fix the precedence. A usable Unicode Path block wins over both host and flag. Next,
// the UTF-8 flag keeps the bytes. Then the kUnix and host 7 cases keep them. Last, names from
// kZipHostDos, kZipHostHpfs, kZipHostNtfs and kZipHostVfat stay if they are valid UTF-8 and are
// converted from CP850 otherwise. A block is not used when its CRC belongs to another name, its
// version is 2, it is too short for the CRC, or its name is empty or not UTF-8.
TEST(ZipEntryName, TheOrderOfTheRules)
{
    struct Case {
        const char* what;
        NamedZipEntry entry;
        std::string name;
    };
    // In the cut case, offset 2 of the block is its size field, and 200 runs past the extra field,
    // yet the name is still taken up to the field's end. The block with id 0x5455 declares 5 bytes
    // and holds 5, so the search steps over it. Every name, stored or from the block, ends at its
    // first zero byte.
    const std::vector<Case> cases = {
        {"ASCII from DOS", {"dir/plain.txt", "", kZipHostDos}, "dir/plain.txt"},
        {"CP850 from DOS", {kCp850Name, "", kZipHostDos}, kUtf8Name},
        {"CP850 from OS/2 HPFS", {kCp850Name, "", kZipHostHpfs}, kUtf8Name},
        {"CP850 from Windows NTFS", {kCp850Name, "", kZipHostNtfs}, kUtf8Name},
        {"CP850 from VFAT", {kCp850Name, "", kZipHostVfat}, kUtf8Name},
        {"bytes from Unix stay", {kCp850Name, "", kUnix}, kCp850Name},
        {"bytes from Macintosh stay", {kLatin1Name, "", 7}, kLatin1Name},
        {"valid UTF-8 from DOS stays", {kUtf8Name, "", kZipHostDos}, kUtf8Name},
        {"UTF-8 flag keeps the bytes even when they are not UTF-8", {kCp850Name, "", kZipHostDos, AbUtf8NamesFlag},
         kCp850Name},
        {"Unicode Path over CP850", {kLatin1Name, "", kZipHostDos, 0, UnicodePathBlock(kLatin1Name, kUtf8Cafe)},
         kUtf8Cafe},
        {"Unicode Path over a Unix name", {kLatin1Name, "", kUnix, 0, UnicodePathBlock(kLatin1Name, kUtf8Cafe)},
         kUtf8Cafe},
        {"Unicode Path over the UTF-8 flag",
         {"x.txt", "", kUnix, AbUtf8NamesFlag, UnicodePathBlock("x.txt", kUtf8Cafe)}, kUtf8Cafe},
        {"Unicode Path behind another block",
         {kLatin1Name, "", kZipHostDos, 0, U16(0x5455) + U16(5) + "\x01" "abcd" + UnicodePathBlock(kLatin1Name, kUtf8Cafe)},
         kUtf8Cafe},
        {"Unicode Path with a CRC of another name",
         {kCp850Name, "", kZipHostDos, 0, UnicodePathBlock(kCp850Name, kUtf8Cafe, 1, 0x00000100)}, kUtf8Name},
        {"Unicode Path of an unknown version",
         {kCp850Name, "", kZipHostDos, 0, UnicodePathBlock(kCp850Name, kUtf8Cafe, 2)}, kUtf8Name},
        {"Unicode Path too short for its CRC",
         {kCp850Name, "", kZipHostDos, 0, U16(kZipUnicodePathExtraId) + U16(4) + "\x01\x00\x00\x00"}, kUtf8Name},
        {"Unicode Path cut by the end of the extra field",
         {kLatin1Name, "", kUnix, 0, Patched(UnicodePathBlock(kLatin1Name, kUtf8Cafe), 2, U16(200))}, kUtf8Cafe},
        {"Unicode Path name ends at a zero byte",
         {"a.txt", "", kUnix, 0, UnicodePathBlock("a.txt", std::string("b.txt\0c", 7))}, "b.txt"},
        {"Unicode Path with an empty name", {kCp850Name, "", kZipHostDos, 0, UnicodePathBlock(kCp850Name, "")}, kUtf8Name},
        {"Unicode Path name that is not UTF-8",
         {kCp850Name, "", kZipHostDos, 0, UnicodePathBlock(kCp850Name, kLatin1Name)}, kUtf8Name},
        {"stored name ends at a zero byte", {std::string("a.txt\0\x81", 7), "", kZipHostDos}, "a.txt"},
        {"CP850 name ends at a zero byte", {std::string("\x81.txt\0z", 7), "", kZipHostDos}, "\xC3\xBC.txt"},
        {"control bytes pass through CP850", {"a\x1B[2J\x81.txt", "", kZipHostDos}, "a\x1B[2J\xC3\xBC.txt"},
    };
    for (const Case& c : cases) {
        ReadItem read(c.entry);
        // Only EntryName applies the rules: the central record must still hold the stored bytes
        // unchanged, zero bytes included.
        EXPECT_EQ(read.item.EntryName(), c.name) << c.what;
        EXPECT_EQ(read.item.DirectoryHeader().StoredName(), c.entry.storedName) << c.what << ": the record keeps its bytes";
    }
}

TEST(ZipEntryName, TheDiskNameFollowsTheConvertedName)
{
    // The kZipHostNtfs host makes the CP850 bytes convert; the disk name is that converted name
    // with each slash turned into a backslash.
    ReadItem read({kCp850Name, "", kZipHostNtfs});
    EXPECT_EQ(read.item.DiskName(), "\xC3\xBC" "ber\\Gr\xC3\xB6\xC3\x9F" "e.txt");
}

// The disk name of a read entry is made from its name when asked for: the rule's name with
// backslashes, until the entry is renamed; then the disk name stays the one it had.
TEST(ZipEntryName, TheDiskNameMadeOnDemandIsTheReadNameWithBackslashes)
{
    const std::vector<NamedZipEntry> entries = {
        {"dir/plain.txt", "", kZipHostDos},
        {"d123/f456789.txt", "", kUnix},
        {kCp850Name, "", kZipHostDos},
        {kUtf8Name, "", kZipHostNtfs},
        {kCp850Name, "", kZipHostDos, AbUtf8NamesFlag},
        {kLatin1Name, "", kZipHostDos, 0, UnicodePathBlock(kLatin1Name, kUtf8Cafe)},
        {std::string("a.txt\0\x81", 7), "", kZipHostDos},
        {"dir\\back\\slashed.txt", "", kZipHostDos},
    };
    for (const NamedZipEntry& entry : entries) {
        SCOPED_TRACE(entry.storedName);
        ReadItem read(entry);
        // The name is worked out again from the central header alone, so EntryName is checked
        // against the same rule. DiskName is read before the rename, so it has been made by the
        // time the name changes.
        const std::string name = ZipEntryNameOf(read.item.DirectoryHeader());
        std::string disk = name;
        ToBackslashes(disk);
        EXPECT_EQ(read.item.EntryName(), name);
        EXPECT_EQ(read.item.DiskName(), disk);
        read.item.SetEntryName("renamed/entry.txt");
        EXPECT_EQ(read.item.EntryName(), "renamed/entry.txt");
        EXPECT_EQ(read.item.DirectoryHeader().StoredName(), "renamed/entry.txt");
        EXPECT_EQ(read.item.DiskName(), disk) << "the disk name stays the one read";
    }
}

// The field is walked block by block, each a 16-bit id and a 16-bit size followed by that many
// bytes. The first block with the id wins and its data is clipped to the field's end. The search
// gives up when fewer than four header bytes remain, or when an earlier block runs past the field
// and hides the one sought.
TEST(ZipExtraBlock, FindsTheFirstBlockOfItsIdWithinTheField)
{
    const std::string a = U16(0x000A) + U16(3) + "abc";
    const std::string b = U16(0x7075) + U16(2) + "xy";
    const std::string b2 = U16(0x7075) + U16(1) + "z";
    struct Case {
        const char* what;
        std::string extra;
        bool found;
        std::string data;
    };
    const std::vector<Case> cases = {
        {"empty field", "", false, ""},
        {"other blocks only", a, false, ""},
        {"first block", b + a, true, "xy"},
        {"behind another", a + b, true, "xy"},
        {"the first of two", a + b + b2, true, "xy"},
        {"empty block", a + U16(0x7075) + U16(0), true, ""},
        {"cut by the field's end", a + U16(0x7075) + U16(9) + "xyz", true, "xyz"},
        {"header cut short", a + U16(0x7075), false, ""},
        {"a block before it runs past the field", U16(0x000A) + U16(40) + b, false, ""},
    };
    for (const Case& c : cases) {
        // Starts non-empty, so the empty-block case proves the data really was set to an empty
        // view.
        std::string_view data = "unset";
        EXPECT_EQ(FindZipExtraBlock(c.extra, 0x7075, data), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(data, c.data) << c.what;
        }
    }
}

}  // namespace
