// Output paths of extracted entries: the wall between a stored name and the user's disk.
#include <string>

#include "archive/AbArcTyp.h"
#include "platform/Files.h"
#include "platform/OutputFile.h"

namespace {

// Whether the part of a stored name that is appended to the base directory ("\" separated) could
// lead anywhere but to a file inside that directory. Refused are:
// - a ".." component, which climbs out;
// - a leading "\" when there is no base directory, which would make the path absolute;
// - a zero byte, behind which the system would see a shorter name than the one checked here;
// - a last component that is empty, "." or "..": the path would name the directory itself (or
//   its parent) instead of a file in it.
// Links to directories below the base directory are the user's own and are followed; a link (or
// anything else) with the file's own name is replaced, never written through.
bool ReachesOutside(const std::string& appended, bool noBaseDirectory)
{
    if (appended.find('\0') != std::string::npos)
        return true;
    if (noBaseDirectory && !appended.empty() && appended[0] == '\\')
        return true;
    size_t start = 0;
    for (;;) {
        const size_t end = appended.find('\\', start);
        const std::string component = appended.substr(start, end == std::string::npos ? end : end - start);
        if (component == "..")
            return true;
        if (end == std::string::npos)
            return component.empty() || component == ".";
        start = end + 1;
    }
}

// Splits a host path into the directory and the name in it.
void SplitHostPath(const std::string& host, TAbOutputTarget& target)
{
    const size_t slash = host.find_last_of('/');
    target.Directory = slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : host.substr(0, slash);
    target.FileName = slash == std::string::npos ? host : host.substr(slash + 1);
}

}  // namespace

bool PrepareOutputTarget(const std::string& BaseDirectory, const std::string& Name, TAbExtractOptions Options,
                         const TAbConfirmOverwriteEvent& OnConfirmOverwrite, TAbOutputTarget& Target)
{
    bool confirm = true;
    std::string path = Name;
    ToBackslashes(path);
    const std::string appended = Options.Contains(eoRestorePath) ? path : FileNamePart(path);
    if (ReachesOutside(appended, BaseDirectory.empty()))
        return false;

    std::string fileName = BaseDirectory;
    if (!fileName.empty() && !IsSlash(fileName.back()))
        fileName += '\\';
    fileName += appended;

    // The host's form: the base directory as it is, the archive's part with "/" separators.
    std::string host = BaseDirectory;
    if (!host.empty() && host.back() != '/')
        host += '/';
    host += NativePath(appended);
    SplitHostPath(host, Target);
    if (!Target.Directory.empty() && !HostDirectoryExists(Target.Directory)) {
        if (!Options.Contains(eoCreateDirs))
            Raise(EAbNoSuchDirectory());
        CreateHostDirectoryChain(Target.Directory);
    }

    // The handler is looked at first: without one, nothing needs to know what has the name. Whatever
    // has it is replaced, so a link or a FIFO is asked about like a file; a directory is not (it
    // stays, and the entry fails when its file is made).
    if (OnConfirmOverwrite && HostEntryKind(host) == hkOther) {
        const std::string asked = fileName;
        OnConfirmOverwrite(fileName, confirm);
        // A handler that names another file gives a whole path of its own.
        if (confirm && fileName != asked)
            SplitHostPath(NativePath(fileName), Target);
    }
    Target.Path = fileName;
    return confirm;
}

bool PrepareOutputPath(const std::string& BaseDirectory, std::string& Name, TAbExtractOptions Options,
                       const TAbConfirmOverwriteEvent& OnConfirmOverwrite)
{
    TAbOutputTarget target;
    if (!PrepareOutputTarget(BaseDirectory, Name, Options, OnConfirmOverwrite, target))
        return false;
    Name = target.Path;
    return true;
}

void ExtractEntryToFile(TAbArchive& Archive, const TAbArchiveItem& Item, const std::string& NewName,
                        uint32_t Attributes, const std::function<void(TStream&)>& Decode)
{
    TAbOutputTarget target;
    if (!PrepareOutputTarget(Archive.BaseDirectory(), NewName, Archive.ExtractOptions(), Archive.OnConfirmOverwrite,
                             target))
        return;
    TOutputFile file(target.Directory, target.FileName, target.Path);
    try {
        Decode(file.Stream());
        file.Commit(Item.FileTime(), Attributes, Item.FileMode());
    } catch (const EAbUserAbort&) {
        Archive.SetArchiveState(stInvalid);
        throw;
    }
}
