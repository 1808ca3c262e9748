// The built program at a terminal (a pseudo-terminal): lines appear as they are written and a
// large entry's progress is drawn on standard error, while files and pipes get the same bytes as
// ever and never a trace of the progress.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "frontend/bxu_main.h"
#include "support/DeflateSupport.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/Zip64Writer.h"

extern char** environ;

namespace {

const std::string kBanner = std::string("\n") + kBannerLine + "\n\n";

// An archive with one deflated entry of zeros, larger than the size from which progress shows at
// once.
std::string LargeEntryArchive(const TempDir& top, uint64_t size)
{
    const Bytes zeros(size, 0);
    const Bytes packed = ZlibDeflateRaw(zeros, 6);
    Zip64WriterEntry e;
    e.name = "big.bin";
    e.data.assign(packed.begin(), packed.end());
    e.crc = ZlibCrc32(zeros);
    e.version = 20;
    e.method = 8;
    e.fullSize = static_cast<int64_t>(size);
    e.zip64 = false;
    return top.WriteFile("big.zip", MakeZip64Archive({e}, false));
}

struct TerminalRun {
    std::string terminal;  // what the pseudo-terminal showed
    std::string out;       // standard output when it went to a file
    std::string err;       // standard error when it went to a file
    int exitCode = -1;
};

// Runs bxunzip in `directory` with standard output and standard error each on a raw
// pseudo-terminal (so its bytes arrive unchanged) or in a file; reads the terminal while the
// program runs.
TerminalRun RunAtTerminal(const std::vector<std::string>& args, const std::string& directory, bool outOnTerminal,
                          bool errOnTerminal)
{
    TerminalRun run;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return run;
    const std::string slavePath = ::ptsname(master);
    // Held open here too, so the terminal stays up until everything is read.
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    termios mode{};
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);

    TempDir io;
    const std::string outPath = io / "stdout";
    const std::string errPath = io / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outOnTerminal)
        posix_spawn_file_actions_adddup2(&actions, slave, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errOnTerminal)
        posix_spawn_file_actions_adddup2(&actions, slave, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addclose(&actions, slave);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<std::string> argStrings{BX_PROGRAM_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, BX_PROGRAM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
        char buffer[4096];
        int status = 0;
        for (bool running = true; running;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0) {
                const ssize_t got = ::read(master, buffer, sizeof buffer);
                if (got > 0)
                    run.terminal.append(buffer, static_cast<size_t>(got));
                continue;
            }
            running = ::waitpid(pid, &status, WNOHANG) == 0;
        }
        // What the program wrote just before it ended.
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
            run.terminal.append(buffer, static_cast<size_t>(got));
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::close(slave);
    ::close(master);
    run.out = ReadWholeFile(outPath);
    run.err = ReadWholeFile(errPath);
    return run;
}

// Progress drawings, each in place, the last one erased: "\r 42%  180 MB/s\e[K" ... "\r\e[K".
const std::regex kProgress(R"((\r *[0-9]+%(  [0-9.]+ MB/s)?\x1B\[K)+\r\x1B\[K)");

TEST(Terminal, NamesAppearAtOnceAndProgressIsDrawnOnlyOnATerminal)
{
    if (!HavePseudoTerminals())
        GTEST_SKIP() << "no pseudo-terminals here";
    TempDir top;
    const uint64_t size = 72ull << 20;
    const std::string archive = LargeEntryArchive(top, size);
    const std::string name = "big.bin\n";
    const std::string count = "1 Datei(en) entpackt.\n";
    struct Case {
        const char* what;
        bool outOnTerminal;
        bool errOnTerminal;
    };
    const std::vector<Case> cases = {
        {"both on the terminal", true, true},
        {"standard output on the terminal", true, false},
        {"standard error on the terminal", false, true},
        {"neither", false, false},
    };
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string work = top / ("work" + std::to_string(runs++));
        ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
        const TerminalRun r = RunAtTerminal({archive}, work, c.outOnTerminal, c.errOnTerminal);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(ReadWholeFile(work + "/big.bin"), std::string(size, '\0'));
        if (c.outOnTerminal && c.errOnTerminal) {
            // The banner and the name come before the progress drawn while the entry is decoded,
            // and the progress is erased before the last line.
            ASSERT_EQ(r.terminal.substr(0, kBanner.size() + name.size()), kBanner + name) << r.terminal;
            ASSERT_GE(r.terminal.size(), kBanner.size() + name.size() + count.size());
            const size_t middle = kBanner.size() + name.size();
            EXPECT_EQ(r.terminal.substr(r.terminal.size() - count.size()), count) << r.terminal;
            EXPECT_TRUE(std::regex_match(r.terminal.substr(middle, r.terminal.size() - count.size() - middle), kProgress))
                << r.terminal;
        } else if (c.outOnTerminal) {
            EXPECT_EQ(r.terminal, kBanner + name + count);
            EXPECT_EQ(r.err, "");
        } else if (c.errOnTerminal) {
            EXPECT_EQ(r.out, kBanner + name + count);
            EXPECT_TRUE(std::regex_match(r.terminal, kProgress)) << r.terminal;
        } else {
            EXPECT_EQ(r.out, kBanner + name + count);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.terminal, "");
        }
    }
}

}  // namespace

