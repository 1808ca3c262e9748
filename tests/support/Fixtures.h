// The shared fixture set's expectations (tests/data/expectations.txt): for every archive its
// listing and its extraction runs with the files they must leave.
#pragma once

#include <string>
#include <vector>

struct FixtureListingLine {
    long long size = 0;
    std::string date, hhmm, ss;
    std::vector<std::string> names;  // accepted spellings; empty: any name
};

struct FixtureFile {
    std::vector<std::string> paths;  // accepted spellings; empty: any name
    long long size = 0;
    std::string sha256;
    bool optional = false;
};

struct FixtureRun {
    int exit = 0;
    bool hasPassword = false;
    std::string password;
    std::vector<std::string> args;
    std::vector<FixtureFile> files;
};

struct FixtureCase {
    std::string id, archive, kind;
    int listingExit = 0;
    std::vector<FixtureListingLine> listing;
    std::vector<FixtureRun> runs;
};

const std::vector<FixtureCase>& FixtureCases();
const FixtureCase& FixtureById(const std::string& id);
std::string FromHex(const std::string& hex);
