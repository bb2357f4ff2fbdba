// Boot sector, the three ways of finding MFT records and the loading of the MFT.
#include <algorithm>
#include <cstring>

#include "filesystems/ntfs/ntfs.h"
#include "platform/bytes.h"
#include "platform/text.h"

using ntfsrec::kRecordSize;

namespace {
// The volume searches read 10 MiB at a time and test every 512-byte sector.
constexpr uint64_t kSearchChunk = 0xA00000;
// The MFT is read in pieces of this many bytes (256 records).
constexpr size_t kMftReadBytes = 256 << 10;
// NTFS clusters are 512 bytes to 2 MiB.
constexpr int64_t kMinCluster = 512;
constexpr int64_t kMaxCluster = int64_t{2} << 20;

bool isPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

bool nameIs(const wchar_t* name, const wchar_t* text) { return name != nullptr && std::wcscmp(name, text) == 0; }

// The MFT's first record. Its name may sit in an extension record once the MFT has an
// attribute list (ntfs-3g moves $FILE_NAME out), so NTFS 3.1's own record number 0
// counts as well; $MFTMirr is never taken for it, and neither is an extension record.
bool isMftRecordZero(const ntfsrec::RecordSummary& s) {
    if (!s.isFileRecord || s.isExtension || !s.hasData) return false;
    if (s.hasName) return ntfsrec::nameEquals(s, u"$MFT");
    return s.hasRecordNumber && s.recordNumber == 0;
}
}  // namespace

ntfs::ntfs() : recordBuffer_(kRecordSize, 0) {}

ntfs::~ntfs() { freeNames(); }

bool ntfs::attachReader(readWriteInterface* volumeReader) {
    if (volumeReader != nullptr) reader = volumeReader;
    return attachReaderCommon(volumeReader, false);
}

int64_t ntfs::volumeClusters() const {
    if (volumeSizeBytes <= 0 || bytesPerCluster <= 0) return 0;
    return volumeSizeBytes / bytesPerCluster;
}

bool ntfs::readBootSector() {
    bindSinks();
    bootSector.assign(512, 0);
    bootSectorValid_ = false;
    countedParts_.clear();
    if (reader == nullptr) return false;
    // A boot sector that cannot be read is zeros: no "NTFS", and the search takes over
    // (and counts what it cannot read).
    static_cast<void>(readVolume(0, bootSector.data(), 512));
    platform::ByteView b(bootSector.data(), bootSector.size());
    if (b.matches(3, "NTFS")) {
        uint32_t bytesPerSector = b.le16(11);
        if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096) {
            bytesPerSector = 512;
        }
        uint64_t sectors = b.le64(0x28);
        // More sectors than 2^50 cannot be addressed by any image the reader serves.
        volumeSizeBytes = sectors < (uint64_t{1} << 50) ? static_cast<int64_t>(sectors * bytesPerSector) : 0;
        // A total-sector count beyond the disk (2^40 sectors on a 64 MiB image) is cut
        // at the disk's end: nothing past it can be read or searched.
        volumeSizeBytes = boundedByDisk(volumeSizeBytes);
        // Sectors per cluster above 0x80 are a negative power: 2^(256 - v).
        unsigned raw = b.u8(13);
        int64_t sectorsPerCluster = 0;
        if (raw >= 1 && raw <= 0x80) sectorsPerCluster = raw;
        else if (raw > 0x80 && 256 - raw <= 20) sectorsPerCluster = int64_t{1} << (256 - raw);
        int64_t cluster = sectorsPerCluster * bytesPerSector;
        int64_t mftCluster = b.sle64(0x30);
        bootSectorValid_ = isPowerOfTwo(cluster) && cluster >= kMinCluster && cluster <= kMaxCluster &&
                           volumeSizeBytes > 0 && mftCluster > 0 && mftCluster < volumeSizeBytes / cluster;
        if (bootSectorValid_) bytesPerCluster = cluster;
    }
    if (volumeSizeBytes <= 0) volumeSizeBytes = boundedByDisk(sizeFromVolumeRecord());
    return volumeSizeBytes != 0;
}

ReadResult ntfs::readVolume(int64_t offset, void* out, uint32_t count) {
    return fscommon::readVolume(reader, offset, out, count);
}

bool ntfs::validRecordSize(const uint8_t* record) {
    uint32_t size = ntfsrec::allocatedRecordSize(record, kRecordSize);
    if (size == kRecordSize) return true;
    if (size == 4096 || size == 2048 || size == 512) unsupportedRecordSize_ = size;
    return false;
}

bool ntfs::readRecordAt(int64_t offset, std::vector<uint8_t>& record, ReadResult* read) {
    record.assign(kRecordSize, 0);
    if (read != nullptr) *read = ReadResult();
    if (reader == nullptr || offset < 0) return false;
    if (const ReadResult r = readVolume(offset, record.data(), kRecordSize); !r) {
        if (read != nullptr) *read = r;
        return false;
    }
    return ntfsrec::fixRecord(record.data(), kRecordSize) && validRecordSize(record.data());
}

void ntfs::rebuildMftMap() {
    mftMap_.clear();
    extractWindow_.clear();
    uint64_t vcn = 0;
    int64_t clusters = volumeClusters();
    // The MFT cannot be larger than its volume: a corrupt run count is cut there.
    uint64_t limit = clusters > 0 ? static_cast<uint64_t>(clusters) : uint64_t{1} << 32;
    for (const RunPair& run : mftRuns) {
        if (vcn >= limit) break;
        uint64_t count = std::min<uint64_t>(run.count, limit - vcn);
        mftMap_.push_back({vcn, count, run.lcn, run.sparse});
        vcn += count;
    }
    mftMapUsable_ = !mftMap_.empty();
}

