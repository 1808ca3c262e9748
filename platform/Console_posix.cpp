#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <langinfo.h>
#include <unistd.h>

#include "platform/Console.h"
#include "platform/Exceptions.h"

namespace {

int g_utf8 = -1;  // -1: not decided yet
int g_outError = 0;  // errno of the first failed write to standard output
int g_stdoutTerminal = -1;  // -1: not decided yet
int g_stderrTerminal = -1;
bool g_statusShown = false;  // a status line stands on standard error

// Unicode code points of CP437 0x80..0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
};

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

std::string ReadAnswer(bool& atEnd)
{
    std::string line;
    atEnd = true;
    char c;
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        atEnd = false;
        if (c == '\n')
            return line;
        if (c != '\r')
            line += c;
    }
    return line;
}

void WriteError(const std::string& text) { WriteAll(STDERR_FILENO, text.data(), text.size()); }

// Whether the locale the environment selects is installed with the UTF-8 codeset; the program's
// own locale is left as it was.
bool InstalledLocaleIsUtf8()
{
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = previous != nullptr ? previous : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = ::nl_langinfo(CODESET);
        utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    return utf8;
}

}  // namespace

bool LocaleNameSaysUtf8(const char* lcAll, const char* lcCtype, const char* lang)
{
    const char* name = "";
    for (const char* candidate : {lcAll, lcCtype, lang}) {
        if (candidate != nullptr && candidate[0] != '\0') {
            name = candidate;
            break;
        }
    }
    std::string lower(name);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

bool ConsoleIsUtf8()
{
    if (g_utf8 < 0) {
        bool utf8 = false;
        if (StdoutIsTerminal())
            utf8 = LocaleNameSaysUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")) ||
                   InstalledLocaleIsUtf8();
        g_utf8 = utf8 ? 1 : 0;
    }
    return g_utf8 == 1;
}

void SetConsoleUtf8(bool utf8) { g_utf8 = utf8 ? 1 : 0; }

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

std::string OemToUtf8(std::string_view oem)
{
    std::string out;
    out.reserve(oem.size() + 8);
    for (const char ch : oem) {
        const auto byte = static_cast<unsigned char>(ch);
        const char32_t cp = byte < 0x80 ? byte : kCp437High[byte - 0x80];
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string OemText(std::string_view oem) { return ConsoleIsUtf8() ? OemToUtf8(oem) : std::string(oem); }

std::string PrintableName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7F) {
            out += '^';
            out += static_cast<char>(byte ^ 0x40);  // 0x00 -> '@', 0x1B -> '[', 0x7F -> '?'
        } else {
            out += ch;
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
    g_out.pending.append("\r\n");
    if (StdoutIsTerminal() || g_out.pending.size() >= (1u << 16))
        FlushConsole();
}

void WriteOemLine(std::string_view oem) { WriteLine(OemText(oem)); }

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

bool AskOkCancel(const std::string& caption, const std::string& text)
{
    FlushConsole();
    EraseStatus();
    for (;;) {
        WriteError(PrintableName(caption) + "\n" + PrintableName(text) + "\n[O]K / [C]ancel? ");
        bool atEnd = false;
        std::string answer = ReadAnswer(atEnd);
        if (atEnd) {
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
    bool atEnd = false;
    std::string line = ReadAnswer(atEnd);
    if (atEnd) {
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
    line += "\r\n";
    WriteAll(STDERR_FILENO, line.data(), line.size());
}
