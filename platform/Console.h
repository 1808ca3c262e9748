// Console output and prompts. Lines go to standard output with CR LF; every write is checked.
// Standard output is buffered unless it is a terminal: there each line is shown as it is written.
// Standard error may carry one status line (an entry's progress) while it is a terminal; it is
// drawn in place and erased before the next line on either stream. A failed write to standard output never raises where it happens (that would fail the entry being
// extracted): it is remembered, later output is dropped, and FinishConsole raises EInOutError once
// the run is over. The program's own literals are held in the OEM code page (437) and shown as UTF-8
// only when standard output is a terminal whose locale uses UTF-8.
#pragma once

#include <string>
#include <string_view>

// Decides once, at the first use, whether the console shows UTF-8: standard output is a terminal
// and its locale uses UTF-8, by the locale's name (LocaleNameSaysUtf8) or, for a locale that is
// installed, by its codeset.
bool ConsoleIsUtf8();
// Whether the locale that governs character types, named by the first non-empty one of LC_ALL,
// LC_CTYPE and LANG (null for one unset), says UTF-8 in its name ("UTF-8" or "utf8", in any case,
// as in "de_DE.UTF-8" or "C.utf8"). The program is linked statically, so such a locale often is not
// installed for it; the terminal still shows UTF-8.
bool LocaleNameSaysUtf8(const char* lcAll, const char* lcCtype, const char* lang);
// Test hook: forces the console's code page decision.
void SetConsoleUtf8(bool utf8);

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

// The program's own OEM literal as the console shows it.
std::string OemText(std::string_view oem);
// CP437 bytes to UTF-8.
std::string OemToUtf8(std::string_view oem);

// An archive or entry name as a printed line shows it: bytes 0x00-0x1F as ^@ .. ^_ and 0x7F as ^?,
// every other byte unchanged, so a name can neither drive the terminal nor start a line of its own.
std::string PrintableName(std::string_view name);

// Writes `bytes` and CR LF to standard output, unchanged.
void WriteLine(std::string_view bytes);
// Writes an OEM literal line (converted for the console).
void WriteOemLine(std::string_view oem);
// Flushes what is buffered. A failed write is only remembered (see ConsoleOutputError); from then
// on standard output is left alone.
void FlushConsole();
// The errno of the first failed write to standard output; 0 while every write succeeded.
int ConsoleOutputError();
// Test hook: forgets a failed write, so standard output is written again.
void ClearConsoleOutputError();
// Flushes, then raises EInOutError when any write to standard output failed.
void FinishConsole();

// The OK/Cancel question of the disk and image prompts: caption and text (shown as PrintableName
// shows a name, since either may hold a file name) on standard error, the answer read from standard
// input. End of input is Cancel. Returns true for OK.
bool AskOkCancel(const std::string& caption, const std::string& text);
// Asks for a line of text (an image file name), its question shown as AskOkCancel shows it;
// returns false on Cancel or end of input.
bool AskText(const std::string& caption, const std::string& text, std::string& answer);

// Writes `bytes` and CR LF to standard error at once (standard output is flushed first, so the
// two appear in the order they were written).
void WriteErrorLine(std::string_view bytes);
