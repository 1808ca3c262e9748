// The file system calls of a fuzz target's engine, checked: the calls that create, change or
// remove files are wrapped at link time (ld --wrap, the list is in CMakeLists.txt), those relative
// to a directory descriptor and those on a descriptor too, and while a check is armed each wrapper
// aborts the process before a call that would change anything outside the allowed directory, or
// write through a symbolic link.
#pragma once

#include <string>

namespace fuzz {

// The directory (resolved, without a trailing "/") that armed calls must stay in.
void AllowChangesIn(const std::string& resolvedDirectory);
const std::string& AllowedDirectory();
// Where a finding is described (standard error unless set).
void ReportTo(int fd);

// Arms the checks for its lifetime: the engine runs inside one, the target's own file work outside.
class ArmedScope {
public:
    ArmedScope();
    ~ArmedScope();
    ArmedScope(const ArmedScope&) = delete;
    ArmedScope& operator=(const ArmedScope&) = delete;
};

// Aborts unless the directory holds only regular files, directories and links whose targets stay
// inside the allowed directory; then empties it.
void CheckTreeAndEmpty(const std::string& directory);

}  // namespace fuzz
