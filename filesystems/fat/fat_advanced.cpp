// Advanced mode: the search for copies of the FAT, the geometry from the copy and the
// cluster size the user picks, the carving of plausible directory entries off the raw
// volume and the table built from them, with the folders they name walked.
#include <algorithm>
#include <cstring>

#include "filesystems/fat/fat.h"
#include "platform/bytes.h"
#include "platform/text.h"

namespace {

constexpr int64_t kSearchChunk = 0xA00000;  // 10 MiB
constexpr int64_t kCarveChunk = 4 << 20;
constexpr size_t kBuildWindow = 2048;
constexpr uint32_t kFat32MaxCluster = 0x0FFFFFF6;
constexpr uint32_t kFat16MaxCluster = 0xFFF6;
constexpr int64_t kMaxFat16RootBytes = int64_t{0xFFFF} * 32;
// The folder walks of one build read each folder cluster about once (a folder reached
// from several entries is walked under each): together they read at most this many
// times the volume's clusters, and a few more on a small volume, so that folders whose
// chains run through the same long chain cannot read the volume again and again.
constexpr uint64_t kCarvedWalkRounds = 4;
constexpr uint64_t kCarvedWalkSpare = uint64_t{1} << 16;

bool upper(uint8_t c) {
    return c >= 'A' && c <= 'Z';
}
bool lower(uint8_t c) {
    return c >= 'a' && c <= 'z';
}
bool digit(uint8_t c) {
    return c >= '0' && c <= '9';
}
// FAT32's classes take 0x5F to 0x7A ('_' to 'z') where FAT16's take a to z.
bool letter(uint8_t c, bool fat32) {
    return upper(c) || c == '[' || (fat32 ? (c >= 0x5F && c <= 0x7A) : lower(c));
}
bool oneOf(uint8_t c, const char* set) {
    for (; *set != 0; ++set) {
        if (c == static_cast<uint8_t>(*set)) return true;
    }
    return false;
}

bool longNameSecond(uint8_t b0, uint8_t b1, bool fat32) {
    if (letter(b1, fat32) || digit(b1) || b1 == 0xE5 || oneOf(b1, " ~.)")) return true;
    if (fat32) return b1 == ',';
    return b1 == '_' && b0 != 0xE5;
}
bool folderFirst(uint8_t c, bool fat32) {
    return letter(c, fat32) || digit(c) || c == 0xE5 || c == '~' || c == '$';
}
bool folderSecond(uint8_t c, bool fat32) {
    return letter(c, fat32) || digit(c) || c == 0xE5 || oneOf(c, " ~.)") || (fat32 && c == '_');
}
bool fileFirst(uint8_t c, bool fat32) {
    return letter(c, fat32) || digit(c) || c == 0xE5 || c == '~';
}
bool fileSecond(uint8_t c, bool fat32) {
    if (letter(c, fat32) || digit(c) || c == 0xE5 || oneOf(c, " ~.")) return true;
    return fat32 ? c == '_' : c == ')';
}

bool validDate(uint16_t d) {
    int day = d & 0x1F, month = (d >> 5) & 0x0F;
    return day != 0 && month >= 1 && month <= 12;
}
bool validTime(uint16_t t) {
    return (t >> 11) < 24 && ((t >> 5) & 0x3F) < 60 && (t & 0x1F) < 30;
}

bool dateTest(const platform::ByteView& e) {
    return validDate(e.le16(0x18)) && validDate(e.le16(0x10)) && validDate(e.le16(0x12)) &&
           validTime(e.le16(0x0E)) && validTime(e.le16(0x16));
}
// The creation time's hundredths (byte 0x0D) are not asked for: mtools, mkfs.fat's
// Linux and many cameras write 0 there, and 0 is a valid value on any volume.
bool nonZeroTest(const platform::ByteView& e) {
    return e.le16(0x12) != 0 && e.le16(0x10) != 0 && e.le16(0x0E) != 0 && e.le16(0x16) != 0 &&
           e.le16(0x18) != 0;
}

// FAT[0] with the hard-disk media byte and FAT[1] all ones. FAT32 keeps its two
// shutdown flags in FAT[1]'s upper bits (mkfs.fat writes 0x0FFFFFFF, Windows
// 0xFFFFFFFF): only the low 28 bits are compared.
bool fatCopyStart(const uint8_t* s, bool fat32) {
    if (!fat32) return s[0] == 0xF8 && s[1] == 0xFF && s[2] == 0xFF && s[3] == 0xFF;
    return s[0] == 0xF8 && s[1] == 0xFF && s[2] == 0xFF && s[3] == 0x0F && s[4] == 0xFF && s[5] == 0xFF &&
           s[6] == 0xFF && (s[7] & 0x0F) == 0x0F;
}

}  // namespace

