// Boot sector, geometry, the FAT and the reads every step shares.
#include <algorithm>
#include <cstring>

#include "filesystems/fat/fat.h"
#include "filesystems/volume_reads.h"
#include "platform/bytes.h"
#include "platform/text.h"
#include "core/shared_state.h"

namespace {
// The FAT is read in windows of this size as lookups reach them; at most this many
// windows are held (a FAT32 FAT of 64 MiB, 16 million clusters, stays in memory whole).
constexpr size_t kFatWindowBytes = 1 << 20;
constexpr size_t kMaxFatWindows = 64;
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

ReadResult FatParser::readAt(int64_t offset, uint8_t* out, size_t length) {
    return fscommon::readVolume(reader, offset, out, length);
}

ReadResult FatParser::readKnown(int64_t offset, uint8_t* out, size_t length,
                                std::vector<uint8_t>* unreadSectors) {
    constexpr size_t kSector = 512;
    const size_t sectors = (length + kSector - 1) / kSector;
    const ReadResult whole = readAt(offset, out, length);
    if (whole) {
        if (unreadSectors != nullptr) unreadSectors->assign(sectors, 0);
        return whole;
    }
    if (unreadSectors != nullptr) unreadSectors->assign(sectors, 0);
    // Nothing but zeros came back (nothing could be read, as past an image's end): there
    // is nothing to sort out, and reading each sector again would only repeat the loss.
    if (std::all_of(out, out + length, [](uint8_t b) { return b == 0; })) {
        if (unreadSectors != nullptr) unreadSectors->assign(sectors, 1);
        return whole;
    }
    ReadResult lost;
    fscommon::readUnitsAgain(
        out, length, kSector,
        [&](size_t at, uint8_t* to, size_t n) { return readAt(offset + static_cast<int64_t>(at), to, n); },
        [&](size_t sector, size_t at, size_t n, ReadResult read) {
            std::memset(out + at, 0, n);
            if (unreadSectors != nullptr) (*unreadSectors)[sector] = 1;
            lost |= read;
        });
    // The sectors read whole on their own do not make the first read whole.
    return lost ? whole : lost;
}

bool FatParser::readBootSector() {
    bindSinks();
    if (fat32) bootSectorAccepted = 0;
    fat12Volume = false;
    // The volume list found the volume through the same copy: the first sector, or
    // FAT32's backup when the first one is damaged.
    const fatfs::BootCopy copy = fatfs::findBootSector(reader, 0);
    bootReadFailure = copy.firstRead.failure;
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

bool FatParser::rootReadable(std::wstring& what) const {
    // The volume ends where its boot sector says, or earlier where the disk does (a
    // partition that runs past the end of an image cut short).
    const uint64_t claimed = boot.totalSectors * boot.bytesPerSector;
    const uint64_t end = static_cast<uint64_t>(boundedByDisk(static_cast<int64_t>(claimed)));
    const bool diskFirst = end < claimed;
    auto beyond = [&](const char* part, uint64_t at, uint64_t length) {
        if (at <= end && length <= end - at) return false;
        what = platform::formatText("%s at byte %llu lies beyond the end of the %s (%llu bytes)", part,
                                    static_cast<unsigned long long>(at), diskFirst ? "disk" : "volume",
                                    static_cast<unsigned long long>(end));
        return true;
    };
    if (!fat32) {
        if (boot.rootEntryCount == 0) {
            what = L"the boot sector gives it no entries";
            return false;
        }
        return !beyond("its area", static_cast<uint64_t>(rootDirectoryOffset),
                       static_cast<uint64_t>(boot.rootEntryCount) * 32);
    }
    const uint32_t first = boot.rootCluster;
    if (first < 2 || first > maxCluster_) {
        what = platform::formatText("its first cluster %u is no cluster of the volume (2 to %u)", first, maxCluster_);
        return false;
    }
    if (beyond("the FAT entry of its first cluster", static_cast<uint64_t>(fatOffset) + uint64_t{first} * 4, 4))
        return false;
    return !beyond("its first cluster", static_cast<uint64_t>(clusterOffset(first)),
                   static_cast<uint64_t>(clusterBytes));
}

bool FatParser::rootPlaced(std::wstring& what) {
    if (!rootUnread_.empty() &&
        std::all_of(rootUnread_.begin(), rootUnread_.end(), [](uint8_t u) { return u != 0; })) {
        what = fat32 ? platform::formatText("its first cluster %u at byte %lld could not be read",
                                            boot.rootCluster,
                                            static_cast<long long>(clusterOffset(boot.rootCluster)))
                     : platform::formatText("its area at byte %lld could not be read",
                                            static_cast<long long>(rootDirectoryOffset));
        what = fscommon::withCause(what, rootRead_.failure);
        return false;
    }
    for (size_t at = 0; at + fatfs::kEntryBytes <= rootBuffer_.size(); at += fatfs::kEntryBytes) {
        if (rootBuffer_[at] != 0x00) return true;
    }
    // FAT[0] holds the media byte in its low 8 bits and ones in the others; FAT[1] may
    // carry the volume's dirty flags and is not compared.
    const uint8_t media = bootSector[0x15];
    for (uint32_t copy = 0; copy < boot.numberOfFats; ++copy) {
        const int64_t at = fatOffset + int64_t{copy} * fatBytes;
        uint8_t head[512];
        // A copy that cannot be read (one past the end of an image cut short) tells
        // nothing about where the root lies: only the copies read are asked.
        if (!readKnown(at, head, sizeof head)) continue;
        const bool begins = (head[0] == media || head[0] >= 0xF8 || head[0] == 0xF0) && head[1] == 0xFF &&
                            (!fat32 || (head[2] == 0xFF && (head[3] & 0x0F) == 0x0F));
        if (begins) continue;
        what = platform::formatText(
            "the boot sector places FAT copy %u of %u at byte %lld, where no FAT begins, so the root folder is "
            "not where the boot sector says",
            copy + 1, boot.numberOfFats, static_cast<long long>(at));
        return false;
    }
    // A formatted volume's FAT is free but for the root's own chain; every file and
    // folder hangs below the root, and deleting one leaves its entry marked, not zeroed.
    // An all-zero root over a FAT that gives clusters out is a root that was wiped.
    const uint32_t bad = fat32 ? 0x0FFFFFF7u : 0xFFF7u;
    for (uint32_t c = 2; c <= maxCluster_; ++c) {
        const uint32_t value = fatEntry(c);
        if (value == 0 || value == bad) continue;
        if (std::find(rootClusters_.begin(), rootClusters_.end(), c) != rootClusters_.end()) continue;
        what = platform::formatText("its entries are all zero, while the FAT gives cluster %u and others to files",
                                    c);
        return false;
    }
    return true;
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
    unreadFatWindows_.clear();
    scanReads_ = true;
    if (fatBytes <= 0) return false;
    ReadResult read;
    fatWindow(0, &read);
    return read.ok();
}

const std::vector<uint8_t>& FatParser::fatWindow(uint64_t window, ReadResult* read) {
    auto it = fatWindows_.find(window);
    if (it != fatWindows_.end()) {
        if (read != nullptr) *read = ReadResult();
        return it->second;
    }
    if (fatWindows_.size() >= kMaxFatWindows) fatWindows_.clear();
    const uint64_t start = window * kFatWindowBytes;
    const uint64_t fat = fatBytes > 0 ? static_cast<uint64_t>(fatBytes) : 0;
    const size_t length =
        static_cast<size_t>(start < fat ? std::min<uint64_t>(kFatWindowBytes, fat - start) : 0);
    std::vector<uint8_t> bytes(length);
    // What could not be read is free, and so ends every chain that reaches it. A
    // formatted volume's reading follows no chain: its scan loses nothing there.
    const ReadResult got = readKnown(fatOffset + static_cast<int64_t>(start), bytes.data(), length);
    if (!got && scanReads_ && sharedState().driveFormatted == 0 && unreadFatWindows_.insert(window).second) {
        noteUnread(fscommon::kUnreadFatPart, got.failure);
    }
    if (read != nullptr) *read = got;
    return fatWindows_.emplace(window, std::move(bytes)).first->second;
}

uint32_t FatParser::fatEntry(uint32_t cluster) {
    const uint64_t width = fat32 ? 4 : 2;
    const uint64_t byte = uint64_t{cluster} * width;
    if (fatBytes <= 0 || byte + width > static_cast<uint64_t>(fatBytes)) return 0;
    const uint64_t window = byte / kFatWindowBytes;
    const std::vector<uint8_t>& bytes = fatWindow(window);
    platform::ByteView view(bytes.data(), bytes.size());
    const size_t at = static_cast<size_t>(byte - window * kFatWindowBytes);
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
