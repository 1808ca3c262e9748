// The header walk: the walk that remembers where entries are answers as the walk from the start
// does; extracting every entry reads each header a bounded number of times; sizes of 2 GiB and
// more are walked over and copied whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "support/DeflateSupport.h"
#include "support/Raised.h"
#include "support/TarWriter.h"
#include "support/TempDir.h"
#include "tar/AbTarTyp.h"
#include "zip/AbSpanSt.h"

namespace {

// ---- Remembering walk against the plain one ------------------------------------------------------

struct Located {
    // The defaulted == compares all four fields at once, so the remembering walk must agree with
    // the plain one on the found flag, the header offset, the stream position and the header bytes
    // together.
    bool found = false;
    int64_t header = 0;
    int64_t position = 0;
    TAbTarBlock block{};
    bool operator==(const Located&) const = default;
};

// LocateEntryData or LocateItem, and everything the helper and the stream show afterwards.
Located Locate(TAbTarStreamHelper& helper, TStream& stream, int index, bool forData)
{
    Located l;
    // The stream position is read straight after the call, so a difference in where the two walks
    // leave the shared stream fails the comparison even when both report the same header.
    l.found = forData ? helper.LocateEntryData(index) : helper.LocateItem(index);
    l.header = helper.HeaderPosition();
    l.position = stream.Position();
    l.block = helper.Header();
    return l;
}

// A random tar: regular files, skipped records of every kind, sizes that run past the end, blocks
// of garbage, zero blocks, and sometimes a cut at any byte.
std::string RandomTar(std::mt19937& rng)
{
    std::string out;
    // Zero parts gives an empty string; with the cut below, truncated and empty archives both come
    // up often.
    const int parts = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < parts; ++i) {
        // Kinds 0 to 11 pick the cases below; 12, 13 and 14 fall to the default and make a regular
        // file, typed '\0' for 12 and '0' for the other two, so about one part in five is a plain
        // file.
        const int kind = std::uniform_int_distribution<int>(0, 14)(rng);
        const size_t size = std::uniform_int_distribution<size_t>(0, 1400)(rng);
        // Each part's data is its own letter, 'a' + i, so data read from the wrong entry shows up
        // as wrong bytes when the two extractions are compared.
        const std::string data(size, static_cast<char>('a' + i));
        const std::string name = std::to_string(i);
        switch (kind) {
        case 0: out += TarEntry(TarFile(name, data).Type('5')); break;
        case 1: out += TarEntry(TarFile("L", std::string("long/").append(name).append(1, '\0')).Type('L')); break;
        case 2: out += TarEntry(TarFile("x", PaxRecord("path", std::string("pax/").append(name))).Type('x')); break;
        // Only a header with the largest eleven-digit octal size, 8 GiB - 1, and no data follows
        // it, so stepping over this entry goes far past the end of any generated stream.
        case 3: out += TarHeader(TarFile(name).Size(077777777777)); break;
        case 4: out += std::string(512, '\0'); break;
        // The fill byte is 1 to 255, never 0, so this block is garbage rather than a zero block.
        case 5: out += std::string(512, static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng))); break;
        // pax sizes for the next entry and every later one, and a link whose size has no data
        case 6: out += TarEntry(TarFile("x", PaxRecord("size", std::to_string(size))).Type('x')); break;
        // A global 'g' record carries half the size, where the 'x' record of case 6 carries the
        // whole size.
        case 7: out += TarEntry(TarFile("g", PaxRecord("size", std::to_string(size / 2))).Type('g')); break;
        // Only the header is written, so a walk that stepped over this record's size would land
        // inside the following parts.
        case 8: out += TarHeader(TarFile(name).Type('1').Size(static_cast<int64_t>(size))); break;
        // sparse files: pax 0.1 and 1.0 records (the map at the data start, read only when
        // extracting), and old GNU headers whose extension blocks may run on (the flag at 482)
        case 9:
            // The sparse size is twice the data size and the map covers a third of it, so the two
            // disagree with the real data length.
            out += TarEntry(TarFile("x", PaxRecord("GNU.sparse.size", std::to_string(size * 2)) +
                                             PaxRecord("GNU.sparse.map", "0," + std::to_string(size / 3)))
                                .Type('x'));
            break;
        case 10: out += TarEntry(TarFile("x", PaxRecord("GNU.sparse.major", "1")).Type('x')); break;
        case 11: {
            std::string header = TarHeader(TarFile(name, data).Type('S'));
            // Flag byte 0 or 1, so the extension chain after this header either stops at once or
            // goes on into the block below.
            header[482] = static_cast<char>(std::uniform_int_distribution<int>(0, 1)(rng));
            // The extension block is all zeros or all ones, so when it is read as an extension its
            // own bytes may again say that more blocks follow.
            std::string block(512, static_cast<char>(std::uniform_int_distribution<int>(0, 1)(rng)));
            // Header, one extension block, the data, then zeros up to the next 512-byte boundary.
            out += header + block + data + std::string(RoundUpToBlock(static_cast<int64_t>(size)) - size, '\0');
            break;
        }
        default: out += TarEntry(TarFile(name, data).Type(kind == 12 ? '\0' : '0')); break;
        }
    }
    // One archive in three is cut, at any length from 0 up to its full size.
    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0 && !out.empty())
        out.resize(std::uniform_int_distribution<size_t>(0, out.size())(rng));
    return out;
}

