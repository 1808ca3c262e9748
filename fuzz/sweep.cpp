// The truncation and byte-flip sweep: every fixture under the directory named on the command line
// is cut at every length up to kEveryCutUpTo bytes and at a seeded sample of lengths beyond, and
// given seeded byte flips; each copy goes through the program as its command line would run it
// (listed with -v, extracted flat, extracted with -d) inside a throwaway directory.
//
// An engine exception that ends a run is an allowed outcome. A finding ends the sweep with the
// case on standard error: a crash or sanitizer report, a foreign exception, a run longer than
// kSecondsPerRun, a file call that changes anything outside the extraction directory (the file
// calls are checked as in the archive fuzz target, see FileGuard.h), a link there that leads out,
// or a change to the file that lies beside it.
//
//   sweep DATA_DIRECTORY [SHARD COUNT]    fixtures whose index % COUNT == SHARD (default 0 1)
//
// BX_SWEEP_FLIPS sets the number of flipped copies per fixture (default kFlipsPerFixture).
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "frontend/bxu_main.h"
#include "fuzz/FileGuard.h"
#include "fuzz/FuzzArchiveFile.h"
#include "platform/Exceptions.h"

extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace fs = std::filesystem;

namespace {

constexpr size_t kEveryCutUpTo = 300;
constexpr int kCutsBeyond = 24;
constexpr int kFlipsPerFixture = 200;
constexpr int kMostFlipsPerCopy = 3;
constexpr unsigned kSecondsPerRun = 10;
constexpr const char* kOutsideBytes = "beside the extraction directory, not to be touched\n";

// The sweep's own messages go to the standard error it started with; the program's output is
// thrown away. The case is kept in a fixed buffer so the signal handlers can print it.
int reportFd = 2;
char currentCase[PATH_MAX + 128] = "";

void Report(const char* text)
{
    const size_t length = std::strlen(text);
    if (::write(reportFd, text, length) < 0 || ::write(reportFd, "\n", 1) < 0)
        return;
}

[[noreturn]] void Finding(const std::string& what)
{
    Report(("sweep: " + what + " in " + std::string(currentCase)).c_str());
    std::_Exit(1);
}

void OnAlarm(int)
{
    Report("sweep: run longer than the limit in");
    Report(currentCase);
    ::_exit(3);
}

void OnFatalSignal(int signal)
{
    Report("sweep: crash in");
    Report(currentCase);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void OnSanitizerDeath()
{
    Report("sweep: sanitizer report in");
    Report(currentCase);
}

void InstallReporters()
{
    ::signal(SIGALRM, OnAlarm);
    ::signal(SIGABRT, OnFatalSignal);
    if (__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(OnSanitizerDeath);
    } else {
        // Without sanitizers nothing else names the case of a crash.
        ::signal(SIGSEGV, OnFatalSignal);
        ::signal(SIGBUS, OnFatalSignal);
        ::signal(SIGFPE, OnFatalSignal);
    }
}

// The program reads nothing and its output is dropped; the sweep keeps the original stderr.
void DetachStandardStreams()
{
    reportFd = ::dup(2);
    const int null = ::open("/dev/null", O_RDWR);
    if (reportFd < 0 || null < 0)
        std::abort();
    fuzz::ReportTo(reportFd);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(null);
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        Finding("cannot write " + path.string() + ": " + std::strerror(errno));
}

// root/in holds the copy under the fixture's own name (its extension picks the kind), root/work is
// the extraction directory, root/outside/target the file beside it.
struct Sandbox {
    fs::path root, in, work, target;

    Sandbox()
    {
        root = fuzz::ProcessPath("bxsweep");
        in = root / "in";
        work = root / "work";
        target = root / "outside" / "target";
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::create_directories(in);
        fs::create_directories(work);
        fs::create_directories(target.parent_path());
        WriteFile(target, kOutsideBytes);
        fuzz::AllowChangesIn(fs::canonical(work).string());
    }
    ~Sandbox()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Nothing beside the extraction directory changed, and it holds nothing that leads out.
    void CheckAndEmpty() const
    {
        if (ReadFile(target) != kOutsideBytes)
            Finding("the file beside the extraction directory changed");
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(root)) {
            (void)e;
            ++entries;
        }
        if (entries != 3)
            Finding("a new name beside the extraction directory");
        fuzz::CheckTreeAndEmpty(work.string());
    }
};

// One run of the program on `archive` with the options, in the extraction directory.
void RunOnce(const Sandbox& sandbox, const std::vector<std::string>& options, const std::string& archive)
{
    std::vector<std::string> args = options;
    args.push_back(archive);
    if (::chdir(sandbox.work.c_str()) != 0)
        Finding("cannot enter the extraction directory");
    ::alarm(kSecondsPerRun);
    try {
        fuzz::ArmedScope engine;
        RunProgram(args);
    } catch (const Exception&) {
        // the run ended with an engine exception, as it may
    } catch (const std::exception& e) {
        Finding(std::string("foreign exception ") + typeid(e).name() + " (" + e.what() + ")");
    } catch (...) {
        Finding("unknown exception");
    }
    ::alarm(0);
    if (::chdir(sandbox.root.c_str()) != 0)
        Finding("cannot return to the sandbox");
    sandbox.CheckAndEmpty();
}

struct Copy {
    std::string what;
    std::string bytes;
};

// Every cut up to kEveryCutUpTo, then kCutsBeyond seeded lengths below the full size.
std::vector<Copy> Cuts(const std::string& bytes, std::mt19937& random)
{
    std::vector<Copy> copies;
    for (size_t n = 0; n < bytes.size() && n <= kEveryCutUpTo; ++n)
        copies.push_back({"cut at " + std::to_string(n), bytes.substr(0, n)});
    if (bytes.size() > kEveryCutUpTo + 1) {
        std::uniform_int_distribution<size_t> length(kEveryCutUpTo + 1, bytes.size() - 1);
        for (int i = 0; i < kCutsBeyond; ++i) {
            const size_t n = length(random);
            copies.push_back({"cut at " + std::to_string(n), bytes.substr(0, n)});
        }
    }
    return copies;
}

// `count` copies with one to kMostFlipsPerCopy bytes XORed with a seeded non-zero value.
std::vector<Copy> Flips(const std::string& bytes, int count, std::mt19937& random)
{
    std::vector<Copy> copies;
    if (bytes.empty())
        return copies;
    std::uniform_int_distribution<size_t> position(0, bytes.size() - 1);
    std::uniform_int_distribution<int> flipsInCopy(1, kMostFlipsPerCopy);
    std::uniform_int_distribution<int> mask(1, 255);
    for (int i = 0; i < count; ++i) {
        Copy copy{"flipped", bytes};
        const int flips = flipsInCopy(random);
        for (int f = 0; f < flips; ++f) {
            const size_t at = position(random);
            const int x = mask(random);
            copy.bytes[at] = static_cast<char>(copy.bytes[at] ^ x);
            char flip[48];
            std::snprintf(flip, sizeof flip, " %zu^%d", at, x);
            copy.what += flip;
        }
        copies.push_back(std::move(copy));
    }
    return copies;
}

// A fixture's copies depend on its name only (FNV-1a), so one fixture alone repeats them.
uint32_t SeedOf(const std::string& name)
{
    uint32_t h = 2166136261u;
    for (const char c : name)
        h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h;
}

std::vector<fs::path> Fixtures(const fs::path& directory)
{
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(directory)) {
        const std::string extension = e.path().extension().string();
        if (e.is_regular_file() && extension != ".md" && extension != ".py" && extension != ".txt")
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: sweep DATA_DIRECTORY [SHARD COUNT]\n");
        return 2;
    }
    const size_t shard = argc == 4 ? std::strtoul(argv[2], nullptr, 10) : 0;
    const size_t shards = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 1;
    const char* flipsSetting = std::getenv("BX_SWEEP_FLIPS");
    const int flips = flipsSetting != nullptr ? std::atoi(flipsSetting) : kFlipsPerFixture;
    std::error_code ec;
    const std::vector<fs::path> fixtures = Fixtures(fs::absolute(argv[1], ec));
    if (fixtures.empty() || shards == 0 || shard >= shards) {
        std::fprintf(stderr, "sweep: no fixtures in %s, or no such shard\n", argv[1]);
        return 2;
    }

