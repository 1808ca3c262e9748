// Console output and prompts. Lines go to standard output as UTF-8 ending in LF, whatever the
// stream is (terminal, pipe or file); every write is checked.
// Standard output is buffered unless it is a terminal: there each line is shown as it is written.
// Standard error may carry one status line (an entry's progress) while it is a terminal; it is
// drawn in place and erased before the next line on either stream. A failed write to standard output never raises where it happens (that would fail the entry being
// extracted): it is remembered, later output is dropped, and FinishConsole raises EInOutError once
// the run is over.
#pragma once

#include <string>
#include <string_view>

// Whether standard output and standard error are terminals, decided once (isatty) at the first use.
bool StdoutIsTerminal();
bool StderrIsTerminal();
// Test hook: forces both decisions.
void SetConsoleTerminals(bool stdoutTerminal, bool stderrTerminal);

// Draws `text` as the status line on standard error, replacing the one shown before; does nothing
// unless standard error is a terminal. Write errors are ignored: the status is only a courtesy.
void ShowStatus(std::string_view text);
// Erases the status line, if one is shown.
void EraseStatus();

// An archive or entry name as a printed line shows it: bytes 0x00-0x1F as ^@ .. ^_ and 0x7F as ^?,
// so a name can neither drive the terminal nor start a line of its own; bytes that are no valid
// UTF-8 as \xNN (upper-case hex), so the line stays UTF-8; every other byte unchanged.
std::string PrintableName(std::string_view name);

// Writes `bytes` and LF to standard output, unchanged.
void WriteLine(std::string_view bytes);
// Flushes what is buffered. A failed write is only remembered (see ConsoleOutputError); from then
// on standard output is left alone.
void FlushConsole();
// The errno of the first failed write to standard output; 0 while every write succeeded.
int ConsoleOutputError();
// Test hook: forgets a failed write, so standard output is written again.
void ClearConsoleOutputError();
// Flushes, then raises EInOutError when any write to standard output failed.
void FinishConsole();

// Reads one line from standard input, byte by byte so nothing after it is taken, and gives it
// without its line end (a CR before the LF dropped). False at end of input before any byte.
bool ReadInputLine(std::string& line);

// The OK/Cancel question of the disk and image prompts: caption and text (shown as PrintableName
// shows a name, since either may hold a file name) on standard error, the answer read from standard
// input. End of input is Cancel. Returns true for OK.
bool AskOkCancel(const std::string& caption, const std::string& text);
// Asks for a line of text (an image file name), its question shown as AskOkCancel shows it;
// returns false on Cancel or end of input.
bool AskText(const std::string& caption, const std::string& text, std::string& answer);

// Writes `bytes` and LF to standard error at once (standard output is flushed first, so the
// two appear in the order they were written).
void WriteErrorLine(std::string_view bytes);
