// Extracting a tar archive of 50,000 small files: our archive API (TAbTarArchive, OpenDirectory and
// ExtractMatching("*"), which writes every regular file flat into the base directory with its time
// and attributes) beside GNU `tar -xf` and `bsdtar -xf` on the same archive, run as they come (as
// root both also restore owners). The archive's files sit in one directory, so all three write the
// same files into one directory. Each round gives every contender a fresh empty directory, in a
// rotating order; the result is checked and removed outside the timing. Medians and the ratios
// ours/peer are printed (below 1 means we are faster).
//
//   build/tar_bench [files] [rounds] [work directory]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/Files.h"
#include "platform/Streams.h"
#include "tar/AbTarTyp.h"

namespace fs = std::filesystem;

namespace {

void PutOctal(char* field, int width, unsigned long long value)
{
    std::snprintf(field, static_cast<size_t>(width), "%0*llo", width - 1, value);
}

// A GNU tar of `count` files f000000.txt ... with 1 to 1500 bytes each.
std::string MakeTar(int count)
{
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> size(1, 1500);
    std::string out;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%06d.txt", i);
        const int n = size(rng);
        char header[512] = {};
        std::memcpy(header, name, std::strlen(name));
        PutOctal(header + 100, 8, 0644);
        PutOctal(header + 108, 8, 0);
        PutOctal(header + 116, 8, 0);
        PutOctal(header + 124, 12, static_cast<unsigned>(n));
        PutOctal(header + 136, 12, 1577836798);
        header[156] = '0';
        std::memcpy(header + 257, "ustar  ", 8);
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (char c : header)
            sum += static_cast<unsigned char>(c);
        std::snprintf(header + 148, 8, "%06o", sum);
        out.append(header, 512);
        std::string data(static_cast<size_t>(n), static_cast<char>('a' + i % 26));
        data.resize(static_cast<size_t>((n + 511) / 512 * 512), '\0');
        out += data;
    }
    out.append(1024, '\0');
    return out;
}

double Seconds(const std::function<void()>& action)
{
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const fs::path work = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "bx-tar-bench";
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string archive = (work / "many.tar").string();
    {
        const std::string bytes = MakeTar(files);
        TFileStream out(archive, fmCreate);
        out.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }

    struct Contender {
        const char* name;
        std::function<void(const std::string&)> extract;
        std::vector<double> times;
    };
    std::vector<Contender> contenders = {
        {"bxunzip", [&](const std::string& out) {
             TAbTarArchive tar(archive, fmOpenRead | fmShareDenyNone);
             tar.ChangeBaseDirectory(out);
             tar.OpenDirectory();
             tar.ExtractMatching("*");
         }, {}},
        {"GNU tar", [&](const std::string& out) { Run("tar -xf '" + archive + "' -C '" + out + "'"); }, {}},
        {"bsdtar", [&](const std::string& out) { Run("bsdtar -xf '" + archive + "' -C '" + out + "'"); }, {}},
    };
    char last[32];
    std::snprintf(last, sizeof last, "f%06d.txt", files - 1);
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < contenders.size(); ++k) {
            Contender& c = contenders[(k + static_cast<size_t>(round)) % contenders.size()];
            const fs::path out = work / "out";
            fs::remove_all(out);
            fs::create_directory(out);
            ::sync();
            c.times.push_back(Seconds([&] { c.extract(out.string()); }));
            size_t written = 0;
            for (const auto& entry : fs::directory_iterator(out)) {
                (void)entry;
                ++written;
            }
            if (written != static_cast<size_t>(files) || FileAge((out / last).string()) != 0x4F9FBF7D) {
                std::fprintf(stderr, "%s wrote %zu files\n", c.name, written);
                return 1;
            }
        }
    }
    fs::remove_all(work / "out");
    std::printf("extracting %d files (%lld bytes of tar), median of %d rounds\n", files,
                static_cast<long long>(fs::file_size(archive)), rounds);
    for (const Contender& c : contenders)
        std::printf("  %-8s %7.3f s\n", c.name, Median(c.times));
    const double ours = Median(contenders[0].times);
    std::printf("ratio bxunzip/GNU tar: %.2f\nratio bxunzip/bsdtar:  %.2f\n", ours / Median(contenders[1].times),
                ours / Median(contenders[2].times));
    fs::remove_all(work);
    return 0;
}
