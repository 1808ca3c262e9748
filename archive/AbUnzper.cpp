/*
 * Extends the ZIP browser with extraction. Wiring an opened archive passes it the stored extract
 * options and an overwrite callback; a ZIP archive also gets the password, the retry count, the
 * password prompt and the driver's verify and unpack hooks. Each setter stores its value and
 * forwards it to any open archive, so a value set before opening still reaches the archive through
 * WireArchive. ExtractMatching chooses on each call whether the archive gets an overwrite
 * callback, then hands the masks to the archive.
 */
#include "archive/AbUnzper.h"

#include "archive/AbExcept.h"
#include "unzip/AbUnzPrc.h"

TAbCustomUnZipper::TAbCustomUnZipper(TComponent* Owner) : TAbCustomZipBrowser(Owner)
{
    // These defaults (create directories, three password attempts) are stored in fields, so they
    // reach every archive wired later.
    SetExtractOptions(TAbExtractOptions{eoCreateDirs});
    SetPasswordRetries(3);
}

void TAbCustomUnZipper::WireArchive()
{
    // The base wiring runs first, and the rest is skipped when it leaves no archive open.
    TAbCustomZipBrowser::WireArchive();
    if (Archive() == nullptr)
        return;
    Archive()->SetExtractOptions(extractOptions_);
    Archive()->OnConfirmOverwrite = [this](std::string& name, bool& confirm) { HandleConfirmOverwrite(name, confirm); };
    if (TAbZipArchive* zip = ZipArchive()) {
        zip->SetPasswordRetries(passwordRetries_);
        zip->OnNeedPassword = [this](TObject* sender, std::string& pw) { HandleNeedPassword(sender, pw); };
        // Only a ZIP archive gets the password handling and the extraction driver's hooks.
        zip->VerifyHook = TestZipEntry;
        zip->UnpackFileHook = UnzipEntryToFile;
        zip->UnpackStreamHook = UnzipEntryToStream;
    }
}

void TAbCustomUnZipper::HandleConfirmOverwrite(std::string& Name, bool& Confirm)
{
    // Confirm starts true, so an overwrite goes ahead unless the component's handler clears it.
    Confirm = true;
    if (OnConfirmOverwrite)
        OnConfirmOverwrite(Name, Confirm);
}

void TAbCustomUnZipper::HandleNeedPassword(TObject*, std::string& NewPassword)
{
    // Without a handler, NewPassword keeps whatever the archive passed in and the stored password
    // is left as it was.
    if (!OnNeedPassword)
        return;
    OnNeedPassword(this, NewPassword);
    // The answer is stored through SetPassword, so it also goes to the open ZIP archive and to any
    // archive wired later.
    SetPassword(NewPassword);
}

void TAbCustomUnZipper::ExtractMatching(const std::string& Masks)
{
    if (Archive() == nullptr)
        Raise(EAbNoArchive());
    // Without a handler of ours every overwrite is confirmed: the archive then need not look at
    // what each file would replace.
    if (!OnConfirmOverwrite)
        Archive()->OnConfirmOverwrite = nullptr;
    else if (!Archive()->OnConfirmOverwrite)
        Archive()->OnConfirmOverwrite = [this](std::string& name, bool& confirm) { HandleConfirmOverwrite(name, confirm); };
    // The masks are passed to the archive unchanged; the choice of overwrite callback above is
    // made again on every call.
    Archive()->ExtractMatching(Masks);
}

void TAbCustomUnZipper::SetExtractOptions(TAbExtractOptions Value)
{
    extractOptions_ = Value;
    // The stored value is applied again by WireArchive on each later open.
    if (Archive() != nullptr)
        Archive()->SetExtractOptions(Value);
}

std::string TAbCustomUnZipper::UndecodedReason(const TAbArchiveItem& Item)
{
    const auto* zip = dynamic_cast<const TAbZipItem*>(&Item);
    // Only ZIP items can report a missing feature; an item of any other format gives the empty
    // text, meaning nothing is missing.
    return zip != nullptr ? UndecodedEntryReason(*zip) : std::string();
}

void TAbCustomUnZipper::SetPasswordRetries(uint8_t Value)
{
    passwordRetries_ = Value;
    if (TAbZipArchive* zip = ZipArchive())
        zip->SetPasswordRetries(Value);
}
