// Lines the program writes, as tests expect them.
#pragma once

#include <string>
#include <vector>

// The names an extraction prints, one line each, and the count line that ends the run: it counts
// `written` entries (the entries written whole; a failed entry's name may be printed too).
inline std::string ExtractedLine(const std::vector<std::string>& names, size_t written)
{
    std::string out;
    for (const std::string& n : names)
        out += n + "\n";
    return out + std::to_string(written) + " Datei(en) entpackt.\n";
}

// The same when every entry printed was written.
inline std::string ExtractedLine(const std::vector<std::string>& names) { return ExtractedLine(names, names.size()); }

// The standard error line of an entry that failed.
inline std::string FailureLine(const std::string& entry, const std::string& reason)
{
    return "bxunzip: " + entry + ": " + reason + "\n";
}

// The report's message for a file of a kind that is not read: the kinds that are follow it.
inline const std::string kUnhandledTypeMessage =
    "Unhandled Archive Type. Handled extensions: .zip, .jar, .war, .ear, .apk, .aar, .xpi, .epub, .docx, .xlsx, "
    ".pptx, .odt, .ods, .odp, .odg, .whl, .nupkg, .vsix, .ipa, .cbz, .zipx, .exe, .tar, .gz, .tgz, .xz, .txz, .bz2, "
    ".tbz, .tbz2, .zst, .tzst";

// The usage text: the lines of the three original options, then one line per further option.
inline const std::string kSpecifiedUsage =
    "Syntax:    bxunzip [Optionen] Archiv[.zip] [Datei(en)...]\n"
    "Optionen:  -d       Unterverzeichnisse wiederherstellen\n"
    "           -s[pwd]  Passwort\n"
    "           -v       Inhalt anzeigen\n";
inline const std::string kUsage = kSpecifiedUsage +
                                  "           -t       Archiv prüfen\n"
                                  "           -p       Dateien auf die Standardausgabe schreiben\n"
                                  "           -o<dir>  in Verzeichnis <dir> entpacken\n"
                                  "           -n       vorhandene Dateien nicht ersetzen\n"
                                  "           -q       nur Fehler melden\n"
                                  "           -l       Inhalt anzeigen (wie -v)\n"
                                  "           -h       diese Hilfe anzeigen\n";
