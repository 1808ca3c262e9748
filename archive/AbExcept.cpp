/*
 * Turns engine error codes, link and name refusals and damage kinds into message text, and maps a
 * caught exception to the error class and code that item failure reports carry. The exception_ptr
 * form of ClassifyException rethrows and hands any std::exception to the reference form, whose
 * chain of dynamic_cast tests decides in order.
 */
#include "archive/AbExcept.h"

std::string FormatTableText(const std::string& text, const std::initializer_list<std::string>& args)
{
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < text.size(); ++i) {
        // Each %d or %s takes the next argument in order: "%s of %d" with {"a", "2"} gives "a of
        // 2". Once the arguments run out, further placeholders stay as written, and unused
        // arguments are dropped.
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 'd' || text[i + 1] == 's') && next != args.end()) {
            out += *next++;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ArchiveMessageText(int32_t code)
{
    // These two codes get their text here. All others come from the message table, which gives
    // empty text for an unknown code.
    switch (code) {
    case AbZipAuthentication: return "Failed authentication check - data damaged or altered";
    case AbZipAesUnsupported: return "Cannot extract file - unsupported AES encryption";
    default: return MessageForCode(code);
    }
}

std::string LinkRefusalText(int32_t refusal)
{
    switch (refusal) {
    case lrSymbolicLink: return "symbolic link not extracted";
    case lrHardLink: return "hard link not extracted";
    case lrTargetOutside: return "link target outside the extraction directory";
    case lrTargetTooLong: return "link target too long";
    case lrTargetInvalid: return "link target empty or invalid";
    case lrPathThroughLink: return "path leads through a symbolic link";
    case lrHardLinkTarget: return "hard link target not extracted";
    default: return std::string();
    }
}

const char* const kNameRefusedText = "name leads outside the extraction directory, skipped";
const char* const kEmptyNameText = "empty name, skipped";
const char* const kDamagedDataText = "damaged compressed data";

std::string DamageText(int32_t damage)
{
    switch (damage) {
    case dmHeader: return "damaged header, skipped";
    case dmEntryBounds: return "damaged archive: entry data out of bounds";
    // Any other damage value gets the generic damaged-data text.
    default: return kDamagedDataText;
    }
}

std::string NameRefusalText(int32_t refusal)
{
    // Only nrNamesNothing gets the empty-name text; every other refusal counts as leading outside.
    return refusal == nrNamesNothing ? kEmptyNameText : kNameRefusedText;
}

void ClassifyException(const std::exception& e, TAbErrorClass& errorClass, int32_t& errorCode)
{
    errorClass = ecOther;
    errorCode = 0;
    // The first test that matches decides: EFOpenError and EFCreateError are no filer errors, so
    // their own tests below are reached.
    if (const auto* link = dynamic_cast<const EAbLinkRefused*>(&e)) {
        errorClass = ecLink;
        errorCode = link->Refusal();
    } else if (const auto* ab = dynamic_cast<const EAbException*>(&e)) {
        errorClass = ecArchive;
        errorCode = ab->ErrorCode();
    } else if (const auto* io = dynamic_cast<const EInOutError*>(&e)) {
        errorClass = ecInOut;
        errorCode = io->ErrorCode();
    } else if (const auto* write = dynamic_cast<const EWriteError*>(&e)) {
        errorClass = ecStream;
        errorCode = write->OsError();
    } else if (dynamic_cast<const EFilerError*>(&e) != nullptr) {
        errorClass = ecStream;
    } else if (const auto* open = dynamic_cast<const EFOpenError*>(&e)) {
        errorClass = ecFileOpen;
        errorCode = open->OsError();
    } else if (const auto* create = dynamic_cast<const EFCreateError*>(&e)) {
        errorClass = ecFileCreate;
        errorCode = create->OsError();
    } else if (const auto* name = dynamic_cast<const EAbNameRefused*>(&e)) {
        errorClass = ecNameRefused;
        errorCode = name->Refusal();
    } else if (dynamic_cast<const EDamagedData*>(&e) != nullptr) {
        errorClass = ecDamagedData;
        // Damaged data that is not EAbDamagedArchive keeps error code 0.
        if (const auto* archive = dynamic_cast<const EAbDamagedArchive*>(&e))
            errorCode = archive->Damage();
    }
}

void ClassifyException(std::exception_ptr e, TAbErrorClass& errorClass, int32_t& errorCode)
{
    errorClass = ecOther;
    errorCode = 0;
    // An exception not derived from std::exception leaves ecOther and code 0.
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& caught) {
        ClassifyException(caught, errorClass, errorCode);
    } catch (...) {
    }
}
