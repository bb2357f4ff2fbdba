// A file's data: run lists, attribute lists and the write-out of resident, plain,
// sparse and LZNT1-compressed data.
#include <algorithm>
#include <cstring>
#include <set>

#include "filesystems/ntfs/lznt1.h"
#include "filesystems/ntfs/ntfs.h"
#include "filesystems/volume_reads.h"
#include "platform/bytes.h"
#include "platform/path_names.h"
#include "platform/text.h"

using ntfsrec::kRecordSize;

namespace {
// Attribute lists are at most 256 KiB on real volumes.
constexpr uint64_t kMaxAttributeList = 256 * 1024;
// Plain data is copied in pieces of at most this many bytes.
constexpr uint64_t kCopyBytes = 1 << 20;
// An attribute list names at most this many extension records for one stream.
constexpr size_t kMaxExtensionRecords = 4096;
// Records read together for extraction (64 KiB).
constexpr uint64_t kExtractWindowRecords = 64;

// The three times of a record's $STANDARD_INFORMATION (0 where there is none).
platform::FileTimes standardTimes(const std::vector<uint8_t>& record) {
    platform::FileTimes times;
    platform::ByteView v(record.data(), record.size());
    for (const auto& a : ntfsrec::attributesOf(record.data(), record.size())) {
        if (a.nonResident || a.type != ntfsrec::kAttrStandardInformation || a.contentLength < 0x20) continue;
        times.creation = v.le64(a.contentOffset);
        times.modification = v.le64(a.contentOffset + 8);
        times.access = v.le64(a.contentOffset + 0x18);
    }
    return times;
}
}  // namespace

std::vector<RunPair> ntfs::runListOf(int64_t offset, uint32_t type) {
    std::vector<uint8_t> record;
    if (!readRecordAt(offset, record)) return {};
    for (const auto& a : ntfsrec::attributesOf(record.data(), record.size())) {
        if (a.type != type || !a.nonResident || a.nameLength != 0) continue;
        return ntfsrec::decodeRuns(record.data() + a.runListOffset, a.runListLength, a.highestVcn - a.lowestVcn + 1);
    }
    return {};
}

ReadResult ntfs::readClusters(int64_t lcn, uint64_t count, uint8_t* out) {
    const uint64_t bpc = static_cast<uint64_t>(bytesPerCluster);
    const int64_t clusters = volumeClusters();
    auto inVolume = [&](int64_t c) { return c >= 0 && (clusters <= 0 || c < clusters); };
    // A read fills the whole buffer (zeros where it fails), so nothing is cleared first;
    // a cluster outside the volume or the disk is zeros.
    auto read = [&](size_t at, uint8_t* to, size_t n) -> ReadResult {
        const int64_t first = lcn + static_cast<int64_t>(at / bpc);
        if (!inVolume(first) || !inVolume(first + static_cast<int64_t>((n - 1) / bpc))) {
            std::memset(to, 0, n);
            return ReadFailure::Unreadable;
        }
        return fscommon::readVolume(reader, first * bytesPerCluster, to, n);
    };
    // Which clusters failed: each of those marks the file. What a read could not give is
    // zeros, and the rest of its cluster (before the point where an image file cut
    // short ends) is kept.
    ReadResult all;
    if (fscommon::readRunByUnits(out, static_cast<size_t>(count * bpc), static_cast<size_t>(bpc), read,
                                 [&](size_t, size_t, size_t, ReadResult failed) { all |= failed; })) {
        return ReadResult();
    }
    return all;
}

void ntfs::readAttributeList(const std::vector<uint8_t>& record, const ntfsrec::Attribute& a,
                             std::vector<uint8_t>& list, bool noteFailures) {
    list.clear();
    if (!a.nonResident) {
        list.assign(record.begin() + a.contentOffset, record.begin() + a.contentOffset + a.contentLength);
        return;
    }
    uint64_t size = std::min(a.realSize, kMaxAttributeList);
    auto runs = ntfsrec::decodeRuns(record.data() + a.runListOffset, a.runListLength, a.highestVcn - a.lowestVcn + 1);
    uint64_t bpc = static_cast<uint64_t>(bytesPerCluster);
    std::vector<uint8_t> cluster(bpc);
    for (const auto& run : runs) {
        for (uint64_t i = 0; i < run.count && list.size() < size; ++i) {
            if (run.sparse) {
                std::fill(cluster.begin(), cluster.end(), 0);
            } else {
                const int64_t lcn = run.lcn + static_cast<int64_t>(i);
                const ReadResult read = readClusters(lcn, 1, cluster.data());
                if (!read && noteFailures) {
                    noteUnreadOutsideSearch(kUnreadMftListCluster, lcn * bytesPerCluster, read.failure);
                }
            }
            size_t n = static_cast<size_t>(std::min<uint64_t>(bpc, size - list.size()));
            list.insert(list.end(), cluster.begin(), cluster.begin() + n);
        }
    }
}

