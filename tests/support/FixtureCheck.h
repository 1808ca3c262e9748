// Checks what an extraction run of the fixture set left against its expectations
// (tests/data/expectations.txt), whoever ran it: the program or the archive API.
#pragma once

#include <string>

#include "support/Fixtures.h"

// Adds a test failure for every file of `run` missing below `directory` (unless optional) or
// differing in content, and for every file there that the run does not expect. A file may carry
// any of its accepted names; one without names is found by its content.
void ExpectRunFiles(const std::string& directory, const FixtureRun& run);