TEST(TarWalk, TheRememberingWalkAnswersAsTheWalkFromTheStart)
{
    // A fixed seed, so the round number in a failure message names the same archive on every run.
    std::mt19937 rng(11);
    for (int round = 0; round < 400; ++round) {
        const std::string bytes = RandomTar(rng);
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        // The total from a helper without a cache is the answer the remembering helper must
        // reproduce at the end.
        TAbTarStreamHelper counter(&stream);
        const int total = counter.ItemTotal();
        TAbTarWalkCache cache;
        std::vector<int> order;
        // Indices run from -1 to total + 1, so out-of-range requests at both ends are asked; the
        // shuffle fills the cache in an arbitrary order rather than front to back.
        for (int i = -1; i <= total + 1; ++i)
            order.push_back(i);
        std::shuffle(order.begin(), order.end(), rng);
        for (int index : order) {
            // Both helpers are made anew for each index, but the cache outlives them, so later
            // lookups start from what earlier ones remembered.
            TAbTarStreamHelper plain(&stream);
            TAbTarStreamHelper remembering(&stream, &cache);
            // Even indices ask for data and odd ones for the item; -1 % 2 is -1 in C++, so index
            // -1 asks for the item.
            const bool data = index % 2 == 0;
            const Located want = Locate(plain, stream, index, data);
            const Located got = Locate(remembering, stream, index, data);
            ASSERT_EQ(want, got) << "round " << round << " index " << index;
            if (want.found && data) {
                TMemoryStream a, b;
                // Extraction may raise on a cut or broken archive; Raised captures the outcome so
                // both walks must fail the same way and write the same bytes.
                const RaisedInfo plainRaised = Raised([&] { plain.ExtractData(a); });
                const RaisedInfo rememberingRaised = Raised([&] { remembering.ExtractData(b); });
                ASSERT_EQ(plainRaised, rememberingRaised);
                ASSERT_EQ(a.Data(), b.Data());
            }
        }
        // After every lookup has filled the cache, a fresh remembering helper must still count the
        // same total.
        TAbTarStreamHelper remembering(&stream, &cache);
        ASSERT_EQ(remembering.ItemTotal(), total);
    }
}

TEST(TarWalk, TheCacheStartsAfreshForAnotherStreamOrSize)
{
    const std::string one = TarEntry(TarFile("a", "1")) + TarEnd();
    const std::string two = TarEntry(TarFile("a", "1")) + TarEntry(TarFile("b", "2")) + TarEnd();
    TMemoryStream first, second;
    first.WriteBuffer(one.data(), static_cast<int64_t>(one.size()));
    second.WriteBuffer(two.data(), static_cast<int64_t>(two.size()));
    TAbTarWalkCache cache;
    EXPECT_EQ(TAbTarStreamHelper(&first, &cache).ItemTotal(), 1);
    EXPECT_EQ(TAbTarStreamHelper(&second, &cache).ItemTotal(), 2);
    // The same stream object now holds a different size, so the total of 1 remembered for it must
    // not be reused.
    first.SetSize(0);
    first.WriteBuffer(two.data(), static_cast<int64_t>(two.size()));
    EXPECT_EQ(TAbTarStreamHelper(&first, &cache).ItemTotal(), 2);
}

// ---- Clamped reading ------------------------------------------------------------------------------

