#include "disk/volumes/partition.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "filesystems/exfat/exfat_boot.h"
#include "filesystems/ext/ext.h"
#include "filesystems/fat/fat_boot.h"
#include "filesystems/hfsplus/hfsplus_header.h"
#include "platform/bytes.h"
#include "platform/crc32.h"
#include "platform/text.h"

namespace {

constexpr size_t kSector = 512;
constexpr size_t kMbrEntries = 446;
constexpr size_t kMbrEntrySize = 16;
constexpr int64_t kMiB = int64_t{1} << 20;

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// A sector count from an on-disk field as bytes, saturated instead of wrapped.
int64_t sectorsToBytes(int64_t sectors) {
    if (sectors > INT64_MAX / 512) return INT64_MAX;
    if (sectors < INT64_MIN / 512) return INT64_MIN;
    return sectors * 512;
}
int64_t sectorsToBytes(uint64_t sectors) {
    return sectors > uint64_t{INT64_MAX} / 512 ? INT64_MAX : static_cast<int64_t>(sectors * 512);
}

// The byte offset of a sector for a seek; false when it does not fit.
bool sectorOffset(uint64_t sector, int64_t& offset) {
    if (sector > uint64_t{INT64_MAX} / 512) return false;
    offset = static_cast<int64_t>(sector * 512);
    return true;
}

// The HFS+ volume header at `sector` (the alternate one too when `sectors`, the volume's
// length, is known), with the cause of its reads' failures.
hfs::HeaderCopy hfsPlusHeader(readWriteInterface* reader, int64_t sector, int64_t sectors) {
    int64_t start = 0;
    if (sector < 0 || !sectorOffset(static_cast<uint64_t>(sector), start)) return hfs::HeaderCopy();
    const int64_t bytes = sectors > 0 ? sectorsToBytes(sectors) : 0;
    return hfs::findVolumeHeader(reader, start, bytes);
}

bool readSectors(readWriteInterface* reader, uint64_t sector, void* buffer, uint32_t bytes) {
    int64_t offset = 0;
    if (!sectorOffset(sector, offset)) {
        std::memset(buffer, 0, bytes);
        return false;
    }
    // Both calls are made: a failed seek still leaves the buffer defined.
    bool positioned = reader->seek(offset, 0);
    bool read = reader->read(buffer, bytes);
    return positioned && read;
}

enum class BootKind { None, Ntfs, Fat32, Fat16, FatOther, ExFat, HfsPlus };

struct BootMatch {
    BootKind kind = BootKind::None;
    int64_t sizeBytes = 0;
};

bool isFatJump(const platform::ByteView& b) {
    const uint8_t j = b.u8(1);
    return b.u8(0) == 0xEB && (j == 0x3C || j == 0x58 || j == 0x76);
}

// A FAT boot sector's row kind and size, from the FAT parser's own check of its
// parameter block (whatever OEM name the formatter wrote); a volume FAT12 is no row.
BootMatch classifyFat(const uint8_t* sector) {
    const fatfs::BootParameters p = fatfs::parseBootSector(sector);
    BootMatch m;
    switch (fatfs::widthOf(p)) {
        case fatfs::Width::Fat32: m.kind = BootKind::Fat32; break;
        case fatfs::Width::Fat16: m.kind = BootKind::Fat16; break;
        case fatfs::Width::Fat12: m.kind = BootKind::FatOther; return m;
        case fatfs::Width::None: return m;
    }
    m.sizeBytes = sectorsToBytes(p.totalSectors);
    return m;
}

// The first sector of an NTFS, FAT16, FAT32 or exFAT volume, or (in the sector search)
// an HFS+ volume header. The table scan does not ask for the "NTFS" letters.
BootMatch classifyBootSector(const uint8_t* sector, bool search) {
    platform::ByteView b(sector, kSector);
    BootMatch m;
    if (b.u8(0) == 0xEB && b.u8(1) == 0x52 && (!search || b.matches(3, "NTFS")) && b.le16(11) == 512) {
        m.kind = BootKind::Ntfs;
        m.sizeBytes = sectorsToBytes(b.sle64(40));
    } else if (isFatJump(b) && b.matches(3, "EXFA")) {
        m.kind = BootKind::ExFat;
        m.sizeBytes = sectorsToBytes(b.le64(72));
    } else if (isFatJump(b)) {
        m = classifyFat(sector);
    } else if (search && b.u8(0) == 'H' && b.u8(1) == '+' && b.u8(2) == 0) {
        m.kind = BootKind::HfsPlus;
        const uint64_t bytes = uint64_t{b.be32(44)} * b.be32(40);
        m.sizeBytes = bytes > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(bytes);
    }
    return m;
}

// A volume whose first sector names no file system may still be a FAT32 or exFAT one
// whose boot sector is damaged and whose backup the parser reads instead.
BootMatch classifyBackup(readWriteInterface* reader, int64_t startSector) {
    BootMatch m;
    int64_t start = 0;
    if (startSector < 0 || !sectorOffset(static_cast<uint64_t>(startSector), start)) return m;
    const fatfs::BootCopy fat = fatfs::findBootSector(reader, start);
    if (fat.found && fat.offset != 0 && fatfs::widthOf(fat.params) == fatfs::Width::Fat32) {
        return classifyFat(fat.sector);
    }
    const exfat::BootCopy ex = exfat::findBootSector(reader, start);
    if (ex.found && ex.offset != 0) {
        m.kind = BootKind::ExFat;
        m.sizeBytes = sectorsToBytes(platform::ByteView(ex.sector, kSector).le64(72));
    }
    return m;
}

// The FAT width of the volume at `startSector` by the FAT parser's own check of its boot
// sector (or, for FAT32, of the backup the parser reads); None for a sector that names
// NTFS, which no FAT parameter block does.
fatfs::Width fatWidthAt(readWriteInterface* reader, int64_t startSector) {
    int64_t start = 0;
    if (startSector < 0 || !sectorOffset(static_cast<uint64_t>(startSector), start))
        return fatfs::Width::None;
    const fatfs::BootCopy fat = fatfs::findBootSector(reader, start);
    if (!fat.found || platform::ByteView(fat.sector, kSector).matches(3, "NTFS    "))
        return fatfs::Width::None;
    return fatfs::widthOf(fat.params);
}

// A GPT header's signature and an entry size an entry can have: 128 bytes, or 128 times
// a power of two.
bool gptLayoutGiven(const platform::ByteView& h) {
    const uint32_t entrySize = h.le32(84);
    return h.matches(0, "EFI PART") && entrySize >= Partition::kGptEntrySize &&
           entrySize <= Partition::kMaxGptEntrySize && (entrySize & (entrySize - 1)) == 0;
}

// A GPT header that passes its own checks: its layout, a header size from 92 bytes to a
// sector's, the CRC-32 of those bytes (taken with the CRC field zero) and the sector it
// says it lies in.
bool gptHeaderSound(const uint8_t* sector, uint64_t lba) {
    platform::ByteView h(sector, kSector);
    const uint32_t size = h.le32(12);
    if (!gptLayoutGiven(h) || size < 92 || size > kSector || h.le64(24) != lba) return false;
    uint8_t copy[kSector];
    std::memcpy(copy, sector, size);
    std::memset(copy + 16, 0, 4);
    return platform::crc32(copy, size) == h.le32(16);
}

struct GptEntry {
    int64_t first;
    int64_t last;
    std::wstring name;
};

// One copy of the GPT, the table at the disk's start or its backup at the end.
struct GptCopy {
    std::vector<GptEntry> entries;
    // Entries of the array its header describes that could not be read.
    int64_t leftOut = 0;
    // The header fails its checks, or the array, read whole, fails its CRC-32.
    bool damaged = false;
    // Passed every check: a sound header and its whole array with the CRC it gives.
    bool sound() const { return !damaged && leftOut == 0; }
};

// The copy whose header is `headerSector`, read from sector `headerLba`, with the
// entry array it describes.
GptCopy readGptCopy(readWriteInterface* reader, const uint8_t* headerSector, uint64_t headerLba) {
    GptCopy copy;
    platform::ByteView gptHeader(headerSector, kSector);
    const uint64_t arrayLba = gptHeader.le64(72);
    // The header says how many entries its array holds and how large each is (128 bytes,
    // or 128 times a power of two); a sector without the header's signature, or a size
    // no entry can have, leaves the layout every tool writes: 128 entries of 128 bytes.
    uint64_t count = Partition::kGptStandardEntries;
    uint64_t entrySize = Partition::kGptEntrySize;
    const bool header = gptLayoutGiven(gptHeader);
    if (header) {
        count = gptHeader.le32(80);
        entrySize = gptHeader.le32(84);
    }
    // The count is a claim: only the entries that lie on the disk and before the next
    // sector the header keeps for something else (the first it leaves to partitions, for
    // the array at the start; the header itself, for the backup's array), at most
    // kMaxGptEntries, are read; the rest are counted as left out.
    int64_t arrayStart = 0;
    uint64_t room = 0;
    if (sectorOffset(arrayLba, arrayStart)) room = diskBytesFrom(*reader, static_cast<uint64_t>(arrayStart));
    for (const uint64_t boundary : {gptHeader.le64(40), headerLba}) {
        if (header && boundary > arrayLba && boundary - arrayLba < room / kSector) {
            room = (boundary - arrayLba) * kSector;
        }
    }
    const uint64_t readable =
        std::min<uint64_t>({count, room / entrySize, uint64_t{Partition::kMaxGptEntries}});
    copy.leftOut = static_cast<int64_t>(count - readable);

    static const uint8_t kNoType[16] = {};
    // The array is read a piece of whole sectors at a time (an entry size is a power of
    // two, so a piece ends on a sector's end): a piece that cannot be read loses its own
    // entries only.
    const uint64_t perPiece = std::max<uint64_t>(1, Partition::kGptPieceBytes / entrySize);
    std::vector<uint8_t> piece;
    uint32_t crc = 0;
    for (uint64_t done = 0; done < readable;) {
        const uint64_t n = std::min(perPiece, readable - done);
        const uint64_t bytes = n * entrySize;
        piece.assign((bytes + kSector - 1) / kSector * kSector, 0);
        const uint64_t byteOffset = done * entrySize;
        const bool read = readSectors(reader, arrayLba + byteOffset / kSector, piece.data(),
                                      static_cast<uint32_t>(piece.size()));
        if (!read) {
            copy.leftOut += static_cast<int64_t>(n);
        } else {
            crc = platform::crc32(piece.data(), static_cast<size_t>(bytes), crc);
            for (uint64_t i = 0; i < n; ++i) {
                const uint8_t* raw = piece.data() + i * entrySize;
                platform::ByteView e(raw, Partition::kGptEntrySize);
                // Unused entries have a zero type GUID; the first usable LBA is never
                // below 3 (protective MBR, header, entries), so a smaller start is no
                // partition either.
                if (std::memcmp(raw, kNoType, sizeof kNoType) == 0 || e.sle64(32) <= 2) continue;
                copy.entries.push_back({e.sle64(32), e.sle64(40),
                                        platform::decodeUtf16leUntilNul(raw + 56, Partition::kGptNameChars)});
            }
        }
        done += n;
    }
    // An array not read whole cannot be checked: it is damaged only when what is known
    // is wrong.
    copy.damaged =
        !gptHeaderSound(headerSector, headerLba) || (copy.leftOut == 0 && crc != gptHeader.le32(88));
    return copy;
}

bool isExtended(uint8_t type) { return type == 0x05 || type == 0x0F; }

}  // namespace

