// Archive entries: defaults, masks, mask lists and time stamps; the entry list with its name hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"

namespace {

std::unique_ptr<TAbArchiveItem> Entry(const std::string& name, TAbPendingAction action = paNone)
{
    auto item = std::make_unique<TAbArchiveItem>();
    item->SetEntryName(name);
    item->PendingAction = action;
    return item;
}

// Everything reachable from a bucket's head, in chain order.
std::vector<const TAbArchiveItem*> Chain(const TAbArchiveList& list, const std::string& name)
{
    std::vector<const TAbArchiveItem*> chain;
    for (const TAbArchiveItem* item = list.BucketHead(TAbArchiveList::NameHash(name)); item != nullptr;
         item = item->HashNext())
        chain.push_back(item);
    return chain;
}

TEST(ArchiveItem, NewEntryIsEmptyWithPendingActionNone)
{
    TAbArchiveItem item;
    EXPECT_EQ(item.PendingAction, paNone);
    EXPECT_EQ(item.PackedSize(), 0);
    EXPECT_EQ(item.CrcValue(), 0u);
    EXPECT_EQ(item.HostAttributes(), 0u);
    EXPECT_EQ(item.EntryName(), "");
    EXPECT_FALSE(item.Encrypted());
    EXPECT_EQ(item.DosDate(), 0);
    EXPECT_EQ(item.DosTime(), 0);
    EXPECT_EQ(item.FullSize(), 0u);
    EXPECT_EQ(item.DiskName(), "");
    EXPECT_FALSE(item.Marked());
    EXPECT_EQ(item.HashNext(), nullptr);
}

// A format that keeps its name elsewhere: the base's mask and list code must go through the
// virtual getter.
class UpperNameItem : public TAbArchiveItem {
public:
    std::string EntryName() const override { return "SUB/FROMHEADER.DAT"; }
};

TEST(ArchiveItem, MasksReadTheNameThroughTheVirtualGetter)
{
    UpperNameItem item;
    item.SetEntryName("other.txt");
    EXPECT_TRUE(item.MatchesMask("sub\\*.dat"));
    EXPECT_FALSE(item.MatchesMask("*.txt"));
    item.SetEntryName("dir/");
    EXPECT_TRUE(item.MatchesMask("*"));
}

struct MaskCase {
    const char* entry;
    const char* mask;
    bool matches;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << "\"" << c.entry << "\" / \"" << c.mask << "\""; }

class ArchiveItemMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ArchiveItemMask, Matches)
{
    const MaskCase& c = GetParam();
    const auto item = Entry(c.entry);
    EXPECT_EQ(item->MatchesMask(c.mask), c.matches) << "entry \"" << c.entry << "\" mask \"" << c.mask << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveItemMask,
    ::testing::Values(
        // A file-name pattern alone matches in every directory.
        MaskCase{"dir1/dir2/notes.txt", "*.txt", true}, MaskCase{"notes.txt", "*.txt", true},
        MaskCase{"dir1\\dir2\\notes.txt", "notes.txt", true}, MaskCase{"notes.txt", "*.doc", false},
        // A directory part matches only entries directly in that directory.
        MaskCase{"sub/a.txt", "sub\\*.txt", true}, MaskCase{"sub/a.txt", "sub/*.txt", true},
        MaskCase{"sub\\a.txt", "sub/*.txt", true}, MaskCase{"sub/deeper/a.txt", "sub/*.txt", false},
        MaskCase{"a.txt", "sub/*.txt", false}, MaskCase{"x/sub/a.txt", "*\\sub\\*.txt", true},
        // ASCII letters match in either case.
        MaskCase{"Sub/README.Txt", "sub/readme.TXT", true},
        // Directory entries have no file-name part.
        MaskCase{"dir/", "*.*", false}, MaskCase{"dir/", "*", false}, MaskCase{"dir\\", "*.*", false},
        MaskCase{"file", "*", true}, MaskCase{"file", "*.*", true}, MaskCase{"dir\\", "*", false},
        MaskCase{"", "*", false}, MaskCase{"/", "*", false}, MaskCase{"a/b", "*", true}, MaskCase{"a\\b", "*", true},
        MaskCase{"a/b", " *", false}, MaskCase{"a/b", "**", true},
        // A server share in the mask is dropped with its "\"; a colon is an ordinary name byte.
        MaskCase{"sub/a.txt", "\\\\server\\share\\sub\\*.txt", true},
        MaskCase{"sub/a.txt", "C:\\sub\\*.txt", false}, MaskCase{"c:/sub/a.txt", "c:/sub/*.txt", true},
        MaskCase{"a.txt", "C:*.txt", false}, MaskCase{"c:a.txt", "C:*.txt", true},
        MaskCase{"a:b.txt", "*:b.txt", true}, MaskCase{"dir/a:b.txt", "a:b.txt", true},
        // "?" takes exactly one byte.
        MaskCase{"a1.txt", "a?.txt", true}, MaskCase{"a12.txt", "a?.txt", false}));