// Gathers the unnamed $DATA of the record `base` (number `own`): its own extents and,
// through its attribute list, those in extension records, each placed by its lowest
// VCN. Named streams (Zone.Identifier and the like) are never the file's data.
bool ntfs::collectData(int64_t own, const std::vector<uint8_t>& base, DataStream& data, bool scanMetadata) {
    data = DataStream{};
    std::vector<Extent> extents;
    bool sizesKnown = false;
    auto takeSizes = [&](const ntfsrec::Attribute& a) {
        data.realSize = a.realSize;
        data.initializedSize = a.initializedSize;
        data.flags = a.flags;
        data.compressionExponent = a.compressionExponent;
        sizesKnown = true;
    };
    auto addExtents = [&](const std::vector<uint8_t>& rec) {
        bool whole = false;
        for (const auto& a : ntfsrec::attributesOf(rec.data(), rec.size(), &whole)) {
            if (a.type != ntfsrec::kAttrData || a.nameLength != 0) continue;
            // A field read as the others say is a guess: the file is incomplete.
            if (a.damaged) data.mapIncomplete = true;
            if (!a.nonResident) {
                if (!data.present) {
                    data.present = true;
                    data.resident = true;
                    data.realSize = a.contentLength;
                    data.residentBytes.assign(rec.begin() + a.contentOffset,
                                              rec.begin() + a.contentOffset + a.contentLength);
                }
                continue;
            }
            data.present = true;
            if (a.unplaced) continue;
            if (a.lowestVcn == 0 && !sizesKnown) takeSizes(a);
            bool seen = false;
            for (const auto& e : extents) seen = seen || e.vcn == a.lowestVcn;
            if (seen) continue;
            Extent e;
            e.vcn = a.lowestVcn;
            e.runs = ntfsrec::decodeRuns(rec.data() + a.runListOffset, a.runListLength, a.highestVcn - a.lowestVcn + 1);
            extents.push_back(std::move(e));
        }
        // The attributes after the damage are lost, and the file's data may be among them:
        // it is incomplete, never an empty file called whole.
        if (!whole && !data.present) {
            data.present = true;
            data.mapIncomplete = true;
        }
    };
    addExtents(base);
    if (data.resident) return true;
    const platform::ByteView header(base.data(), base.size());
    const uint16_t baseSequence = header.le16(0x10);
    const uint16_t baseFlags = header.le16(0x16);
    for (const auto& a : ntfsrec::attributesOf(base.data(), base.size())) {
        if (a.type != ntfsrec::kAttrAttributeList) continue;
        std::vector<uint8_t> list;
        readAttributeList(base, a, list, scanMetadata);
        std::vector<uint64_t> records;
        platform::ByteView v(list.data(), list.size());
        size_t pos = 0;
        while (v.has(pos, 0x1A)) {
            uint32_t type = v.le32(pos);
            uint32_t length = v.le16(pos + 4);
            if (type == 0 || type == ntfsrec::kAttrEnd || length < 0x1A || !v.has(pos, length)) break;
            uint64_t number = ntfsrec::referenceNumber(v.le64(pos + 0x10));
            if (type == ntfsrec::kAttrData && v.u8(pos + 6) == 0 && number != static_cast<uint64_t>(own) &&
                std::find(records.begin(), records.end(), number) == records.end() &&
                records.size() < kMaxExtensionRecords) {
                records.push_back(number);
            }
            pos += length;
        }
        std::vector<uint8_t> ext;
        for (uint64_t number : records) {
            ReadResult read;
            if (!readRecordByNumber(number, ext, &read)) {
                if (scanMetadata && !read) {
                    noteUnreadOutsideSearch(fscommon::kUnreadMftRecord, recordVolumeOffset(number), read.failure);
                }
                data.mapIncomplete = true;
                continue;
            }
            ntfsrec::RecordSummary s = ntfsrec::summarize(ext.data(), ext.size());
            // An extension record names its base; one that names another, or is no part of
            // the file the base record holds now, is not ours.
            const bool belongs = ntfsrec::extensionBelongs((s.flags & ntfsrec::kRecordInUse) != 0, s.baseSequence,
                                                           (baseFlags & ntfsrec::kRecordInUse) != 0, baseSequence);
            if ((recoveryMode != 3 && s.baseRecord != static_cast<uint64_t>(own)) || !belongs) {
                data.mapIncomplete = true;
                continue;
            }
            addExtents(ext);
        }
        break;
    }
    if (!data.present || data.resident) return true;
    std::sort(extents.begin(), extents.end(), [](const Extent& x, const Extent& y) { return x.vcn < y.vcn; });
    uint64_t vcn = 0;
    for (const auto& e : extents) {
        if (e.vcn < vcn) continue;  // overlapping extents of a corrupt list
        if (e.vcn > vcn) {
            // A gap between extents: nothing maps those clusters.
            data.runs.push_back({0, e.vcn - vcn, true});
            data.mapIncomplete = true;
            vcn = e.vcn;
        }
        for (const auto& r : e.runs) {
            data.runs.push_back(r);
            vcn += r.count;
        }
    }
    // The runs end before the file does: what follows is unknown, and nothing is
    // written for it (a corrupt size must not make the export write without end).
    uint64_t bpc = static_cast<uint64_t>(bytesPerCluster);
    if (bpc > 0 && vcn < (data.realSize + bpc - 1) / bpc) {
        data.mapIncomplete = true;
        data.realSize = std::min(data.realSize, vcn * bpc);
    }
    return true;
}

