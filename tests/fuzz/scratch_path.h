// Where a fuzz target writes its scratch files: under $TMPDIR (or /tmp), named by the
// target and the process, so parallel runs never share one.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

inline std::string fuzzScratchPath(const std::string& stem) {
    const char* dir = std::getenv("TMPDIR");
    const std::string base = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    return base + "/" + stem + "-" + std::to_string(getpid());
}
