/*
 * Starts the built program with posix_spawn in the requested directory, with standard input read
 * from a temporary file, standard output sent where the test asks and standard error written to a
 * file. After waiting for it, the captured files are read into a ProgramResult; the temporary
 * directory holding them is removed when the call returns.
 */
#include "support/RunProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/TempDir.h"

extern char** environ;

namespace {
// Returns an empty string when the file was never created, as happens for standard output with
// every target but soCaptured.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

ProgramResult RunBxunzip(const std::vector<std::string>& args, const std::string& directory,
                         const std::string& input, StdoutTarget stdoutTarget)
{
    TempDir io;
    const std::string inPath = io.WriteFile("stdin", input);
    const std::string outPath = io.Path() + "/stdout";
    const std::string errPath = io.Path() + "/stderr";

    int pipeEnds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is the file holding `input`, so the program sees end of input right after it.
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    switch (stdoutTarget) {
    case soCaptured:
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    case soClosed: posix_spawn_file_actions_addclose(&actions, 1); break;
    case soDevFull: posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0); break;
    case soBrokenPipe:
        // Both ends close-on-exec: the program keeps only the write end as its fd 1, and once the
        // reader end is closed here nobody can read, so every write fails with EPIPE.
        if (pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make a pipe");
        close(pipeEnds[0]);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        break;
    }
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

    // argStrings owns the text and argv only points into it, so both must stay alive until
    // posix_spawn returns.
    std::vector<std::string> argStrings{BX_PROGRAM_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The program starts with SIGPIPE at its default (an ignored signal would stay ignored across
    // exec), so a run into a broken pipe shows whether the program itself survives it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, BX_PROGRAM_PATH, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copy of the write end is closed once the child holds it as fd 1, also when the
    // spawn failed, so no descriptor leaks.
    if (pipeEnds[1] >= 0)
        close(pipeEnds[1]);
    if (rc != 0)
        throw std::runtime_error("cannot start bxunzip");
    int status = 0;
    waitpid(pid, &status, 0);

    ProgramResult result;
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    // A run ended by a signal reports 128 plus the signal number, as shells do; death by SIGPIPE
    // therefore shows as 141.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string TestData(const std::string& relative) { return std::string(BX_TEST_DATA) + "/" + relative; }

bool HavePseudoTerminals()
{
    // O_NOCTTY keeps the test process from taking the new terminal as its controlling terminal;
    // only whether one can be opened matters.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return false;
    ::close(master);
    return true;
}
