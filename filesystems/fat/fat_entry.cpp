#include "filesystems/fat/fat_entry.h"

#include <algorithm>

#include "platform/text.h"

namespace fatfs {

std::wstring rawShortName(const uint8_t* entry) {
    std::wstring name;
    name += static_cast<wchar_t>(static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(entry[0]))));
    name += platform::decodeAnsi(entry + 1, 10);
    const uint8_t caseFlags = entry[0x0C];
    for (size_t i = 0; i < name.size(); ++i) {
        bool lower = i < 8 ? (caseFlags & 0x08) != 0 : (caseFlags & 0x10) != 0;
        if (lower && name[i] >= L'A' && name[i] <= L'Z')
            name[i] = static_cast<wchar_t>(name[i] - L'A' + L'a');
    }
    return name;
}

std::wstring formatShortName(const std::wstring& raw, bool fat32) {
    std::wstring text = raw;
    if (text.size() > 3) text.insert(text.size() - 3, 1, L'.');
    // With an extension of one or two characters the base's padding goes too
    // ("FILE.C", not "FILE    .C  "), as every FAT implementation names such files; an
    // all-blank extension leaves the text as it is.
    const bool extensionText = text.size() == 12 && text.find_first_not_of(L' ', 9) != std::wstring::npos;
    for (;;) {
        size_t dot = text.rfind(L'.');
        if (dot == std::wstring::npos || dot < 2 || text[dot - 1] != L' ') break;
        if (!extensionText && text.rfind(L' ') != dot - 1) break;
        text.erase(dot - 1, 1);
    }
    if (fat32) {
        while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.pop_back();
        while (!text.empty() && text.back() == L'.') text.pop_back();
    }
    return text;
}

std::wstring plainShortName(const std::wstring& shown, bool folder) {
    // A file's name has its dot already; a folder's is placed as a file's would be. No
    // 8.3 name ends in a blank or a dot: what is left there is padding.
    std::wstring text = folder ? formatShortName(shown, true) : shown;
    while (!text.empty() && (text.back() == L' ' || text.back() == L'.')) text.pop_back();
    return text;
}

uint8_t shortNameChecksum(const uint8_t* entry) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
    return sum;
}

bool longNameBelongs(const LongNameRun& run, const uint8_t* shortEntry) {
    if (shortEntry[0] == kDeletedMark) return true;
    return !run.deleted && run.consistent && run.checksum == shortNameChecksum(shortEntry);
}

std::u16string longNamePiece(const uint8_t* entry) {
    static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::u16string piece;
    for (int offset : kOffsets) {
        char16_t c = static_cast<char16_t>(entry[offset] | (entry[offset + 1] << 8));
        if (c == 0) break;
        piece += c;
    }
    return piece;
}

std::wstring joinLongName(const std::vector<std::u16string>& pieces) {
    std::u16string units;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) units += *it;
    std::vector<uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t c : units) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return platform::decodeUtf16le(bytes.data(), units.size());
}

}  // namespace fatfs