bool ntfs::mftLocation(uint64_t mftOffset, int64_t& volumeOffset, uint64_t& contiguous) const {
    if (mftMap_.empty() || bytesPerCluster <= 0) return false;
    uint64_t bpc = static_cast<uint64_t>(bytesPerCluster);
    uint64_t vcn = mftOffset / bpc;
    auto it = std::upper_bound(mftMap_.begin(), mftMap_.end(), vcn,
                               [](uint64_t v, const MapPiece& p) { return v < p.vcn; });
    if (it == mftMap_.begin()) return false;
    --it;
    if (vcn >= it->vcn + it->count) return false;
    uint64_t pieceEnd = (it->vcn + it->count) * bpc;
    contiguous = pieceEnd - mftOffset;
    if (it->sparse || it->lcn < 0) return false;
    uint64_t lcn = static_cast<uint64_t>(it->lcn) + (vcn - it->vcn);
    int64_t clusters = volumeClusters();
    if (clusters > 0 && lcn >= static_cast<uint64_t>(clusters)) return false;
    if (lcn > (uint64_t{1} << 50) / bpc) return false;
    volumeOffset = static_cast<int64_t>(lcn * bpc + mftOffset % bpc);
    if (clusters > 0) {
        uint64_t room = static_cast<uint64_t>(volumeSizeBytes) - static_cast<uint64_t>(volumeOffset);
        contiguous = std::min(contiguous, room);
    }
    return true;
}

bool ntfs::readMftBytes(uint64_t mftOffset, uint8_t* out, size_t length, bool* anyRead, ReadResult* read) {
    bool complete = true;
    if (anyRead != nullptr) *anyRead = false;
    if (read != nullptr) *read = ReadResult();
    size_t done = 0;
    while (done < length) {
        int64_t at = 0;
        uint64_t contiguous = 0;
        if (!mftLocation(mftOffset + done, at, contiguous) || contiguous == 0) {
            // An unmapped piece: zeros up to the next cluster boundary.
            uint64_t bpc = static_cast<uint64_t>(bytesPerCluster > 0 ? bytesPerCluster : 512);
            uint64_t step = bpc - (mftOffset + done) % bpc;
            size_t n = static_cast<size_t>(std::min<uint64_t>(step, length - done));
            std::memset(out + done, 0, n);
            done += n;
            complete = false;
            continue;
        }
        size_t n = static_cast<size_t>(std::min<uint64_t>(contiguous, length - done));
        if (const ReadResult r = readVolume(at, out + done, static_cast<uint32_t>(n)); !r) {
            complete = false;
            if (read != nullptr) *read |= r;
        } else if (anyRead != nullptr) {
            *anyRead = true;
        }
        done += n;
    }
    return complete;
}

uint64_t ntfs::writtenRecords() const {
    // Records from the valid data length on were never written: the MFT holds zeros
    // there, and a failed read of them loses nothing. A length below the 16 records
    // every MFT begins with is damaged, and then every record loaded counts.
    const uint64_t initialized = mftInitializedSize_ / kRecordSize;
    return initialized >= 16 ? initialized : ~uint64_t{0};
}

void ntfs::unreadableRecords(uint64_t first, uint64_t slots, uint8_t* buffer, std::vector<uint8_t>& failed) {
    const uint64_t valid = writtenRecords();
    failed.assign(static_cast<size_t>(slots), 0);
    // The same bytes again, where the first read gave them.
    fscommon::readUnitsAgain(
        buffer, static_cast<size_t>(slots * kRecordSize), kRecordSize,
        [&](size_t at, uint8_t* to, size_t n) {
            ReadResult read;
            static_cast<void>(readMftBytes(first * kRecordSize + at, to, n, nullptr, &read));
            return read;
        },
        [&](size_t i, size_t, size_t, ReadResult read) {
            failed[i] = 1;
            if (first + i < valid) {
                noteUnreadOutsideSearch(fscommon::kUnreadMftRecord, recordVolumeOffset(first + i), read.failure);
            }
        });
}

int64_t ntfs::recordVolumeOffset(uint64_t number) const {
    int64_t at = -1;
    uint64_t contiguous = 0;
    if (number > (uint64_t{1} << 50) / kRecordSize || !mftLocation(number * kRecordSize, at, contiguous)) return -1;
    return at;
}

void ntfs::noteUnreadOutsideSearch(const fscommon::UnreadKind& kind, int64_t volumeOffset, ReadFailure cause) {
    if (volumeOffset < 0) {
        noteUnread(kind, cause);
        return;
    }
    // The search counted the MiB that holds it, or it was counted before: each byte the
    // scan could not read is counted once.
    const uint64_t length = &kind == &kUnreadMftListCluster ? static_cast<uint64_t>(bytesPerCluster) : kRecordSize;
    const auto at = static_cast<uint64_t>(volumeOffset);
    countedParts_.countOnce(*this, kind, cause, at, at + std::max<uint64_t>(length, 1));
}

