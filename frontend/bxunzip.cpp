// Program entry: runs the program and turns an escaping exception into the run-time's report.
#include <csignal>
#include <string>
#include <vector>

#include "frontend/bxu_main.h"
#include "platform/OutputFile.h"
#include "platform/Uncaught.h"

int main(int argc, char** argv)
{
    // A reader that closes our pipe early must not kill an extraction half-way: the write then
    // fails with EPIPE, which the console remembers and reports after the run.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    // An interrupted run leaves no half-written file behind.
    InstallOutputFileCleanup();
    return RunWithUncaughtHandler([&] { return static_cast<int>(RunProgram(args)); });
}
