// A fresh temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Writes `content` to `relative` below the directory; returns the full path.
    std::string WriteFile(const std::string& relative, const std::string& content) const;
    // Reads a file below the directory ("" when missing).
    std::string ReadFile(const std::string& relative) const;

private:
    std::string path_;
};
