// Legacy methods side by side: our decoding of each 16 MiB benchmark archive (one entry each)
// against the peers that decode it, `7zz x -so` (shrink, implode) and `unzip -p` (implode), run as
// programs with their output going to /dev/null. Ours opens the archive, reads the entry's local
// header and runs the unzip helper into a discarding stream, with a progress handler as the
// extraction driver sets one, and checks the CRC. Rounds alternate between the contestants so
// machine noise hits all alike; medians and ratios are printed.
//
//   build/legacy_bench [BENCH_DATA_DIR] [ROUNDS]     (default ../shared/bench-data, 7 rounds)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "unzip/AbUnzPrc.h"
#include "util/AbStreams.h"
#include "zip/AbZipTyp.h"

namespace {

struct Decoded {
    bool crcMatches = false;
    int64_t bytes = 0;
};

Decoded DecodeOurs(const std::string& path)
{
    TFileStream archive(path, fmOpenRead);
    TAbZipLocalFileHeader local;
    local.ReadFrom(archive);
    TAbDiscardStream out;
    TAbUnzipHelper helper(&archive, nullptr, &out);
    helper.SetCompressedSize(local.PackedSize());
    helper.SetUncompressedSize(static_cast<int32_t>(local.FullSize()));
    helper.SetCompressionMethod(local.ZipMethod());
    helper.SetDictionarySize(local.ImplodeDictionary());
    helper.SetSFTreeCount(local.ImplodeTrees());
    int reports = 0;
    helper.SetOnProgress([&reports](uint8_t, bool&) { ++reports; });
    const uint32_t crc = helper.Decompress();
    return {crc == local.CrcValue() && reports > 0, out.Size()};
}

// Runs a peer with its standard output and error going to /dev/null; true when it exits with 0.
bool RunPeer(const std::vector<std::string>& argv)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HavePeer(const std::string& name)
{
    return RunPeer({"sh", "-c", "command -v " + name});
}

double Seconds(const std::function<bool()>& run, bool& ok)
{
    const auto start = std::chrono::steady_clock::now();
    ok = run() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Contestant {
    Contestant(std::string l, std::function<bool()> r) : label(std::move(l)), run(std::move(r)) {}
    std::string label;
    std::function<bool()> run;
    std::vector<double> times;
    bool ok = true;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "../shared/bench-data";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const bool have7zz = HavePeer("7zz");
    const bool haveUnzip = HavePeer("unzip");
    if (!have7zz || !haveUnzip)
        std::printf("missing peers (install with: apt-get install -y 7zip unzip)\n");

    struct Archive {
        std::string file;
        bool by7zz;
        bool byUnzip;
    };
    const std::vector<Archive> archives = {
        {"shrink-16mib.zip", true, false},  // unzip refuses this one (see the data's README)
        {"implode-4k2-16mib.zip", true, true},
        {"implode-8k3-16mib.zip", true, true},
        {"reduce1-16mib.zip", false, false},
        {"reduce4-16mib.zip", false, false},
    };

    std::map<std::string, double> oursMedian;
    int failures = 0;
    std::printf("legacy methods, 16 MiB each, median of %d rounds (seconds; speed = peer time / our time)\n", rounds);
    for (const Archive& a : archives) {
        const std::string path = dir + "/" + a.file;
        std::vector<Contestant> contestants;
        contestants.emplace_back("bxunzip", [&] {
            try {
                const Decoded d = DecodeOurs(path);
                return d.crcMatches && d.bytes == 16777216;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: %s\n", a.file.c_str(), e.what());
                return false;
            }
        });
        if (a.by7zz && have7zz)
            contestants.emplace_back("7zz x -so", [&] { return RunPeer({"7zz", "x", "-so", path}); });
        if (a.byUnzip && haveUnzip)
            contestants.emplace_back("unzip -p", [&] { return RunPeer({"unzip", "-p", path}); });
        for (int r = 0; r < rounds; ++r)
            for (auto& c : contestants)
                c.times.push_back(Seconds(c.run, c.ok));

        std::printf("%s\n", a.file.c_str());
        const double ours = Median(contestants[0].times);
        oursMedian[a.file] = ours;
        double fastestPeer = 0;
        for (const auto& c : contestants) {
            const double t = Median(c.times);
            std::printf("  %-14s %7.3f s  %s", c.label.c_str(), t, c.ok ? "ok" : "FAILED");
            if (&c != &contestants[0])
                std::printf("  speed ours/%s %.2f", c.label.c_str(), t / ours);
            std::printf("\n");
            failures += c.ok ? 0 : 1;
            if (&c != &contestants[0] && (fastestPeer == 0 || t < fastestPeer))
                fastestPeer = t;
        }
        if (fastestPeer > 0)
            std::printf("  speed ours/fastest peer %.2f (goal >= 1.0)\n", fastestPeer / ours);
    }
    for (const char* reduce : {"reduce1-16mib.zip", "reduce4-16mib.zip"})
        for (const char* implode : {"implode-4k2-16mib.zip", "implode-8k3-16mib.zip"})
            std::printf("%s: speed against our %s of the same data %.2f (goal >= 1.0)\n", reduce, implode,
                        oursMedian[implode] / oursMedian[reduce]);
    return failures == 0 ? 0 : 1;
}
