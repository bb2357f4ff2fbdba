// What the FAT suites share: a scan of a volume image in memory through the browser's
// adapter, the tree walk below ROOT, and listings read from fls and from the probe.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/fat_adapter.h"
#include "browser/scan_session.h"
#include "filesystems/fat/fat.h"
#include "tests/support/memory_reader.h"
#include "tests/support/recording_sinks.h"

namespace fattest {

struct Entry {
    bool folder = false;
    bool deleted = false;
    uint64_t size = 0;
    std::string inode;  // fls only
};
using Listing = std::map<std::string, Entry>;

// A path as both listings can be compared: a deleted short name's first character
// (U+FFE5 here, '_' in fls) as '_', blanks and dots left out.
std::string normalised(const std::string& path);

// fls -r -p -l without the virtual entries and the volume label, paths normalised.
Listing readFls(const std::string& path);
// grenvale-probe list output, paths below ROOT/ normalised; "DUMMY ENTRY" and
// "ORPHAN ENTRY" subtrees are left out unless `keepSpecial`.
Listing parseProbeList(const std::string& text, bool keepSpecial = false);
// The differences between the two (names fls cut short match by prefix).
std::string compare(const Listing& ours, const Listing& fls);

std::string probe(const std::string& args, int expectedStatus = 0);

// Shell lines that wrap the volume image VOLUME into the VDI disk DISK, in one MBR
// partition of type TYPE at sector 2048 (the fixtures' wrap-volume.sh).
std::string wrapVolumeLines(const std::string& volume, const std::string& disk, const char* type);

// One FAT volume (a raw image, patched in memory as a test needs) scanned as the
// browser scans it.
struct Volume {
    MemoryReader reader;
    RecordingStatus status;
    RecordingMessages messages;
    RecordingProgress progress;
    browser::TopLevelRecorder top;
    RecordingTree tree;
    std::unique_ptr<browser::VolumeScan> scan;

    explicit Volume(const std::string& image);
    explicit Volume(std::vector<uint8_t> bytes) : reader(std::move(bytes)) {}
    std::vector<uint8_t>& bytes() { return reader.bytes(); }
    // Scans as FAT32 or FAT16 (by the boot sector's FATSz16) in `mode`.
    void run(browser::ScanMode mode = browser::ScanMode::Standard, browser::ScanChoice choice = {});
    FatParser& parser() { return static_cast<FatParser&>(scan->parser()); }
    browser::TreeRules& adapter() { return scan->adapter(); }
    // Every entry below the top level: path (raw names joined by '/') -> record.
    std::map<std::wstring, browser::EntryRef> paths();
    browser::EntryRef find(const std::wstring& path);

    // Boot-sector values and positions, read from the image.
    uint32_t u16(size_t at) { return bytes()[at] | (bytes()[at + 1] << 8); }
    uint32_t u32(size_t at) { return u16(at) | (u16(at + 2) << 16); }
    void put16(size_t at, uint32_t v) {
        bytes()[at] = v & 0xFF;
        bytes()[at + 1] = (v >> 8) & 0xFF;
    }
    void put32(size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    }
    bool fat32() { return u16(0x16) == 0; }
    uint64_t clusterBytes() { return uint64_t{u16(0x0B)} * bytes()[0x0D]; }
    uint64_t fatStart() { return uint64_t{u16(0x0E)} * u16(0x0B); }
    uint64_t fatSectors() { return fat32() ? u32(0x24) : u16(0x16); }
    uint64_t dataStart();
    uint64_t clusterAt(uint32_t n) { return dataStart() + (n - 2) * clusterBytes(); }
    // Sets FAT entry n in every copy of the FAT.
    void setFat(uint32_t n, uint32_t value);
    uint32_t fat(uint32_t n);
};

}  // namespace fattest
