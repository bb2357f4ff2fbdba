// One 32-byte FAT directory entry: its kind by attribute byte, its short name as the
// list shows it, and the 13 UTF-16 characters of a long-name piece.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fatfs {

constexpr size_t kEntryBytes = 32;
constexpr uint8_t kLongNameAttributes = 0x0F;
constexpr uint8_t kDeletedMark = 0xE5;
// A long name of 255 characters takes 20 pieces of 13.
constexpr size_t kMaxLongNamePieces = 20;
// A FAT directory holds at most 65,536 entries (2 MiB): no chain of a real directory is
// longer, so a longer one is damage.
constexpr uint64_t kMaxDirectoryBytes = uint64_t{65536} * kEntryBytes;

inline bool isLongNameEntry(uint8_t attributes) {
    return attributes == kLongNameAttributes;
}
// A folder: the directory bit with read-only, hidden, system or archive, but never
// the volume-label bit (0x18 is no valid combination) nor the two reserved top bits.
inline bool isFolderAttributes(uint8_t attributes) {
    return (attributes & 0x10) != 0 && (attributes & 0xC8) == 0;
}
inline bool isVolumeLabel(uint8_t attributes) {
    return !isLongNameEntry(attributes) && (attributes & 0x08) != 0 && (attributes & 0x10) == 0;
}

// The 11 name bytes as text: the first byte widened as a signed byte (a deleted
// entry's 0xE5 becomes U+FFE5), the others through the ANSI code page. The NT case
// flags of byte 0x0C (0x08 base, 0x10 extension in lower case) are applied, as
// Windows shows such names.
std::wstring rawShortName(const uint8_t* entry);

// A file's short name: a '.' before the last three characters, the blanks before that
// dot dropped (the dot of an 8.3 name with a short base); FAT32 also drops trailing
// blanks, then trailing dots.
std::wstring formatShortName(const std::wstring& raw, bool fat32);

// A short name as Windows and fls show it: base, dot and extension without the blanks
// that pad them, and no dot without an extension ("MY.DIR", "DCIM", "ab.c"). `shown` is
// the name as the list shows it: a folder's 11 characters, or a file's formatShortName.
std::wstring plainShortName(const std::wstring& shown, bool folder);

// The checksum of the 11 short-name bytes that each long-name entry of the name keeps
// at byte 0x0D.
uint8_t shortNameChecksum(const uint8_t* entry);
// A long name run belongs to the short entry that follows it. A live short entry takes
// neither a deleted run (the slots of a deleted name around a reused one) nor one whose
// pieces disagree on the checksum or give another; a deleted short entry has lost its
// first byte, so its run is taken as it is.
struct LongNameRun {
    uint8_t checksum = 0;
    bool consistent = true;
    bool deleted = false;
    // Notes one more piece of the run (the first piece starts it).
    void add(const uint8_t* entry, bool first) {
        if (first) {
            checksum = entry[0x0D];
            consistent = true;
            deleted = entry[0] == kDeletedMark;
        } else if (entry[0x0D] != checksum) {
            consistent = false;
        }
    }
};
bool longNameBelongs(const LongNameRun& run, const uint8_t* shortEntry);

// Pieces of one long name, in on-disk order (the last piece of the name first).
std::wstring joinLongName(const std::vector<std::u16string>& pieces);
// The 13 characters of a long-name entry (bytes 1-10, 14-25, 28-31) up to the first
// zero character.
std::u16string longNamePiece(const uint8_t* entry);

}  // namespace fatfs
