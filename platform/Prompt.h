// The password question at a terminal: asked on standard error, answered on standard input with the
// terminal's echo off, the terminal's settings restored on every way out (a signal included).
#pragma once

#include <string>

// Whether standard input is a terminal, decided once (isatty) at the first use.
bool StdinIsTerminal();
// Test hook: forces the decision.
void SetStdinTerminal(bool terminal);

// Shows `prompt` on standard error as it is (the caller makes names in it printable), after standard
// output is flushed and the status line erased, so it comes after every line before it. Reads one
// line from standard input with echo off and gives it (without its line end, every CR dropped) in
// `answer`; an empty line is an empty answer. The terminal echoes nothing, not even the line end:
// one new line is written on standard error after the answer, and also at end of input. Returns
// false, leaving `answer` empty, at end of input before any byte, or when standard input is not a
// terminal (then nothing is written and nothing is read).
bool AskPasswordAtTerminal(const std::string& prompt, std::string& answer);

// Puts back the terminal settings that AskPasswordAtTerminal changed, when it is reading; safe to
// call from a signal handler (InstallOutputFileCleanup's handler calls it before the process dies).
void RestoreTerminalAfterSignal();