uint64_t ntfs::recordsOutsideUnreadMiB(uint64_t from, uint64_t to) const {
    if (from >= to) return 0;
    uint64_t outside = to - from;
    if (countedParts_.empty() || bytesPerCluster <= 0) return outside;
    const uint64_t bpc = static_cast<uint64_t>(bytesPerCluster);
    // Each piece of the MFT's map places a stretch of records side by side in the volume:
    // the records of the stretch that lie in the parts counted are taken off.
    for (const MapPiece& p : mftMap_) {
        if (p.sparse || p.lcn < 0) continue;
        const uint64_t first = std::max(from, p.vcn * bpc / kRecordSize);
        const uint64_t last = std::min(to, (p.vcn + p.count) * bpc / kRecordSize);
        if (first >= last) continue;
        const uint64_t start = static_cast<uint64_t>(p.lcn) * bpc + first * kRecordSize - p.vcn * bpc;
        const uint64_t end = start + (last - first) * kRecordSize;
        outside -= std::min(outside, countedParts_.overlap(start, end) / kRecordSize);
    }
    return outside;
}

bool ntfs::readRecordByNumber(uint64_t number, std::vector<uint8_t>& record, ReadResult* read) {
    record.assign(kRecordSize, 0);
    if (read != nullptr) *read = ReadResult();
    if (reader == nullptr) return false;
    if (recoveryMode == 3) {
        auto it = foundRecords_.find(number);
        return it != foundRecords_.end() && readRecordAt(it->second, record, read);
    }
    if (mftMapUsable_) {
        if (number >= mftRecordCount_) return false;
        readMftBytes(number * kRecordSize, record.data(), kRecordSize, nullptr, read);
        return ntfsrec::fixRecord(record.data(), kRecordSize) && validRecordSize(record.data());
    }
    if (number < recordRows() && entryTable[number].ownIndex == static_cast<int64_t>(number)) {
        return readRecordAt(entryTable[number].recordOffset, record, read);
    }
    return false;
}

std::wstring ntfs::rowName(int64_t row) const {
    if (row < 0 || static_cast<size_t>(row) >= entryTable.size() || entryTable[row].name == nullptr) return {};
    const wchar_t* name = entryTable[row].name;
    if (namesWithNul_.empty()) return std::wstring(name);
    auto it = namesWithNul_.find(name);
    return it != namesWithNul_.end() ? std::wstring(name, it->second) : std::wstring(name);
}

int64_t ntfs::recordRowOf(int64_t row) const {
    if (row < 0 || static_cast<size_t>(row) < firstNameRow_) return row;
    const size_t k = static_cast<size_t>(row) - firstNameRow_;
    return k < linkRecord_.size() ? linkRecord_[k] : row;
}

bool ntfs::readRow(int64_t row, std::vector<uint8_t>& record) {
    record.assign(kRecordSize, 0);
    if (row < 0 || static_cast<size_t>(row) >= entryTable.size()) return false;
    row = recordRowOf(row);
    if (recoveryMode != 3 && mftMapUsable_ && static_cast<uint64_t>(row) < mftRecordCount_) {
        return readRecordByNumber(static_cast<uint64_t>(row), record);
    }
    return readRecordAt(entryTable[row].recordOffset, record);
}

const wchar_t* ntfs::keepName(const uint8_t* utf16le, size_t units) {
    // Names live in blocks of a shared arena: one allocation per block, not per name.
    constexpr size_t kBlockChars = 32768;
    size_t need = units + 1;
    wchar_t* out;
    if (need > kBlockChars) {
        allocatedNames.push_back(std::make_unique_for_overwrite<wchar_t[]>(need));
        out = allocatedNames.back().get();
    } else {
        if (allocatedNames.empty() || arenaUsed_ + need > kBlockChars) {
            allocatedNames.push_back(std::make_unique_for_overwrite<wchar_t[]>(kBlockChars));
            arenaUsed_ = 0;
        }
        out = allocatedNames.back().get() + arenaUsed_;
        arenaUsed_ += need;
    }
    size_t n = 0;
    bool nul = false;
    for (size_t i = 0; i < units; ++i) {
        char32_t u = utf16le[2 * i] | (utf16le[2 * i + 1] << 8);
        if constexpr (sizeof(wchar_t) >= 4) {
            // Surrogate pairs become one code point, an unpaired surrogate U+FFFD.
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
                char32_t low = utf16le[2 * i + 2] | (utf16le[2 * i + 3] << 8);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                } else {
                    u = 0xFFFD;
                }
            } else if (u >= 0xD800 && u <= 0xDFFF) {
                u = 0xFFFD;
            }
        }
        out[n++] = static_cast<wchar_t>(u);
        nul = nul || u == 0;
    }
    out[n] = 0;
    if (nul) namesWithNul_[out] = n;
    return out;
}

bool ntfs::setRowFromRecord(int64_t index, int64_t number, const uint8_t* record, size_t size) {
    MftEntryRow& row = entryTable[index];
    ntfsrec::RecordSummary s = ntfsrec::summarize(record, size);
    if (!s.isFileRecord) return true;
    // A record that carries no number of its own (before NTFS 3.1) found by a search is
    // the bad-cluster list by its name in the root folder, where no other file can take it.
    if (number < 0 && s.hasRecordNumber) number = s.recordNumber;
    row.isBadClusterList = number == ntfsrec::kBadClusterListRecord ||
                                   (number < 0 && s.parent == ntfsrec::kRootRecord && ntfsrec::nameEquals(s, u"$BadClus"))
                               ? 1
                               : 0;
    row.recordFlags = s.flags;
    row.isExtension = s.isExtension ? 1 : 0;
    row.hasAttributeList = s.hasAttributeList ? 1 : 0;
    row.dataSize = s.hasData ? s.dataSize : 0;
    if (s.hasAttributeList && !s.isExtension) listSequences_[row.recordOffset] = s.sequence;
    const bool inUse = (s.flags & ntfsrec::kRecordInUse) != 0;
    if (s.isExtension) {
        // An extension record only continues its base record's attributes.
        if (s.hasData) extensionSizes_.push_back({s.baseRecord, s.dataSize, s.baseSequence, inUse});
        addPendingNames(s, static_cast<int64_t>(s.baseRecord), true);
        return !s.walkCut;
    }
    if (!s.hasName) return !s.walkCut;
    row.name = keepName(s.nameBytes, s.nameUnits);
    row.parentIndex = rowLink(s.parent);
    row.directoryMark = s.directory ? 'D' : 0;
    row.folderFlagWithoutIndex = s.folderFlagWithoutIndex ? 1 : 0;
    row.nameSpace = s.nameSpace & 3;
    addPendingNames(s, index, false);
    return !s.walkCut;
}

