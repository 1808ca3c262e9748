#include "support/FixtureCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/LegacyZip.h"
#include "support/TempDir.h"

namespace {

using Files = std::map<std::string, std::string>;

// The file below the directory that stands for `expected`: the first accepted name present, or,
// when any name will do, the first file with its content.
Files::iterator FindExpected(Files& left, const FixtureFile& expected)
{
    if (expected.paths.empty())
        return std::find_if(left.begin(), left.end(),
                            [&](const auto& e) { return Sha256Hex(e.second) == expected.sha256; });
    for (const std::string& p : expected.paths)
        if (const auto found = left.find(p); found != left.end())
            return found;
    return left.end();
}

}  // namespace

void ExpectRunFiles(const std::string& directory, const FixtureRun& run)
{
    Files left = FilesBelow(directory);
    for (const FixtureFile& f : run.files) {
        const auto found = FindExpected(left, f);
        if (found == left.end()) {
            EXPECT_TRUE(f.optional) << "missing " << (f.paths.empty() ? "?" : f.paths[0]);
            continue;
        }
        EXPECT_EQ(Sha256Hex(found->second), f.sha256) << found->first;
        left.erase(found);
    }
    for (const auto& [name, content] : left)
        ADD_FAILURE() << "unexpected file " << name;
}
