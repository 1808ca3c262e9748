#include <cctype>
#include <cerrno>
#include <iostream>
#include <unistd.h>

#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "platform/Utf8.h"

namespace {

int g_outError = 0;  // errno of the first failed write to standard output
int g_stdoutTerminal = -1;  // -1: not decided yet
int g_stderrTerminal = -1;
bool g_statusShown = false;  // a status line stands on standard error

// Returns 0 when all of `data` was written, else the errno of the failure.
int TryWriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return put < 0 ? errno : EIO;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return 0;
}

void WriteAll(int fd, const char* data, size_t size)
{
    if (const int error = TryWriteAll(fd, data, size); error != 0)
        RaiseInOutError(error);
}

// Standard output is buffered here and flushed when the buffer fills, before a prompt, and at exit,
// so a listing of many lines costs few system calls; on a terminal after every line.
struct OutputBuffer {
    std::string pending;
    ~OutputBuffer()
    {
        if (g_outError == 0 && !pending.empty())
            TryWriteAll(STDOUT_FILENO, pending.data(), pending.size());
    }
};
OutputBuffer g_out;

void WriteError(const std::string& text) { WriteAll(STDERR_FILENO, text.data(), text.size()); }

}  // namespace

bool StdoutIsTerminal()
{
    if (g_stdoutTerminal < 0)
        g_stdoutTerminal = ::isatty(STDOUT_FILENO) != 0 ? 1 : 0;
    return g_stdoutTerminal == 1;
}

bool StderrIsTerminal()
{
    if (g_stderrTerminal < 0)
        g_stderrTerminal = ::isatty(STDERR_FILENO) != 0 ? 1 : 0;
    return g_stderrTerminal == 1;
}

void SetConsoleTerminals(bool stdoutTerminal, bool stderrTerminal)
{
    g_stdoutTerminal = stdoutTerminal ? 1 : 0;
    g_stderrTerminal = stderrTerminal ? 1 : 0;
}

void ShowStatus(std::string_view text)
{
    if (!StderrIsTerminal())
        return;
    // Back to the line's start, the text, then the rest of a longer line before it cleared.
    std::string line = "\r";
    line.append(text);
    line += "\x1B[K";
    (void)TryWriteAll(STDERR_FILENO, line.data(), line.size());
    g_statusShown = true;
}

void EraseStatus()
{
    if (!g_statusShown)
        return;
    g_statusShown = false;
    (void)TryWriteAll(STDERR_FILENO, "\r\x1B[K", 4);
}

std::string PrintableName(std::string_view name)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += '^';
            out += static_cast<char>(byte ^ 0x40);  // 0x00 -> '@', 0x1B -> '[', 0x7F -> '?'
        } else if (byte < 0x80) {
            out += name[i];
        } else if (const size_t length = Utf8SequenceAt(name, i); length > 0) {
            out.append(name.substr(i, length));
            i += length - 1;
        } else {
            // A byte that is no UTF-8 (a name kept as stored bytes) as its hex value, so every
            // printed line stays UTF-8.
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

void WriteLine(std::string_view bytes)
{
    EraseStatus();
    if (g_outError != 0)
        return;  // standard output is gone; the run goes on without it
    g_out.pending.append(bytes);
    g_out.pending.append("\n");
    if (StdoutIsTerminal() || g_out.pending.size() >= (1u << 16))
        FlushConsole();
}

void FlushConsole()
{
    if (g_out.pending.empty())
        return;
    std::string data;
    data.swap(g_out.pending);
    if (g_outError == 0)
        g_outError = TryWriteAll(STDOUT_FILENO, data.data(), data.size());
}

int ConsoleOutputError() { return g_outError; }

void ClearConsoleOutputError() { g_outError = 0; }

void FinishConsole()
{
    EraseStatus();
    FlushConsole();
    if (g_outError != 0)
        Raise(EInOutError("Standard output could not be written: " + SysErrorMessage(g_outError), g_outError));
}

bool ReadInputLine(std::string& line)
{
    line.clear();
    bool any = false;
    char c = 0;
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return any;
        any = true;
        if (c == '\n')
            return true;
        // A terminal that does not turn Enter into LF ends the line with CR LF.
        if (c != '\r')
            line += c;
    }
}

bool AskOkCancel(const std::string& caption, const std::string& text)
{
    FlushConsole();
    EraseStatus();
    for (;;) {
        WriteError(PrintableName(caption) + "\n" + PrintableName(text) + "\n[O]K / [C]ancel? ");
        std::string answer;
        if (!ReadInputLine(answer)) {
            WriteError("\n");
            return false;
        }
        for (char& c : answer)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (answer.empty() || answer == "o" || answer == "ok" || answer == "y" || answer == "yes")
            return true;
        if (answer == "c" || answer == "cancel" || answer == "n" || answer == "no")
            return false;
    }
}

bool AskText(const std::string& caption, const std::string& text, std::string& answer)
{
    FlushConsole();
    EraseStatus();
    WriteError(PrintableName(caption) + "\n" + PrintableName(text) + ": ");
    std::string line;
    if (!ReadInputLine(line)) {
        WriteError("\n");
        return false;
    }
    answer = line;
    return true;
}

void WriteErrorLine(std::string_view bytes)
{
    FlushConsole();
    EraseStatus();
    std::string line(bytes);
    line += '\n';
    WriteAll(STDERR_FILENO, line.data(), line.size());
}
