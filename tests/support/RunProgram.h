// Runs the built bxunzip in a given directory and captures what it wrote and its exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProgramResult {
    std::string out;
    std::string err;
    int exitCode = -1;
};

// Where the program's standard output goes. Only soCaptured fills ProgramResult::out; the others
// make every write to standard output fail: EBADF, ENOSPC, and EPIPE (the reader end of the pipe is
// closed before the program starts).
enum StdoutTarget : uint8_t { soCaptured, soClosed, soDevFull, soBrokenPipe };

// Runs bxunzip with `args` in `directory`; `input` is fed to standard input.
ProgramResult RunBxunzip(const std::vector<std::string>& args, const std::string& directory,
                         const std::string& input = "", StdoutTarget stdoutTarget = soCaptured);

// Whether this system gives pseudo-terminals.
bool HavePseudoTerminals();

// The test data directory (tests/data).
std::string TestData(const std::string& relative);