std::vector<int64_t> FatParser::findFatCopies(std::vector<int64_t>& out, int maxHits) {
    bindSinks();
    const size_t wanted = maxHits > 0 ? static_cast<size_t>(maxHits) : 0;
    fatSearchRead = ReadResult();
    std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(volumeSizeBytes, 0, kSearchChunk)));
    sinks_.range(1000);
    for (int64_t offset = 0; offset < volumeSizeBytes && fatCopyHits.size() < wanted;
         offset += kSearchChunk) {
        sinks_.position(static_cast<uint64_t>(offset) * 1000 / static_cast<uint64_t>(volumeSizeBytes));
        size_t length = static_cast<size_t>(std::min<int64_t>(kSearchChunk, volumeSizeBytes - offset));
        if (fat32) {
            sinks_.status(platform::formatText("Parsing Disk Currently at position %f of the disk of size %f",
                                               static_cast<double>(offset),
                                               static_cast<double>(volumeSizeBytes)));
        }
        fatSearchRead |= readAt(offset, buffer.data(), length);
        for (size_t s = 0; s + 512 <= length && fatCopyHits.size() < wanted; s += 512) {
            if (!fatCopyStart(buffer.data() + s, fat32)) continue;
            fatCopyHits.push_back(offset + static_cast<int64_t>(s));
            sinks_.status(platform::formatText("found fat entry  %d ", static_cast<int>(fatCopyHits.size())),
                          true);
            if (fat32) break;  // one copy per chunk
        }
        if (shouldStop()) {
            if (!fat32) stopRequested = 0;
            break;
        }
    }
    sinks_.position(1000, true);
    sinks_.flush();
    out = fatCopyHits;
    return out;
}

void FatParser::setAdvancedGeometry(int64_t chosenFatOffset) {
    platform::ByteView b(bootParameters, sizeof bootParameters);
    const int64_t clusterSize = int64_t{b.le16(0x0B)} * b.u8(0x0D);
    clusterBytes = clusterSize;
    resetFatCache();
    // What the volume shows of its layout is gathered afresh by every run.
    advancedLayoutGuessed = false;
    // The carving reads the whole volume and counts what it could not read; the reads
    // of the build lie inside it and are not counted again.
    scanReads_ = false;
    dots_.clear();
    dotsOverflow_ = false;
    fatPairEnd_ = -1;
    fatPairBytes_ = 0;
    if (clusterSize <= 0 || volumeSizeBytes <= 0) {
        maxCluster_ = 1;
        fatBytes = 0;
        return;
    }
    const int64_t clusters = volumeSizeBytes / clusterSize;
    fatOffset = chosenFatOffset;
    findFatPair(chosenFatOffset);
    if (!fat32) {
        // Two FATs of 2 bytes per cluster, each rounded up past the next multiple of
        // 512, behind 4096 reserved bytes, then the root directory: the layout taken
        // when the volume shows none (resolveCarvedLayout).
        const int64_t u = 2 * clusters;
        fatBytes = u;
        rootDirectoryOffset = (u - (u % 512) + 512) * 2 + 4096;
        dataAreaOffset = rootDirectoryOffset + rootDirectoryBytes;
        maxCluster_ = static_cast<uint32_t>(
            std::clamp<int64_t>(std::min<int64_t>(clusters + 1, u / 2 - 1), 1, kFat16MaxCluster));
    } else {
        fatCopyHits.clear();
        // Without a boot sector the data area is placed afresh by every run.
        if (bootSectorAccepted == 0) dataAreaOffset = 0;
        maxCluster_ = static_cast<uint32_t>(std::clamp<int64_t>(clusters + 1, 1, kFat32MaxCluster));
        fatBytes = (int64_t{maxCluster_} + 1) * 4;
    }
}

namespace {

// Scans the sectors of [from, to) (downwards when `downwards`) for one equal to `sector`;
// its offset, or -1.
int64_t findEqualSector(FatParser& p, const uint8_t* sector, int64_t from, int64_t to, bool downwards) {
    constexpr int64_t kStep = 1 << 20;
    std::vector<uint8_t> chunk;
    for (int64_t done = 0; done < to - from; done += kStep) {
        const int64_t length = std::min(kStep, to - from - done);
        const int64_t start = downwards ? to - done - length : from + done;
        chunk.resize(static_cast<size_t>(length));
        // A sector not read is zeros and matches no FAT sector; the entry search counts
        // what of the volume it could not read.
        static_cast<void>(p.readKnown(start, chunk.data(), chunk.size()));
        for (int64_t k = 0; k + 512 <= length; k += 512) {
            const int64_t at = downwards ? length - 512 - k : k;
            if (std::memcmp(chunk.data() + at, sector, 512) == 0) return start + at;
        }
    }
    return -1;
}

}  // namespace

