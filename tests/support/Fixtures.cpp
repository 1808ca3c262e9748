/*
 * Parses the expectations file once into fixture cases and looks cases up by id. Each line starts
 * with a tag. C starts a case, L and l give that case's listing exit code and listing lines, and R
 * adds a run to the latest case. F adds a file to that case's latest run, so every L, l and R
 * needs a C before it and every F needs an R.
 */
#include "support/Fixtures.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/RunProgram.h"

namespace {

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

// A field of "*" yields no names, which means any name is accepted. Otherwise the field is
// comma-separated hex, each part decoded by FromHex.
std::vector<std::string> Names(const std::string& field)
{
    std::vector<std::string> names;
    if (field == "*")
        return names;
    for (const std::string& hex : Split(field, ','))
        names.push_back(FromHex(hex));
    return names;
}

std::vector<FixtureCase> Load()
{
    std::ifstream in(TestData("expectations.txt"));
    if (!in)
        throw std::runtime_error("tests/data/expectations.txt is missing");
    std::vector<FixtureCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        if (tag == "C") {
            cases.emplace_back();
            fields >> cases.back().id >> cases.back().archive >> cases.back().kind;
        } else if (tag == "L") {
            fields >> cases.back().listingExit;
        } else if (tag == "l") {
            FixtureListingLine l;
            std::string names;
            fields >> l.size >> l.date >> l.hhmm >> l.ss >> names;
            l.names = Names(names);
            cases.back().listing.push_back(l);
        } else if (tag == "R") {
            FixtureRun r;
            std::string password, args;
            // A "-" in the password or args field means none. An empty hex password still sets
            // hasPassword.
            fields >> r.exit >> password >> args;
            r.hasPassword = password != "-";
            if (r.hasPassword)
                r.password = FromHex(password);
            if (args != "-")
                r.args = Split(args, ',');
            cases.back().runs.push_back(r);
        } else if (tag == "F") {
            FixtureFile f;
            std::string paths;
            int optional = 0, any = 0;
            // The trailing "any" flag is read so the stream moves past it, but nothing is stored
            // from it.
            fields >> paths >> f.size >> f.sha256 >> optional >> any;
            f.paths = Names(paths);
            f.optional = optional != 0;
            cases.back().runs.back().files.push_back(f);
        }
    }
    return cases;
}

}  // namespace

std::string FromHex(const std::string& hex)
{
    std::string bytes;
    // Decodes two hex digits at a time, so an odd last digit is dropped: a five-digit input gives
    // two bytes.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

const std::vector<FixtureCase>& FixtureCases()
{
    // Loaded on the first call only. If the file is missing, that call throws.
    static const std::vector<FixtureCase> cases = Load();
    return cases;
}

const FixtureCase& FixtureById(const std::string& id)
{
    // A linear scan where the first case with the id wins. An unknown id throws.
    for (const FixtureCase& c : FixtureCases())
        if (c.id == id)
            return c;
    throw std::runtime_error("no fixture " + id);
}
