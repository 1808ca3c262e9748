// The password question at a pseudo-terminal: asked by a child process whose controlling terminal,
// standard input and standard error are the terminal, while this process types and watches what
// the terminal shows and how it is set.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/OutputFile.h"
#include "platform/Prompt.h"
#include "support/RunProgram.h"

namespace {

using Clock = std::chrono::steady_clock;
// Every wait ends by then, so a child that hangs fails the test instead of stopping the suite.
constexpr auto kPatience = std::chrono::seconds(10);

const std::string kPrompt = "Passwort für a.txt: ";
constexpr char kEof = '\x04';  // Ctrl-D, set as the terminal's end-of-input key
constexpr char kIntr = '\x03'; // Ctrl-C, set as its interrupt key

struct PseudoTerminal {
    int master = -1;
    int slave = -1;  // held open here too, so its settings can be read after the child is gone

    PseudoTerminal()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~PseudoTerminal()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    termios Settings() const
    {
        termios settings{};
        ::tcgetattr(slave, &settings);
        return settings;
    }
};

struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;

    Pipe()
    {
        int ends[2];
        if (::pipe(ends) == 0) {
            readEnd = ends[0];
            writeEnd = ends[1];
        }
    }
    ~Pipe()
    {
        CloseWriteEnd();
        if (readEnd >= 0)
            ::close(readEnd);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void CloseWriteEnd()
    {
        if (writeEnd >= 0)
            ::close(writeEnd);
        writeEnd = -1;
    }
};

// A forked child running `body`; killed and reaped when it is still there at the end of the test.
class Child {
public:
    explicit Child(const std::function<void()>& body)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            // No test assertion may run here: an exception or a failure shows as exit code 3.
            try {
                body();
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
    }
    ~Child()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    int Status() const { return status_; }