    const Sandbox sandbox;
    DetachStandardStreams();
    InstallReporters();
    const std::vector<std::vector<std::string>> modes = {{"-v"}, {}, {"-d"}};
    size_t runs = 0, swept = 0;
    for (size_t i = shard; i < fixtures.size(); i += shards) {
        const fs::path& fixture = fixtures[i];
        const std::string bytes = ReadFile(fixture);
        if (bytes.empty() && fs::file_size(fixture) != 0)
            Finding("an unreadable fixture");
        std::mt19937 random(SeedOf(fixture.filename().string()));
        std::vector<Copy> copies = Cuts(bytes, random);
        std::vector<Copy> flipped = Flips(bytes, flips, random);
        copies.insert(copies.end(), std::make_move_iterator(flipped.begin()), std::make_move_iterator(flipped.end()));
        const fs::path archive = sandbox.in / fixture.filename();
        for (const Copy& copy : copies) {
            WriteFile(archive, copy.bytes);
            for (const auto& options : modes) {
                std::snprintf(currentCase, sizeof currentCase, "%s (%s) with \"%s\"", fixture.c_str(),
                              copy.what.c_str(), options.empty() ? "" : options[0].c_str());
                RunOnce(sandbox, options, archive.string());
                ++runs;
            }
        }
        fs::remove(archive);
        ++swept;
    }
    const std::string summary =
        "sweep: " + std::to_string(swept) + " fixtures, " + std::to_string(runs) + " runs, no findings";
    Report(summary.c_str());
    return 0;
}
