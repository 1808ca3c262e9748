// Host run-time exception classes: the base class every failure derives from and the run-time
// classes that callers tell apart (I/O, stream, file create/open, conversion, assertion, list index).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

// Base of every exception raised by this program. Carries the message and the code address at
// which it was raised, which the uncaught-exception report prints.
class Exception : public std::exception {
public:
    explicit Exception(std::string message);
    ~Exception() override = default;

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }

    // The class name as the report and the failure events show it.
    virtual const char* ClassName() const { return "Exception"; }

    // Code address of the raise; 0 when unknown.
    std::uintptr_t RaiseAddress() const { return address_; }
    void SetRaiseAddress(std::uintptr_t address) { address_ = address; }

private:
    std::string message_;
    std::uintptr_t address_ = 0;
};

// Declares a run-time exception class that only adds its class name.
#define BX_DECLARE_EXCEPTION(Name, Parent)                       \
    class Name : public Parent {                                 \
    public:                                                      \
        using Parent::Parent;                                    \
        const char* ClassName() const override { return #Name; } \
    }

// Input/output error of the run-time file routines; carries the operating system's error code.
class EInOutError : public Exception {
public:
    EInOutError(std::string message, int errorCode);
    const char* ClassName() const override { return "EInOutError"; }
    int ErrorCode() const { return errorCode_; }

private:
    int errorCode_;
};

BX_DECLARE_EXCEPTION(EStreamError, Exception);

// Declares a stream error about a file the system would not create or open: it keeps the
// system's error code (0 when there was none) for the reason a failure report gives.
#define BX_DECLARE_FILE_EXCEPTION(Name)                                                          \
    class Name : public EStreamError {                                                           \
    public:                                                                                      \
        explicit Name(std::string message, int osError = 0)                                      \
            : EStreamError(std::move(message)), osError_(osError) {}                             \
        const char* ClassName() const override { return #Name; }                                 \
        int OsError() const { return osError_; }                                                 \
                                                                                                 \
    private:                                                                                     \
        int osError_;                                                                            \
    }

BX_DECLARE_FILE_EXCEPTION(EFCreateError);
BX_DECLARE_FILE_EXCEPTION(EFOpenError);
BX_DECLARE_EXCEPTION(EFilerError, EStreamError);
BX_DECLARE_EXCEPTION(EReadError, EFilerError);
// A write that moved fewer bytes than asked; keeps the system's error code when a file write
// failed with one (0 otherwise), for the reason a failure report gives.
class EWriteError : public EFilerError {
public:
    explicit EWriteError(std::string message, int osError = 0) : EFilerError(std::move(message)), osError_(osError) {}
    const char* ClassName() const override { return "EWriteError"; }
    int OsError() const { return osError_; }

private:
    int osError_;
};
BX_DECLARE_EXCEPTION(EConvertError, Exception);
// Base of a decoder's errors about the data it was given (not about the program): a failure report
// names them as damaged data.
BX_DECLARE_EXCEPTION(EDamagedData, Exception);
BX_DECLARE_EXCEPTION(EAssertionFailed, Exception);
BX_DECLARE_EXCEPTION(EListError, Exception);
BX_DECLARE_EXCEPTION(EInvalidCast, Exception);
BX_DECLARE_EXCEPTION(EOutOfMemory, Exception);

// Standard texts of the run-time errors.
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
inline constexpr const char* SDateEncodeError = "Invalid argument to date encode";
inline constexpr const char* STimeEncodeError = "Invalid argument to time encode";
inline constexpr const char* SInvalidCast = "Invalid class typecast";

// The operating system's text for an error number.
std::string SysErrorMessage(int errorCode);

// Raises EInOutError for errno-style code `errorCode` with the system's text.
[[noreturn]] void RaiseInOutError(int errorCode);

// Raises EListError for an index outside a list.
[[noreturn]] void RaiseListIndexError(std::int64_t index);

// Throws `e` after stamping it with the caller's code address. Every raise in the program goes
// through here (or through BX_RAISE), so the report of an uncaught exception names the raise site.
template <class E>
[[noreturn]] __attribute__((noinline)) void Raise(E e)
{
    e.SetRaiseAddress(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
    throw e;
}

// Assertion for internal consistency checks that ordinary input cannot reach. The text names the
// class and operation; the unit and line are added as the run-time does.
[[noreturn]] void AssertionFailed(const char* text, const char* file, int line);

#define BX_ASSERT(cond, text)                                        \
    do {                                                             \
        if (!(cond)) [[unlikely]]                                    \
            ::AssertionFailed((text), __FILE__, __LINE__);           \
    } while (0)