namespace {

// bxunzip run with standard input and standard error on a pseudo-terminal that is its
// controlling terminal (as at a shell), standard output in a file; the test types at the
// terminal's master side.
struct PromptRun {
    int master = -1;
    int slave = -1;  // held here too, to read the terminal's settings
    pid_t pid = -1;
    std::string outPath;
    std::string shown;  // what the terminal showed so far

    PromptRun(const std::vector<std::string>& args, const std::string& directory, const std::string& outFile)
        : outPath(outFile)
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        const std::string slavePath = ::ptsname(master);
        slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
        std::vector<std::string> argStrings{BX_PROGRAM_PATH};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argStrings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            // A new session whose first terminal opened becomes its controlling terminal.
            ::setsid();
            const int tty = ::open(slavePath.c_str(), O_RDWR);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (tty < 0 || out < 0 || ::chdir(directory.c_str()) != 0)
                ::_exit(125);
            ::dup2(tty, 0);
            ::dup2(out, 1);
            ::dup2(tty, 2);
            ::signal(SIGINT, SIG_DFL);
            ::execv(BX_PROGRAM_PATH, argv.data());
            ::_exit(126);
        }
    }
    ~PromptRun()
    {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }

    // Adds what the terminal shows within 20 ms to `shown`.
    void ReadAWhile()
    {
        char buffer[4096];
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0)
                shown.append(buffer, static_cast<size_t>(got));
        }
    }

    // Reads the terminal until `text` shows, for at most ten seconds.
    bool WaitFor(const std::string& text)
    {
        for (int waited = 0; shown.find(text) == std::string::npos; waited += 20) {
            if (waited > 10000)
                return false;
            ReadAWhile();
        }
        return true;
    }

    bool EchoOn() const
    {
        termios mode{};
        return ::tcgetattr(slave, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
    }

    // The wait status of the program, -1 when it did not end within ten seconds.
    int Finish()
    {
        int status = 0;
        for (int waited = 0; waited <= 10000; waited += 20) {
            ReadAWhile();
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return status;
            }
        }
        return -1;
    }
};

// Runs bxunzip on encrypted-mixed.zip at a terminal that echoes, until it asks for the password.
class PasswordPrompt : public ::testing::Test {
protected:
    TempDir top;
    const std::string work = top / "work";
    std::unique_ptr<PromptRun> run_;

    // Skips without pseudo-terminals; a fatal failure when the question does not come.
    void StartUntilAsked()
    {
        if (!HavePseudoTerminals())
            GTEST_SKIP() << "no pseudo-terminals here";
        ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
        run_ = std::make_unique<PromptRun>(std::vector<std::string>{TestData("zip/encrypted-mixed.zip")}, work,
                                           top / "stdout");
        ASSERT_GT(run_->pid, 0);
        ASSERT_TRUE(run_->EchoOn());
        ASSERT_TRUE(run_->WaitFor("Passwort für eta-secret.txt: ")) << run_->shown;
    }
};

}  // namespace

// Without -s, at a terminal, the first encrypted entry asks once for the password, with the echo
// off; the answer serves every later entry, and the echo is back when the run ends (decision 24).
TEST_F(PasswordPrompt, AskedOnceAtATerminalWithoutEcho)
{
    StartUntilAsked();
    if (HasFatalFailure() || IsSkipped())
        return;
    PromptRun& run = *run_;
    EXPECT_FALSE(run.EchoOn()) << "the echo is off while the answer is typed";
    ASSERT_EQ(::write(run.master, "secret-A\n", 9), 9);
    const int status = run.Finish();
    ASSERT_NE(status, -1) << "the run did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << run.shown;
    EXPECT_TRUE(run.EchoOn()) << "the echo is back after the run";
    EXPECT_EQ(run.shown.find("secret-A"), std::string::npos) << run.shown;
    EXPECT_EQ(run.shown.find("Passwort für", run.shown.find("Passwort für") + 1), std::string::npos)
        << "asked once: " << run.shown;
    EXPECT_EQ(ReadWholeFile(top / "stdout"),
              std::string("\n") + kBannerLine + "\n\nzeta-open.txt\nFalsches oder fehlendes Passwort.\n"
                                                 "eta-secret.txt\ntheta-secret.bin\n3 Datei(en) entpackt.\n");
    EXPECT_EQ(ListTree(work), "eta-secret.txt theta-secret.bin zeta-open.txt");
}

// Interrupted while it asks, the program dies by the signal and leaves the terminal echoing.
TEST_F(PasswordPrompt, InterruptedWhileAskingRestoresTheEcho)
{
    StartUntilAsked();
    if (HasFatalFailure() || IsSkipped())
        return;
    PromptRun& run = *run_;
    ASSERT_FALSE(run.EchoOn());
    ASSERT_EQ(::kill(run.pid, SIGINT), 0);
    const int status = run.Finish();
    ASSERT_NE(status, -1) << "the run did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(run.EchoOn());
    EXPECT_EQ(ListTree(work), "zeta-open.txt") << "nothing half-written";
}