void Partition::status(const std::wstring& text) {
    if (statusControl != nullptr) statusControl->setStatus(text);
}

void Partition::addRow(const std::wstring& name, const std::wstring& sizeText, int64_t start, int64_t sectors) {
    VolumeRecord record;
    record.fileSystemName = name;
    record.volumeNumberText = platform::formatText("%d", rowCounter_);
    record.sizeMbText = sizeText;
    record.startSector = start;
    record.sectorCount = sectors > 0 ? sectors : 0;
    ++rowCounter_;
    if (ownerDialog != nullptr) ownerDialog->volumes.push_back(record);
}

bool Partition::isExFatBootSector(readWriteInterface* reader, int64_t sector) {
    uint8_t b[kSector];
    if (sector < 0 || !readSectors(reader, static_cast<uint64_t>(sector), b, kSector)) return false;
    if (b[0] == 0xEB && (b[1] == 0x3C || b[1] == 0x58 || b[1] == 0x76) && std::memcmp(b + 3, "EXFA", 4) == 0) {
        return true;
    }
    int64_t start = 0;
    return sectorOffset(static_cast<uint64_t>(sector), start) && exfat::findBootSector(reader, start).found;
}

bool Partition::isHfsPlusVolume(readWriteInterface* reader, int64_t sector, int64_t sectors) {
    return hfsPlusHeader(reader, sector, sectors).found;
}

