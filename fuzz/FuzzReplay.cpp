// Replays saved inputs through one fuzz target without libFuzzer: every regular file under each
// directory named on the command line (in name order) goes to LLVMFuzzerTestOneInput once. A
// finding ends the run as it would under the fuzzer (abort, sanitizer report); a missing
// directory, or no input at all, fails the run, so a wrong path cannot make the replay pass empty.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    size_t total = 0;
    for (int a = 1; a < argc; ++a) {
        const fs::path directory = argv[a];
        if (!fs::is_directory(directory)) {
            std::fprintf(stderr, "replay: no directory %s\n", argv[a]);
            return 2;
        }
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(directory))
            if (e.is_regular_file())
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in.eof() && in.fail()) {
                std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
                return 2;
            }
            std::fprintf(stderr, "%s\n", file.c_str());  // names the input a crash belongs to
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        }
        std::printf("replayed %zu inputs from %s\n", files.size(), argv[a]);
        total += files.size();
    }
    if (total == 0) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    return 0;
}
