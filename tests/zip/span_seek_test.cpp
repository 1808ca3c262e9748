// Seeks of the archive stream, which asks for its part's size only when a seek could depend on a
// change of it: the answers must be those of asking every time.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "platform/Streams.h"
#include "support/TempDir.h"
#include "zip/AbSpanSt.h"

namespace {

void Append(const std::string& path, size_t count)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(count, 'x');
}

// Against the rule itself (a target inside the part's current size is taken, any other leaves
// the position), with the part growing now and then between seeks.
TEST(SpanStreamSeek, AnswersFollowThePartsCurrentSize)
{
    TempDir dir;
    const std::string path = dir.WriteFile("part.zip", std::string(1000, 'a'));
    TAbSpanStream stream(path, 0, mkFixed, fmOpenRead | fmShareDenyNone);
    int64_t size = 1000;
    int64_t position = 0;
    std::mt19937 rng(5);
    for (int step = 0; step < 600; ++step) {
        if (step % 50 == 49) {
            Append(path, 100);
            size += 100;
        }
        const auto origin = static_cast<TSeekOrigin>(rng() % 3);
        const int64_t offset = static_cast<int64_t>(rng() % 1400) - 200;
        const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position : size;
        const int64_t target = base + offset;
        if (target >= 0 && target <= size)
            position = target;
        ASSERT_EQ(stream.Seek(offset, origin), position) << "step " << step;
        ASSERT_EQ(stream.Position(), position);
    }
    // Reading at the end of the grown part delivers the appended bytes.
    stream.Seek(size - 100, soBeginning);
    Append(path, 10);
    ASSERT_EQ(stream.Seek(size + 10, soBeginning), size + 10);
    char tail[4];
    EXPECT_EQ(stream.Read(tail, 4), 0);
    EXPECT_EQ(stream.Seek(size, soBeginning), size);
    EXPECT_EQ(stream.Read(tail, 4), 4);
    EXPECT_EQ(std::string(tail, 4), "xxxx");
}

}  // namespace