bool Partition::isExtVolume(readWriteInterface* reader, int64_t start, int64_t sectors) {
    // The superblock 1024 bytes in (its magic at byte 0x438), else the backup in block
    // group 1 for each block size mke2fs chooses (as many blocks a group as a block has
    // bits).
    const int64_t volumeBytes = sectorsToBytes(sectors);
    uint8_t sb[1024];
    for (int64_t blockSize : {int64_t{0}, int64_t{1024}, int64_t{2048}, int64_t{4096}}) {
        const int64_t at = blockSize == 0 ? 1024 : (8 * blockSize + (blockSize == 1024 ? 1 : 0)) * blockSize;
        if (at + 1024 > volumeBytes || start < 0) break;
        if (!readSectors(reader, static_cast<uint64_t>(start) + at / 512, sb, sizeof sb)) continue;
        if (sb[56] == 0x53 && sb[57] == 0xEF && ext2Class::superblockOfVolume(sb, at)) return true;
    }
    return false;
}

std::wstring Partition::gptLeftOutText() const {
    if (gptEntriesLeftOut <= 0) return {};
    return platform::formatText("%lld entries of the GPT could not be read; the volumes they hold are not listed.",
                                static_cast<long long>(gptEntriesLeftOut));
}

std::wstring Partition::gptDamageText() const {
    switch (gptTable) {
        case GptTable::Backup:
            return L"The GPT at the disk's start is damaged; the volumes are listed from its backup at the "
                   L"disk's end.";
        case GptTable::DamagedPrimary:
            return L"The GPT at the disk's start is damaged, and no sound backup of it was found at the "
                   L"disk's end; the volumes are listed as the damaged table gives them.";
        case GptTable::Primary:
            break;
    }
    return {};
}

