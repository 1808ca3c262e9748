// A fresh directory for one test, removed with everything in it when the test ends.
#pragma once

#include <map>
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Absolute path without a trailing "/".
    const std::string& Path() const { return path_; }
    // Path() + "/" + relative.
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes `bytes` to the file (replacing it); returns its path.
    std::string WriteFile(const std::string& relative, const std::string& bytes) const;

private:
    std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Names below `directory`, relative to it and sorted, directories with a trailing "/".
std::string ListTree(const std::string& directory);
// Every regular file below `directory`: relative path -> content.
std::map<std::string, std::string> FilesBelow(const std::string& directory);
