#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/DriverArchive.h"
#include "support/LittleEndian.h"
#include "support/Raised.h"
#include "support/TempDir.h"
#include "util/AbUtils.h"
#include "zip/AbZipTyp.h"

namespace {

// One stored entry "data.bin" holding `data`, without a comment.
std::string StoredZip(const std::string& data)
{
    uint32_t crc = 0xFFFFFFFF;
    crc = CrcUpdateBlock(crc, reinterpret_cast<const uint8_t*>(data.data()), data.size()) ^ 0xFFFFFFFF;
    const std::string name = "data.bin";
    const auto size = static_cast<uint32_t>(data.size());
    const std::string common = U16(10) + U16(0) + U16(0) + U16(0x6000) + U16(0x5A21) + U32(crc) + U32(size) +
                               U32(size) + U16(static_cast<uint16_t>(name.size())) + U16(0);
    const std::string local = U32(0x04034B50) + common + name;
    const std::string central = U32(0x02014B50) + U16(20) + common + U16(0) + U16(0) + U16(0) + U32(0) + U32(0) + name;
    const auto directoryStart = static_cast<uint32_t>(local.size() + data.size());
    return local + data + central + U32(0x06054B50) + U16(0) + U16(0) + U16(1) + U16(1) +
           U32(static_cast<uint32_t>(central.size())) + U32(directoryStart) + U16(0);
}

// Records the writes it receives and, through the progress handler, how much had been written
// when each report came.
class RecordingStream : public TMemoryStream {
public:
    int32_t Write(const void* buffer, int32_t count) override
    {
        ++writes;
        return TMemoryStream::Write(buffer, count);
    }
    int writes = 0;
};

struct Report {
    int percent;
    int64_t writtenBefore;
    bool operator==(const Report&) const = default;
};

// The reports of copying the entry in 1 KiB steps, each report (when the rounded percentage
// changes) made before its step is written; an abort asked for at `abortAt` or above ends the
// copy after that step. Returns the bytes such a copy writes.
int64_t PlainCopy(int64_t size, int abortAt, std::vector<Report>& reports)
{
    int64_t done = 0;
    int last = 0;
    bool abort = false;
    while (!abort && done < size) {
        const int64_t n = std::min<int64_t>(1024, size - done);
        done += n;
        const int percent = static_cast<int>(std::nearbyint(static_cast<double>(done) * 100.0 / static_cast<double>(size)));
        if (percent != last) {
            reports.push_back({percent, done - n});
            abort = percent >= abortAt;
            last = percent;
        }
    }
    if (last < 100)
        reports.push_back({100, done});
    return done;
}

// The copy of a stored entry writes in large runs, yet every progress report still comes after
// exactly the bytes a copy in 1 KiB steps would have written by then, and an abort leaves what
// such a copy leaves.
TEST(StoredCopy, WritesInRunsWithTheReportsOfOneKiBSteps)
{
    struct Case {
        size_t size;
        int abortAt;  // 101: no abort
    };
    for (const Case c : {Case{1, 101}, Case{1023, 101}, Case{150000, 101}, Case{700001, 101}, Case{700001, 37},
                         Case{300000, 1}}) {
        SCOPED_TRACE(std::to_string(c.size) + " abort at " + std::to_string(c.abortAt));
        std::mt19937 rng(static_cast<uint32_t>(c.size));
        std::string data(c.size, '\0');
        for (char& ch : data)
            ch = static_cast<char>(rng());
        TempDir dir;
        auto archive = OpenWithDriver(dir.WriteFile("stored.zip", StoredZip(data)));
        RecordingStream sink;
        std::vector<Report> reports;
        archive->OnArchiveItemProgress = [&](TObject*, TAbArchiveItem*, uint8_t progress, bool& abort) {
            reports.push_back({progress, sink.Size()});
            abort = progress >= c.abortAt;
        };
        archive->SetActiveEntry(archive->Items(0));
        const RaisedInfo raised = Raised([&] { archive->UnpackToStream(0, &sink); });
        std::vector<Report> expected;
        const int64_t written = PlainCopy(static_cast<int64_t>(c.size), c.abortAt, expected);
        EXPECT_EQ(raised.className, c.abortAt <= 100 ? "EAbUserAbort" : "");
        EXPECT_EQ(reports, expected);
        EXPECT_EQ(sink.Size(), written);
        EXPECT_EQ(std::string(sink.Data().begin(), sink.Data().end()), data.substr(0, static_cast<size_t>(written)));
        // One write per report at most, plus one per 64 KiB read.
        EXPECT_LE(sink.writes, static_cast<int>(expected.size() + c.size / 65536 + 1));
    }
}

}  // namespace