std::wstring Partition::gptNotice() const {
    std::wstring text = gptDamageText();
    const std::wstring leftOut = gptLeftOutText();
    if (!leftOut.empty()) text += (text.empty() ? L"" : L"\n\n") + leftOut;
    return text;
}

std::vector<uint64_t> Partition::gptBackupSectors(readWriteInterface* reader,
                                                  const uint8_t* primaryHeader) const {
    std::vector<uint64_t> sectors;
    const uint64_t alternate = platform::ByteView(primaryHeader, kSector).le64(32);
    if (gptHeaderSound(primaryHeader, 1) && alternate > 1) sectors.push_back(alternate);
    uint64_t diskSectors = reader->diskBytes() / kSector;
    if (reader->diskBytes() == 0 && shared_.diskSectorCount > 0)
        diskSectors = static_cast<uint64_t>(shared_.diskSectorCount);
    if (diskSectors > 1 && (sectors.empty() || sectors.front() != diskSectors - 1))
        sectors.push_back(diskSectors - 1);
    return sectors;
}

void Partition::scanPartitionTable(readWriteInterface* reader) {
    rowCounter_ = 0;
    ntfsCount_ = 0;
    gptEntriesLeftOut = 0;
    gptTable = GptTable::Primary;
    if (reader == nullptr) return;
    uint8_t head[2 * kSector];
    const bool ok = readSectors(reader, 0, head, sizeof head);
    if (ok && useGpt == 1) {
        scanGpt(reader, head);
    } else {
        scanMbr(reader);
    }
}

