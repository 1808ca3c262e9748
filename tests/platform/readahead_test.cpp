#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>

#include "platform/ReadAhead.h"
#include "platform/Streams.h"
#include "support/CountingStream.h"
#include "support/TempDir.h"

namespace {

std::string RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

// Reads through the read-ahead window and straight from a second copy of the stream, with the
// same sequence of read sizes (some crossing the limit and the end) and an occasional seek: every
// count, every byte and every position must agree, and after the window goes away the stream it
// read from stands where the direct reader does.
TEST(ReadAhead, ReadsAsTheStreamItself)
{
    struct Case {
        size_t size;
        int64_t start;
        int64_t limit;
        int32_t window;
    };
    const Case cases[] = {
        {10000, 0, 9000, 64},      // many refills, reads crossing the limit
        {10000, 500, 9999, 4096},  // limit one byte before the end
        {10000, 0, 10000, 1000},   // limit at the end: the last reads come up short
        {3000, 2000, 100, 512},    // starting beyond the limit: every read goes straight through
        {70000, 17, 65000, 1 << 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " limit " + std::to_string(c.limit));
        const std::string data = RandomBytes(c.size, static_cast<uint32_t>(c.size + c.limit));
        TMemoryStream direct;
        CountingStream inner;
        direct.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
        inner.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
        direct.Seek(c.start, soBeginning);
        inner.Seek(c.start, soBeginning);
        std::mt19937 rng(7);
        {
            TReadAheadStream ahead(inner, c.limit, c.window);
            for (int step = 0; step < 400; ++step) {
                if (step % 97 == 96) {
                    const int64_t to = static_cast<int64_t>(rng() % c.size);
                    ASSERT_EQ(ahead.Seek(to, soBeginning), direct.Seek(to, soBeginning));
                }
                const auto count = static_cast<int32_t>(rng() % (step % 10 == 0 ? 3000 : 80));
                std::string a(static_cast<size_t>(count), 'a');
                std::string b(static_cast<size_t>(count), 'b');
                const int32_t gotAhead = ahead.Read(a.data(), count);
                const int32_t gotDirect = direct.Read(b.data(), count);
                ASSERT_EQ(gotAhead, gotDirect) << "step " << step;
                ASSERT_EQ(a.substr(0, static_cast<size_t>(gotAhead)), b.substr(0, static_cast<size_t>(gotDirect)));
                ASSERT_EQ(ahead.Position(), direct.Position());
            }
        }
        EXPECT_EQ(inner.Position(), direct.Position());
    }
}

// The point of the window: a run of small reads costs few reads of the stream below.
TEST(ReadAhead, SmallReadsBecomeFewLargeOnes)
{
    const std::string data = RandomBytes(100000, 3);
    CountingStream inner;
    inner.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    inner.SetPosition(0);
    TReadAheadStream ahead(inner, 90000, 1 << 14);
    std::string out;
    char piece[46];
    while (ahead.Position() < 90000) {
        ASSERT_EQ(ahead.Read(piece, sizeof piece), 46);
        out.append(piece, sizeof piece);
    }
    EXPECT_EQ(out, data.substr(0, out.size()));
    // 90000 bytes in windows of 16 KiB, and the one read that crosses the limit.
    EXPECT_LE(inner.reads, 7);
}

// The file stream keeps its position itself: after every kind of move it must still agree with
// the descriptor's position, and its size with the file's end.
TEST(Streams, FileStreamPositionAgreesWithTheDescriptor)
{
    TempDir dir;
    TFileStream file(dir / "f.bin", fmCreate);
    TMemoryStream model;
    std::mt19937 rng(11);
    char buffer[300];
    for (int step = 0; step < 500; ++step) {
        const uint32_t op = rng() % 5;
        const auto count = static_cast<int32_t>(rng() % sizeof buffer);
        if (op == 0) {
            const std::string bytes = RandomBytes(static_cast<size_t>(count), rng());
            ASSERT_EQ(file.Write(bytes.data(), count), model.Write(bytes.data(), count));
        } else if (op == 1) {
            std::string a(static_cast<size_t>(count), '\0');
            std::string b(static_cast<size_t>(count), '\0');
            ASSERT_EQ(file.Read(a.data(), count), model.Read(b.data(), count));
            ASSERT_EQ(a, b);
        } else if (op == 2) {
            const int64_t size = model.Size();
            const int64_t to = size == 0 ? 0 : static_cast<int64_t>(rng() % static_cast<uint32_t>(size + 1));
            const auto origin = static_cast<TSeekOrigin>(rng() % 3);
            const int64_t offset = origin == soBeginning ? to : origin == soEnd ? to - size : to - model.Position();
            ASSERT_EQ(file.Seek(offset, origin), model.Seek(offset, origin));
        } else if (op == 3) {
            // Before the start: the stream stays where it is.
            const int64_t here = file.Position();
            ASSERT_EQ(file.Seek(-1 - here, soCurrent), here);
        } else if (step % 25 == 0) {
            const int64_t size = static_cast<int64_t>(rng() % 2000);
            file.SetSize(size);
            model.SetSize(size);
        }
        ASSERT_EQ(file.Position(), model.Position()) << "step " << step;
        ASSERT_EQ(file.Position(), static_cast<int64_t>(::lseek(file.Handle(), 0, SEEK_CUR)));
        ASSERT_EQ(file.Size(), model.Size());
    }
}

}  // namespace

// A file opened only for reading is read through a window: every count, byte and position must be
// those of the same file read from memory, for reads small and large (past the window's size, and
// past the end), seeks inside and outside what was read, from each origin, and before the start.
TEST(Streams, ReadOnlyFileStreamReadsAsTheFile)
{
    TempDir dir;
    const std::string bytes = RandomBytes(300000, 5);
    TMemoryStream model;
    model.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    model.Seek(0, soBeginning);
    TFileStream file(dir.WriteFile("f.bin", bytes), fmOpenRead);
    std::mt19937 rng(13);
    const int32_t sizes[] = {0, 1, 30, 512, 65535, 65536, 65537, 200000};
    for (int step = 0; step < 3000; ++step) {
        const uint32_t op = rng() % 4;
        if (op <= 1) {
            const int32_t count = op == 0 ? sizes[rng() % std::size(sizes)] : static_cast<int32_t>(rng() % 5000);
            std::string a(static_cast<size_t>(count), '\0');
            std::string b(static_cast<size_t>(count), '\0');
            ASSERT_EQ(file.Read(a.data(), count), model.Read(b.data(), count)) << "step " << step;
            ASSERT_EQ(a, b) << "step " << step;
        } else if (op == 2) {
            // Near the last read or anywhere, a little past the end included.
            const int64_t near = std::max<int64_t>(0, model.Position() - 4000 + static_cast<int64_t>(rng() % 8000));
            const int64_t to = rng() % 2 == 0 ? near : static_cast<int64_t>(rng() % (bytes.size() + 100));
            const auto origin = static_cast<TSeekOrigin>(rng() % 3);
            const int64_t size = static_cast<int64_t>(bytes.size());
            const int64_t offset = origin == soBeginning ? to : origin == soEnd ? to - size : to - model.Position();
            ASSERT_EQ(file.Seek(offset, origin), model.Seek(offset, origin)) << "step " << step;
        } else {
            const int64_t here = file.Position();
            ASSERT_EQ(file.Seek(-1 - here, soCurrent), here);
        }
        ASSERT_EQ(file.Position(), model.Position()) << "step " << step;
    }
}
