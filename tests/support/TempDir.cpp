/*
 * Manages per-test directories made by mkdtemp and removed recursively. The helpers read a file
 * whole and describe a tree either as one sorted string or as a path-to-content map.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "bxtest-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp replaces the XXXXXX in place, so it needs this writable, zero-terminated copy.
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Entries made read-only by a test must not keep the directory alive.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ignored);
    // The loop above has given the owner full rights on every entry; nofollow leaves the targets
    // of symlinks alone. Errors are ignored so the destructor never throws.
    fs::remove_all(path_, ignored);
}

std::string TempDir::WriteFile(const std::string& relative, const std::string& bytes) const
{
    const std::string path = *this / relative;
    // Parent directories are made first, so `relative` may name subdirectories.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ListTree(const std::string& directory)
{
    std::set<std::string> names;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(directory, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        std::string name = it->path().lexically_relative(directory).string();
        // A symlink to a directory gets no slash. The set sorts the names, which are joined with
        // spaces, e.g. "a d/ d/b", or "" for an empty tree.
        if (it->is_directory() && !it->is_symlink())
            name += "/";
        names.insert(name);
    }
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : " ") + name;
    return out;
}

std::map<std::string, std::string> FilesBelow(const std::string& directory)
{
    std::map<std::string, std::string> files;
    // This iterator takes no error_code, so a missing directory throws instead of giving an empty
    // map.
    for (const auto& e : fs::recursive_directory_iterator(directory))
        if (e.is_regular_file())
            files[e.path().lexically_relative(directory).string()] = ReadWholeFile(e.path().string());
    return files;
}
