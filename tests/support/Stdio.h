// Runs code with standard input read from given bytes and standard error captured, at the level
// of the file descriptors (the terminal prompts read fd 0 and write fd 2 directly). Both are
// restored when the object goes away.
#pragma once

#include <string>

class RedirectedStdio {
public:
    // `input` is what fd 0 delivers, then end of input.
    explicit RedirectedStdio(const std::string& input);
    ~RedirectedStdio();
    RedirectedStdio(const RedirectedStdio&) = delete;
    RedirectedStdio& operator=(const RedirectedStdio&) = delete;

    // Everything written to fd 2 so far.
    std::string ErrorOutput() const;
    // What fd 0 has not delivered yet.
    std::string UnreadInput() const;

private:
    int savedIn_ = -1;
    int savedErr_ = -1;
    std::string inPath_;
    std::string errPath_;
};