void ntfs::addPendingNames(const ntfsrec::RecordSummary& s, int64_t key, bool fromExtension) {
    for (uint8_t i = 0; i < s.nameCount; ++i) {
        if (!fromExtension && i == s.chosen) continue;
        const ntfsrec::FileName& n = s.names[i];
        pendingNames_.push_back({key, n.parent, keepName(n.bytes, n.units), n.nameSpace, n.directory, fromExtension,
                                 (s.flags & ntfsrec::kRecordInUse) != 0, s.baseSequence});
    }
}

void ntfs::remapPendingNames(const std::vector<int32_t>& newRow) {
    size_t kept = 0;
    for (PendingName& p : pendingNames_) {
        if (!p.fromExtension) {
            if (p.key < 0 || static_cast<size_t>(p.key) >= newRow.size() || newRow[p.key] < 0) continue;
            p.key = newRow[p.key];
        }
        pendingNames_[kept++] = p;
    }
    pendingNames_.resize(kept);
}

bool ntfs::runsFromMftRecord(const uint8_t* record, std::vector<RunPair>& runs, uint64_t& dataSize,
                             uint64_t& initializedSize) {
    std::vector<uint8_t> base(record, record + kRecordSize);
    // The base record's own extents first, so that extension records of a very
    // fragmented MFT (which lie in its first extent) can be found through them.
    mftRuns.clear();
    for (const auto& a : ntfsrec::attributesOf(base.data(), base.size())) {
        if (a.type != ntfsrec::kAttrData || !a.nonResident || a.nameLength != 0 || a.lowestVcn != 0) continue;
        mftRuns = ntfsrec::decodeRuns(base.data() + a.runListOffset, a.runListLength,
                                      a.highestVcn - a.lowestVcn + 1);
        break;
    }
    if (mftRuns.empty()) return false;
    mftRecordCount_ = 0;
    rebuildMftMap();
    mftRecordCount_ = ~uint64_t{0};
    DataStream data;
    bool ok = collectData(0, base, data, true) && data.present && !data.resident && !data.runs.empty();
    if (ok) {
        runs = data.runs;
        dataSize = data.realSize;
        initializedSize = std::min(data.initializedSize, data.realSize);
    }
    return ok;
}

int64_t ntfs::deriveClusterSize(int64_t recordOffset, const std::vector<RunPair>& runs) {
    if (runs.empty() || runs[0].sparse || runs[0].lcn <= 0) return 0;
    int64_t lcn = runs[0].lcn;
    for (int64_t bpc = kMinCluster; bpc <= kMaxCluster; bpc <<= 1) {
        if (lcn <= (int64_t{1} << 50) / bpc && lcn * bpc == recordOffset) return bpc;
    }
    // The record found may be the mirror's copy: the cluster size is then the one at
    // which the first run holds the same $MFT record.
    std::vector<uint8_t> probe;
    for (int64_t bpc = kMinCluster; bpc <= kMaxCluster; bpc <<= 1) {
        if (lcn > (int64_t{1} << 50) / bpc || (volumeSizeBytes > 0 && lcn * bpc >= volumeSizeBytes)) break;
        if (!readRecordAt(lcn * bpc, probe)) continue;
        ntfsrec::RecordSummary s = ntfsrec::summarize(probe.data(), probe.size());
        if (isMftRecordZero(s)) return bpc;
    }
    return 0;
}

bool ntfs::locateMft() {
    bindSinks();
    mftRunsFound = 0;
    if (reader == nullptr) return false;
    platform::ByteView b(bootSector.data(), bootSector.size());
    if (bootSectorValid_) {
        auto raw = static_cast<int8_t>(b.u8(0x40));
        int64_t recordSize = raw < 0 ? (-raw < 31 ? int64_t{1} << -raw : 0) : raw * bytesPerCluster;
        if (recordSize != kRecordSize) {
            recordSizeText_ =
                platform::formatText("MFT records of %lld bytes are not supported.", static_cast<long long>(recordSize));
            sinks_.status(recordSizeText_, true);
            return false;
        }
        int64_t offset = b.sle64(0x30) * bytesPerCluster;
        sinks_.status(L"boot sector is fine.Getting run of mft entry...", true);
        std::vector<uint8_t> record;
        uint64_t dataSize = 0, initializedSize = 0;
        std::vector<RunPair> runs;
        ReadResult read;
        if (readRecordAt(offset, record, &read) && runsFromMftRecord(record.data(), runs, dataSize, initializedSize)) {
            mftRuns = runs;
            mftDataSize_ = dataSize;
            mftInitializedSize_ = initializedSize;
            mftRunsFound = 1;
            sinks_.status(L"Got run...", true);
            return true;
        }
        if (unsupportedRecordSize_ != 0) return refuseRecordSize();
        // Record 0 is unreadable or names no runs: look for the MFT as if the boot
        // sector were gone.
        mftRuns.clear();
        mftMap_.clear();
        mftMapUsable_ = false;
        const bool found = searchForMft();
        // The search reads the whole volume and counts the MiB it cannot read; record 0
        // is counted on its own only when it lies in none of them.
        if (!read) noteUnreadOutsideSearch(fscommon::kUnreadMftRecord, offset, read.failure);
        return found;
    }
    return searchForMft();
}

