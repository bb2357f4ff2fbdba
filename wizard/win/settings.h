// Grenvale's fixed settings: the product title and the web addresses the pages open.
// The program keeps no settings between runs; these are compiled in.
#pragma once

#include "platform/product.h"

namespace grenvale {

using platform::kProductTitle;
inline constexpr wchar_t kHomePageUrl[] = L"https://grenvale.example/";
inline constexpr wchar_t kOnlineGuideUrl[] = L"https://grenvale.example/guide/";
inline constexpr wchar_t kMakerWebSiteUrl[] = L"https://grenvale.example/about/";
inline constexpr wchar_t kSupportMailAddress[] = L"support@grenvale.example";
inline constexpr wchar_t kSalesMailAddress[] = L"sales@grenvale.example";
inline constexpr wchar_t kAboutNotice[] = L"Recovers folders and files from virtual-disk images.";

// The single-instance guard's mutex, in the global namespace so that a second
// instance started by another logged-on user is refused too.
inline constexpr wchar_t kSingleInstanceMutexName[] = L"Global\\{VELMORATOOLSDisklume}";
inline constexpr wchar_t kTempFolderName[] = L"VelmoraDislu";

}  // namespace grenvale