void Partition::scanGpt(readWriteInterface* reader, const uint8_t* sectors01) {
    const uint8_t* primaryHeader = sectors01 + kSector;
    GptCopy table = readGptCopy(reader, primaryHeader, 1);
    gptTable = GptTable::Primary;
    // A table at the start that fails its checks, or whose array could not all be read,
    // gives way to a backup that passes them, as tools read it (sgdisk, The Sleuth Kit).
    if (!table.sound()) {
        uint8_t backup[kSector];
        for (uint64_t lba : gptBackupSectors(reader, primaryHeader)) {
            if (!readSectors(reader, lba, backup, kSector) || !gptHeaderSound(backup, lba)) continue;
            GptCopy copy = readGptCopy(reader, backup, lba);
            if (!copy.sound()) continue;
            table = std::move(copy);
            gptTable = GptTable::Backup;
            break;
        }
        if (gptTable != GptTable::Backup && table.damaged) gptTable = GptTable::DamagedPrimary;
    }
    gptEntriesLeftOut = table.leftOut;
    if (gptTable != GptTable::Primary) status(gptDamageText());
    if (gptEntriesLeftOut > 0) status(gptLeftOutText());
    const std::vector<GptEntry>& entries = table.entries;

    uint8_t sector[kSector];
    for (const auto& entry : entries) {
        const bool read = readSectors(reader, static_cast<uint64_t>(entry.first), sector, kSector);
        if (entry.name == L"Microsoft reserved partition") continue;
        // A volume whose first sector cannot be read (it lies past the end of a
        // truncated image) is passed over; the volumes behind it are still listed.
        if (!read) continue;
        BootMatch m = classifyBootSector(sector, false);
        if (m.kind == BootKind::None || m.kind == BootKind::FatOther) {
            const BootMatch backup = classifyBackup(reader, entry.first);
            if (backup.kind != BootKind::None) m = backup;
        }
        const int64_t mib = m.sizeBytes / kMiB;
        // The ending LBA is inclusive.
        const int64_t sectors = entry.last >= entry.first ? entry.last - entry.first + 1 : 0;
        switch (m.kind) {
            case BootKind::Ntfs:
                if (mib > 0) {
                    status(platform::formatText("found NTFS %d...", ntfsCount_ + 1));
                    ++ntfsCount_;
                    addRow(L"NTFS", platform::formatText("%lld   MB", static_cast<long long>(mib)), entry.first,
                           sectors);
                }
                break;
            case BootKind::Fat32:
            case BootKind::Fat16:
            case BootKind::ExFat: {
                const bool fat32 = m.kind == BootKind::Fat32, fat16 = m.kind == BootKind::Fat16;
                status(fat32 ? L"found FAT 32..." : fat16 ? L"found FAT 16..." : L"found FAT 64...");
                if (mib > 0) {
                    addRow(fat32 ? L"FAT32" : fat16 ? L"FAT16" : L"FAT64",
                           platform::formatText("%lld  MB", static_cast<long long>(mib)), entry.first, sectors);
                }
                break;
            }
            case BootKind::FatOther:
                status(L"found unknown...");
                break;
            default: {
                // Linux writes ext volumes under any entry name ("", "Linux filesystem"):
                // the superblock names them before the entry does.
                const std::wstring name = isHfsPlusVolume(reader, entry.first, sectors) ? std::wstring(L"HFS+")
                                          : isExtVolume(reader, entry.first, sectors)
                                              ? std::wstring(L"extX")
                                              : platform::throughAnsi(entry.name);
                addRow(name, platform::formatText("%lld", static_cast<long long>(sectors / 2048)), entry.first,
                       sectors);
                continue;
            }
        }
        if (stopRequested.load() == 1) return;
    }
}

