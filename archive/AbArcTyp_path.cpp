// Output paths of extracted entries: the wall between a stored name and the user's disk.
#include <string>

#include "archive/AbArcTyp.h"
#include "platform/Files.h"

namespace {

bool IsSlash(char c) { return c == '\\' || c == '/'; }

// Whether the part of a stored name that is appended to the base directory ("\" separated) could
// lead anywhere but to a file inside that directory. Refused are:
// - a ".." component, which climbs out;
// - a ":", a drive or stream designator on the system archives come from;
// - a leading "\" when there is no base directory, which would make the path absolute;
// - a zero byte, behind which the system would see a shorter name than the one checked here;
// - a last component that is empty, "." or "..": the path would name the directory itself (or
//   its parent) instead of a file in it.
// Links below the base directory are the user's own and are followed; this program creates none.
bool ReachesOutside(const std::string& appended, bool noBaseDirectory)
{
    if (appended.find('\0') != std::string::npos || appended.find(':') != std::string::npos)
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

}  // namespace

bool PrepareOutputPath(const std::string& BaseDirectory, std::string& Name, TAbExtractOptions Options,
                       const TAbConfirmOverwriteEvent& OnConfirmOverwrite)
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

    std::string directory = DirectoryPart(fileName);
    if (!directory.empty() && IsSlash(directory.back()))
        directory.pop_back();
    if (!directory.empty() && !IsExistingDirectory(directory)) {
        if (!Options.Contains(eoCreateDirs))
            Raise(EAbNoSuchDirectory());
        MakeDirectoryChain(directory);
    }

    // The handler is looked at first: without one, nothing needs to know whether the file exists.
    if (OnConfirmOverwrite && FileExists(fileName))
        OnConfirmOverwrite(fileName, confirm);
    if (confirm)
        Name = fileName;
    return confirm;
}