bool ntfs::refuseRecordSize() {
    recordSizeText_ = platform::formatText("MFT records of %u bytes are not supported.", unsupportedRecordSize_);
    sinks_.status(recordSizeText_, true);
    mftRunsFound = 0;
    return false;
}

std::wstring ntfs::recordSizeRefusal() const {
    if (!recordSizeText_.empty()) return recordSizeText_;
    if (unsupportedRecordSize_ == 0) return std::wstring();
    return platform::formatText("MFT records of %u bytes are not supported.", unsupportedRecordSize_);
}

bool ntfs::foundEntries() const {
    for (const MftEntryRow& row : entryTable) {
        if (row.name != nullptr && row.isExtension == 0) return true;
    }
    for (const PendingName& p : pendingNames_) {
        if (p.fromExtension) return true;
    }
    return false;
}

bool ntfs::searchForMft() {
    if (!bootSectorValid_) bytesPerCluster = 4096;
    sinks_.status(L"boot sector corrupt.Scanning for first mft entry...", true);
    mftRunsFound = 0;
    return scanChunks(0, 0);
}

bool ntfs::deepScanMft() {
    bindSinks();
    if (!bootSectorValid_) bytesPerCluster = 4096;
    mftRunsFound = 0;
    foundRecords_.clear();
    scanChunks(1, 0);
    return false;
}

uint32_t ntfs::findMftStarts(int wantedCount) {
    bindSinks();
    if (!bootSectorValid_) bytesPerCluster = 4096;
    mftRunsFound = 0;
    volumeSizeBytes = boundedByDisk(sizeFromVolumeRecord());
    searchUnread_.clear();
    if (volumeSizeBytes <= 0) return 0;
    scanChunks(2, wantedCount);
    return static_cast<uint32_t>(mftCandidates.size());
}

