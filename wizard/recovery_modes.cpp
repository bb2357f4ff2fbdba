/*
 * Picks the recovery modes to offer from the first three non-blank characters of a file-system
 * name. Every mode starts on, and each branch turns off the modes that prefix lacks.
 */
#include "wizard/recovery_modes.h"

#include <cwctype>

#include "platform/text.h"

namespace wizard {

std::wstring fileSystemPrefix(const std::wstring& fileSystemName) {
    size_t first = 0;
    while (first < fileSystemName.size() && std::iswspace(static_cast<wint_t>(fileSystemName[first]))) ++first;
    // substr clamps to the string's end, so a shorter name yields all it has: "  FA" gives "FA",
    // which matches no branch.
    return fileSystemName.substr(first, 3);
}

OfferedModes offeredModes(const std::wstring& fileSystemName) {
    const std::wstring prefix = fileSystemPrefix(fileSystemName);
    OfferedModes modes;
    if (platform::equalsIgnoreCase(prefix, L"fat") || platform::equalsIgnoreCase(prefix, L"exf")) {
        modes.deep = false;
        // Only a "fat" prefix asks the formatted question; "exf" gets Standard and Advanced
        // without it.
        modes.formattedCheck = platform::equalsIgnoreCase(prefix, L"fat");
    } else if (platform::equalsIgnoreCase(prefix, L"ext")) {
        modes.deep = false;
        modes.advanced = false;
    } else if (platform::equalsIgnoreCase(prefix, L"HFS")) {
        modes.advanced = false;
    } else if (!platform::equalsIgnoreCase(prefix, L"ntf")) {
        modes.advanced = false;
    }
    return modes;
}

}  // namespace wizard
