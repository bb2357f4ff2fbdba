// What the image page shows of a VDI header, and how the drive-parsing-modes page turns
// the user's corrections into the shared overrides. Portable: the pages format these
// values into their controls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PellicorShared;

namespace wizard {

constexpr size_t kVdiHeaderBytes = 472;

struct VdiHeaderValues {
    int32_t formatVersion = 0;     // bytes 68..71
    uint32_t sectorsPerTrack = 0;  // bytes 356..359
    uint32_t blockSize = 0;        // bytes 376..379
    uint32_t blockCount = 0;       // bytes 384..387
    int64_t diskSizeBytes = 0;     // bytes 368..375
    // The disk size in whole MiB, rounded toward zero.
    int64_t diskSizeMb() const;
};

// The header values of the first `length` bytes of an image file. A file shorter than
// the header reads as if the missing bytes were zeros.
VdiHeaderValues vdiHeaderValues(const uint8_t* bytes, size_t length);

// The image page's name test: a path of more than three characters must end in "vdi"
// (without regard to case); shorter paths pass.
bool hasVdiName(const std::wstring& path);

struct VdiHeaderTexts {
    std::wstring version, sectorsPerTrack, blockSize, blockCount, diskSizeMb;
};
VdiHeaderTexts vdiHeaderTexts(const VdiHeaderValues& values);

// The user's corrections from the image page's three edits: the disk size in MB
// becomes bytes; block size and count only for a dynamic disk (for a fixed disk, whose
// page shows no block values, they are 0). A text that is not a plain number, or a
// value that does not fit, reads 0 (take the header's value).
void applyImageOverrides(PellicorShared& state, const std::wstring& diskSizeMbText,
                         const std::wstring& blockSizeText, const std::wstring& blockCountText,
                         bool dynamicDisk);

}  // namespace wizard
