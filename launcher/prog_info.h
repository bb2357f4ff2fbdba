// "prog.inf" beside the launcher: the 32-bit build's file name, an asterisk, the 64-bit
// build's file name, in the ANSI code page.
#pragma once

#include <string>
#include <vector>

namespace launcher {

struct ProgramNames {
    std::wstring name32;
    std::wstring name64;
};

// The text is the file's bytes up to the first NUL. Split at the first asterisk;
// nothing is trimmed, so a line break after the second name stays part of it and a
// second asterisk belongs to the second name. False when there is no asterisk.
bool splitProgramNames(const std::wstring& text, ProgramNames& names);

// Reads the file and decodes it; false when it cannot be opened.
bool readProgInf(const std::wstring& path, std::wstring& text);

}  // namespace launcher