void Partition::addMbrRow(readWriteInterface* reader, uint8_t type, int64_t start, uint32_t sectors, bool inChain) {
    std::wstring name;
    std::wstring text;
    switch (type) {
        case 0x01: name = L"FAT12"; break;
        case 0x04:
        case 0x06:
        case 0x0E:
            name = L"FAT16";
            text = L"found FAT 16...";
            break;
        case 0x07: {
            // Type 0x07 is "installable file system": NTFS and exFAT, and FAT volumes
            // too (sgdisk's hybrid MBR gives every basic data partition this type), which
            // their boot sectors name.
            if (isExFatBootSector(reader, start)) {
                name = L"FAT64";
                text = L"found FAT64...";
            } else if (const fatfs::Width fat = fatWidthAt(reader, start);
                       fat == fatfs::Width::Fat32 || fat == fatfs::Width::Fat16) {
                const bool fat32 = fat == fatfs::Width::Fat32;
                name = fat32 ? L"FAT32" : L"FAT16";
                text = fat32 ? L"found FAT 32..." : L"found FAT 16...";
            } else {
                name = L"NTFS";
                ++ntfsCount_;
                text = inChain ? std::wstring(L"found NTFS...") : platform::formatText("found NTFS %d...", ntfsCount_);
            }
            break;
        }
        case 0x0B:
        case 0x0C:
            name = L"FAT32";
            text = L"found FAT 32...";
            break;
        case 0x42:
            name = inChain ? L"Unknown" : L"NTFS";
            text = inChain ? L"found UNKNOWN..." : L"NTFS...";
            break;
        case 0x83:
            name = L"extX";
            text = inChain ? L"found extx..." : L"found ext2...";
            break;
        case 0xAF: {
            // The type names HFS+ once the header is found; a header the image file ends
            // before, or that only a differencing image's parent holds, cannot be
            // checked, and the parser says so when it is scanned.
            const hfs::HeaderCopy header = hfsPlusHeader(reader, start, sectors);
            if (header.found || imageLacks(header.read.failure)) {
                name = L"HFS+";
                text = L"found HFS+...";
            } else {
                name = L"Unknown";
                text = L"found UNKNOWN...";
            }
            break;
        }
        default:
            name = L"Unknown";
            text = L"found UNKNOWN...";
            break;
    }
    addRow(platform::throughAnsi(name), platform::formatText("%lld   MB", static_cast<long long>(sectors / 2048)),
           start, sectors);
    if (!text.empty()) status(text);
}

void Partition::scanMbr(readWriteInterface* reader) {
    uint8_t mbr[kSector];
    if (!readSectors(reader, 0, mbr, kSector)) return;
    platform::ByteView b(mbr, kSector);
    // Every slot is looked at: an empty one is passed over, and a primary behind the
    // extended entry is listed after the extended chain's volumes.
    for (int k = 0; k < 4; ++k) {
        const size_t at = kMbrEntries + k * kMbrEntrySize;
        const uint8_t type = b.u8(at + 4);
        const uint32_t first = b.le32(at + 8);
        const uint32_t count = b.le32(at + 12);
        if (type == 0) continue;
        if (isExtended(type)) {
            walkExtendedChain(reader, first);
            continue;
        }
        addMbrRow(reader, type, first, count, false);
    }
}

void Partition::walkExtendedChain(readWriteInterface* reader, uint32_t extendedBase) {
    // Each extended boot record's link is relative to the extended partition's start;
    // a link back to a record already read would loop, so each is read once.
    std::set<uint64_t> visited;
    uint64_t link = 0;
    int chainCount = 0;
    uint8_t ebr[kSector];
    for (;;) {
        const uint64_t at = uint64_t{extendedBase} + link;
        if (!visited.insert(at).second) return;
        reader->baseOffset = 0;
        if (!readSectors(reader, at, ebr, kSector)) return;
        platform::ByteView b(ebr, kSector);
        bool linked = false;
        for (int k = 0; k < 4 && !linked; ++k) {
            const size_t e = kMbrEntries + k * kMbrEntrySize;
            const uint8_t type = b.u8(e + 4);
            const uint32_t first = b.le32(e + 8);
            if (type == 0) continue;
            if (isExtended(type)) {
                link = first;
                if (++chainCount >= kMaxExtendedBootRecords) return;
                linked = true;
                continue;
            }
            addMbrRow(reader, type, static_cast<int64_t>(at + first), b.le32(e + 12), true);
        }
        if (!linked) return;
    }
}

