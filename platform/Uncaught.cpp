#include "platform/Uncaught.h"

#include <cstdio>
#include <new>
#include <unistd.h>

#include "platform/Console.h"
#include "platform/Exceptions.h"

std::string ProgramFileName()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("bxunzip");
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string UncaughtReportText(std::exception_ptr error, const std::string& programName)
{
    std::string className = "Exception";
    std::string message;
    std::uintptr_t address = 0;
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        className = e.ClassName();
        message = e.Message();
        address = e.RaiseAddress();
    } catch (const std::bad_alloc&) {
        className = "EOutOfMemory";
        message = "Out of memory";
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown exception";
    }
    // A message may carry a file or entry name (EFOpenError's "Cannot open file ..."); shown as
    // the other printed lines show names.
    message = PrintableName(message);
    if (message.empty() || message.back() != '.')
        message += '.';
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(address & 0xFFFFFFFFu));
    return "Exception " + className + " in Modul " + PrintableName(programName) + " bei " + hex + ".\n" + message + "\n";
}

int RunWithUncaughtHandler(const std::function<int()>& body)
{
    try {
        const int status = body();
        // Raises when standard output failed somewhere in the run: the run is complete, but its
        // output is lost, and that ends in the report.
        FinishConsole();
        return status;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // What the run printed before the failure comes first, as it would unbuffered.
        FlushConsole();
        EraseStatus();
        const std::string report = UncaughtReportText(error, ProgramFileName());
        const ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
        (void)ignored;
        return 1;
    }
}