    // Whether the child ended before `deadline`.
    bool Wait(Clock::time_point deadline)
    {
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
            if (done == pid_) {
                reaped_ = true;
                return true;
            }
            if ((done < 0 && errno != EINTR) || Clock::now() >= deadline)
                return false;
            ::usleep(5000);
        }
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

enum TReadEnd : uint8_t { reDone, reEndOfFile, reTimeOut };

// Adds what `fd` gives to `seen` until `done(seen)` holds, the other end is closed, or `deadline`.
TReadEnd ReadUntil(int fd, std::string& seen, const std::function<bool(const std::string&)>& done,
                   Clock::time_point deadline)
{
    char buffer[256];
    while (!done(seen)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return reTimeOut;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return reEndOfFile;
        seen.append(buffer, static_cast<size_t>(got));
    }
    return reDone;
}

bool Never(const std::string&) { return false; }

// Everything `fd` gives until its other end is closed; false when that took too long.
bool ReadToEnd(int fd, std::string& seen, Clock::time_point deadline)
{
    return ReadUntil(fd, seen, Never, deadline) == reEndOfFile;
}

// Whatever else arrives in a short while: output that must not be there.
void ReadLateOutput(int fd, std::string& seen)
{
    ReadUntil(fd, seen, Never, Clock::now() + std::chrono::milliseconds(200));
}

bool WriteAll(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// Gives the terminal the keys the tests type, plus the row's changes.
termios PrepareTerminal(const PseudoTerminal& pty, tcflag_t inputFlagsOff = 0, tcflag_t localFlagsOn = 0)
{
    termios settings = pty.Settings();
    settings.c_cc[VEOF] = kEof;
    settings.c_cc[VINTR] = kIntr;
    settings.c_iflag &= ~inputFlagsOff;
    settings.c_lflag |= localFlagsOn;
    ::tcsetattr(pty.slave, TCSANOW, &settings);
    return pty.Settings();
}

// In the child: the signals that end the process get their default action (a test run started in
// the background may have inherited them ignored or blocked).
void DefaultSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(signalNumber, SIG_DFL);
        sigaddset(&set, signalNumber);
    }
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// In the child: the terminal becomes its controlling terminal (so the interrupt key signals it),
// its standard input and its standard error; standard output goes nowhere.
void AttachToTerminal(const PseudoTerminal& pty)
{
    ::setsid();
    ::ioctl(pty.slave, TIOCSCTTY, 0);
    ::dup2(pty.slave, STDIN_FILENO);
    ::dup2(pty.slave, STDERR_FILENO);
    const int nowhere = ::open("/dev/null", O_WRONLY);
    ::dup2(nowhere, STDOUT_FILENO);
    ::close(nowhere);
    ::close(pty.master);
}

// In the child: asks, then reports "1" or "0" for the result and the answer through `report`. The
// decision about standard input, inherited from this process, is made again for the child's own.
void AskAndReport(int report)
{
    SetStdinTerminal(::isatty(STDIN_FILENO) != 0);
    std::string answer;
    const bool answered = AskPasswordAtTerminal(kPrompt, answer);
    WriteAll(report, (answered ? "1" : "0") + answer);
}

bool ShowsPrompt(const std::string& seen) { return seen.find(kPrompt) != std::string::npos; }

TEST(Prompt, AnswerIsReadWithEchoOff)
{
    if (!HavePseudoTerminals())
        GTEST_SKIP() << "no pseudo-terminals here";
    struct Case {
        const char* what;
        std::string typed;
        tcflag_t inputFlagsOff;  // changed on the terminal before the question
        tcflag_t localFlagsOn;
        bool answered;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"a password", "geheim\n", 0, 0, true, "geheim"},
        {"an empty line is an empty answer", "\n", 0, 0, true, ""},
        {"CR LF from a terminal that does not map CR", "geh\reim\r\n", ICRNL, 0, true, "geheim"},
        {"a terminal that echoes line ends by itself", "geheim\n", 0, ECHONL, true, "geheim"},
        {"end of input at once", std::string(1, kEof), 0, 0, false, ""},
        {"text, then end of input", "geheim" + std::string(2, kEof), 0, 0, true, "geheim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto deadline = Clock::now() + kPatience;
        PseudoTerminal pty;
        ASSERT_GE(pty.slave, 0);
        const termios before = PrepareTerminal(pty, c.inputFlagsOff, c.localFlagsOn);
        Pipe report;
        ASSERT_GE(report.readEnd, 0);
        Child child([&] {
            AttachToTerminal(pty);
            ::close(report.readEnd);
            AskAndReport(report.writeEnd);
        });
        ASSERT_TRUE(child.Started());
        report.CloseWriteEnd();

        std::string shown;
        ASSERT_EQ(ReadUntil(pty.master, shown, ShowsPrompt, deadline), reDone) << shown;
        // The prompt shows only once the echo is off; line editing and the signal keys stay.
        const termios asking = pty.Settings();
        EXPECT_EQ(asking.c_lflag & (ECHO | ECHONL), 0u);
        EXPECT_EQ(asking.c_lflag & (ICANON | ISIG), before.c_lflag & (ICANON | ISIG));
        ASSERT_TRUE(WriteAll(pty.master, c.typed));

        std::string reported;
        ASSERT_TRUE(ReadToEnd(report.readEnd, reported, deadline)) << reported;
        ASSERT_TRUE(child.Wait(deadline));
        EXPECT_TRUE(WIFEXITED(child.Status()) && WEXITSTATUS(child.Status()) == 0) << child.Status();
        EXPECT_EQ(reported, (c.answered ? "1" : "0") + c.answer);

        // The terminal showed the prompt and one new line after it, nothing of what was typed.
        const std::string newLine = (before.c_oflag & (OPOST | ONLCR)) == (OPOST | ONLCR) ? "\r\n" : "\n";
        ReadUntil(pty.master, shown, [](const std::string& s) { return s.size() > kPrompt.size(); }, deadline);
        ReadLateOutput(pty.master, shown);
        EXPECT_EQ(shown, kPrompt + newLine);

        const termios after = pty.Settings();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
    }
}

TEST(Prompt, SignalWhileAskingLeavesTheEchoOn)
{
    if (!HavePseudoTerminals())
        GTEST_SKIP() << "no pseudo-terminals here";
    struct Case {
        const char* what;
        int signalNumber;
        bool typed;    // the interrupt key typed at the terminal, else kill()
        bool cleanup;  // InstallOutputFileCleanup called first
    };
    const std::vector<Case> cases = {
        {"SIGINT", SIGINT, false, true},
        {"Ctrl-C typed", SIGINT, true, true},
        {"SIGTERM", SIGTERM, false, true},
        {"SIGHUP", SIGHUP, false, true},
        // Shows that the check can fail: dying by itself, the process leaves the echo off.
        {"SIGINT without the cleanup handler", SIGINT, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto deadline = Clock::now() + kPatience;
        PseudoTerminal pty;
        ASSERT_GE(pty.slave, 0);
        const termios before = PrepareTerminal(pty);
        Pipe report;
        ASSERT_GE(report.readEnd, 0);
        Child child([&] {
            DefaultSignals();
            if (c.cleanup)
                InstallOutputFileCleanup();
            AttachToTerminal(pty);
            ::close(report.readEnd);
            AskAndReport(report.writeEnd);
        });
        ASSERT_TRUE(child.Started());
        report.CloseWriteEnd();

        std::string shown;
        ASSERT_EQ(ReadUntil(pty.master, shown, ShowsPrompt, deadline), reDone) << shown;
        EXPECT_EQ(pty.Settings().c_lflag & ECHO, 0u);
        if (c.typed)
            ASSERT_TRUE(WriteAll(pty.master, std::string(1, kIntr)));
        else
            ASSERT_EQ(::kill(child.Pid(), c.signalNumber), 0);

        ASSERT_TRUE(child.Wait(deadline));
        EXPECT_TRUE(WIFSIGNALED(child.Status()) && WTERMSIG(child.Status()) == c.signalNumber) << child.Status();
        std::string reported;
        EXPECT_TRUE(ReadToEnd(report.readEnd, reported, deadline));
        EXPECT_EQ(reported, "");
        if (c.cleanup)
            EXPECT_EQ(pty.Settings().c_lflag, before.c_lflag);
        else
            EXPECT_EQ(pty.Settings().c_lflag & ECHO, 0u);
    }
}

TEST(Prompt, NoTerminalMeansNoQuestion)
{
    struct Case {
        const char* what;
        bool onTerminal;  // standard input the pseudo-terminal, else a pipe
        bool forced;      // SetStdinTerminal(false), else isatty decides
    };
    const std::vector<Case> cases = {
        {"standard input a pipe", false, false},
        {"a terminal the hook declares none", true, true},
    };
    const std::string typed = "geheim\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.onTerminal && !HavePseudoTerminals()) {
            GTEST_LOG_(INFO) << "no pseudo-terminals here: " << c.what << " skipped";
            continue;
        }
        const auto deadline = Clock::now() + kPatience;
        PseudoTerminal pty;
        Pipe input;
        Pipe errors;
        Pipe report;
        ASSERT_TRUE(input.readEnd >= 0 && errors.readEnd >= 0 && report.readEnd >= 0);
        termios before{};
        if (c.onTerminal) {
            ASSERT_GE(pty.slave, 0);
            before = PrepareTerminal(pty);
            ASSERT_TRUE(WriteAll(pty.master, typed));
        } else {
            ASSERT_TRUE(WriteAll(input.writeEnd, typed));
        }
        input.CloseWriteEnd();
        Child child([&] {
            const int stdinSource = c.onTerminal ? pty.slave : input.readEnd;
            ::dup2(stdinSource, STDIN_FILENO);
            ::dup2(errors.writeEnd, STDERR_FILENO);
            const int nowhere = ::open("/dev/null", O_WRONLY);
            ::dup2(nowhere, STDOUT_FILENO);
            ::close(nowhere);
            ::close(errors.writeEnd);
            ::close(report.readEnd);
            if (c.forced) {
                SetStdinTerminal(false);
                std::string answer = "before";
                const bool answered = AskPasswordAtTerminal(kPrompt, answer);
                WriteAll(report.writeEnd, (answered ? "1" : "0") + answer);
            } else {
                AskAndReport(report.writeEnd);
            }
        });
        ASSERT_TRUE(child.Started());
        errors.CloseWriteEnd();
        report.CloseWriteEnd();

        std::string reported;
        std::string written;
        ASSERT_TRUE(ReadToEnd(report.readEnd, reported, deadline)) << reported;
        ASSERT_TRUE(ReadToEnd(errors.readEnd, written, deadline)) << written;
        ASSERT_TRUE(child.Wait(deadline));
        EXPECT_TRUE(WIFEXITED(child.Status()) && WEXITSTATUS(child.Status()) == 0) << child.Status();
        EXPECT_EQ(reported, "0");
        EXPECT_EQ(written, "");
        // Nothing was taken from standard input and the terminal was left alone.
        std::string left;
        if (c.onTerminal) {
            ReadUntil(pty.slave, left, [&](const std::string& s) { return s.size() >= typed.size(); }, deadline);
            EXPECT_EQ(pty.Settings().c_lflag, before.c_lflag);
        } else {
            ReadToEnd(input.readEnd, left, deadline);
        }
        EXPECT_EQ(left, typed);
    }
}

}  // namespace