TEST(ArchiveItem, MaskListsSplitAtSemicolonsAndTrimEachMask)
{
    const auto readme = Entry("docs/readme.txt");
    const auto license = Entry("license.md");
    const auto directory = Entry("docs/");
    const std::string list = "  readme.txt  ;\t license.md \r\n";
    EXPECT_TRUE(readme->MatchesMaskList(list));
    EXPECT_TRUE(license->MatchesMaskList(list));
    EXPECT_FALSE(directory->MatchesMaskList(list));

    // An empty list matches nothing, not even a directory entry.
    EXPECT_FALSE(readme->MatchesMaskList(""));
    EXPECT_FALSE(directory->MatchesMaskList(""));
    // A trailing ";" adds no piece; the pieces before it still count.
    EXPECT_TRUE(license->MatchesMaskList("*.md;"));
    EXPECT_FALSE(readme->MatchesMaskList("*.md;"));
    EXPECT_FALSE(directory->MatchesMaskList("*.md;"));
    // An empty piece between two ";" is tried as an empty mask, which only an empty file-name part
    // (a directory entry) matches.
    EXPECT_TRUE(directory->MatchesMaskList("*.md;;*.doc"));
    EXPECT_FALSE(readme->MatchesMaskList("*.md;;*.doc"));
    EXPECT_TRUE(directory->MatchesMaskList(";"));
    // A piece of blanks only is an empty mask too.
    EXPECT_TRUE(directory->MatchesMaskList("*.md;   "));
}

TEST(ArchiveItem, LastModifiedComesFromTheDosStamp)
{
    TAbArchiveItem item;
    item.SetDosDate(static_cast<uint16_t>(((2024 - 1980) << 9) | (2 << 5) | 29));
    item.SetDosTime(static_cast<uint16_t>((13 << 11) | (45 << 5) | (58 / 2)));
    EXPECT_DOUBLE_EQ(item.LastModified(), EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 58, 0));

    // An impossible field goes to its nearest valid value, for the listing and the file alike.
    item.SetDosDate(static_cast<uint16_t>(((2023 - 1980) << 9) | (2 << 5) | 29));  // no 29 February
    EXPECT_DOUBLE_EQ(item.LastModified(), EncodeDate(2023, 2, 28) + EncodeTime(13, 45, 58, 0));
    EXPECT_EQ(static_cast<uint32_t>(item.DosStamp()), (43u << 25 | 2u << 21 | 28u << 16) | item.DosTime());
    item.SetDosDate(0);
    item.SetDosTime(static_cast<uint16_t>((24 << 11) | (60 << 5) | 30));
    EXPECT_DOUBLE_EQ(item.LastModified(), EncodeDate(1980, 1, 1) + EncodeTime(23, 59, 58, 0));
}

// ---- The list ------------------------------------------------------------------------------------

TEST(ArchiveList, NameHashIsTheElfHashOfTheUpperCasedNameModulo1021)
{
    // Expected values worked out by hand from the ELF hash definition.
    EXPECT_EQ(TAbArchiveList::NameHash(""), 0u);
    EXPECT_EQ(TAbArchiveList::NameHash("A"), 65u);
    EXPECT_EQ(TAbArchiveList::NameHash("a"), 65u);
    EXPECT_EQ(TAbArchiveList::NameHash("readme.txt"), 152260740u % 1021);
    // Long enough for the top bits to fold back in.
    EXPECT_EQ(TAbArchiveList::NameHash("dir/sub/a-very-long-entry-name.dat"), 44376244u % 1021);
    EXPECT_EQ(TAbArchiveList::NameHash("DIR/SUB/A-VERY-LONG-ENTRY-NAME.DAT"), 44376244u % 1021);
    for (const char* name : {"x", "Some/Mixed/Case.TXT", "\xC3\xA4pfel.txt"})
        EXPECT_LT(TAbArchiveList::NameHash(name), 1021u);
}

TEST(ArchiveList, AddAppendsInOrderAndItemsChecksTheIndex)
{
    TAbArchiveList list;
    EXPECT_EQ(list.Add(Entry("one")), 0);
    EXPECT_EQ(list.Add(Entry("two")), 1);
    EXPECT_EQ(list.Add(Entry("three")), 2);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(1)->EntryName(), "two");
    EXPECT_THROW(list.Items(-1), EListError);
    EXPECT_THROW(list.Items(3), EListError);
    EXPECT_THROW(list.Delete(3), EListError);
    EXPECT_EQ(list.Count(), 3);
}

TEST(ArchiveList, NamesEqualUpToAsciiCaseShareABucketAndTheNewestIsFound)
{
    TAbArchiveList list;
    list.Add(Entry("Dir/File.TXT"));
    list.Add(Entry("other"));
    list.Add(Entry("dir/file.txt"));
    ASSERT_EQ(list.Count(), 3) << "the list keeps both names";
    EXPECT_EQ(list.Find("DIR/FILE.TXT"), 2);
    EXPECT_EQ(list.Find("Dir/File.TXT"), 2);
    EXPECT_EQ(list.Find("dir/file.txt"), 2);
    EXPECT_EQ(list.Find("dir\\file.txt"), -1) << "names are compared as stored";
    EXPECT_EQ(list.Find("missing"), -1);
    // Only ASCII letters fold: the two spellings of a-umlaut are different names.
    list.Add(Entry("\xC3\xA4.txt"));
    EXPECT_EQ(list.Find("\xC3\x84.txt"), -1);
    EXPECT_EQ(list.Find("\xC3\xA4.TXT"), 3);
}

