// Where the running program lives, for the pages and the launcher.
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

// The full path of a module's file (the program itself by default). The buffer grows
// until the whole path fits, so a program deep inside long folder names still finds
// the files beside it.
std::wstring modulePath(HMODULE module = nullptr);

// The folder of `path` up to and including its last backslash; empty when there is none.
std::wstring folderOf(const std::wstring& path);

// The program file's name without its extension: the caption of message boxes that
// give none of their own.
std::wstring programName();

}  // namespace platform::win32
