// The engine's message table: every message text of the engine, looked up by code.
#pragma once

#include <cstdint>
#include <string>

// Codes of the message table that the engine raises or prints by name.
enum : int32_t {
    AbZipVersion = 1,
    AbZipMethod = 2,
    AbZipNoExtraction = 3,
    AbInvalidPassword = 4,
    AbZipNoInsertion = 5,
    AbInvalidFactor = 6,
    AbDuplicateName = 7,
    AbUnsupportedCompressionMethod = 8,
    AbUserAbort = 9,
    AbArchiveBusy = 10,
    AbDiskRequest = 11,
    AbLastDiskRequest = 12,
    AbBadSpanStream = 13,
    AbDiskNumRequest = 14,
    AbNoOverwriteSpanStream = 15,
    AbNoSpannedSelfExtract = 16,
    AbBlankDisk = 17,
    AbStreamFull = 18,
    AbNoSuchDirectory = 19,
    AbInflateBlockError = 20,
    AbBadStreamType = 21,
    AbTruncateError = 22,
    AbZipBadCRC = 23,
    AbZipBadStub = 24,
    AbFileNotFound = 25,
    AbInvalidLFH = 26,
    AbNoArchive = 27,
    AbErrZipInvalid = 28,
    AbReadError = 29,
    AbInvalidIndex = 30,
    AbInvalidThreshold = 31,
    AbUnhandledFileType = 32,  // "Specify spanned image file # "
    AbSpanLastImage = 33,
    AbImageFileName = 34,
    AbUnhandledType = 35,
    AbSpanningNotSupported = 36,
    AbImageNumRequest = 37,
    AbLogCreateError = 38,
    AbBBSReadTooManyBytes = 40,
    AbBBSSeekOutsideBuffer = 41,
    AbBBSInvalidOrigin = 42,
    AbBBSWriteTooManyBytes = 43,
    AbNoCabinetDll = 50,
    AbFCIFileOpenError = 51,
    AbFCIFileReadError = 52,
    AbFCIFileWriteError = 53,
    AbFCIFileCloseError = 54,
    AbFCIFileSeekError = 55,
    AbFCIFileDeleteError = 56,
    AbFCIAddFileError = 57,
    AbFCICreateError = 58,
    AbFCIFlushCabinetError = 59,
    AbFCIFlushFolderError = 60,
    AbFDICopyError = 61,
    AbFDICreateError = 62,
    AbInvalidCabTemplate = 63,
    AbInvalidCabFile = 64,
    AbSWSNotEndofStream = 80,
    AbSWSSeekFailed = 81,
    AbSWSWriteFailed = 82,
    AbSWSInvalidOrigin = 83,
    AbSWSInvalidNewOrigin = 84,
    AbVMSReadTooManyBytes = 200,
    AbVMSInvalidOrigin = 201,
    AbVMSErrorOpenSwap = 202,
    AbVMSSeekFail = 203,
    AbVMSReadFail = 204,
    AbVMSWriteFail = 205,
    AbVMSWriteTooManyBytes = 206,
    AbLogAdded = 310,
    AbLogDeleted = 311,
    AbLogExtracted = 312,
    AbLogFreshened = 313,
    AbLogMoved = 314,
    AbLogReplaced = 315,
    AbLogLogging = 316,
    AbGzipInvalid = 400,
    AbGzipBadCRC = 401,
    AbGzipBadFileSize = 402,
    AbUnhandledEntity = 513,
};

struct AbStrRec {
    int32_t Code;
    const char* Text;
};

inline constexpr int kAbMessageCount = 146;

// The table in its fixed order.
const AbStrRec* AbMessageTable();

// Assigns the text of `code` to `text`; leaves `text` as passed when no row has that code.
void MessageForCode(int32_t code, std::string& text);
// Convenience form: the text of `code`, empty when there is none.
std::string MessageForCode(int32_t code);