// kind 0: the Standard-mode search for the $MFT record; 1: Deep mode, every FILE
// record; 2: Advanced mode, starts of MFT copies ($MFT seven records before $Boot).
bool ntfs::scanChunks(int kind, int wantedCount) {
    if (reader == nullptr || volumeSizeBytes <= 0) return false;
    uint64_t size = static_cast<uint64_t>(volumeSizeBytes);
    uint64_t limit = kind == 2 ? (size > kRecordSize ? size - kRecordSize : 0) : size;
    sinks_.range(size / kSearchChunk);
    std::vector<uint8_t> chunk;
    try {
        chunk.resize(static_cast<size_t>(std::min<uint64_t>(kSearchChunk, (size + 511) / 512 * 512)));
    } catch (...) {
        return false;
    }
    std::vector<uint8_t> record(kRecordSize);
    bool derived = false;
    // Whether each row this search added is a record 0 ($MFT), by its index from the
    // first such row: rows already in the table (an earlier search's) have no entry.
    std::vector<uint8_t> zeroRows;
    const size_t firstRow = entryTable.size();
    // The Standard search: the record number of each row it added.
    std::vector<int64_t> numbers;
    // The MiB of the current chunk that could not be read (empty: none).
    std::vector<uint8_t> failedMiB;
    countedParts_.clear();
    uint64_t n = 0;
    for (uint64_t offset = 0; offset < limit; offset += kSearchChunk, ++n) {
        if (kind == 2 && !mftCandidates.empty() && mftCandidates.size() >= static_cast<size_t>(wantedCount)) break;
        if (shouldStop()) {
            if (kind == 2) stopRequested = 0;
            break;
        }
        if (kind != 0 || n % 100 == 0) sinks_.position(n);
        uint64_t length = std::min<uint64_t>(kSearchChunk, size - offset);
        length = std::min<uint64_t>((length + 511) / 512 * 512, chunk.size());
        // A failed or short read leaves zeros where it could not read (the readers'
        // rule), never the previous chunk's bytes to be found again.
        // A position the reader cannot take lies past the end of the disk: nothing
        // after it can be read either.
        if (!reader->seek(static_cast<int64_t>(offset), 0)) break;
        if (const ReadResult read = readHere(reader, chunk.data(), static_cast<uint32_t>(length)); !read) {
            // An image file that ends early, or a snapshot whose parent holds blocks,
            // leaves its map whole: the search goes on, as a later part of the volume
            // may still be in the file. Any other read that fails at the chunk's first
            // sector means the disk ends here, whatever the volume's size claims: the
            // search ends instead of running on.
            if (read.failure == ReadFailure::Unreadable) {
                uint8_t first[512];
                if (!readVolume(static_cast<int64_t>(offset), first, 512)) break;
            }
            unreadableMiB(kind, offset, length, chunk.data(), failedMiB);
        } else {
            failedMiB.clear();
        }
        // A record in a MiB the reader could not read whole is read again on its own: read
        // in part, it holds zeros for the rest, and is no record to parse.
        auto readWhole = [&](uint64_t s) {
            return failedMiB.empty() || (failedMiB[s >> 20] == 0 && failedMiB[(s + kRecordSize - 1) >> 20] == 0);
        };
        for (uint64_t s = 0; s + 512 <= length; s += 512) {
            const uint8_t* sector = chunk.data() + s;
            // A plain compare of the first four bytes: this runs once per sector of
            // the volume, and a library memcmp call costs more than the test.
            if (sector[0] != 'F' || sector[1] != 'I' || sector[2] != 'L' || sector[3] != 'E') continue;
            platform::ByteView v(sector, 512);
            if (kind != 0 && (v.le16(4) >= 512 || v.le16(6) >= 512 || v.le16(0x14) >= 512)) continue;
            int64_t at = static_cast<int64_t>(offset + s);
            bool usable;
            if (s + kRecordSize <= length && readWhole(s)) {
                std::memcpy(record.data(), sector, kRecordSize);
                usable = ntfsrec::looksLikeFileRecord(record.data(), kRecordSize) && validRecordSize(record.data()) &&
                         ntfsrec::applyFixups(record.data(), kRecordSize);
            } else {
                usable = readRecordAt(at, record);
            }
            s += 512;  // a record spans two sectors
            if (!usable) continue;
            // Every row keeps a 32-bit index (and one is left for the orphan folder).
            if (entryTable.size() >= static_cast<size_t>(kMaxRows - 1)) continue;
            ntfsrec::RecordSummary summary = ntfsrec::summarize(record.data(), kRecordSize);
            if (kind == 1 && summary.hasRecordNumber) foundRecords_.emplace(summary.recordNumber, at);
            int64_t index = static_cast<int64_t>(entryTable.size());
            MftEntryRow row;
            std::memcpy(row.signature, "FILE", 4);
            row.recordOffset = at;
            row.ownIndex = static_cast<int32_t>(index);
            entryTable.push_back(row);
            setRowFromRecord(index, -1, record.data(), kRecordSize);
            const MftEntryRow& added = entryTable.back();
            bool recordZero = isMftRecordZero(summary);
            if (kind == 2) zeroRows.push_back(recordZero ? 1 : 0);
            if (kind == 0) numbers.push_back(summary.hasRecordNumber ? int64_t{summary.recordNumber} : -1);
            if (kind == 0) {
                if (!recordZero) continue;
                sinks_.status(L"found mft entry.getting its run ...", true);
                std::vector<RunPair> runs;
                uint64_t dataSize = 0, initializedSize = 0;
                int64_t cluster = 0;
                // The runs name clusters: find the cluster size that puts the first run
                // at this record before reading anything through them.
                std::vector<RunPair> firstRuns;
                for (const auto& a : ntfsrec::attributesOf(record.data(), kRecordSize)) {
                    if (a.type == ntfsrec::kAttrData && a.nonResident && a.nameLength == 0 && a.lowestVcn == 0) {
                        firstRuns = ntfsrec::decodeRuns(record.data() + a.runListOffset, a.runListLength,
                                                        a.highestVcn - a.lowestVcn + 1);
                        break;
                    }
                }
                if (!bootSectorValid_) cluster = deriveClusterSize(at, firstRuns);
                if (cluster > 0) bytesPerCluster = cluster;
                bool found = runsFromMftRecord(record.data(), runs, dataSize, initializedSize);
                sinks_.status(L"got run ...", true);
                if (found) {
                    mftRuns = runs;
                    mftDataSize_ = dataSize;
                    mftInitializedSize_ = initializedSize;
                    mftRunsFound = 1;
                    freeNames();
                    entryTable.clear();
                    extensionSizes_.clear();
                    return true;
                }
                mftRuns.clear();
                mftMap_.clear();
                mftMapUsable_ = false;
            } else if (kind == 1) {
                if (!bootSectorValid_ && !derived && recordZero) {
                    std::vector<RunPair> firstRuns;
                    for (const auto& a : ntfsrec::attributesOf(record.data(), kRecordSize)) {
                        if (a.type == ntfsrec::kAttrData && a.nonResident && a.nameLength == 0 && a.lowestVcn == 0) {
                            firstRuns = ntfsrec::decodeRuns(record.data() + a.runListOffset, a.runListLength,
                                                            a.highestVcn - a.lowestVcn + 1);
                            break;
                        }
                    }
                    int64_t cluster = deriveClusterSize(at, firstRuns);
                    if (cluster > 0) {
                        bytesPerCluster = cluster;
                        derived = true;
                    }
                }
                // A base record whose name lies in an extension record stays until the
                // extensions are applied.
                if (added.name == nullptr && (summary.isExtension || !summary.hasAttributeList)) {
                    entryTable.pop_back();
                    continue;
                }
                entryTable.back().isOrphan = 1;
                sinks_.status(platform::formatText("MFT ENTRY %d Found.Parsing it ..", static_cast<int>(entryTable.size())));
            } else {
                sinks_.status(currentStatus_);
                // $Boot is record 7: the $MFT row seven rows back, when this search found it.
                const size_t own = static_cast<size_t>(index) - firstRow;
                if (own >= 7 && nameIs(added.name, L"$Boot") && zeroRows[own - 7] != 0) {
                    mftCandidates.push_back(entryTable[index - 7]);
                    currentStatus_ =
                        platform::formatText("MFT ENTRY %d Found.Parsing it ...", static_cast<int>(entryTable.size()));
                }
            }
        }
    }
    sinks_.position(kind == 0 ? n : size / kSearchChunk, true);
    sinks_.flush();
    if (kind == 0) keyRowsByRecordNumber(numbers);
    if (kind == 0 && unsupportedRecordSize_ != 0 && entryTable.empty()) return refuseRecordSize();
    return false;
}