TEST(TarWalk, TheClampedStreamReadsAndSeeksAsThePlainSpanStream)
{
    TempDir dir;
    const Bytes content = RandomBytes(300000, 5);
    const std::string path = dir.WriteFile("data.bin", std::string(content.begin(), content.end()));
    // The reference stream reads straight from the file; the clamped stream wraps an identical
    // span stream and must give the same answers.
    TAbSpanStream plain(path, 0, mkFixed, fmOpenRead);
    plain.SetPlainAccess(true);
    auto inner = std::make_unique<TAbSpanStream>(path, 0, mkFixed, fmOpenRead);
    inner->SetPlainAccess(true);
    TAbClampedReadStream buffered(std::move(inner));
    EXPECT_EQ(buffered.Size(), plain.Size());
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> op(0, 3);
    // The file is 300000 bytes, so targets from -1000 to 301000 cross both ends; for the other
    // origins the 150000 shift gives targets from -151000 to 151000.
    std::uniform_int_distribution<int64_t> offset(-1000, 301000);
    std::uniform_int_distribution<int32_t> small(0, 2000);
    std::uniform_int_distribution<int32_t> large(60000, 140000);
    // Both buffers hold the largest read of 140000 bytes.
    std::vector<uint8_t> a(140000), b(140000);
    for (int step = 0; step < 5000; ++step) {
        switch (op(rng)) {
        case 0: {
            const auto origin = static_cast<TSeekOrigin>(std::uniform_int_distribution<int>(0, 2)(rng));
            const int64_t target = origin == soBeginning ? offset(rng) : offset(rng) - 150000;
            ASSERT_EQ(buffered.Seek(target, origin), plain.Seek(target, origin)) << step;
            break;
        }
        default: {
            // A second draw from op decides the length: only 1 of its four values gives a large
            // read.
            const int32_t count = op(rng) == 1 ? large(rng) : small(rng);
            const int32_t want = ReadUpTo(plain, a.data(), count);
            ASSERT_EQ(ReadUpTo(buffered, b.data(), count), want) << step;
            // Only the first want bytes are compared; the rest of each buffer is left over from
            // earlier steps.
            ASSERT_TRUE(std::equal(a.begin(), a.begin() + want, b.begin())) << step;
            break;
        }
        }
        // Positions are compared after every step, seeks that go out of range included.
        ASSERT_EQ(buffered.Position(), plain.Position()) << step;
    }
}

// ---- Linear extraction ---------------------------------------------------------------------------

// Counts the reads that reach the archive file.
class CountingStream : public TStream {
public:
    explicit CountingStream(std::unique_ptr<TStream> inner) : inner_(std::move(inner)) {}
    int32_t Read(void* buffer, int32_t count) override
    {
        // Every call counts as one read, whatever its size or result.
        ++reads;
        return inner_->Read(buffer, count);
    }
    int32_t Write(const void* buffer, int32_t count) override { return inner_->Write(buffer, count); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner_->Seek(offset, origin); }
    int64_t reads = 0;

private:
    std::unique_ptr<TStream> inner_;
};

class CountingTarArchive : public TAbTarArchive {
public:
    using TAbTarArchive::TAbTarArchive;
    CountingStream& CountReads()
    {
        // The archive's stream is taken out, wrapped and handed back; the returned reference stays
        // usable as long as the archive holds the wrapper.
        auto counting = std::make_unique<CountingStream>(ExchangeStream(nullptr));
        CountingStream& ref = *counting;
        ExchangeStream(std::move(counting));
        return ref;
    }
};

TEST(TarWalk, ExtractingEveryEntryReadsEachHeaderABoundedNumberOfTimes)
{
    for (int entries : {200, 400}) {
        TempDir dir;
        std::string bytes;
        for (int i = 0; i < entries; ++i)
            bytes += TarEntry(TarFile("dir/f" + std::to_string(i), std::string(10, 'x')));
        bytes += TarEnd();
        CountingTarArchive tar(dir.WriteFile("many.tar", bytes), fmOpenRead | fmShareDenyNone);
        std::filesystem::create_directory(dir / "out");
        tar.ChangeBaseDirectory(dir / "out");
        CountingStream& counter = tar.CountReads();
        tar.OpenDirectory();
        ASSERT_EQ(tar.Count(), entries);
        // Reset after the directory is read, so only the reads made by extraction are counted.
        counter.reads = 0;
        tar.ExtractMatching("*");
        // Per entry: its header and its data. Walking from the start each time would take about
        // entries * entries / 2 reads.
        EXPECT_LE(counter.reads, 3 * entries) << entries << " entries";
        // The entry named dir/fN is expected directly under out, and the last one shows that
        // extraction reached the end.
        EXPECT_EQ(ReadWholeFile(dir / ("out/f" + std::to_string(entries - 1))), std::string(10, 'x'));
    }
}

// ---- Sizes from 2 GiB ----------------------------------------------------------------------------

