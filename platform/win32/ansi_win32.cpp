/*
 * Windows side of the ANSI conversions, using the thread's code page (CP_THREAD_ACP). Each
 * conversion makes two API calls: the first measures the output and the second writes it. Empty
 * input, or a failed measurement, gives an empty string.
 */
#include <windows.h>

#include <vector>

#include "platform/text.h"

namespace platform {

std::wstring decodeAnsi(const uint8_t* data, size_t count) {
    if (count == 0) return {};
    // The byte count is passed to the API as an int.
    int n = MultiByteToWideChar(CP_THREAD_ACP, 0, reinterpret_cast<const char*>(data), static_cast<int>(count),
                                nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_THREAD_ACP, 0, reinterpret_cast<const char*>(data), static_cast<int>(count), out.data(),
                        n);
    return out;
}

std::wstring throughAnsi(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0) return {};
    std::vector<char> bytes(static_cast<size_t>(n));
    WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr,
                        nullptr);
    // Encoding and then decoding again turns every character the code page lacks into its default
    // character.
    return decodeAnsi(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace platform
