// The program's name as its message boxes and pages show it.
#pragma once

namespace platform {

inline constexpr wchar_t kProductTitle[] = L"Grenvale";

}  // namespace platform
