// Shared by the HFS+ suites: the oracle's listing, the parser's listing through the
// browser's adapter, and the places of the B-tree files in a volume image.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/hfsplus_adapter.h"
#include "browser/scan_session.h"
#include "filesystems/hfsplus/hfsplus.h"
#include "filesystems/hfsplus/hfsplus_scan.h"
#include "tests/support/memory_reader.h"
#include "tests/support/recording_sinks.h"

namespace hfstest {

struct Entry {
    bool folder = false;
    bool deleted = false;
    uint64_t size = 0;
    std::string inode;  // fls only
    browser::EntryRef ref = browser::kNoEntry;  // the parser's only
};
using Listing = std::map<std::string, Entry>;

// fls -f hfs -r -p -l output, without the B-tree files' own entries ($CatalogFile...).
Listing readFls(const std::string& text);
// The same listing made by fls over an image file.
Listing flsOf(const std::string& imagePath);
// The entries below ROOT of grenvale-probe list output, by their paths as the volume
// holds them.
Listing probeListing(const std::string& text);

// One HFS+ scan over a volume held in memory (offset 0 of the buffer is the volume).
struct Scan {
    std::unique_ptr<MemoryReader> reader;
    browser::TopLevelRecorder top;
    RecordingMessages messages;  // the boxes the scan showed
    std::unique_ptr<browser::VolumeScan> scan;
    HFSP& parser() { return static_cast<HFSP&>(scan->parser()); }
    browser::TreeRules& adapter() { return scan->adapter(); }
    // Every entry reachable from the top level, by path below ROOT, depth first; each
    // entry once. `order` keeps the visiting order.
    Listing listing(std::vector<std::string>* order = nullptr);
};
std::unique_ptr<Scan> scanBytes(std::vector<uint8_t> volume, browser::ScanMode mode);
// The same over a reader of its own (one that fails some reads).
std::unique_ptr<Scan> scanWith(std::unique_ptr<MemoryReader> reader, browser::ScanMode mode);

// Big-endian access to an image held in memory.
uint32_t be32(const std::vector<uint8_t>& b, size_t at);
uint16_t be16(const std::vector<uint8_t>& b, size_t at);
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v);
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v);

// Volume header places.
constexpr size_t kHeader = 1024;
constexpr size_t kBlockSize = kHeader + 40;
constexpr size_t kTotalBlocks = kHeader + 44;
constexpr size_t kExtentsFork = kHeader + 192;
constexpr size_t kCatalogFork = kHeader + 272;

// A record of the catalog: where it lies in the image (byte offset of its key) and the
// start of its node.
struct RecordPlace {
    size_t key = 0;
    size_t node = 0;
    size_t data = 0;  // the record's data (after the key)
};
// Finds the file or folder record named `name` (ASCII) whose parent is `parentId`, in
// the leaves of a catalog file that is contiguous from its first extent.
bool findRecord(const std::vector<uint8_t>& image, uint32_t parentId, const std::string& name, RecordPlace& place);

std::string utf8(const std::wstring& text);

// The bytes of the default xorriso volume (fixtures hfsplus/default.img), to patch.
std::vector<uint8_t> defaultImage();

// A volume placed in a disk as the fixtures place it, for the probe.
struct Disk {
    std::string dir;
    std::string vdi;
    uint64_t bytes = 0;  // the virtual disk's size
};

// The volume at sector 2048 of a GPT disk with 2 MiB after it, as a VDI, in the scratch
// folder "hfs-NAME". `claimedEnd` (when not 0) is written into the entry as its last
// sector afterwards; `entrySectors` (when not 0) sizes the entry, and the disk with it,
// beyond the volume's bytes; `cutAt` (when not 0) ends the disk after that many bytes,
// wherever the entry ends.
Disk gptDisk(const std::vector<uint8_t>& volume, const std::string& name, uint64_t claimedEnd = 0,
             uint64_t entrySectors = 0, uint64_t cutAt = 0);

// One probe command on the disk's volume ("list --mode deep": the command, then its
// options), stderr with stdout. A command that does not end within the guard's minutes
// is killed (status 124), so a loop driven by a claim fails the test instead of
// hanging it.
int probe(const Disk& d, const std::string& args, std::string* out = nullptr);

}  // namespace hfstest