// The copies of a FAT begin alike: a sector equal to the chosen copy's first one, at most
// a largest possible FAT away before or after it, is the copy beside it. Their distance
// is the FAT's size, and the last copy ends where the root folder (FAT16) or the data
// area (FAT32) begins.
void FatParser::findFatPair(int64_t chosen) {
    fatPairEnd_ = -1;
    fatPairBytes_ = 0;
    if (chosen < 0 || chosen % 512 != 0 || chosen + 1024 > volumeSizeBytes) return;
    uint8_t first[512];
    if (!readKnown(chosen, first, sizeof first) || !fatCopyStart(first, fat32)) return;
    // The largest FAT the chosen cluster size can need, with room for a formatter's
    // rounding: a copy further away belongs to a smaller cluster size (or is none).
    const int64_t clusters = clusterBytes > 0 ? volumeSizeBytes / clusterBytes : volumeSizeBytes / 512;
    const int64_t entries = std::min<int64_t>(clusters, fat32 ? kFat32MaxCluster : kFat16MaxCluster) + 2;
    const int64_t most =
        std::min<int64_t>((entries * (fat32 ? 4 : 2) * 9 / 8 + 4096) / 512 * 512, volumeSizeBytes);
    int64_t low = findEqualSector(*this, first, std::max<int64_t>(0, chosen - most), chosen, true);
    int64_t high = chosen;
    if (low < 0) {
        low = chosen;
        high = findEqualSector(*this, first, chosen + 512, std::min(volumeSizeBytes, chosen + most + 512), false);
        if (high < 0) return;
    }
    const int64_t size = high - low;
    int64_t end = high + size;
    // Further copies follow at the same distance.
    uint8_t next[512];
    for (int copies = 2; copies < 4 && end + 512 <= volumeSizeBytes; ++copies) {
        if (!readKnown(end, next, sizeof next) || std::memcmp(next, first, sizeof next) != 0) break;
        end += size;
    }
    if (end >= volumeSizeBytes) return;
    fatPairEnd_ = end;
    fatPairBytes_ = size;
}

void FatParser::countDotEntry(const uint8_t* e, int64_t where) {
    // A folder's first cluster begins with "." and "..", and "." names that cluster.
    const uint8_t* up = e + fatfs::kEntryBytes;
    if (e[0] != '.' || std::memcmp(e + 1, "          ", 10) != 0 || (e[0x0B] & 0x10) == 0 ||
        fatfs::isLongNameEntry(e[0x0B]))
        return;
    if (up[0] != '.' || up[1] != '.' || std::memcmp(up + 2, "         ", 9) != 0 || (up[0x0B] & 0x10) == 0)
        return;
    if (where % 512 != 0 || clusterBytes <= 0) return;
    platform::ByteView v(e, fatfs::kEntryBytes);
    const uint32_t cluster = (fat32 ? uint32_t{v.le16(0x14)} << 16 : 0) | v.le16(0x1A);
    if (cluster < 2) return;
    // A volume full of forged pairs keeps only so many: no volume holds more folders.
    constexpr size_t kMaxDots = size_t{1} << 21;
    if (dots_.size() >= kMaxDots) {
        dotsOverflow_ = true;
        return;
    }
    dots_.push_back({where, cluster, false});
}

