// The run-time's handler for exceptions that escape the program: two lines on standard error (the
// class, the program file and the raise address; then the message ending in ".") and exit code 1.
#pragma once

#include <exception>
#include <functional>
#include <string>

// The two report lines for `error`, each ending in LF.
std::string UncaughtReportText(std::exception_ptr error, const std::string& programName);

// Runs `body`; returns the exit status it gives when it ends normally and every write to standard
// output succeeded, otherwise writes the report to standard error and returns 1.
int RunWithUncaughtHandler(const std::function<int()>& body);

// The file name of the running program (without its directory).
std::string ProgramFileName();
