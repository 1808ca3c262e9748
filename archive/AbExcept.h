// The engine's exception classes. Each raisable class takes its text from the message table and
// carries the table's code in ErrorCode; EAbException itself is also raised with a literal text and
// code 0.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "archive/AbConst.h"
#include "platform/Exceptions.h"

class EAbException : public Exception {
public:
    explicit EAbException(std::string message, int32_t errorCode = 0)
        : Exception(std::move(message)), errorCode_(errorCode)
    {
    }
    const char* ClassName() const override { return "EAbException"; }
    int32_t ErrorCode() const { return errorCode_; }
    void SetErrorCode(int32_t code) { errorCode_ = code; }

private:
    int32_t errorCode_;
};

// Grouping classes: never raised themselves.
#define BX_AB_GROUP(Name)                                                \
    class Name : public EAbException {                                   \
    public:                                                              \
        using EAbException::EAbException;                                \
        const char* ClassName() const override { return #Name; }         \
    }
BX_AB_GROUP(EAbZipException);
BX_AB_GROUP(EAbCabException);
BX_AB_GROUP(EAbGzipException);
#undef BX_AB_GROUP

// A raisable class whose constructor takes no arguments.
#define BX_AB_EXCEPTION(Name, Parent, Code)                              \
    class Name : public Parent {                                         \
    public:                                                              \
        Name() : Parent(MessageForCode(Code), Code) {}                   \
        const char* ClassName() const override { return #Name; }         \
    }

BX_AB_EXCEPTION(EAbArchiveBusy, EAbException, AbArchiveBusy);
BX_AB_EXCEPTION(EAbBadStream, EAbException, AbBadStreamType);
BX_AB_EXCEPTION(EAbDuplicateName, EAbException, AbDuplicateName);
BX_AB_EXCEPTION(EAbFileNotFound, EAbException, AbFileNotFound);
BX_AB_EXCEPTION(EAbNoArchive, EAbException, AbNoArchive);
BX_AB_EXCEPTION(EAbNoSuchDirectory, EAbException, AbNoSuchDirectory);
BX_AB_EXCEPTION(EAbUserAbort, EAbException, AbUserAbort);
// An archive of a kind that is not read; `detail` (the kinds that are) may follow the message.
class EAbUnhandledType : public EAbException {
public:
    EAbUnhandledType() : EAbException(MessageForCode(AbUnhandledType), AbUnhandledType) {}
    explicit EAbUnhandledType(const std::string& detail)
        : EAbException(MessageForCode(AbUnhandledType) + ". " + detail, AbUnhandledType)
    {
    }
    const char* ClassName() const override { return "EAbUnhandledType"; }
};
BX_AB_EXCEPTION(EAbSpanningNotSupported, EAbException, AbSpanningNotSupported);
BX_AB_EXCEPTION(EAbZipBadSpanStream, EAbZipException, AbBadSpanStream);
BX_AB_EXCEPTION(EAbZipBadCRC, EAbZipException, AbZipBadCRC);
BX_AB_EXCEPTION(EAbZipInvalid, EAbZipException, AbErrZipInvalid);
BX_AB_EXCEPTION(EAbZipInvalidFactor, EAbZipException, AbInvalidFactor);
BX_AB_EXCEPTION(EAbZipInvalidLFH, EAbZipException, AbInvalidLFH);
BX_AB_EXCEPTION(EAbZipInvalidMethod, EAbZipException, AbZipMethod);
BX_AB_EXCEPTION(EAbZipInvalidPassword, EAbZipException, AbInvalidPassword);
BX_AB_EXCEPTION(EAbZipNoExtraction, EAbZipException, AbZipNoExtraction);
BX_AB_EXCEPTION(EAbZipNoInsertion, EAbZipException, AbZipNoInsertion);
BX_AB_EXCEPTION(EAbZipSpanOverwrite, EAbZipException, AbNoOverwriteSpanStream);
BX_AB_EXCEPTION(EAbZipVersion, EAbZipException, AbZipVersion);
BX_AB_EXCEPTION(EAbReadError, EAbZipException, AbReadError);
BX_AB_EXCEPTION(EAbBBSSeekOutsideBuffer, EAbZipException, AbBBSSeekOutsideBuffer);
BX_AB_EXCEPTION(EAbBBSInvalidOrigin, EAbZipException, AbBBSInvalidOrigin);
BX_AB_EXCEPTION(EAbGzipInvalid, EAbGzipException, AbGzipInvalid);
BX_AB_EXCEPTION(EAbGzipBadCRC, EAbGzipException, AbGzipBadCRC);
BX_AB_EXCEPTION(EAbGzipBadFileSize, EAbGzipException, AbGzipBadFileSize);
BX_AB_EXCEPTION(EAbNoCabinetDll, EAbCabException, AbNoCabinetDll);
BX_AB_EXCEPTION(EAbFCIFileOpenError, EAbCabException, AbFCIFileOpenError);
BX_AB_EXCEPTION(EAbFCIFileReadError, EAbCabException, AbFCIFileReadError);
BX_AB_EXCEPTION(EAbFCIFileWriteError, EAbCabException, AbFCIFileWriteError);
BX_AB_EXCEPTION(EAbFCIFileCloseError, EAbCabException, AbFCIFileCloseError);
BX_AB_EXCEPTION(EAbFCIFileSeekError, EAbCabException, AbFCIFileSeekError);
BX_AB_EXCEPTION(EAbFCIFileDeleteError, EAbCabException, AbFCIFileDeleteError);
BX_AB_EXCEPTION(EAbFCIAddFileError, EAbCabException, AbFCIAddFileError);
BX_AB_EXCEPTION(EAbFCICreateError, EAbCabException, AbFCICreateError);
BX_AB_EXCEPTION(EAbFDICopyError, EAbCabException, AbFDICopyError);
BX_AB_EXCEPTION(EAbFDICreateError, EAbCabException, AbFDICreateError);
BX_AB_EXCEPTION(EAbInvalidCabFile, EAbCabException, AbInvalidCabFile);
#undef BX_AB_EXCEPTION

// Codes past the message table, for failures of AES encrypted entries; ArchiveMessageText gives
// their texts. They are raised with existing classes (EAbZipBadCRC, EAbZipInvalidMethod) whose
// code and text they replace.
enum : int32_t {
    AbZipAuthentication = 600,
    AbZipAesUnsupported = 601,
};
// The text of an engine code: the table's, or that of a code above; empty for any other.
std::string ArchiveMessageText(int32_t code);

// Fills the table text's "%d" (32-bit signed, decimal) and "%s" placeholders in order.
std::string FormatTableText(const std::string& text, const std::initializer_list<std::string>& args);

// Raisable classes whose constructors take arguments for the text.
#define BX_AB_FORMATTED(Name, Code, Params, Args)                        \
    class Name : public EAbZipException {                                \
    public:                                                              \
        explicit Name Params                                             \
            : EAbZipException(FormatTableText(MessageForCode(Code), Args), Code) {} \
        const char* ClassName() const override { return #Name; }         \
    }

#define BX_ARGS(...) {__VA_ARGS__}
BX_AB_FORMATTED(EAbVMSInvalidOrigin, AbVMSInvalidOrigin, (int32_t origin), BX_ARGS(std::to_string(origin)));
BX_AB_FORMATTED(EAbVMSErrorOpenSwap, AbVMSErrorOpenSwap, (const std::string& name), BX_ARGS(name));
BX_AB_FORMATTED(EAbVMSSeekFail, AbVMSSeekFail, (const std::string& name), BX_ARGS(name));
BX_AB_FORMATTED(EAbVMSReadFail, AbVMSReadFail, (int32_t count, const std::string& name),
                BX_ARGS(std::to_string(count), name));
BX_AB_FORMATTED(EAbVMSWriteFail, AbVMSWriteFail, (int32_t count, const std::string& name),
                BX_ARGS(std::to_string(count), name));
BX_AB_FORMATTED(EAbBBSReadTooManyBytes, AbBBSReadTooManyBytes, (int32_t count), BX_ARGS(std::to_string(count)));
BX_AB_FORMATTED(EAbBBSWriteTooManyBytes, AbBBSWriteTooManyBytes, (int32_t count), BX_ARGS(std::to_string(count)));
#undef BX_ARGS
#undef BX_AB_FORMATTED

// How a failure is reported to the failure event.
enum TAbErrorClass : uint8_t {
    ecArchive = 0,
    ecInOut = 1,
    ecStream = 2,
    ecFileCreate = 3,
    ecFileOpen = 4,
    ecCabinet = 5,
    ecOther = 6,
    ecLink = 7,  // a link entry that is not made; the code is a TAbLinkRefusal
    ecNameRefused = 8,  // an entry whose name is not written; the code is a TAbNameRefusal
    ecDamagedData = 9,  // the entry's data or header is damaged; the code is a TAbDamage
};
// ecFileCreate and ecFileOpen carry the system's error code, 0 when there was none.

// Why a link entry of an archive is not made.
enum TAbLinkRefusal : int32_t {
    lrSymbolicLink = 1,   // entries land flat (tar always, ZIP without restored paths)
    lrHardLink = 2,       // tar hard links
    lrTargetOutside = 3,  // absolute, or climbing out of the extraction directory
    lrTargetTooLong = 4,  // longer than a link the system makes (PATH_MAX - 1 bytes)
    lrTargetInvalid = 5,  // empty, or holding a zero byte
    lrPathThroughLink = 6,  // a directory of the entry's path is a symbolic link
    lrHardLinkTarget = 7,   // a hard link to an entry that this run did not extract
};
// The reason a failure line gives for a refusal.
std::string LinkRefusalText(int32_t refusal);

class EAbLinkRefused : public Exception {
public:
    explicit EAbLinkRefused(TAbLinkRefusal refusal) : Exception(LinkRefusalText(refusal)), refusal_(refusal) {}
    const char* ClassName() const override { return "EAbLinkRefused"; }
    TAbLinkRefusal Refusal() const { return refusal_; }

private:
    TAbLinkRefusal refusal_;
};

// Why an entry's name is not written.
enum TAbNameRefusal : int32_t {
    nrLeadsOutside = 0,  // a ".." component, a zero byte, an absolute path without a base directory
    nrNamesNothing = 1,  // empty, or ending in "." where a file name belongs
};
// The reasons a failure line gives for a name the path rules refuse.
extern const char* const kNameRefusedText;
extern const char* const kEmptyNameText;
std::string NameRefusalText(int32_t refusal);

// An entry whose name cannot be written: nothing is written for it.
class EAbNameRefused : public Exception {
public:
    explicit EAbNameRefused(TAbNameRefusal refusal = nrLeadsOutside)
        : Exception(NameRefusalText(refusal)), refusal_(refusal) {}
    const char* ClassName() const override { return "EAbNameRefused"; }
    TAbNameRefusal Refusal() const { return refusal_; }

private:
    TAbNameRefusal refusal_;
};

// What of an archive is found damaged.
enum TAbDamage : int32_t {
    dmCompressedData = 0,  // a decoder's input (decoders raise EDamagedData itself)
    dmHeader = 1,          // a tar header whose checksum is wrong: the walk skips it
    dmEntryBounds = 2,     // an entry's data, by the directory's sizes, runs into the central
                           // directory, past its disk's end, or over another entry's header
};
// The reasons a failure line gives for damage.
extern const char* const kDamagedDataText;
std::string DamageText(int32_t damage);

// Damage found in the archive's structure rather than by a decoder.
class EAbDamagedArchive : public EDamagedData {
public:
    explicit EAbDamagedArchive(TAbDamage damage) : EDamagedData(DamageText(damage)), damage_(damage) {}
    const char* ClassName() const override { return "EAbDamagedArchive"; }
    TAbDamage Damage() const { return damage_; }

private:
    TAbDamage damage_;
};

// Classifies `e`: engine exceptions by their code, the run-time's I/O error by its OS code, stream
// errors (a failed write with its OS code), file create/open errors, refused names and links,
// damaged data; everything else is ecOther with code 0.
void ClassifyException(const std::exception& e, TAbErrorClass& errorClass, int32_t& errorCode);
void ClassifyException(std::exception_ptr e, TAbErrorClass& errorClass, int32_t& errorCode);
