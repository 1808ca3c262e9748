// Program entry: runs the program and turns an escaping exception into the run-time's report.
#include <string>
#include <vector>

#include "frontend/bxu_main.h"
#include "platform/OutputFile.h"
#include "platform/Uncaught.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // An interrupted run leaves no half-written file behind.
    InstallOutputFileCleanup();
    return RunWithUncaughtHandler([&] { RunProgram(args); });
}