bool ntfs::writePlain(const DataStream& data, fscommon::FileWriteOut& out) {
    uint64_t bpc = static_cast<uint64_t>(bytesPerCluster);
    uint64_t remaining = data.realSize;
    uint64_t position = 0;
    // Bytes past the initialized size read as zeros whatever the clusters hold.
    uint64_t valid = std::min(data.initializedSize, data.realSize);
    uint64_t piece = std::max<uint64_t>(bpc, kCopyBytes / bpc * bpc);
    // One buffer for every file an export writes: each piece is read into it before
    // it is written, so it is neither cleared nor made again per file.
    if (copyBufferBytes_ < piece) {
        copyBuffer_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(piece));
        copyBufferBytes_ = piece;
    }
    uint8_t* buffer = copyBuffer_.get();
    for (const auto& run : data.runs) {
        if (remaining == 0 || out.failed()) break;
        uint64_t done = 0;
        while (done < run.count && remaining > 0 && !out.failed()) {
            uint64_t clusters = std::min<uint64_t>(run.count - done, piece / bpc);
            uint64_t bytes = clusters * bpc;
            uint64_t n = std::min(bytes, remaining);
            if (run.sparse || position >= valid) {
                out.writeZeros(n);
            } else {
                uint64_t need = std::min<uint64_t>(clusters, (n + bpc - 1) / bpc);
                if (!readClusters(run.lcn + static_cast<int64_t>(done), need, buffer)) out.markIncomplete();
                if (position + n > valid) std::memset(buffer + (valid - position), 0, position + n - valid);
                out.write(buffer, static_cast<size_t>(n));
            }
            done += clusters;
            remaining -= n;
            position += n;
        }
    }
    return !out.failed();
}

bool ntfs::writeCompressed(const DataStream& data, fscommon::FileWriteOut& out) {
    uint64_t bpc = static_cast<uint64_t>(bytesPerCluster);
    uint64_t unitClusters = uint64_t{1} << data.compressionExponent;
    uint64_t unitBytes = unitClusters * bpc;
    std::vector<uint8_t> stored(unitBytes);
    std::vector<uint8_t> plain(unitBytes);
    std::vector<int8_t> allocated(unitClusters);
    uint64_t remaining = data.realSize;
    size_t runIndex = 0;
    uint64_t runDone = 0;
    while (remaining > 0 && !out.failed()) {
        // The unit's clusters, in order: which are allocated, and their bytes.
        uint64_t have = 0;
        uint64_t lastAllocated = 0;
        bool any = false;
        bool unmapped = false;
        std::fill(stored.begin(), stored.end(), 0);
        while (have < unitClusters) {
            if (runIndex >= data.runs.size()) {
                unmapped = true;
                break;
            }
            const RunPair& run = data.runs[runIndex];
            uint64_t n = std::min(run.count - runDone, unitClusters - have);
            if (!run.sparse) {
                if (!readClusters(run.lcn + static_cast<int64_t>(runDone), n, stored.data() + have * bpc)) {
                    out.markIncomplete();
                }
                any = true;
                lastAllocated = have + n;
            }
            for (uint64_t i = 0; i < n; ++i) allocated[have + i] = run.sparse ? 0 : 1;
            have += n;
            runDone += n;
            if (runDone == run.count) {
                ++runIndex;
                runDone = 0;
            }
        }
        if (unmapped && have < unitClusters) {
            for (uint64_t i = have; i < unitClusters; ++i) allocated[i] = 0;
            if (remaining > have * bpc) out.markIncomplete();
        }
        const uint8_t* unit;
        if (!any) {
            std::fill(plain.begin(), plain.end(), 0);
            unit = plain.data();
        } else if (lastAllocated == unitClusters && allocated[unitClusters - 1] == 1 && !unmapped) {
            // Every cluster allocated: the unit did not compress and is stored as it is.
            unit = stored.data();
        } else {
            bool damaged = false;
            std::fill(plain.begin(), plain.end(), 0);
            ntfsrec::lznt1Decompress(stored.data(), static_cast<size_t>(lastAllocated * bpc), plain.data(),
                                     static_cast<size_t>(unitBytes), damaged);
            if (damaged) out.markIncomplete();
            // A unit that decodes short stands for its full size: the rest is zeros.
            unit = plain.data();
        }
        uint64_t n = std::min(unitBytes, remaining);
        out.write(unit, static_cast<size_t>(n));
        remaining -= n;
    }
    return !out.failed();
}