TEST(ArchiveList, ChainsRunNewestFirstAndFindComparesNames)
{
    // "aaq.txt" and "aba.txt" fall into the same bucket (967).
    ASSERT_EQ(TAbArchiveList::NameHash("aaq.txt"), TAbArchiveList::NameHash("aba.txt"));
    TAbArchiveList list;
    list.Add(Entry("aaq.txt"));
    list.Add(Entry("aba.txt"));
    list.Add(Entry("AAQ.TXT"));
    const auto chain = Chain(list, "aaq.txt");
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0], list.Items(2));
    EXPECT_EQ(chain[1], list.Items(1));
    EXPECT_EQ(chain[2], list.Items(0));
    EXPECT_EQ(list.Find("aba.txt"), 1);
    EXPECT_EQ(list.Find("aaq.txt"), 2);
}

TEST(ArchiveList, DeleteUnlinksTheEntryFromItsChainAndShiftsLaterEntries)
{
    TAbArchiveList list;
    list.Add(Entry("aaq.txt"));
    list.Add(Entry("aba.txt"));
    list.Add(Entry("AAQ.txt"));
    list.Add(Entry("last"));
    const TAbArchiveItem* second = list.Items(1);
    const TAbArchiveItem* third = list.Items(2);

    // The entry in the middle of the chain.
    list.Delete(1);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(1), third);
    EXPECT_EQ(list.Items(2)->EntryName(), "last");
    auto chain = Chain(list, "aaq.txt");
    EXPECT_EQ(chain.size(), 2u);
    EXPECT_EQ(std::count(chain.begin(), chain.end(), second), 0);
    EXPECT_EQ(list.Find("aba.txt"), -1);

    // Deleting the first of two equal names leaves the second findable.
    list.Delete(0);
    EXPECT_EQ(list.Find("aaq.txt"), 0);
    EXPECT_EQ(list.Items(0), third);
    chain = Chain(list, "aaq.txt");
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0], third);

    // And the head of a chain.
    list.Delete(0);
    EXPECT_EQ(list.Find("AAQ.TXT"), -1);
    EXPECT_TRUE(Chain(list, "aaq.txt").empty());
    EXPECT_EQ(list.Find("last"), 0);
}

TEST(ArchiveList, IsNameInUseSkipsEntriesMarkedForDeletion)
{
    TAbArchiveList list;
    list.Add(Entry("gone.txt", paDelete));
    EXPECT_EQ(list.Find("gone.txt"), 0);
    EXPECT_FALSE(list.IsNameInUse("gone.txt"));
    EXPECT_EQ(list.FindInUse("gone.txt"), -1);

    list.Add(Entry("kept.txt", paFreshen));
    EXPECT_TRUE(list.IsNameInUse("KEPT.TXT"));

    // An older entry of the same name that is not being deleted still counts.
    list.Add(Entry("GONE.TXT", paNone));
    list.Add(Entry("gone.txt", paDelete));
    EXPECT_TRUE(list.IsNameInUse("gone.txt"));
    EXPECT_EQ(list.FindInUse("gone.txt"), 2);
    EXPECT_EQ(list.Find("gone.txt"), 3);
}

TEST(ArchiveList, ChangeNameMovesTheEntryToItsNewChain)
{
    TAbArchiveList list;
    list.Add(Entry("old-name.txt"));
    list.Add(Entry("other"));
    list.ChangeName(0, "new-name.txt");
    EXPECT_EQ(list.Items(0)->EntryName(), "new-name.txt");
    EXPECT_EQ(list.Find("new-name.txt"), 0);
    EXPECT_EQ(list.Find("old-name.txt"), -1);
    EXPECT_TRUE(Chain(list, "old-name.txt").empty());
    list.Delete(0);
    EXPECT_TRUE(Chain(list, "new-name.txt").empty());
}

TEST(ArchiveList, DeleteFindsAnEntryRenamedBehindTheListsBack)
{
    TAbArchiveList list;
    list.Add(Entry("before.txt"));
    list.Items(0)->SetEntryName("after.txt");
    list.Delete(0);
    // The chain of the old name must not keep a link to the freed entry.
    EXPECT_TRUE(Chain(list, "before.txt").empty());
    EXPECT_EQ(list.Count(), 0);
}

TEST(ArchiveList, ClearEmptiesTheListAndEveryBucket)
{
    TAbArchiveList list;
    for (const char* name : {"a", "b", "aaq.txt", "aba.txt"})
        list.Add(Entry(name));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Find("a"), -1);
    for (uint32_t bucket = 0; bucket < TAbArchiveList::kBucketCount; ++bucket)
        ASSERT_EQ(list.BucketHead(bucket), nullptr) << bucket;
    EXPECT_EQ(list.Add(Entry("a")), 0);
    EXPECT_EQ(list.Find("A"), 0);
}

}  // namespace
