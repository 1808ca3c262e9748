// A ZIP archive opened as the components open one, with the extraction driver in its hooks.
#pragma once

#include <memory>
#include <string>

#include "zip/AbZipTyp.h"

std::unique_ptr<TAbZipArchive> OpenWithDriver(const std::string& path);