bool ntfs::extractFile(const std::wstring& rowIndexText) {
    lastExtractIncomplete = false;
    long long row = -1;
    try {
        row = std::stoll(rowIndexText);
    } catch (...) {
        return false;
    }
    if (row < 0 || static_cast<size_t>(row) >= entryTable.size() || entryTable[row].name == nullptr) return false;
    std::wstring name = fscommon::trimmed(rowName(row));
    std::wstring target = fscommon::trimmedRight(outputPath) + platform::sanitizeFileName(name);
    return extractFileTo(row, target);
}

bool ntfs::readRowForExtract(int64_t row, std::vector<uint8_t>& record) {
    if (recoveryMode == 3 || !mftMapUsable_ || row < 0 || static_cast<uint64_t>(row) >= mftRecordCount_ ||
        static_cast<size_t>(row) >= entryTable.size()) {
        return readRow(row, record);
    }
    uint64_t number = static_cast<uint64_t>(row);
    uint64_t held = extractWindow_.size() / kRecordSize;
    if (number < extractWindowFirst_ || number >= extractWindowFirst_ + held) {
        uint64_t count = std::min(kExtractWindowRecords, mftRecordCount_ - number);
        // readMftBytes writes every byte of the window (zeros where it cannot read).
        extractWindow_.resize(count * kRecordSize);
        extractWindowFirst_ = number;
        // A window that could not be read whole is not kept: each record is then read
        // alone, as it would be without the window.
        if (!readMftBytes(number * kRecordSize, extractWindow_.data(), extractWindow_.size())) {
            extractWindow_.clear();
            return readRow(row, record);
        }
    }
    const uint8_t* at = extractWindow_.data() + (number - extractWindowFirst_) * kRecordSize;
    record.assign(at, at + kRecordSize);
    return ntfsrec::fixRecord(record.data(), kRecordSize) && validRecordSize(record.data());
}

bool ntfs::extractFileTo(int64_t row, const std::wstring& target) {
    lastExtractIncomplete = false;
    lastExtractTargetExists = false;
    if (row < 0 || static_cast<size_t>(row) >= entryTable.size() || entryTable[row].name == nullptr) return false;
    if (bytesPerCluster <= 0) bytesPerCluster = 4096;
    // The target first: a name taken on disk is refused before anything is read.
    fscommon::FileWriteOut out;
    if (!out.open(target)) {
        lastExtractTargetExists = out.lastError() == platform::kErrorFileExists;
        return false;
    }
    // The record is read once: it gives the data and the times (a further name's row
    // writes its record's).
    const int64_t recordRow = recordRowOf(row);
    std::vector<uint8_t> record;
    bool valid = row != orphanIndex && readRowForExtract(recordRow, record);
    if (!valid) {
        showMessage(L"not a valid entry...");
        out.finish({});
        return false;
    }
    DataStream data;
    uint64_t own = static_cast<uint64_t>(recordRow);
    if (recoveryMode == 3) {
        ntfsrec::RecordSummary s = ntfsrec::summarize(record.data(), record.size());
        own = s.hasRecordNumber ? s.recordNumber : ~uint64_t{0};
    }
    collectData(static_cast<int64_t>(own), record, data);
    if (data.present && entryTable[row].directoryMark == 'D') {
        std::wstring name = fscommon::trimmed(entryTable[row].name);
        showMessage(L"This is  " + name + L" directory .Please specify file names ");
    } else if (data.present) {
        if (data.mapIncomplete) out.markIncomplete();
        if (data.resident) {
            out.write(data.residentBytes.data(), data.residentBytes.size());
        } else if ((data.flags & 0x00FF) != 0 && data.compressionExponent > 0 && data.compressionExponent <= 8 &&
                   bytesPerCluster <= 65536) {
            // Compressed, also when the sparse flag is set beside it (0x8001).
            writeCompressed(data, out);
        } else {
            writePlain(data, out);
        }
    }
    bool ok = out.finish(standardTimes(record));
    lastExtractIncomplete = out.incomplete();
    return ok;
}
