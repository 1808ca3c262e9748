/*
 * Builds and throws the run-time's exceptions. Each raise helper first makes the message, then
 * stamps the object with its caller's code address from __builtin_return_address(0), and then
 * throws it by value, so an uncaught-exception report can name the raise site.
 */
#include "platform/Exceptions.h"

#include <cstring>
#include <string_view>

Exception::Exception(std::string message) : message_(std::move(message)) {}

EInOutError::EInOutError(std::string message, int errorCode)
    : Exception(std::move(message)), errorCode_(errorCode)
{
}

// The buffer holds 256 bytes; a null result gives an empty message rather than a crash on
// construction.
std::string SysErrorMessage(int errorCode)
{
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errorCode, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string();
}

void RaiseInOutError(int errorCode)
{
    EInOutError e(SysErrorMessage(errorCode), errorCode);
    e.SetRaiseAddress(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
    throw e;
}

void RaiseListIndexError(std::int64_t index)
{
    EListError e("List index out of bounds (" + std::to_string(index) + ")");
    e.SetRaiseAddress(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
    throw e;
}

void AssertionFailed(const char* text, const char* file, int line)
{
    std::string_view unit(file);
    if (auto slash = unit.find_last_of('/'); slash != std::string_view::npos)
        unit.remove_prefix(slash + 1);
    EAssertionFailed e(std::string(text) + " (" + std::string(unit) + ", line " + std::to_string(line) + ")");
    e.SetRaiseAddress(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
    throw e;
}
