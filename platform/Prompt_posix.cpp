#include <atomic>
#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

#include "platform/Console.h"
#include "platform/Prompt.h"

namespace {

int g_stdinTerminal = -1;  // -1: not decided yet

// The terminal's settings from before the echo went off, for the signal handler: written while
// g_restorePending is clear and published by setting it, so the handler never reads a half-copied
// value.
struct termios g_savedSettings {};
volatile std::sig_atomic_t g_restorePending = 0;

// Write errors are ignored: without the prompt the question can still be answered, and a failing
// standard error must not end the run here.
void WriteToStderr(const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(STDERR_FILENO, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        data += put;
        size -= static_cast<size_t>(put);
    }
}

// Standard input's echo is off while one lives. ECHONL goes too: the one new line after the answer
// is written by AskPasswordAtTerminal, on standard error like the prompt, also at end of input.
// Line editing (ICANON) and the signal keys (ISIG) stay as they were.
class TEchoOff {
public:
    TEchoOff()
    {
        struct termios settings {};
        if (::tcgetattr(STDIN_FILENO, &settings) != 0)
            return;
        g_savedSettings = settings;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        // Set before the change, so a signal that comes right after it finds something to undo.
        g_restorePending = 1;
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        // TCSAFLUSH drops what was typed before the question: it was shown, so it is no secret
        // answer.
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings) != 0)
            g_restorePending = 0;
    }
    ~TEchoOff()
    {
        if (g_restorePending == 0)
            return;
        // TCSANOW keeps what was typed after the answer for whatever reads next. The flag is
        // cleared only afterwards, so a signal in between still finds the echo to turn back on.
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedSettings);
        g_restorePending = 0;
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;
};

}  // namespace

bool StdinIsTerminal()
{
    if (g_stdinTerminal < 0)
        g_stdinTerminal = ::isatty(STDIN_FILENO) != 0 ? 1 : 0;
    return g_stdinTerminal == 1;
}

void SetStdinTerminal(bool terminal) { g_stdinTerminal = terminal ? 1 : 0; }

bool AskPasswordAtTerminal(const std::string& prompt, std::string& answer)
{
    answer.clear();
    if (!StdinIsTerminal())
        return false;
    // Standard output first, so the question comes after every line written before it.
    FlushConsole();
    EraseStatus();
    std::string line;
    bool answered = false;
    {
        // The echo is off before the prompt shows, so nothing typed after it is seen.
        const TEchoOff echoOff;
        WriteToStderr(prompt.data(), prompt.size());
        answered = ReadInputLine(line);
    }
    // The terminal showed neither the answer nor its line end: this ends the prompt's line.
    WriteToStderr("\n", 1);
    if (answered)
        answer.swap(line);
    return answered;
}

void RestoreTerminalAfterSignal()
{
    if (g_restorePending != 0)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedSettings);
}
