/*
 * Opens a ZIP archive read-only without denying others access, points its file, stream and verify
 * hooks at the unzip driver, then reads its directory.
 */
#include "support/DriverArchive.h"

#include "unzip/AbUnzPrc.h"

std::unique_ptr<TAbZipArchive> OpenWithDriver(const std::string& path)
{
    auto archive = std::make_unique<TAbZipArchive>(path, fmOpenRead | fmShareDenyNone);
    archive->UnpackFileHook = UnzipEntryToFile;
    archive->UnpackStreamHook = UnzipEntryToStream;
    archive->VerifyHook = TestZipEntry;
    archive->OpenDirectory();
    return archive;
}