// A stream of `size` bytes, zero except where pieces were placed; nothing is held for the zeros.
class SparseStream : public TStream {
public:
    explicit SparseStream(int64_t size) : size_(size) {}
    void Place(int64_t offset, const std::string& bytes) { pieces_[offset] = bytes; }
    int32_t Read(void* buffer, int32_t count) override
    {
        // n is what is left before the end, never negative: with size 10, position 8 and count 5,
        // n is 2.
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, size_ - position_));
        auto* out = static_cast<char*>(buffer);
        std::memset(out, 0, static_cast<size_t>(n));
        // Each piece overlapping the window is copied over the zeros: a 4-byte piece at 100 read
        // from position 98 with n 4 gives from 100, to 102, and lands at out + 2.
        for (const auto& [offset, bytes] : pieces_) {
            const int64_t from = std::max(offset, position_);
            const int64_t to = std::min(offset + static_cast<int64_t>(bytes.size()), position_ + n);
            if (from < to)
                std::memcpy(out + (from - position_), bytes.data() + (from - offset), static_cast<size_t>(to - from));
        }
        position_ += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        const int64_t target = origin == soBeginning ? offset : origin == soCurrent ? position_ + offset : size_ + offset;
        // A target outside 0 to size leaves the position unchanged, and the unchanged position is
        // returned.
        if (target >= 0 && target <= size_)
            position_ = target;
        return position_;
    }

private:
    int64_t size_;
    int64_t position_ = 0;
    std::map<int64_t, std::string> pieces_;
};

// Counts and discards what is written; keeps the last 16 bytes.
class CountingSink : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override
    {
        written += count;
        last.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
        // Only the last 16 bytes are kept, enough to check the end of a copy of many gibibytes.
        if (last.size() > 16)
            last.erase(0, last.size() - 16);
        return count;
    }
    // Seeking does not move anything; it only reports how much has been written.
    int64_t Seek(int64_t, TSeekOrigin) override { return written; }
    int64_t written = 0;
    std::string last;
};

TEST(TarWalk, EntriesOfTwoGibibytesAndMoreAreWalkedOverAndCopiedWhole)
{
    struct Case {
        int64_t size;
        uint32_t low;
    };
    // 2 GiB + 3 still fits in 32 unsigned bits, while 4 GiB + 1000 keeps only 1000 in its low 32
    // bits.
    const Case cases[] = {{0x80000003LL, 0x80000003u}, {0x100000000LL + 1000, 1000u}};
    for (const Case& c : cases) {
        // The second header follows the first header and the data rounded up to a block:
        // 0x80000003 rounds to 0x80000200, so second is 0x80000400.
        const int64_t second = 512 + RoundUpToBlock(c.size);
        // After the second header come one data block and two zero blocks.
        SparseStream stream(second + 1024 + 1024);
        stream.Place(0, TarHeader(TarFile("huge.bin").Size(c.size)));
        // "tail" ends on the entry's last data byte, so a copy that stops short or runs on fails
        // the check at 533.
        stream.Place(512 + c.size - 4, "tail");
        stream.Place(second, TarEntry(TarFile("after.txt", "after")));

        TAbTarStreamHelper helper(&stream);
        EXPECT_EQ(helper.ItemTotal(), 2);
        ASSERT_TRUE(helper.LocateItem(1));
        EXPECT_EQ(helper.HeaderPosition(), second);
        TAbTarItem item;
        ASSERT_TRUE(helper.LocateItem(0));
        item.ReadTarHeader(stream);
        EXPECT_EQ(item.DataSize(), c.size);
        EXPECT_EQ(item.FullSize(), c.low) << "the low 32 bits, as a listing shows them";
        // For 0x80000003 the signed 32-bit packed size is negative.
        EXPECT_EQ(item.PackedSize(), static_cast<int32_t>(c.low));

        CountingSink sink;
        ASSERT_TRUE(helper.LocateEntryData(0));
        helper.ExtractData(sink);
        EXPECT_EQ(sink.written, c.size);
        EXPECT_EQ(sink.last.substr(sink.last.size() - 4), "tail");
        CountingSink next;
        ASSERT_TRUE(helper.LocateEntryData(1));
        helper.ExtractData(next);
        EXPECT_EQ(next.last, "after");
    }
}