void Partition::advancedScan(readWriteInterface* reader) {
    rowCounter_ = 0;
    ntfsCount_ = 0;
    if (ownerDialog != nullptr) ownerDialog->enableFilterButton(false);
    stopRequested.store(0);
    status(L"Scanning partition.....");

    // No start sector below 0: a negative range start searches from the disk's start.
    const uint64_t first = startSector > 0 ? static_cast<uint64_t>(startSector) : 0;
    const bool hasEnd = endSector > 0;
    const uint64_t last = hasEnd ? static_cast<uint64_t>(endSector) : 0;
    const uint64_t diskSize = shared_.diskSectorCount > 0 ? static_cast<uint64_t>(shared_.diskSectorCount) : 0;
    if (progressWindow != nullptr) progressWindow->setRange(1000);

    std::vector<uint8_t> chunk(size_t{kChunkSectors} * kSector, 0);
    uint64_t chunkSector = first;
    while (reader != nullptr && chunkSector < diskSize) {
        // A range end stops the search at a chunk boundary: the chunk in which the end
        // lies is searched whole, the next one is not read.
        if (hasEnd && last < chunkSector) break;
        // The disk's last chunk may be shorter than 1 MiB; it is read and searched too.
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kChunkSectors, diskSize - chunkSector));
        if (!readSectors(reader, chunkSector, chunk.data(), count * static_cast<uint32_t>(kSector))) break;

        uint64_t i = 0;
        bool stopped = false;
        while (i < count) {
            if (platform::stopPoint(stopRequested, pauseGate)) {
                stopped = true;
                break;
            }
            const uint64_t here = chunkSector + i;
            uint64_t next = i + 1;
            const BootMatch m = classifyBootSector(chunk.data() + i * kSector, true);
            const int64_t mib = m.sizeBytes / kMiB;
            const uint64_t sizeSectors = m.sizeBytes > 0 ? static_cast<uint64_t>(m.sizeBytes) / 512 : 0;
            std::wstring name;
            std::wstring sizeText;
            uint64_t start = here;
            // Where the search goes on after a listed volume: its first sector past the end.
            uint64_t resume = 0;
            switch (m.kind) {
                case BootKind::Ntfs:
                    if (mib > 0) {
                        status(platform::formatText("found NTFS %d...", ntfsCount_ + 1));
                        ++ntfsCount_;
                        name = L"NTFS";
                        sizeText = platform::formatText("%lld   MB", static_cast<long long>(mib));
                        // The size field leaves out the backup boot sector at the end.
                        resume = saturatingAdd(saturatingAdd(start, sizeSectors), 1);
                    }
                    break;
                case BootKind::Fat32:
                case BootKind::Fat16:
                case BootKind::ExFat: {
                    const bool fat32 = m.kind == BootKind::Fat32, fat16 = m.kind == BootKind::Fat16;
                    status(fat32 ? L"found FAT 32..." : fat16 ? L"found FAT 16..." : L"found FAT 64...");
                    if (mib > 0) {
                        name = fat32 ? L"FAT32" : fat16 ? L"FAT16" : L"FAT64";
                        sizeText = platform::formatText("%lld  MB", static_cast<long long>(mib));
                        resume = saturatingAdd(start, sizeSectors);
                    }
                    break;
                }
                case BootKind::FatOther:
                    status(L"found unknown...");
                    break;
                case BootKind::HfsPlus:
                    // The volume header lies 1024 bytes into the volume.
                    if (mib >= 1 && mib <= kMaxHfsPlusMiB && here >= 2) {
                        status(L"found HFS+...");
                        name = L"HFS+";
                        sizeText = platform::formatText("%lld  MB", static_cast<long long>(mib));
                        start = here - 2;
                        resume = saturatingAdd(start, sizeSectors);
                    }
                    break;
                default: break;
            }
            if (!name.empty()) {
                // NTFS's size field leaves out the backup boot sector at the end.
                const uint64_t spans = m.kind == BootKind::Ntfs ? saturatingAdd(sizeSectors, 1) : sizeSectors;
                addRow(name, sizeText, static_cast<int64_t>(start),
                       spans > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(spans));
                if (ownerDialog != nullptr) ownerDialog->insertVolumeRowAtTop(ownerDialog->volumes.back());
                if (skipVolumeSize == 1 && resume > here) next = resume - chunkSector;
            }
            i = next;
        }
        if (stopped) break;
        chunkSector = saturatingAdd(chunkSector, i);
        if (progressWindow != nullptr) {
            double permille = static_cast<double>(chunkSector) / static_cast<double>(diskSize) * 1000.0;
            progressWindow->setPosition(static_cast<uint64_t>(std::min(permille, 1000.0)));
        }
        if (stopRequested.load() == 1) break;
    }
    status(L"Scanned Partitions");
    if (ownerDialog != nullptr) ownerDialog->enableFilterButton(true);
}
