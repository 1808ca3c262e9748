#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "inflate/AbDfBase.h"
#include "inflate/AbDfDec.h"
#include "support/DeflateSupport.h"
#include "unzip/AbPackSt.h"

namespace {

TMemoryStream StreamOf(const std::string& bytes, int64_t position)
{
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.Seek(position, soBeginning);
    return s;
}

std::string ReadAll(TStream& s, int32_t step)
{
    std::string out;
    char buffer[64];
    for (int32_t got; (got = s.Read(buffer, step)) > 0;)
        out.append(buffer, static_cast<size_t>(got));
    return out;
}

// Reads end after the packed size, whatever was asked for; positions stay the archive's.
TEST(PackedStream, ReadsEndAtThePackedSize)
{
    for (const int32_t step : {1, 3, 64}) {
        SCOPED_TRACE(step);
        TMemoryStream archive = StreamOf("0123456789abcdef", 3);
        TAbPackedStream packed(archive, 7);
        EXPECT_EQ(ReadAll(packed, step), "3456789");
        EXPECT_EQ(packed.Position(), 10);
        EXPECT_EQ(packed.Consumed(), 7);
        EXPECT_FALSE(packed.Overrun());
    }
}

// Stepping back returns bytes to be read again; stepping forward past the last byte given (as the
// inflater does over padding it consumed) is an overrun, even where the archive cannot move there.
TEST(PackedStream, SeeksMoveTheCountBothWays)
{
    TMemoryStream archive = StreamOf("0123456789", 2);
    TAbPackedStream packed(archive, 4);
    EXPECT_EQ(ReadAll(packed, 64), "2345");
    packed.Seek(-3, soCurrent);
    EXPECT_EQ(packed.Consumed(), 1);
    EXPECT_EQ(ReadAll(packed, 64), "345");
    packed.Seek(packed.Position(), soBeginning);
    EXPECT_FALSE(packed.Overrun());
    packed.Seek(packed.Position() + 1, soBeginning);
    EXPECT_TRUE(packed.Overrun());
    EXPECT_EQ(packed.Consumed(), 5);
}

// Like a span stream: reads never cross from the first part into the second, and positions in
// the second part count from its start.
class TwoPartStream : public TMemoryStream {
public:
    explicit TwoPartStream(int64_t firstPart) : firstPart_(firstPart) {}
    int32_t Read(void* buffer, int32_t count) override
    {
        const int64_t at = TMemoryStream::Seek(0, soCurrent);
        if (at < firstPart_ && count > firstPart_ - at)
            count = static_cast<int32_t>(firstPart_ - at);
        const int32_t got = TMemoryStream::Read(buffer, count);
        if (TMemoryStream::Seek(0, soCurrent) > firstPart_)
            partStart_ = firstPart_;
        return got;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        if (origin == soBeginning)
            offset += partStart_;
        return TMemoryStream::Seek(offset, origin) - partStart_;
    }

private:
    int64_t firstPart_;
    int64_t partStart_ = 0;
};

TEST(PackedStream, CountsAcrossPartsWherePositionsStartAgain)
{
    TwoPartStream archive(6);
    archive.WriteBuffer("0123456789", 10);
    archive.Seek(4, soBeginning);
    TAbPackedStream packed(archive, 5);
    EXPECT_EQ(ReadAll(packed, 64), "45678");
    EXPECT_EQ(packed.Position(), 3);
    packed.Seek(packed.Position() - 2, soBeginning);
    EXPECT_EQ(packed.Consumed(), 3);
    EXPECT_EQ(ReadAll(packed, 64), "78");
    EXPECT_FALSE(packed.Overrun());
}

// The inflater over the packed data of every size short of its deflate stream: it fails, or it
// took bits beyond the packed size (from the zero bytes it pads a short tail with) and the overrun
// shows it. With the whole stream, or more, it decodes the data and consumes exactly the stream.
TEST(PackedStream, InflateNeverPassesOnDataCutShort)
{
    const Bytes data = RepetitiveBytes(20000, 7);
    const Bytes deflated = ZlibDeflateRaw(data, 6);
    const std::string archiveBytes = std::string(deflated.begin(), deflated.end()) + std::string(40, '\x5A');
    auto run = [&](uint64_t packedSize, TMemoryStream& out) {
        TMemoryStream archive = StreamOf(archiveBytes, 0);
        TAbPackedStream packed(archive, packedSize);
        TAbDeflateHelper helper;
        Inflate(&packed, &out, &helper);
        return packed.Consumed();
    };
    for (size_t cut = 0; cut < deflated.size(); ++cut) {
        SCOPED_TRACE(cut);
        TMemoryStream out;
        try {
            EXPECT_GT(run(cut, out), static_cast<int64_t>(cut));
        } catch (const EAbInflateError&) {
        }
    }
    for (const size_t packedSize : {deflated.size(), deflated.size() + 30}) {
        TMemoryStream out;
        EXPECT_EQ(run(packedSize, out), static_cast<int64_t>(deflated.size()));
        EXPECT_EQ(out.Data(), data);
    }
}

}  // namespace
