// What an action raised, in a form tests compare in one line: the class name as the failure
// report shows it, the message and, for the engine's exceptions, the error code.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

struct RaisedInfo {
    std::string className;  // empty when nothing was raised
    std::string message;
    int32_t errorCode = -1;  // -1 for exceptions that carry no code

    bool operator==(const RaisedInfo&) const = default;
};

RaisedInfo Raised(const std::function<void()>& action);

void PrintTo(const RaisedInfo& info, std::ostream* os);