std::vector<int64_t> FatParser::dotStarts(int64_t clusterSize) const {
    std::vector<int64_t> starts;
    starts.reserve(dots_.size());
    for (const DotEntry& d : dots_) {
        // A cluster the size would put before the volume's start agrees with no place
        // of the data area.
        const int64_t start = d.where - int64_t{d.cluster - 2} * clusterSize;
        if (start >= 0) starts.push_back(start);
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

template <typename Allowed>
std::pair<int64_t, uint64_t> FatParser::mostNamedStart(int64_t clusterSize, Allowed allowed) const {
    const std::vector<int64_t> starts = dotStarts(clusterSize);
    std::pair<int64_t, uint64_t> best{-1, 0};
    for (size_t i = 0; i < starts.size();) {
        size_t j = i;
        while (j < starts.size() && starts[j] == starts[i]) ++j;
        if (j - i > best.second && allowed(starts[i])) best = {starts[i], j - i};
        i = j;
    }
    return best;
}

bool FatParser::misplacedAt(int64_t offset) const {
    auto after = std::upper_bound(dots_.begin(), dots_.end(), offset,
                                  [](int64_t at, const DotEntry& d) { return at < d.where; });
    if (after == dots_.begin()) return false;
    const DotEntry& d = *(after - 1);
    return d.misplaced && offset - d.where < clusterBytes;
}

// Places the data area (FAT16: also the root folder) from what the volume shows: the
// folders' "." entries and the end of the FAT copies. On FAT32 either places the data
// area; on FAT16 the copies end where the root folder begins and the "." entries give
// where it ends, so its size needs both. A "." entry lies wherever a folder's cluster
// was copied (an image of a volume kept as a file holds a whole volume's folders): where
// the copies (FAT32: or its boot sector) place the data area, the entries that name that
// place are the volume's, and the others another layout's; where nothing else places it,
// most of them must agree. The rules that assume a layout (the FAT32 label or
// recycle-bin entry, the first carved entry, the FAT16 sizes from the cluster count,
// this mode's 512 root entries) are taken only where the volume shows too little, and
// the layout is then a guess; so it is when the two disagree (FAT16: leave no room for a
// root folder between them, or more than one can hold), when no "." entry names the
// place the copies give or, without them, most do not agree, when one folder alone
// places it, or when the FAT's size does not fit the chosen cluster size.
// The chosen cluster size is judged against the others the options page offers: where
// one of them has more "." entries name the place the volume's layout allows, the
// folders contradict the chosen size, the layout is a guess and the scan counts them, so
// that it says so and is incomplete. Otherwise the entries that name another place are
// folders laid out elsewhere: what lies in them is marked misplaced, and only that.
void FatParser::resolveCarvedLayout(int64_t firstOffset) {
    const bool bootPlaced = fat32 && bootSectorAccepted != 0;
    // The data-area starts the boot sector or the FAT copies leave possible.
    auto allowed = [&](int64_t start) {
        if (bootPlaced) return start == dataAreaOffset;
        if (fatPairEnd_ < 0) return true;
        return fat32 ? start == fatPairEnd_
                     : start > fatPairEnd_ && start - fatPairEnd_ <= kMaxFat16RootBytes;
    };
    const bool witnessed = bootPlaced || fatPairEnd_ >= 0;
    const uint64_t dotCount = dots_.size();
    auto [dots, best] = mostNamedStart(clusterBytes, allowed);
    const bool dotsAgree = best > 0 && (witnessed || best * 2 > dotCount);
    if (!dotsAgree) dots = -1;
    // Where the boot sector or the copies place the data area, "." entries that name no
    // place they allow are other layouts' (FAT16 still needs them for the root's end).
    bool guessed = dotsOverflow_ || (!witnessed && dotCount > 0 && !dotsAgree);
    if (bootPlaced) {
        // Placed by the boot sector.
    } else if (fat32) {
        int64_t data = -1;
        if (dots >= 0) {
            // The copies' end, when they were found, is the only place allowed.
            data = dots;
            guessed = guessed || (fatPairEnd_ < 0 && best < 2);
        } else if (fatPairEnd_ >= 0) {
            data = fatPairEnd_;
        }
        if (data >= 0) {
            dataAreaOffset = data;
        } else {
            if (dataAreaOffset == 0) dataAreaOffset = firstOffset - 32;
            guessed = true;
        }
    } else if (dots >= 0 && fatPairEnd_ >= 0) {
        // FAT16: the root folder lies between the end of the FAT copies and the data
        // area the "." entries give, so its size is their distance (at most 65,535
        // entries: the boot sector's count is 16 bits). The copies say only where the
        // root begins, so nothing else checks where the data area does: one folder's
        // "." entry, which a damaged entry may make say anything, places it only when a
        // second folder's agrees.
        rootDirectoryOffset = fatPairEnd_;
        const int64_t root = dots - fatPairEnd_;
        if (root > 0 && root <= kMaxFat16RootBytes)
            rootDirectoryBytes = root;
        else
            guessed = true;
        guessed = guessed || best < 2;
        dataAreaOffset = dots;
    } else if (dots >= 0) {
        // No second copy: the "." entries place the data area, the root folder is taken
        // to hold this mode's 512 entries before it.
        guessed = guessed || best < 2;
        dataAreaOffset = dots;
        rootDirectoryOffset = std::max<int64_t>(0, dots - rootDirectoryBytes);
    } else {
        // The copies alone tell where the root folder begins but not how large it is:
        // the data area behind this mode's 512 entries is a guess.
        if (fatPairEnd_ >= 0)
            rootDirectoryOffset = fatPairEnd_;
        else if (rootDirectoryOffset == 0)
            rootDirectoryOffset = firstOffset - 32;
        guessed = true;
        dataAreaOffset = rootDirectoryOffset + rootDirectoryBytes;
    }
    // A FAT holds an entry for every cluster and is made no larger than it needs to be:
    // a cluster size that gives more clusters than it holds, or half as many, is wrong.
    if (fatPairBytes_ > 0 && clusterBytes > 0 && dataAreaOffset < volumeSizeBytes) {
        const int64_t holds = fatPairBytes_ / (fat32 ? 4 : 2) - 2;
        const int64_t clusters = (volumeSizeBytes - dataAreaOffset) / clusterBytes;
        if (clusters > holds + holds / 8 || 2 * clusters <= holds) guessed = true;
    }
    // How many "." entries name the data area placed, and the most any other cluster
    // size offered would have name a place the layout allows.
    const std::vector<int64_t> starts = dotStarts(clusterBytes);
    const auto placed = std::equal_range(starts.begin(), starts.end(), dataAreaOffset);
    const uint64_t fit = static_cast<uint64_t>(placed.second - placed.first);
    uint64_t otherFit = 0;
    for (int64_t sectors : fatfs::kOfferedClusterSectors) {
        const int64_t size = sectors * 512;
        if (size != clusterBytes) otherFit = std::max(otherFit, mostNamedStart(size, allowed).second);
    }
    if (otherFit > fit) {
        guessed = true;
        noteUnread(fatfs::kUnreadContradictingFolder, ReadFailure::None, dotCount - fit);
    }
    for (DotEntry& d : dots_) d.misplaced = d.where - int64_t{d.cluster - 2} * clusterBytes != dataAreaOffset;
    advancedLayoutGuessed = guessed;
    // No cluster lies past the volume's end.
    if (clusterBytes > 0 && dataAreaOffset >= 0 && dataAreaOffset < volumeSizeBytes) {
        const int64_t fits = (volumeSizeBytes - dataAreaOffset) / clusterBytes + 1;
        maxCluster_ = static_cast<uint32_t>(std::clamp<int64_t>(fits, 1, maxCluster_));
    }
}

bool FatParser::carvedEntryPasses(const uint8_t* entry) const {
    const uint8_t b0 = entry[0], b1 = entry[1], a = entry[0x0B];
    // Most of a volume is file data: the attribute byte rejects nearly all of it.
    const bool candidate = a == 0x0F || a == 0x10 || a == 0x11 || a == 0x12 || a == 0x14 || a == 0x15 ||
                           a == 0x16 || a == 0x30 || a == 0x20 || (!fat32 && a == 0x26);
    if (!candidate) return false;
    platform::ByteView e(entry, fatfs::kEntryBytes);
    const uint64_t c = (uint64_t{e.le16(0x14)} << 16) | e.le16(0x1A);
    const uint64_t clusters = clusterBytes > 0 ? static_cast<uint64_t>(volumeSizeBytes / clusterBytes) : 0;
    if (a == 0x0F) return longNameSecond(b0, b1, fat32) && entry[0x0C] == 0 && entry[0x1A] == 0;
    const bool folder =
        a == 0x10 || a == 0x11 || a == 0x12 || a == 0x14 || a == 0x15 || a == 0x16 || a == 0x30;
    if (folder) {
        if (!folderFirst(b0, fat32) || !folderSecond(b1, fat32)) return false;
        if (b0 == 0xE5) return dateTest(e) && (!fat32 || (nonZeroTest(e) && c > 0 && c < clusters));
        return e.le32(0x1C) == 0 && c > 0 && c < clusters && dateTest(e) && (!fat32 || nonZeroTest(e));
    }
    if (a == 0x20 || (!fat32 && a == 0x26)) {
        if (!fileFirst(b0, fat32) || !fileSecond(b1, fat32)) return false;
        if (entry[0x0C] != 0 && entry[0x0C] != 0x18) return false;
        if (c >= clusters || !dateTest(e)) return false;
        return !fat32 || (c != 0 && e.le32(0x1C) != 0 && nonZeroTest(e));
    }
    return false;
}

bool FatParser::carveEntries() {
    bindSinks();
    sinks_.range(fat32 ? 1000 : 100000);
    std::vector<uint8_t> chunk(static_cast<size_t>(std::clamp<int64_t>(volumeSizeBytes, 0, kCarveChunk)));
    bool anchorSeen = false;
    bool stopped = false;
    const int64_t sectors = volumeSizeBytes / 512;
    for (int64_t offset = 0; offset < volumeSizeBytes; offset += kCarveChunk) {
        if (shouldStop()) {
            stopRequested = 0;
            stopped = true;
            break;
        }
        size_t length = static_cast<size_t>(std::min<int64_t>(kCarveChunk, volumeSizeBytes - offset));
        // A part that cannot be read may have held any entry: the scan is incomplete.
        // What was read of it is searched.
        const ReadResult read = readKnown(offset, chunk.data(), length);
        if (!read) noteUnread(fatfs::kUnreadSearchedPart, read.failure);
        for (size_t at = 0; at + fatfs::kEntryBytes <= length; at += fatfs::kEntryBytes) {
            const uint8_t* e = chunk.data() + at;
            const int64_t where = offset + static_cast<int64_t>(at);
            if (fat32 && !anchorSeen) {
                // The first volume label or recycle-bin entry marks the data area's first
                // cluster when the boot sector gave none.
                bool named = e[0x0B] == 0x08 || std::memcmp(e + 1, "RECYCLE", 7) == 0;
                if (named &&
                    (upper(e[0]) || lower(e[0]) || digit(e[0]) || oneOf(e[0], "~$") || e[0] == 0xE5) &&
                    (upper(e[1]) || lower(e[1]) || digit(e[1]) || oneOf(e[1], " ~.)") || e[1] == 0xE5) &&
                    (e[0x0C] == 0 || e[0x0C] == 0x18) && e[0x1C] == 0) {
                    anchorSeen = true;
                    if (bootSectorAccepted == 0) dataAreaOffset = where;
                }
            }
            if (e[0] == '.' && at + 2 * fatfs::kEntryBytes <= length) countDotEntry(e, where);
            if (carvedEntryPasses(e)) carvedOffsets.push_back(where);
        }
        if (fat32) {
            sinks_.position(static_cast<uint64_t>(offset) * 1000 / static_cast<uint64_t>(volumeSizeBytes));
            sinks_.status(platform::formatText("found file or directory =  %d ",
                                               static_cast<int>(carvedOffsets.size())));
        } else {
            sinks_.position(sectors > 0 ? static_cast<uint64_t>(offset / 512) * 100000 /
                                              static_cast<uint64_t>(sectors)
                                        : 0);
            sinks_.status(platform::formatText("currently at sector %lld of %lld",
                                               static_cast<long long>(offset / 512),
                                               static_cast<long long>(sectors)));
        }
    }
    sinks_.flush();
    return !stopped;
}

int64_t FatParser::rootPlace(int64_t offset) const {
    if (!fat32) {
        // The FAT16 root folder fills the space before the first cluster.
        const int64_t end = std::max(rootDirectoryOffset + clusterBytes, dataAreaOffset);
        return offset >= rootDirectoryOffset && offset < end ? offset - rootDirectoryOffset : -1;
    }
    if (clusterBytes <= 0 || offset < dataAreaOffset) return -1;
    const int64_t index = (offset - dataAreaOffset) / clusterBytes;
    if (index > int64_t{UINT32_MAX} - 2) return -1;
    auto it = carvedRootChain_.find(static_cast<uint32_t>(index + 2));
    if (it == carvedRootChain_.end()) return -1;
    return int64_t{it->second} * clusterBytes + (offset - dataAreaOffset) % clusterBytes;
}

// The order of the build: the root folder's entries first, in the root's own order, so
// that its folders are walked before their entries are met on their own; then the
// others in the order found.
std::vector<int64_t> FatParser::carvedOrder() {
    carvedRootChain_.clear();
    if (fat32) {
        // The root folder starts the data area (mkfs.fat and Windows put it at cluster 2).
        constexpr uint32_t kMaxRootClusters = 1 << 16;
        uint32_t c = 2;
        for (uint32_t place = 0; place < kMaxRootClusters && carvedRootChain_.emplace(c, place).second; ++place) {
            c = nextCluster(c);
            if (c == kChainEnd) break;
        }
    }
    std::vector<std::pair<int64_t, int64_t>> root;
    std::vector<int64_t> order;
    order.reserve(carvedOffsets.size());
    for (int64_t offset : carvedOffsets) {
        const int64_t place = rootPlace(offset);
        if (place >= 0)
            root.emplace_back(place, offset);
        else
            order.push_back(offset);
    }
    std::stable_sort(root.begin(), root.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int64_t> all;
    all.reserve(carvedOffsets.size());
    for (const auto& r : root) all.push_back(r.second);
    all.insert(all.end(), order.begin(), order.end());
    return all;
}

void FatParser::buildCarvedTree() {
    workingRecords.clear();
    carvedSeen.clear();
    // Folders reached from several entries are built under each; this bounds the copies.
    carvedRecordLimit_ = carvedOffsets.size() * 4 + (size_t{1} << 20);
    std::vector<uint8_t> window(kBuildWindow);
    bool first = true;
    std::vector<std::u16string> pieces;
    bool pending = false;
    fatfs::LongNameRun run;
    if (!carvedOffsets.empty()) resolveCarvedLayout(carvedOffsets.front());
    carvedClustersLeft_ = uint64_t{maxCluster_} * kCarvedWalkRounds + kCarvedWalkSpare;
    for (int64_t offset : carvedOrder()) {
        if (!carvedSeen.insert(offset).second) continue;
        const int64_t base = offset - (offset % 512);
        // Inside the part the entry search read: counted there when it failed.
        static_cast<void>(readKnown(base, window.data(), window.size()));
        const size_t at = static_cast<size_t>(offset - base);
        const uint8_t* e = window.data() + at;
        if (first) {
            first = false;
            carvedTopLevelLimit_ = (fat32 ? dataAreaOffset : rootDirectoryOffset) + clusterBytes;
            FatDirRecord dummy;
            dummy.attributes = 0x0F;
            dummy.name = kDummyEntryName;
            appendRecord(std::move(dummy));
            FatDirRecord orphan;
            orphan.attributes = 0x10;
            orphan.name = kOrphanEntryName;
            appendRecord(std::move(orphan));
        }
        if (e[0] == '.') continue;
        const uint8_t a = e[0x0B];
        if (fatfs::isLongNameEntry(a)) {
            pieces.clear();
            size_t p = at;
            while (p + fatfs::kEntryBytes <= window.size() && fatfs::isLongNameEntry(window[p + 0x0B]) &&
                   pieces.size() < fatfs::kMaxLongNamePieces) {
                pieces.push_back(fatfs::longNamePiece(window.data() + p));
                run.add(window.data() + p, p == at);
                if (p != at) carvedSeen.insert(base + static_cast<int64_t>(p));
                p += fatfs::kEntryBytes;
            }
            pending = true;
            continue;
        }
        FatDirRecord r = recordFromEntry(e);
        const bool folder = fatfs::isFolderAttributes(a);
        r.isDeleted = e[0] == fatfs::kDeletedMark ? 1 : 0;
        const bool named = pending && fatfs::longNameBelongs(run, e);
        std::wstring longName = named ? fatfs::joinLongName(pieces) : std::wstring();
        if (named && run.deleted) r.isDeleted = 1;
        pending = false;
        pieces.clear();
        nameRecord(r, e, folder, std::move(longName));
        const bool inRoot = rootPlace(offset) >= 0;
        r.parentIndex = offset > carvedTopLevelLimit_ && !inRoot ? 1 : 0;
        r.misplaced = !inRoot && misplacedAt(offset) ? 1 : 0;
        if (e[0] == 0x00) continue;
        const uint32_t cluster = r.firstCluster();
        if (!appendRecord(std::move(r))) break;
        if (folder) buildCarvedDirectory(static_cast<uint32_t>(workingRecords.size() - 1), cluster);
    }
    carvedSeen.clear();
    carvedOnPath_.clear();
    carvedOnPath_.shrink_to_fit();
}

// A cluster a folder's walk may read: one of the volume's, lying inside it, and on no
// chain of the folders being walked (the folder's own clusters so far and its
// ancestors'), so that a chain that loops, or leads back into a folder above, ends.
bool FatParser::carvedWalkable(uint32_t cluster) const {
    const int64_t at = clusterOffset(cluster);
    if (at < 0 || at + clusterBytes > volumeSizeBytes || cluster / 64 >= carvedOnPath_.size()) return false;
    return (carvedOnPath_[cluster / 64] >> (cluster % 64) & 1) == 0;
}

void FatParser::markCarvedPath(uint32_t cluster, bool on) {
    const uint64_t bit = uint64_t{1} << (cluster % 64);
    if (on)
        carvedOnPath_[cluster / 64] |= bit;
    else
        carvedOnPath_[cluster / 64] &= ~bit;
}

// Walks a carved folder and the folders found in it, each along its chain through the
// FAT in use for as long as the chain goes: each cluster is looked up when the one
// before it has been read, and the chain ends at its end mark, at a cluster beyond the
// volume, at one already on the path (carvedWalkable), or where it would hold more than
// a directory can. The clusters on the path are bits over the volume's clusters: a
// cluster is on it at most once.
void FatParser::buildCarvedDirectory(uint32_t recordIndex, uint32_t cluster) {
    struct CarvedFrame {
        uint32_t record;
        uint32_t first;
        // The clusters of the folder read so far, in chain order (all on the path).
        std::vector<uint32_t> clusters;
        bool chainEnded = false;
        std::vector<uint8_t> buffer;
        size_t position = 0;
        bool expectDot = true;
        // The folder's entries are another layout's (see FatDirRecord::misplaced).
        bool misplaced = false;
        std::vector<std::u16string> pieces;
        bool inRun = false, pending = false;
        fatfs::LongNameRun run;
    };
    if (clusterBytes <= 0) return;
    if (carvedOnPath_.empty()) carvedOnPath_.assign(size_t{maxCluster_} / 64 + 1, 0);
    // As in Standard mode, a chain longer than a directory can be runs through damage:
    // what lies past that is no folder's.
    const size_t longest = static_cast<size_t>(
        std::max<uint64_t>(1, fatfs::kMaxDirectoryBytes / static_cast<uint64_t>(clusterBytes)));
    std::vector<CarvedFrame> stack;
    // Reads the folder's next cluster (its first when none was read); false when its
    // chain has ended.
    auto advance = [&](CarvedFrame& f) {
        if (f.chainEnded || f.clusters.size() >= longest || carvedClustersLeft_ == 0) return false;
        uint32_t c = f.first;
        if (!f.clusters.empty()) c = nextCluster(f.clusters.back());
        if (c == kChainEnd || !carvedWalkable(c)) {
            f.chainEnded = true;
            return false;
        }
        --carvedClustersLeft_;
        markCarvedPath(c, true);
        f.clusters.push_back(c);
        f.buffer.resize(static_cast<size_t>(clusterBytes));
        // Inside the part the entry search read: counted there when it failed.
        static_cast<void>(readKnown(clusterOffset(c), f.buffer.data(), f.buffer.size()));
        f.position = 0;
        return true;
    };
    auto push = [&](uint32_t record, uint32_t first) {
        CarvedFrame f;
        f.record = record;
        f.first = first;
        f.misplaced = workingRecords[record].misplaced != 0;
        if (advance(f)) stack.push_back(std::move(f));
    };
    auto leave = [&]() {
        for (uint32_t k : stack.back().clusters) markCarvedPath(k, false);
        stack.pop_back();
    };
    push(recordIndex, cluster);
    while (!stack.empty()) {
        CarvedFrame& f = stack.back();
        if (f.position + fatfs::kEntryBytes > f.buffer.size()) {
            if (!advance(f)) leave();
            continue;
        }
        const uint8_t* e = f.buffer.data() + f.position;
        const int64_t where = clusterOffset(f.clusters.back()) + static_cast<int64_t>(f.position);
        f.position += fatfs::kEntryBytes;
        const uint8_t b0 = e[0], a = e[0x0B];
        if (a == 0xCD) {
            // Never-written memory pattern: the folder ends here.
            f.chainEnded = true;
            f.position = f.buffer.size();
            continue;
        }
        if (f.expectDot) {
            f.expectDot = false;
            bool dot =
                b0 == '.' && (fat32 ? fatfs::isFolderAttributes(a) : (a == 0x10 || a == 0x11 || a == 0x13));
            if (!dot) {
                f.chainEnded = true;
                f.position = f.buffer.size();
                continue;
            }
            // A "." that names another cluster than the one read: the folder was laid
            // out elsewhere, and so were the clusters its entries name.
            platform::ByteView v(e, fatfs::kEntryBytes);
            const uint32_t named = (fat32 ? uint32_t{v.le16(0x14)} << 16 : 0) | v.le16(0x1A);
            if (named >= 2 && named != f.first) f.misplaced = true;
        }
        if (b0 == '.' || b0 == 0x00) {
            f.inRun = false;
            continue;
        }
        if (!carvedSeen.insert(where).second) {
            if (!fat32) {
                // Already in the table: the rest of this cluster was built before.
                f.position = f.buffer.size();
                continue;
            }
        }
        if (fatfs::isLongNameEntry(a)) {
            if (!f.inRun) f.pieces.clear();
            f.run.add(e, !f.inRun);
            f.inRun = true;
            f.pending = true;
            if (f.pieces.size() == fatfs::kMaxLongNamePieces) f.pieces.erase(f.pieces.begin());
            f.pieces.push_back(fatfs::longNamePiece(e));
            continue;
        }
        f.inRun = false;
        const bool folder = fatfs::isFolderAttributes(a);
        FatDirRecord r = recordFromEntry(e);
        r.isDeleted = b0 == fatfs::kDeletedMark ? 1 : 0;
        const bool named = f.pending && fatfs::longNameBelongs(f.run, e);
        std::wstring longName = named ? fatfs::joinLongName(f.pieces) : std::wstring();
        if (named && f.run.deleted) r.isDeleted = 1;
        f.pending = false;
        f.pieces.clear();
        nameRecord(r, e, folder, std::move(longName));
        r.parentIndex = f.record;
        r.misplaced = f.misplaced ? 1 : 0;
        const uint32_t child = r.firstCluster();
        if (workingRecords.size() >= carvedRecordLimit_ || !appendRecord(std::move(r))) {
            while (!stack.empty()) leave();
            return;
        }
        if (folder) push(static_cast<uint32_t>(workingRecords.size() - 1), child);
    }
}