TEST(TarWalk, AnArchiveFileWithAnEntryPastFourGibibytesListsWhatFollowsIt)
{
    TempDir dir;
    const int64_t size = 0x100000000LL + 7;
    const std::string path = dir / "sparse.tar";
    {
        TFileStream file(path, fmCreate);
        const std::string header = TarHeader(TarFile("huge.bin").Size(size));
        file.WriteBuffer(header.data(), 512);
        // Growing the file past the header leaves the data as zeros without writing them, so the
        // test does not write 4 GiB.
        file.SetSize(512 + RoundUpToBlock(size));
        file.Seek(0, soEnd);
        const std::string rest = TarEntry(TarFile("after.txt", "after")) + TarEnd();
        file.WriteBuffer(rest.data(), static_cast<int64_t>(rest.size()));
    }
    TAbTarArchive tar(path, fmOpenRead | fmShareDenyNone);
    tar.OpenDirectory();
    ASSERT_EQ(tar.Count(), 2);
    // 4 GiB + 7 keeps only 7 in its low 32 bits.
    EXPECT_EQ(tar.Items(0)->FullSize(), 7u);
    EXPECT_EQ(tar.Items(0)->FullSize64(), static_cast<uint64_t>(size)) << "the listing's size";
    EXPECT_EQ(tar.Items(1)->EntryName(), "after.txt");
    std::filesystem::create_directory(dir / "out");
    tar.ChangeBaseDirectory(dir / "out");
    tar.ExtractMatching("after.txt");
    EXPECT_EQ(ReadWholeFile(dir / "out/after.txt"), "after");
}

// An archive file whose first entry has a pax size of 8 GiB + 5 and a header size of 0, ending in
// "tail", then "after.txt".
constexpr int64_t kPaxHugeSize = 0x200000000LL + 5;

std::string WritePaxHuge(TempDir& dir)
{
    const int64_t size = kPaxHugeSize;
    const std::string path = dir / "pax-huge.tar";
    {
        TFileStream file(path, fmCreate);
        // The header after the pax record has size 0 and time 0, so the listed size and time can
        // only come from the pax record.
        const std::string head = TarEntry(TarFile("PaxHeaders/huge.bin", PaxRecord("size", std::to_string(size)) +
                                                                             PaxRecord("mtime", "1577836798.5"))
                                              .Type('x')) +
                                 TarHeader(TarFile("huge.bin").Size(0).Mtime(0));
        file.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
        // The data region is zeros up to the block boundary; "tail" is written over its last four
        // data bytes.
        file.SetSize(static_cast<int64_t>(head.size()) + RoundUpToBlock(size));
        file.Seek(static_cast<int64_t>(head.size()) + size - 4, soBeginning);
        file.WriteBuffer("tail", 4);
        file.Seek(0, soEnd);
        const std::string rest = TarEntry(TarFile("after.txt", "after")) + TarEnd();
        file.WriteBuffer(rest.data(), static_cast<int64_t>(rest.size()));
    }
    return path;
}

TEST(TarWalk, APaxSizeReplacesAHeaderSizeOfZeroForEntriesOfEightGibibytes)
{
    TempDir dir;
    const int64_t size = kPaxHugeSize;
    TAbTarArchive tar(WritePaxHuge(dir), fmOpenRead | fmShareDenyNone);
    tar.OpenDirectory();
    ASSERT_EQ(tar.Count(), 2);
    EXPECT_EQ(tar.Items(0)->EntryName(), "huge.bin");
    EXPECT_EQ(tar.Items(0)->FullSize64(), static_cast<uint64_t>(size));
    EXPECT_EQ(tar.Items(0)->DosStamp(), static_cast<int32_t>(0x4F9FBF7Du)) << "2019-12-31 23:59:58 from the pax time";
    EXPECT_EQ(tar.Items(1)->EntryName(), "after.txt");
    std::filesystem::create_directory(dir / "out");
    tar.ChangeBaseDirectory(dir / "out");
    tar.ExtractMatching("after.txt");
    EXPECT_EQ(ReadWholeFile(dir / "out/after.txt"), "after");
}

TEST(LargeTarWalk, AnEntryWithAPaxSizeOfEightGibibytesIsCopiedWhole)
{
    TempDir dir;
    const int64_t size = kPaxHugeSize;
    TAbTarArchive tar(WritePaxHuge(dir), fmOpenRead | fmShareDenyNone);
    tar.OpenDirectory();
    ASSERT_EQ(tar.Count(), 2);
    CountingSink sink;
    // Index 0 is the 8 GiB entry; it is copied into a sink that keeps nothing, so only the count
    // and the last bytes are checked.
    tar.UnpackToStream(0, &sink);
    EXPECT_EQ(sink.written, size);
    EXPECT_EQ(sink.last.substr(sink.last.size() - 4), "tail");
}

}  // namespace