void ntfs::unreadableMiB(int kind, uint64_t offset, uint64_t length, uint8_t* chunk, std::vector<uint8_t>& failed) {
    constexpr size_t kMiB = 1 << 20;
    failed.assign(static_cast<size_t>((length + kMiB - 1) / kMiB), 0);
    // The same bytes again, where the chunk's read gave them.
    fscommon::readUnitsAgain(
        chunk, static_cast<size_t>(length), kMiB,
        [&](size_t at, uint8_t* to, size_t n) {
            return readVolume(static_cast<int64_t>(offset + at), to, static_cast<uint32_t>(n));
        },
        [&](size_t mib, size_t at, size_t, ReadResult read) {
            failed[mib] = 1;
            noteSearchUnread(kind, offset + at, read.failure);
        });
}

void ntfs::noteSearchUnread(int kind, uint64_t offset, ReadFailure cause) {
    if (kind == 2) {
        noteUnread(searchUnread_, kUnreadVolumeMiB, cause);
    } else {
        noteUnread(kUnreadVolumeMiB, cause);
    }
    countedParts_.add(offset >> 20 << 20, ((offset >> 20) + 1) << 20);
}

// The Standard search met FILE records in volume order but found no usable $MFT: the
// parents they name are record numbers, so each row moves to the place of the number
// its record carries (NTFS 3.1 keeps it at 0x2C), with empty rows for the numbers not
// found. A number met twice (the $MFTMirr copy of records 0 to 3, a stale copy) keeps
// its first row. Numbers are bounded by the records the volume can hold and by the
// records found (a stray "FILE" inside some file's data may carry any number, and would
// otherwise cost a row for every number below it); rows without a usable number follow
// the numbered ones, and a parent reference into those rows names nothing.
void ntfs::keyRowsByRecordNumber(const std::vector<int64_t>& numbers) {
    if (numbers.empty() || numbers.size() != entryTable.size()) return;
    constexpr int64_t kRowsPerRecordFound = 16;
    constexpr int64_t kRowsAnyway = 1 << 16;
    const int64_t found = static_cast<int64_t>(numbers.size());
    const int64_t capacity = std::min<int64_t>({volumeSizeBytes > 0 ? volumeSizeBytes / kRecordSize : 0,
                                                found * kRowsPerRecordFound + kRowsAnyway, kMaxRows - 1});
    int64_t highest = -1;
    for (int64_t k : numbers) {
        if (k >= 0 && k < capacity) highest = std::max(highest, k);
    }
    const size_t numbered = static_cast<size_t>(highest + 1);
    std::vector<MftEntryRow> keyed;
    try {
        keyed.resize(numbered);
    } catch (...) {
        return;
    }
    for (size_t k = 0; k < numbered; ++k) keyed[k].ownIndex = static_cast<int32_t>(k);
    std::vector<uint8_t> taken(numbered, 0);
    std::vector<size_t> unnumbered;
    // Where each row goes (-1: a second copy of a number, dropped), for its further names.
    std::vector<int32_t> newRow(entryTable.size(), -1);
    for (size_t i = 0; i < entryTable.size(); ++i) {
        const int64_t k = numbers[i];
        if (k >= 0 && k < capacity) {
            if (taken[k] != 0) continue;
            taken[k] = 1;
            keyed[k] = entryTable[i];
            keyed[k].ownIndex = static_cast<int32_t>(k);
            newRow[i] = static_cast<int32_t>(k);
        } else {
            unnumbered.push_back(i);
        }
    }
    for (size_t i : unnumbered) {
        if (keyed.size() >= static_cast<size_t>(kMaxRows - 1)) break;
        newRow[i] = static_cast<int32_t>(keyed.size());
        keyed.push_back(entryTable[i]);
        keyed.back().ownIndex = newRow[i];
    }
    for (MftEntryRow& row : keyed) {
        if (row.parentIndex >= static_cast<int64_t>(numbered)) row.parentIndex = -1;
    }
    remapPendingNames(newRow);
    for (PendingName& p : pendingNames_) {
        if (p.parent >= static_cast<int64_t>(numbered)) p.parent = -1;
    }
    entryTable.swap(keyed);
}

bool ntfs::selectMftStart(int candidateIndex) {
    bindSinks();
    mftRunsFound = 0;
    mftRuns.clear();
    mftMap_.clear();
    mftMapUsable_ = false;
    pickedCopyRead_ = ReadResult();
    if (candidateIndex < 0 || static_cast<size_t>(candidateIndex) >= mftCandidates.size()) return false;
    std::vector<uint8_t> record;
    const int64_t at = mftCandidates[candidateIndex].recordOffset;
    if (!readRecordAt(at, record, &pickedCopyRead_)) {
        if (!pickedCopyRead_) noteUnreadOutsideSearch(fscommon::kUnreadMftRecord, at, pickedCopyRead_.failure);
        return false;
    }
    std::vector<RunPair> runs;
    uint64_t dataSize = 0, initializedSize = 0;
    if (!runsFromMftRecord(record.data(), runs, dataSize, initializedSize)) return false;
    mftRuns = runs;
    mftDataSize_ = dataSize;
    mftInitializedSize_ = initializedSize;
    mftRunsFound = 1;
    return true;
}

