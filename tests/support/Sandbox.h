// A run's extraction directory "work" beside "outside", which holds a file nothing may reach.
#pragma once

#include <filesystem>
#include <string>

#include "support/TempDir.h"

inline constexpr const char* kOutsideBytes = "outside, not to be touched\n";

struct Sandbox {
    TempDir top;
    std::string work = top / "work";
    std::string outside = top / "outside";
    std::string target = top / "outside/target";
    Sandbox()
    {
        std::filesystem::create_directory(work);
        std::filesystem::create_directory(outside);
        top.WriteFile("outside/target", kOutsideBytes);
    }
};
