// Lines the program writes, as tests expect them.
#pragma once

#include <string>
#include <vector>

// The names an extraction prints, one line each, and the count line that ends the run.
inline std::string ExtractedLine(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names)
        out += n + "\r\n";
    return out + std::to_string(names.size()) + " Datei(en) entpackt.\r\n";
}

// The standard error line of an entry that failed.
inline std::string FailureLine(const std::string& entry, const std::string& reason)
{
    return "bxunzip: " + entry + ": " + reason + "\r\n";
}
