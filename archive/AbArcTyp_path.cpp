// Output paths of extracted entries: the wall between a stored name and the user's disk.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>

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
// A link (or anything else) with the file's own name is replaced, never written through; a link
// among the directories below the base directory is never followed (PrepareDirectory).
// Whether the name climbs out of the base directory: a ".." component, a zero byte, or an absolute
// path where there is no base directory.
bool LeadsOutside(const std::string& appended, bool noBaseDirectory)
{
    if (appended.find('\0') != std::string::npos)
        return true;
    if (noBaseDirectory && !appended.empty() && appended[0] == '\\')
        return true;
    size_t start = 0;
    for (;;) {
        const size_t end = appended.find('\\', start);
        if (appended.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

// Whether the name's last component is empty or ".": there is no file to write.
bool NamesNothing(const std::string& appended)
{
    const size_t slash = appended.rfind('\\');
    const std::string last = slash == std::string::npos ? appended : appended.substr(slash + 1);
    return last.empty() || last == ".";
}

bool ReachesOutside(const std::string& appended, bool noBaseDirectory)
{
    return LeadsOutside(appended, noBaseDirectory) || NamesNothing(appended);
}

// The part of an entry's name that is appended to the base directory (backslashes).
std::string AppendedPart(const std::string& Name, TAbExtractOptions Options)
{
    std::string path = Name;
    ToBackslashes(path);
    return Options.Contains(eoRestorePath) ? path : FileNamePart(path);
}

// An entry whose name leads outside fails, so that it is reported, and so does one whose name
// names nothing to write (empty, or ending in "."); a directory entry extracted flat names nothing
// either and is passed over quietly.
void RefuseUnwritableName(const TAbArchive& Archive, const std::string& Name)
{
    const std::string appended = AppendedPart(Name, Archive.ExtractOptions());
    if (LeadsOutside(appended, Archive.BaseDirectory().empty()))
        Raise(EAbNameRefused(nrLeadsOutside));
    if (NamesNothing(appended) && (Name.empty() || !IsSlash(Name.back())))
        Raise(EAbNameRefused(nrNamesNothing));
}

// Splits a host path into the directory and the name in it.
void SplitHostPath(const std::string& host, TAbOutputTarget& target)
{
    const size_t slash = host.find_last_of('/');
    target.Directory = slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : host.substr(0, slash);
    target.FileName = slash == std::string::npos ? host : host.substr(slash + 1);
}

// The host path of `appended` (the archive's part, "\" separated) in the base directory, which is
// used as it is.
std::string HostPathOf(const std::string& base, const std::string& appended)
{
    std::string host = base;
    if (!host.empty() && host.back() != '/')
        host += '/';
    return host + NativePath(appended);
}

// Makes sure `directory` (a host path that starts with the base directory) exists, creating it with
// eoCreateDirs. Below the base directory every component is opened without following a link, so
// a link there (the user's, or one an archive made) cannot take a file anywhere else.
void PrepareDirectory(const std::string& base, const std::string& directory, TAbExtractOptions options)
{
    const bool create = options.Contains(eoCreateDirs);
    if (directory.size() <= base.size()) {
        // The base directory itself, taken as it is.
        if (!directory.empty() && !HostDirectoryExists(directory)) {
            if (!create)
                Raise(EAbNoSuchDirectory());
            CreateHostDirectoryChain(directory);
        }
        return;
    }
    const int error = OpenDirectoryBelow(directory, base.size(), create);
    if (error == 0)
        return;
    if (!create && (error == ENOENT || error == ENOTDIR))
        Raise(EAbNoSuchDirectory());
    if (error == ELOOP)
        Raise(EAbLinkRefused(lrPathThroughLink));
    RaiseInOutError(error);
}

// Refuses a link target that could lead outside the base directory. It must be relative, and read
// from the link's own directory (`linkName` as stored) it must stay inside: the leading ".."
// components may climb no higher than the base directory. A ".." after a name is refused too,
// because that name may itself be a link: ".." then climbs from where that link leads, which the
// text of the target does not show.
void CheckLinkTarget(const std::string& linkName, const std::string& target)
{
    if (target.empty() || target.find('\0') != std::string::npos)
        Raise(EAbLinkRefused(lrTargetInvalid));
    if (target[0] == '/')
        Raise(EAbLinkRefused(lrTargetOutside));
    std::string path = linkName;
    ToBackslashes(path);
    int depth = 0;
    for (size_t start = 0, end; (end = path.find('\\', start)) != std::string::npos; start = end + 1) {
        const std::string component = path.substr(start, end - start);
        depth += component.empty() || component == "." ? 0 : 1;
    }
    bool descended = false;
    for (size_t start = 0; start <= target.size();) {
        const size_t end = std::min(target.find('/', start), target.size());
        const std::string component = target.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component != "..") {
            descended = true;
            ++depth;
        } else if (descended || --depth < 0) {
            Raise(EAbLinkRefused(lrTargetOutside));
        }
    }
}

// The longest link target the system makes: PATH_MAX with its terminating zero byte.
constexpr uint64_t kLinkTargetMost = PATH_MAX - 1;

}  // namespace

bool PrepareOutputTarget(const std::string& BaseDirectory, const std::string& Name, TAbExtractOptions Options,
                         const TAbConfirmOverwriteEvent& OnConfirmOverwrite, TAbOutputTarget& Target)
{
    bool confirm = true;
    const std::string appended = AppendedPart(Name, Options);
    if (ReachesOutside(appended, BaseDirectory.empty()))
        return false;

    std::string fileName = BaseDirectory;
    if (!fileName.empty() && !IsSlash(fileName.back()))
        fileName += '\\';
    fileName += appended;

    // The host's form: the base directory as it is, the archive's part with "/" separators.
    const std::string host = HostPathOf(BaseDirectory, appended);
    SplitHostPath(host, Target);
    PrepareDirectory(BaseDirectory, Target.Directory, Options);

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
    RefuseUnwritableName(Archive, NewName);
    TAbOutputTarget target;
    if (!PrepareOutputTarget(Archive.BaseDirectory(), NewName, Archive.ExtractOptions(), Archive.OnConfirmOverwrite,
                             target))
        return;
    TOutputFile file(target.Directory, target.FileName, target.Path, Attributes, Item.FileMode());
    try {
        Decode(file.Stream());
        const bool replaced = !file.TookFreeName();
        file.Commit(Item.FileTime());
        Archive.NoteFileWritten(Item, replaced);
    } catch (const EAbZipBadCRC& e) {
        // Bytes whose CRC failed are kept for the user to look at, where a failure handler hears
        // of the entry and no file had the name: they never replace a file. Bytes that failed
        // their authentication are never kept.
        if (e.ErrorCode() == AbZipBadCRC && Archive.OnProcessItemFailure && file.TookFreeName())
            file.Commit(Item.FileTime());
        throw;
    } catch (const EAbUserAbort&) {
        Archive.SetArchiveState(stInvalid);
        throw;
    }
}

void ExtractDirectoryEntry(TAbArchive& Archive, const TAbArchiveItem& Item, const std::string& NewName)
{
    std::string path = NewName;
    ToBackslashes(path);
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    const std::string& base = Archive.BaseDirectory();
    if (LeadsOutside(path, base.empty()))
        Raise(EAbNameRefused());
    if (path.empty() || NamesNothing(path))
        return;
    const std::string host = HostPathOf(base, path);
    PrepareDirectory(base, host, Archive.ExtractOptions());
    Archive.DeferredWork().Directories.push_back({host, base.size(), Item.FileTime(), Item.DirectoryMode()});
}

void ExtractLinkEntry(TAbArchive& Archive, TAbArchiveItem& Item, const std::string& NewName,
                      const std::function<void(TStream&)>& Decode)
{
    if (!Archive.ExtractOptions().Contains(eoRestorePath))
        Raise(EAbLinkRefused(lrSymbolicLink));
    RefuseUnwritableName(Archive, NewName);
    // The overwrite handler is not asked: the link replaces a file of its name when it is made.
    TAbOutputTarget target;
    if (!PrepareOutputTarget(Archive.BaseDirectory(), NewName, Archive.ExtractOptions(), nullptr, target))
        return;
    if (Item.FullSize64() > kLinkTargetMost)
        Raise(EAbLinkRefused(lrTargetTooLong));
    TMemoryStream data;
    try {
        Decode(data);
    } catch (const EAbUserAbort&) {
        Archive.SetArchiveState(stInvalid);
        throw;
    }
    if (static_cast<uint64_t>(data.Size()) > kLinkTargetMost)
        Raise(EAbLinkRefused(lrTargetTooLong));
    std::string linkTarget(data.Data().begin(), data.Data().end());
    CheckLinkTarget(NewName, linkTarget);
    Archive.DeferredWork().Links.push_back(
        {&Item, target.Directory, Archive.BaseDirectory().size(), target.FileName, std::move(linkTarget)});
}

bool OutputTargetOf(const TAbArchive& Archive, const std::string& Name, TAbOutputTarget& Target)
{
    return PrepareOutputTarget(Archive.BaseDirectory(), Name, Archive.ExtractOptions(), nullptr, Target);
}

void ExtractHardLinkEntry(TAbArchive& Archive, TAbArchiveItem& Item, const std::string& NewName,
                          const TAbOutputTarget& Source)
{
    if (!Archive.ExtractOptions().Contains(eoRestorePath))
        Raise(EAbLinkRefused(lrHardLink));
    RefuseUnwritableName(Archive, NewName);
    TAbOutputTarget target;
    if (!OutputTargetOf(Archive, NewName, target))
        return;
    // Reported as an entry that starts and ends: its name is printed like a file's.
    bool abort = false;
    Archive.ReportItemProgress(&Item, 0, abort);
    if (abort)
        Archive.RaiseInvalid(EAbUserAbort());
    if (target.Directory == Source.Directory && target.FileName == Source.FileName)
        return;  // a link to itself: the file is already there
    const size_t base = Archive.BaseDirectory().size();
    int error = CreateHardLinkBelow(Source.Directory, Source.FileName, target.Directory, base, target.FileName);
    if (HardLinkRefusedHere(error)) {
        TOutputFile file(target.Directory, target.FileName, target.Path, Item.HostAttributes(), Item.FileMode());
        error = CopyFileBelow(Source.Directory, base, Source.FileName, file.Stream());
        if (error == 0)
            file.Commit(Item.FileTime());
    }
    if (error == ELOOP)
        Raise(EAbLinkRefused(lrPathThroughLink));
    if (error != 0)
        RaiseInOutError(error);
    Archive.ReportItemProgress(&Item, 100, abort);
}

void FinishDeferredWork(TAbArchive& Archive)
{
    TAbDeferredWork work = std::move(Archive.DeferredWork());
    Archive.DeferredWork() = {};
    for (const TAbDeferredLink& link : work.Links) {
        const int error = CreateSymbolicLinkBelow(link.Directory, link.BaseLength, link.Name, link.Target);
        if (error == ELOOP)
            Archive.ReportItemFailure(link.Item, poExtract, ecLink, lrPathThroughLink);
        else if (error != 0)
            Archive.ReportItemFailure(link.Item, poExtract, ecInOut, error);
    }
    // Deepest first: setting a directory's time changes nothing in its parent.
    auto depth = [](const TAbDeferredDirectory& d) { return std::count(d.Path.begin(), d.Path.end(), '/'); };
    std::stable_sort(work.Directories.begin(), work.Directories.end(),
                     [&](const auto& a, const auto& b) { return depth(a) > depth(b); });
    // A mode or time that cannot be set is no failure of the entry, as for files. Modes come last
    // with the times, so that a directory without write access took its files first.
    for (const TAbDeferredDirectory& directory : work.Directories)
        (void)FinishDirectoryBelow(directory.Path, directory.BaseLength, directory.Mode, directory.Time);
}
