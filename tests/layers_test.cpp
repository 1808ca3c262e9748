// The engine's includes point down the layer table of CONTRIBUTING.md: every "#include" of an
// engine file names a file of its own layer or of one above it in the table.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Layer {
    std::string name;
    std::vector<std::string> patterns;
};

// The rows of the table under "## Layers": the layer's name and the backquoted patterns of its
// files, in order.
std::vector<Layer> LayerTable(const std::string& contributing)
{
    std::ifstream in(contributing);
    std::vector<Layer> layers;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0)
            inSection = line == "## Layers";
        if (!inSection || line.rfind("| ", 0) != 0 || line.rfind("| layer", 0) == 0)
            continue;
        std::vector<std::string> cells;
        std::stringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');)
            cells.push_back(cell);
        if (cells.size() < 2)
            continue;
        Layer layer{std::regex_replace(cells[0], std::regex("^ +| +$"), ""), {}};
        const std::regex quoted("`([^`]+)`");
        for (std::sregex_iterator m(cells[1].begin(), cells[1].end(), quoted), end; m != end; ++m)
            layer.patterns.push_back((*m)[1]);
        layers.push_back(layer);
    }
    return layers;
}

// The index of the first row whose pattern takes `path`, or -1.
int LayerOf(const std::vector<Layer>& layers, const std::string& path)
{
    for (size_t i = 0; i < layers.size(); ++i)
        for (const std::string& pattern : layers[i].patterns)
            if (::fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) == 0)
                return static_cast<int>(i);
    return -1;
}

// "file -> included file (layer -> layer)" for each include that points up or names a file the
// table does not place.
std::vector<std::string> UpwardIncludes(const std::string& root, const std::vector<Layer>& layers)
{
    std::vector<std::string> wrong;
    const std::regex include("^#include \"([^\"]+)\"");
    for (const char* folder : {"platform", "util", "archive", "inflate", "zip", "unzip", "tar", "frontend"}) {
        for (const auto& entry : fs::directory_iterator(fs::path(root) / folder)) {
            const std::string file = std::string(folder) + "/" + entry.path().filename().string();
            const int from = LayerOf(layers, file);
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                std::smatch m;
                if (!std::regex_search(line, m, include))
                    continue;
                const int to = LayerOf(layers, m[1]);
                if (from < 0 || to < 0 || to > from)
                    wrong.push_back(file + " -> " + m[1].str() + " (" + (from < 0 ? "?" : layers[from].name) + " -> " +
                                    (to < 0 ? "?" : layers[to].name) + ")");
            }
        }
    }
    return wrong;
}

}  // namespace

TEST(Layers, EveryIncludePointsDown)
{
    const std::vector<Layer> layers = LayerTable(std::string(BX_SOURCE_DIR) + "/CONTRIBUTING.md");
    ASSERT_GE(layers.size(), 8u) << "the layer table of CONTRIBUTING.md";
    EXPECT_EQ(UpwardIncludes(BX_SOURCE_DIR, layers), std::vector<std::string>{});
}

// The check itself: a table that puts the program first, below everything it includes, finds those
// includes.
TEST(Layers, AnUpwardIncludeIsFound)
{
    const std::vector<Layer> reversed = {{"frontend", {"frontend/*"}}, {"the rest", {"*/*"}}};
    const std::vector<std::string> wrong = UpwardIncludes(BX_SOURCE_DIR, reversed);
    ASSERT_FALSE(wrong.empty());
    EXPECT_NE(wrong.front().find("(frontend -> the rest)"), std::string::npos) << wrong.front();
}