void ntfs::loadMftEntries() {
    bindSinks();
    if (mftRunsFound == 0 || shouldStop() || reader == nullptr) return;
    if (bytesPerCluster <= 0) bytesPerCluster = 4096;
    freeNames();
    entryTable.clear();
    extensionSizes_.clear();
    rebuildMftMap();
    uint64_t mapped = 0;
    for (const auto& p : mftMap_) mapped += p.count;
    uint64_t mappedBytes = mapped * static_cast<uint64_t>(bytesPerCluster);
    uint64_t bytes = mftDataSize_ > 0 ? std::min(mftDataSize_, mappedBytes) : mappedBytes;
    if (volumeSizeBytes > 0) bytes = std::min<uint64_t>(bytes, static_cast<uint64_t>(volumeSizeBytes));
    // One row is left for the orphan folder.
    uint64_t count = std::min<uint64_t>(bytes / kRecordSize, kMaxRows - 1);
    mftRecordCount_ = count;
    try {
        entryTable.reserve(std::min<uint64_t>(count, uint64_t{1} << 20) + 1);
    } catch (...) {
        return;
    }
    // A run map that points past the end of the volume or the disk (a boot sector or run
    // list that claims too much) ends the load once nothing at all could be read for a
    // while. An image file that ends early does not: its map is sound, and a later part
    // of the MFT may lie in a part of the file that is still there (blocks are stored in
    // the order they were written), so every piece is tried.
    constexpr int kMaxUnreadablePieces = 64;
    int unreadablePieces = 0;
    ReadResult unreadableRead;  // the reader's failures in the pieces counted
    // The slots of the current piece that could not be read (empty: none): a record
    // read in part holds zeros for the rest, and is no record to parse.
    std::vector<uint8_t> failedSlots;
    // Every byte of the buffer is written by readMftBytes before it is parsed.
    std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(kMftReadBytes);
    sinks_.range(count);
    size_t nextPiece = 0;
    uint64_t k = 0;
    while (k < count) {
        if (shouldStop()) break;
        uint64_t slots = std::min<uint64_t>(count - k, kMftReadBytes / kRecordSize);
        // One status text per run of the MFT, as the run is reached.
        while (nextPiece < mftMap_.size() &&
               mftMap_[nextPiece].vcn * static_cast<uint64_t>(bytesPerCluster) <= (k + slots - 1) * kRecordSize) {
            sinks_.status(platform::formatText("parsing %lld cluster of MFT run.",
                                               static_cast<long long>(mftMap_[nextPiece].lcn)));
            ++nextPiece;
        }
        bool anyRead = false;
        ReadResult read;
        readMftBytes(k * kRecordSize, buffer.get(), static_cast<size_t>(slots * kRecordSize), &anyRead, &read);
        if (!read) {
            unreadableRecords(k, slots, buffer.get(), failedSlots);
        } else {
            failedSlots.clear();
        }
        // Blocks past the image file's end, or held by a snapshot's parent, leave the
        // map sound: the later pieces are tried.
        if (anyRead || imageLacks(read.failure)) {
            unreadablePieces = 0;
            unreadableRead = ReadResult();
        } else {
            ++unreadablePieces;
            unreadableRead |= read;
        }
        if (unreadablePieces > kMaxUnreadablePieces) {
            // The records not reached lie where reads fail: they are not read either.
            const uint64_t from = k + slots;
            const uint64_t valid = std::min<uint64_t>(count, writtenRecords());
            if (!unreadableRead) {
                noteUnread(fscommon::kUnreadMftRecord, unreadableRead.failure, recordsOutsideUnreadMiB(from, valid));
            }
            break;
        }
        for (uint64_t i = 0; i < slots; ++i) {
            uint8_t* rec = buffer.get() + i * kRecordSize;
            MftEntryRow row;
            std::memcpy(row.signature, rec, 4);
            int64_t at = -1;
            uint64_t contiguous = 0;
            if (mftLocation((k + i) * kRecordSize, at, contiguous)) row.recordOffset = at;
            row.ownIndex = static_cast<int32_t>(k + i);
            entryTable.push_back(row);
            if (!failedSlots.empty() && failedSlots[static_cast<size_t>(i)] != 0) continue;
            // A record in use that fails its checks, or whose attributes cannot be walked
            // to their end, is a file or folder the scan could not read (records from the
            // valid data length on were never written).
            const bool inUse = (platform::ByteView(rec, kRecordSize).le16(0x16) & ntfsrec::kRecordInUse) != 0;
            const bool written = k + i < writtenRecords();
            if (!ntfsrec::fixRecord(rec, kRecordSize)) {
                if (inUse && written) noteUnread(fscommon::kUnreadMftRecord, ReadFailure::Unreadable);
                continue;
            }
            if (!validRecordSize(rec)) {
                if (k + i == 0) {
                    // Records of another size would be parsed as garbage.
                    entryTable.clear();
                    mftRecordCount_ = 0;
                    refuseRecordSize();
                    return;
                }
                if (inUse && written) noteUnread(fscommon::kUnreadMftRecord, ReadFailure::Unreadable);
                continue;
            }
            // Its signature may be the damaged one the update sequence shows to be whole.
            std::memcpy(entryTable.back().signature, "FILE", 4);
            if (!setRowFromRecord(row.ownIndex, row.ownIndex, rec, kRecordSize) && inUse && written) {
                noteUnread(fscommon::kUnreadMftRecord, ReadFailure::Unreadable);
            }
        }
        k += slots;
        sinks_.status(platform::formatText("parsing MFT entry %lld...", static_cast<long long>(k - 1)));
        sinks_.position(k);
    }
    mftRecordCount_ = entryTable.size();
    rowsParsed_ = true;
    sinks_.flush();
}
