// Runs the built bxunzip in a given directory and captures what it wrote and its exit code.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    std::string out;
    std::string err;
    int exitCode = -1;
};

// Runs bxunzip with `args` in `directory`; `input` is fed to standard input. With closeStdout the
// program starts with standard output closed.
ProgramResult RunBxunzip(const std::vector<std::string>& args, const std::string& directory,
                         const std::string& input = "", bool closeStdout = false);

// The test data directory (tests/data).
std::string TestData(const std::string& relative);
