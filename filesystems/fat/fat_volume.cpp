// Boot sector, geometry, the FAT and the reads every step shares.
#include <algorithm>
#include <cstring>

#include "filesystems/fat/fat.h"
#include "platform/bytes.h"
#include "core/shared_state.h"

namespace {
// The FAT is read in windows of this size as lookups reach them; at most this many
// windows are held (a FAT32 FAT of 64 MiB, 16 million clusters, stays in memory whole).
constexpr size_t kFatWindowBytes = 1 << 20;
constexpr size_t kMaxFatWindows = 64;
// One reader call moves at most this much.
constexpr size_t kMaxReadBytes = 16 << 20;
// The highest cluster number a FAT16 or FAT32 entry can name (28-bit entries).
constexpr uint32_t kFat16MaxCluster = 0xFFF6;
constexpr uint32_t kFat32MaxCluster = 0x0FFFFFF6;
}  // namespace

FatParser::FatParser(bool isFat32) : fat32(isFat32) {}

FatParser::~FatParser() {
    freeBuffers();
}

bool FatParser::attachReader(readWriteInterface* volumeReader) {
    attachReaderCommon(volumeReader, true);
    return true;
}

bool FatParser::readAt(int64_t offset, uint8_t* out, size_t length) {
    std::memset(out, 0, length);
    if (reader == nullptr || offset < 0) {
        ++readFailures;
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (done < length) {
        size_t n = std::min(length - done, kMaxReadBytes);
        bool positioned = reader->seek(offset + static_cast<int64_t>(done), 0);
        bool read = positioned && reader->read(out + done, static_cast<uint32_t>(n));
        if (!read) {
            std::memset(out + done, 0, n);
            ok = false;
        }
        done += n;
    }
    if (!ok) ++readFailures;
    return ok;
}

bool FatParser::readBootSector() {
    bindSinks();
    if (fat32) bootSectorAccepted = 0;
    fat12Volume = false;
    // The volume list found the volume through the same copy: the first sector, or
    // FAT32's backup when the first one is damaged.
    const fatfs::BootCopy copy = fatfs::findBootSector(reader, 0);
    if (!copy.found) return false;
    const fatfs::BootParameters& b = copy.params;
    // A FAT12 volume's 12-bit entries read as 16-bit ones would give wrong chains and
    // wrong files: it is refused.
    fat12Volume = b.isFat12();
    if (b.isFat32() != fat32 || fat12Volume) return false;
    std::memcpy(bootSector, copy.sector, sizeof bootSector);
    boot = b;
    bootSectorsPerCluster = static_cast<uint8_t>(b.sectorsPerCluster);
    if (fat32) bootSectorAccepted = 1;
    setGeometry(b);
    return true;
}

void FatParser::setGeometry(const fatfs::BootParameters& b) {
    const int64_t sector = b.bytesPerSector;
    clusterBytes = static_cast<int64_t>(b.clusterBytes());
    fatOffset = int64_t{b.reservedSectors} * sector;
    fatBytes = static_cast<int64_t>(b.fatSectors()) * sector;
    rootDirectoryOffset =
        (int64_t{b.reservedSectors} + int64_t{b.numberOfFats} * static_cast<int64_t>(b.fatSectors())) *
        sector;
    rootDirectoryBytes = fat32 ? 0 : int64_t{b.rootEntryCount} * 32;
    dataAreaOffset = static_cast<int64_t>(b.dataStartSector()) * sector;
    // Cluster numbers run from 2 to the count + 1, and never past what the FAT holds.
    uint64_t count = b.clusterCount();
    uint64_t width = fat32 ? 4 : 2;
    uint64_t fatEntries = static_cast<uint64_t>(fatBytes) / width;
    uint64_t highest = count + 1;
    if (fatEntries >= 1 && highest > fatEntries - 1) highest = fatEntries - 1;
    highest = std::min<uint64_t>(highest, fat32 ? kFat32MaxCluster : kFat16MaxCluster);
    maxCluster_ = static_cast<uint32_t>(std::max<uint64_t>(highest, 1));
    resetFatCache();
}

int64_t FatParser::clusterOffset(uint32_t n) const {
    if (n < 2 || n > maxCluster_ || clusterBytes <= 0) return -1;
    return dataAreaOffset + static_cast<int64_t>(n - 2) * clusterBytes;
}

void FatParser::resetFatCache() {
    fatWindows_.clear();
}

bool FatParser::loadFat() {
    // The FAT is read in windows on demand; the first window is read here so that a
    // volume whose FAT cannot be read at all says so at once.
    resetFatCache();
    if (fatBytes <= 0) return false;
    const uint64_t failuresBefore = readFailures;
    fatEntry(0);
    return readFailures == failuresBefore;
}

uint32_t FatParser::fatEntry(uint32_t cluster) {
    const uint64_t width = fat32 ? 4 : 2;
    const uint64_t byte = uint64_t{cluster} * width;
    if (fatBytes <= 0 || byte + width > static_cast<uint64_t>(fatBytes)) return 0;
    const uint64_t window = byte / kFatWindowBytes;
    auto it = fatWindows_.find(window);
    if (it == fatWindows_.end()) {
        if (fatWindows_.size() >= kMaxFatWindows) fatWindows_.clear();
        uint64_t start = window * kFatWindowBytes;
        size_t length =
            static_cast<size_t>(std::min<uint64_t>(kFatWindowBytes, static_cast<uint64_t>(fatBytes) - start));
        std::vector<uint8_t> bytes(length);
        readAt(fatOffset + static_cast<int64_t>(start), bytes.data(), length);
        it = fatWindows_.emplace(window, std::move(bytes)).first;
    }
    platform::ByteView view(it->second.data(), it->second.size());
    size_t at = static_cast<size_t>(byte - window * kFatWindowBytes);
    return fat32 ? (view.le32(at) & 0x0FFFFFFF) : view.le16(at);
}

uint32_t FatParser::nextCluster(uint32_t cluster) {
    nextClusterValue = kChainEnd;
    if (sharedState().driveFormatted != 0) return kChainEnd;
    if (cluster < 2 || cluster > maxCluster_) return kChainEnd;
    uint32_t value = fatEntry(cluster);
    // FAT32 entries are 28 bits wide; 0x?FFFFFF7 marks a bad cluster, 0x?FFFFFF8 and above
    // end a chain. On FAT16 every value from 0xFFF7 on lies above the last cluster.
    if (value < 2 || value > maxCluster_) return kChainEnd;
    nextClusterValue = value;
    return value;
}

void FatParser::freeBuffers() {
    rootBuffer_.clear();
    rootBuffer_.shrink_to_fit();
    resetFatCache();
}
