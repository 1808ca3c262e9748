// The unzipper: the ZIP browser plus extraction, with the ZIP extraction driver in a ZIP archive's
// hooks and the extract options, overwrite confirmation and password handling passed through.
#pragma once

#include <string>

#include "archive/AbZBrows.h"

class TAbCustomUnZipper : public TAbCustomZipBrowser {
public:
    explicit TAbCustomUnZipper(TComponent* Owner = nullptr);

    void WireArchive() override;
    virtual void HandleConfirmOverwrite(std::string& Name, bool& Confirm);
    virtual void HandleNeedPassword(TObject* Sender, std::string& NewPassword);

    // EAbNoArchive when no archive is open.
    void ExtractMatching(const std::string& Masks);

    TAbExtractOptions ExtractOptions() const { return extractOptions_; }
    // Forwarded to any open archive.
    void SetExtractOptions(TAbExtractOptions Value);
    uint8_t PasswordRetries() const { return passwordRetries_; }
    void SetPasswordRetries(uint8_t Value);

    // Why an entry is refused for a feature it needs, for a failure line: "strong encryption not
    // supported", "unsupported compression method 98 (PPMd)". Empty when nothing is missing.
    static std::string UndecodedReason(const TAbArchiveItem& Item);

    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    TAbNeedPasswordEvent OnNeedPassword;

private:
    TAbExtractOptions extractOptions_;
    uint8_t passwordRetries_ = 0;
};

class TAbUnZipper : public TAbCustomUnZipper {
public:
    using TAbCustomUnZipper::TAbCustomUnZipper;
};
