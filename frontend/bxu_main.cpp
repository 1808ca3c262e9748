#include "frontend/bxu_main.h"

#include "archive/AbExcept.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "util/AbUtils.h"

namespace {

// An argument that begins with "/" is an option unless it is plainly a path: it holds a further
// "/" or names an existing file.
bool IsOption(const std::string& arg)
{
    if (arg[0] == '-')
        return true;
    if (arg[0] != '/')
        return false;
    return arg.find('/', 1) == std::string::npos && !FileExists(arg);
}

}  // namespace

TBxSettings ParseCommandLine(const std::vector<std::string>& args)
{
    TBxSettings settings;
    for (const std::string& arg : args) {
        if (arg.empty())
            continue;
        if (IsOption(arg)) {
            if (arg.size() < 2)
                continue;  // a lone "-" or "/"
            char letter = arg[1];
            if (letter >= 'a' && letter <= 'z')
                letter = static_cast<char>(letter - 0x20);
            switch (letter) {
            case 'D': settings.RestorePaths = true; break;
            case 'S': settings.Password = arg.substr(2); break;
            case 'V': settings.ListOnly = true; break;
            default: break;  // unknown options are ignored without a word
            }
        } else if (settings.ArchivePath.empty()) {
            settings.ArchivePath = FullPathOf(arg);
            if (ExtensionPart(settings.ArchivePath).empty())
                settings.ArchivePath += ".zip";
        } else if (settings.Masks.empty()) {
            settings.Masks = arg;
        } else {
            settings.Masks += ";" + arg;
        }
    }
    if (settings.Masks.empty())
        settings.Masks = "*.*";
    return settings;
}

void PrintUsage()
{
    WriteOemLine("Syntax:    bxunzip [Optionen] Archiv[.zip] [Datei(en)...]");
    WriteOemLine("Optionen:  -d       Unterverzeichnisse wiederherstellen");
    WriteOemLine("           -s[pwd]  Passwort");
    WriteOemLine("           -v       Inhalt anzeigen");
}

void ListArchive(const std::string&)
{
    Raise(EAbException("Listing archives is not available in this build"));
}

void ExtractArchive(const std::string&, const std::string&, const std::string&, bool)
{
    Raise(EAbException("Extracting archives is not available in this build"));
}

void RunProgram(const std::vector<std::string>& args)
{
    WriteLine("");
    WriteOemLine(kBannerLine);
    WriteLine("");
    const TBxSettings settings = ParseCommandLine(args);
    if (settings.ArchivePath.empty()) {
        PrintUsage();
    } else if (!FileExists(settings.ArchivePath)) {
        WriteLine(OemText("Datei \"") + settings.ArchivePath + OemText("\" nicht gefunden."));
    } else if (settings.ListOnly) {
        ListArchive(settings.ArchivePath);
    } else {
        ExtractArchive(settings.ArchivePath, settings.Masks, settings.Password, settings.RestorePaths);
    }
}
