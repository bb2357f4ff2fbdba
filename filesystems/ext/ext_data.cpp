// A file's blocks (extent trees, block maps), data kept in the inode (inline data, fast
// symbolic links), the write-out of a file, its times and its list-row texts.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "filesystems/ext/ext.h"
#include "platform/bytes.h"
#include "platform/filetime.h"
#include "platform/text.h"

namespace {
constexpr uint32_t kFlagExtents = 0x80000;
constexpr uint16_t kExtentMagic = 0xF30A;
constexpr int kMaxExtentDepth = 5;
// Index blocks one map may read, and runs it may hold; far above any real file's.
constexpr uint64_t kMaxIndexBlocks = 1u << 20;
constexpr size_t kMaxRuns = 1u << 24;
// Bytes of a file read at once.
constexpr size_t kCopyBytes = 1u << 20;
}  // namespace

namespace ext {

// Sums the counts of every cause held in byCause_, so one damaged node counted under two causes
// adds two.
uint64_t LostParts::total() const {
    uint64_t all = 0;
    for (uint64_t n : byCause_) all += n;
    return all;
}

// Picks a cause to report by a fixed priority: ImageEnd first, then ParentImage, then Unreadable.
// It returns the first of these with a nonzero count, or None when all three are zero.
ReadFailure LostParts::telling() const {
    for (ReadFailure cause : {ReadFailure::ImageEnd, ReadFailure::ParentImage, ReadFailure::Unreadable}) {
        if (count(cause) > 0) return cause;
    }
    return ReadFailure::None;
}

}  // namespace ext

// Runs that touch the previous run both logically and physically, and share its unwritten flag,
// are merged. For example, last {logical 10, physical 500, count 4} plus (14, 504, 2) becomes
// count 6. Only the last run is checked, so runs that arrive out of order stay separate until
// collectBlocks sorts them.
void ext2Class::addRun(std::vector<ext::BlockRun>& runs, uint64_t logical, uint64_t physical, uint64_t count,
                       bool unwritten) {
    if (count == 0) return;
    if (!runs.empty()) {
        ext::BlockRun& last = runs.back();
        if (last.unwritten == unwritten && last.logical + last.count == logical &&
            last.physical + last.count == physical) {
            last.count += count;
            return;
        }
    }
    runs.push_back({logical, physical, count, unwritten});
}

// A node is a 12-byte header followed by 12-byte entries. Depth 0 entries are extents that become
// runs. Deeper entries point to child blocks, which are read and walked with the expected depth
// one lower. A bad entry or child lowers the result to false, but the walk goes on so every
// mappable part is still collected.
bool ext2Class::walkExtentNode(const uint8_t* node, size_t size, int level, int expectedDepth,
                               std::vector<ext::BlockRun>& runs, std::unordered_set<uint64_t>& visited, uint64_t maxLogical,
                               ext::LostParts& lost) {
    platform::ByteView v(node, size);
    // A node that fails its checks (a zeroed index block, a header whose counts or depth
    // do not fit) maps nothing: what it would map is lost.
    auto damaged = [&] {
        lost.add(ReadFailure::Unreadable);
        return false;
    };
    if (size < 12 || v.le16(0) != kExtentMagic) return damaged();
    uint32_t count = v.le16(2), capacity = v.le16(4), depth = v.le16(6);
    // The capacity's entries must fit inside the node. For the inode's 60-byte root that allows at
    // most 4 entries, and count may not exceed capacity.
    if (count > capacity || 12 + uint64_t{capacity} * 12 > size || depth > kMaxExtentDepth) return damaged();
    // The root is passed -1, so any depth is accepted there. Below the root, a child whose depth
    // is not its parent's minus one is refused.
    if (expectedDepth >= 0 && depth != static_cast<uint32_t>(expectedDepth)) return damaged();
    // Recursion deeper than kMaxExtentDepth is refused even when each header's depth looks
    // consistent.
    if (level > kMaxExtentDepth) return damaged();
    bool sound = true;
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = 12 + size_t{i} * 12;
        uint64_t logical = v.le32(at);
        if (depth == 0) {
            uint32_t length = v.le16(at + 4);
            // A length above 32768 marks an unwritten extent of length minus 32768. For example,
            // 32770 means 2 unwritten blocks, while exactly 32768 stays a written extent of 32768
            // blocks.
            bool unwritten = length > 32768;
            if (unwritten) length -= 32768;
            // The start block has 48 bits: the high 16 bits at +6 and the low 32 bits at +8.
            uint64_t physical = (uint64_t{v.le16(at + 6)} << 32) | v.le32(at + 8);
            // An empty extent, or one starting at or past the file's last block, maps nothing the
            // file can reach.
            if (length == 0 || logical >= maxLogical) continue;
            // Too many runs fails the whole node rather than growing without bound.
            if (runs.size() >= kMaxRuns) return damaged();
            if (physical >= blocksCount || length > blocksCount - physical) {
                // Its blocks past the disk's end (or the volume's) are not there: they read
                // as zeros, and those before it as they are.
                sound = false;
                lost.add(ReadFailure::Unreadable);
                if (physical >= blocksCount) continue;
                // Clipping example: with blocksCount 1000, physical 990 and length 20, the length
                // becomes 10.
                length = static_cast<uint32_t>(blocksCount - physical);
            }
            // The run is also cut at maxLogical. For logical 5, length 8 and maxLogical 10, 5
            // blocks are added.
            addRun(runs, logical, physical, std::min<uint64_t>(length, maxLogical - logical), unwritten);
        } else {
            // The child block number of an index entry has its low 32 bits at +4 and its high 16
            // bits at +8, an order unlike a leaf's.
            uint64_t leaf = (uint64_t{v.le16(at + 8)} << 32) | v.le32(at + 4);
            if (logical >= maxLogical) continue;
            // A child that is out of range, that exceeds the index-block cap, or that was already
            // visited is skipped as lost. The visited set stops loops and shared children from
            // being read twice.
            if (leaf >= blocksCount || visited.size() >= kMaxIndexBlocks || !visited.insert(leaf).second) {
                sound = false;
                lost.add(ReadFailure::Unreadable);
                continue;
            }
            std::vector<uint8_t> block(blockSize);
            // A failed read is recorded under the read's own failure cause, not as Unreadable.
            if (const ReadResult read = readBlocks(leaf, 1, block.data()); !read) {
                lost.add(read.failure);
                sound = false;
            } else if (!walkExtentNode(block.data(), block.size(), level + 1, static_cast<int>(depth) - 1, runs, visited,
                                       maxLogical, lost)) {
                sound = false;
            }
        }
    }
    return sound;
}

// The blocks below one indirect block of `level` (1 single, 2 double, 3 triple); a zero
// pointer at any level is a hole of the whole span it would map.
bool ext2Class::mapIndirect(uint32_t block, int level, uint64_t& logical, uint64_t maxLogical,
                            std::vector<ext::BlockRun>& runs, uint64_t& budget, ext::LostParts& lost) {
    // per is the number of 4-byte pointers in a block, and span is the number of logical blocks
    // one pointer at this level covers. For blockSize 4096, per is 1024 and a level-2 span is
    // 1048576.
    uint64_t per = blockSize / 4;
    uint64_t span = 1;
    for (int i = 0; i < level; ++i) span *= per;
    // Past the file's end nothing more is mapped, and logical is left as it is.
    if (logical >= maxLogical) return true;
    if (block == 0) {
        logical += span;
        return true;
    }
    // Even when this subtree is lost, logical still advances by its span so every later pointer
    // maps to the right logical block.
    if (block >= blocksCount || budget == 0) {
        lost.add(ReadFailure::Unreadable);
        logical += span;
        return false;
    }
    // budget is passed by reference and shared by all three indirect trees, so it caps the index
    // blocks read for the whole file.
    --budget;
    std::vector<uint8_t> buffer(blockSize);
    if (const ReadResult read = readBlocks(block, 1, buffer.data()); !read) {
        lost.add(read.failure);
        logical += span;
        return false;
    }
    platform::ByteView v(buffer.data(), buffer.size());
    bool sound = true;
    for (uint64_t i = 0; i < per && logical < maxLogical; ++i) {
        uint32_t entry = v.le32(static_cast<size_t>(i * 4));
        // At level 1 the entries are data block pointers. A zero entry is a one-block hole, and
        // every entry advances logical by one.
        if (level == 1) {
            if (entry != 0) {
                if (entry < blocksCount && runs.size() < kMaxRuns) {
                    addRun(runs, logical, entry, 1, false);
                } else {
                    sound = false;
                    lost.add(ReadFailure::Unreadable);
                }
            }
            ++logical;
        } else if (!mapIndirect(entry, level - 1, logical, maxLogical, runs, budget, lost)) {
            sound = false;
        }
    }
    return sound;
}

// Builds the file's runs in logical order, from the extent tree when the extents flag is set or
// else from the block map. With no lostParts the losses go to a local that is discarded. The
// result is false when anything could not be mapped, but the runs found so far are still returned.
bool ext2Class::collectBlocks(const std::vector<uint8_t>& inode, std::vector<ext::BlockRun>& runs, ext::LostParts* lostParts) {
    runs.clear();
    ext::LostParts unused;
    ext::LostParts& lost = lostParts != nullptr ? *lostParts : unused;
    if (inode.size() < 128 || blockSize == 0) {
        lost.add(ReadFailure::Unreadable);
        return false;
    }
    try {
        platform::ByteView v(inode.data(), inode.size());
        uint32_t flags = v.le32(32);
        // The file size joins the low 32 bits at offset 4 with the high 32 bits at offset 108.
        uint64_t size = v.le32(4) | (uint64_t{v.le32(108)} << 32);
        // Logical block numbers are 32 bits.
        uint64_t maxLogical = std::min<uint64_t>((size + blockSize - 1) / blockSize, uint64_t{1} << 32);
        // Inline files map no blocks: the runs stay empty and the result is true, and inlineBytes
        // reads their bytes instead.
        if ((flags & ext::kFlagInlineData) != 0) return true;
        bool sound;
        if ((flags & kFlagExtents) != 0) {
            std::unordered_set<uint64_t> visited;
            sound = walkExtentNode(inode.data() + 40, 60, 0, -1, runs, visited, maxLogical, lost);
        } else {
            sound = true;
            // The first 12 block map slots point straight at data blocks for logical blocks 0 to
            // 11. A zero slot is a hole.
            for (uint64_t i = 0; i < 12 && i < maxLogical; ++i) {
                uint32_t b = v.le32(static_cast<size_t>(40 + 4 * i));
                if (b == 0) continue;
                if (b < blocksCount) {
                    addRun(runs, i, b, 1, false);
                } else {
                    sound = false;
                    lost.add(ReadFailure::Unreadable);
                }
            }
            uint64_t logical = 12;
            uint64_t budget = kMaxIndexBlocks;
            for (int level = 1; level <= 3; ++level) {
                // Slots 12, 13 and 14 hold the single, double and triple indirect pointers.
                // logical starts at 12 and runs on through all three.
                if (!mapIndirect(v.le32(static_cast<size_t>(40 + 4 * (11 + level))), level, logical, maxLogical, runs, budget,
                                 lost)) {
                    sound = false;
                }
            }
        }
        // Extent trees may yield runs out of logical order, and extractFile needs ascending
        // logical order. The stable sort keeps runs with equal starts in the order they were
        // found.
        std::stable_sort(runs.begin(), runs.end(),
                         [](const ext::BlockRun& a, const ext::BlockRun& b) { return a.logical < b.logical; });
        return sound;
    } catch (...) {
        runs.clear();
        lost.add(ReadFailure::Unreadable);
        return false;
    }
}

// Searches the attributes kept in the inode after its extra fields. The area starts at 128 plus
// the le16 at 128 and must begin with the expected header word. Each entry has a 16-byte head
// followed by its name, and value offsets count from the first entry.
bool ext2Class::xattrValue(const std::vector<uint8_t>& inode, uint8_t nameIndex, const char* name,
                           std::vector<uint8_t>& value) const {
    value.clear();
    if (inode.size() <= 132) return false;
    platform::ByteView v(inode.data(), inode.size());
    size_t start = 128 + size_t{v.le16(128)};
    if (start + 4 > inode.size() || v.le32(start) != 0xEA020000u) return false;
    size_t first = start + 4;
    size_t nameLength = std::strlen(name);
    for (size_t at = first; at + 16 <= inode.size();) {
        if (v.le32(at) == 0) break;
        uint8_t length = v.u8(at);
        // The entry size is 16 plus the name length, rounded up to a multiple of 4. A 5-byte name
        // gives 24, and a 4-byte name gives 20.
        size_t next = at + ((16 + size_t{length} + 3) & ~size_t{3});
        if (next > inode.size()) break;
        if (v.u8(at + 1) == nameIndex && length == nameLength && std::memcmp(inode.data() + at + 16, name, length) == 0) {
            size_t offset = v.le16(at + 2);
            size_t count = v.le32(at + 8);
            // A nonzero word at +4 is refused, as is a value that does not fit inside the inode.
            if (v.le32(at + 4) != 0 || !v.has(first + offset, count)) return false;
            value.assign(inode.begin() + first + offset, inode.begin() + first + offset + count);
            return true;
        }
        at = next;
    }
    return false;
}

// Returns true when the file's bytes live in the inode itself, either as inline data or as a short
// symbolic link. whole turns false only when inline data longer than 60 bytes lacks its attribute.
bool ext2Class::inlineBytes(const std::vector<uint8_t>& inode, std::vector<uint8_t>& data, bool* whole) const {
    data.clear();
    if (whole != nullptr) *whole = true;
    if (inode.size() < 128) return false;
    platform::ByteView v(inode.data(), inode.size());
    uint16_t mode = v.le16(0);
    uint32_t flags = v.le32(32);
    uint64_t size = v.le32(4) | (uint64_t{v.le32(108)} << 32);
    if ((flags & ext::kFlagInlineData) != 0) {
        // The first up to 60 bytes come from the block area at offset 40.
        size_t head = static_cast<size_t>(std::min<uint64_t>(size, 60));
        data.assign(inode.begin() + 40, inode.begin() + 40 + head);
        if (size > 60) {
            // Every inline inode carries the attribute, empty when i_block holds all;
            // without it the bytes it would hold are lost.
            std::vector<uint8_t> more;
            if (!xattrValue(inode, 7, "data", more) && whole != nullptr) *whole = false;
            // The tail is capped by both the remaining size and the attribute's length. For a size
            // of 100 and a 30-byte attribute, data ends at 90 bytes and extractFile fills the rest
            // with zeros.
            size_t rest = static_cast<size_t>(std::min<uint64_t>(size - 60, more.size()));
            data.insert(data.end(), more.begin(), more.begin() + rest);
        }
        return true;
    }
    // A fast symbolic link keeps its target in i_block and owns no data block.
    if ((mode & ext::kTypeMask) == ext::kTypeSymlink && size < 60 && (flags & kFlagExtents) == 0) {
        uint32_t sectors = v.le32(28);
        // A link that has a block at offset 104 counts that block's sectors. With blockSize 4096
        // that is 8, so a sector count of 8 or 0 still means nothing else is stored.
        uint32_t aclSectors = v.le32(104) != 0 ? blockSize / 512 : 0;
        if (sectors == aclSectors || sectors == 0) {
            data.assign(inode.begin() + 40, inode.begin() + 40 + static_cast<size_t>(size));
            return true;
        }
    }
    return false;
}

namespace {
// A time field and its "_extra" word (epoch bits and nanoseconds) when the inode holds it.
uint64_t inodeTime(const platform::ByteView& v, size_t offset, size_t extraOffset, uint32_t inodeSize) {
    // The base seconds are sign-extended from 32 bits, so values before 1970 stay negative.
    int64_t seconds = static_cast<int32_t>(v.le32(offset));
    uint32_t nanoseconds = 0;
    // The extra word is used only when it lies inside the inode's stated extra area as well as
    // inside the bytes read.
    if (inodeSize > 128 && extraOffset + 4 <= 128 + size_t{v.le16(128)} && v.has(extraOffset, 4)) {
        uint32_t extra = v.le32(extraOffset);
        // The low two bits extend the seconds past 32 bits, so extra 1 adds 2^32 seconds. The
        // other 30 bits are nanoseconds, and an out-of-range value falls back to 0.
        seconds += static_cast<int64_t>(extra & 3) << 32;
        nanoseconds = extra >> 2;
        if (nanoseconds > 999'999'999) nanoseconds = 0;
    }
    return platform::fileTimeFromUnix(seconds, nanoseconds);
}
}  // namespace

// An unreadable inode yields default times rather than failing.
platform::FileTimes ext2Class::unixTimeToFileTime(const ExtInodeRecord& record) {
    std::vector<uint8_t> inode;
    if (inodeSize == 0 || !readInode(record.inode, inode)) {
        return {};
    }
    return timesOf(inode);
}

platform::FileTimes ext2Class::timesOf(const std::vector<uint8_t>& inode) const {
    platform::FileTimes times;
    platform::ByteView v(inode.data(), inode.size());
    times.creation = inodeTime(v, 12, 0x84, inodeSize);
    times.access = inodeTime(v, 8, 0x8C, inodeSize);
    times.modification = inodeTime(v, 16, 0x88, inodeSize);
    return times;
}

// The times use the same fields and extra words as timesOf. attributeText appends the table's
// texts in table order for each set mode bit. For mode 0x1A4 that gives "-OR-GR-UW-UR".
FileRowTexts ext2Class::formatRowTimes(const ExtInodeRecord& record) {
    FileRowTexts texts;
    std::vector<uint8_t> inode;
    if (inodeSize == 0 || !readInode(record.inode, inode)) {
        return texts;
    }
    platform::ByteView v(inode.data(), inode.size());
    texts.creationTimeText = fscommon::formatLocalFileTime(inodeTime(v, 12, 0x84, inodeSize));
    texts.accessTimeText = fscommon::formatLocalFileTime(inodeTime(v, 8, 0x8C, inodeSize));
    texts.modificationTimeText = fscommon::formatLocalFileTime(inodeTime(v, 16, 0x88, inodeSize));
    static const struct {
        uint16_t bit;
        const wchar_t* text;
    } kLetters[] = {{0x001, L"-OE"}, {0x002, L"-OW"}, {0x004, L"-OR"}, {0x008, L"-GE"}, {0x010, L"-GW"},
                    {0x020, L"-GR"}, {0x040, L"-UE"}, {0x080, L"-UW"}, {0x100, L"-UR"}};
    uint16_t mode = v.le16(0);
    for (const auto& letter : kLetters) {
        if ((mode & letter.bit) != 0) texts.attributeText += letter.text;
    }
    return texts;
}

// Writes the file's bytes to path and sets its times. The flags are reset first so they describe
// only this call. Both the target size and the loop bound come from record.size, not from the
// inode.
bool ext2Class::extractFile(const std::wstring& path, const ExtInodeRecord& record) {
    lastExtractIncomplete = false;
    lastExtractTargetExists = false;
    if (!ext::isFileMode(record.mode) || blockSize == 0 || inodeSize == 0) return false;
    try {
        std::vector<uint8_t> inode;
        const bool inodeRead = !!readInode(record.inode, inode);
        if (!inodeRead) inode.assign(inodeSize, 0);
        fscommon::FileWriteOut out;
        if (!out.open(path)) {
            // Records whether the open failed because the target already exists, so the caller can
            // tell that case apart.
            lastExtractTargetExists = out.lastError() == platform::kErrorFileExists;
            return false;
        }
        uint64_t size = record.size;
        std::vector<uint8_t> small;
        // With no inode, the file is still written at full size as zeros and marked incomplete.
        if (!inodeRead) {
            out.markIncomplete();
            out.writeZeros(size);
        } else if (bool whole = true; inlineBytes(inode, small, &whole)) {
            out.write(small.data(), small.size());
            // The file owns no block: past the bytes the inode holds it reads as zeros (a
            // file of holes that mke2fs -d stored inline).
            if (small.size() < size) out.writeZeros(size - small.size());
            if (!whole) out.markIncomplete();
        } else {
            std::vector<ext::BlockRun> runs;
            if (!collectBlocks(inode, runs)) out.markIncomplete();
            uint64_t done = 0;  // bytes written
            auto zeros = [&](uint64_t blocks) {
                // Zeros are capped by the bytes still owed. For 3 blocks of 4096 with 5000 bytes
                // left, 5000 are written.
                uint64_t bytes = std::min(blocks * blockSize, size - done);
                out.writeZeros(bytes);
                done += bytes;
            };
            // Blocks per read, about 1 MiB's worth: 256 for 4096-byte blocks, and never fewer than
            // 1.
            uint64_t perRead = std::max<uint64_t>(1, kCopyBytes / blockSize);
            for (const ext::BlockRun& run : runs) {
                if (done >= size || out.failed()) break;
                // cursor is the count of whole blocks written so far. It is exact because done
                // only stops short of a block multiple at the file's end.
                uint64_t cursor = done / blockSize;
                if (run.logical + run.count <= cursor) continue;  // overlaps what was written
                // A gap before the run is a hole written as zeros.
                if (run.logical > cursor) zeros(run.logical - cursor);
                // Blocks of this run that were already written are skipped so nothing is written
                // twice.
                uint64_t skip = cursor > run.logical ? cursor - run.logical : 0;
                for (uint64_t k = skip; k < run.count && done < size && !out.failed(); k += perRead) {
                    uint64_t n = std::min(perRead, run.count - k);
                    // Unwritten extents read as zeros without touching the disk.
                    if (run.unwritten) {
                        zeros(n);
                        continue;
                    }
                    // Every byte is read or set to zero below.
                    uint8_t* buffer = extractBuffer_.get(static_cast<size_t>(n * blockSize));
                    // Block by block where the run fails: only what cannot be read becomes zeros.
                    const uint64_t first = run.physical + k;
                    // The failure callback zeroes each range that failed and marks the output
                    // incomplete, so the call's own result is not needed.
                    static_cast<void>(fscommon::readRunByUnits(
                        buffer, static_cast<size_t>(n * blockSize), blockSize,
                        [&](size_t from, uint8_t* to, size_t bytes) {
                            return readBlocks(first + from / blockSize, bytes / blockSize, to);
                        },
                        [&](size_t, size_t from, size_t bytes, ReadResult) {
                            std::memset(buffer + from, 0, bytes);
                            out.markIncomplete();
                        }));
                    // The last chunk is cut to the file size, so the tail of its final block is
                    // not written.
                    uint64_t bytes = std::min<uint64_t>(n * blockSize, size - done);
                    out.write(buffer, static_cast<size_t>(bytes));
                    done += bytes;
                }
            }
            // Trailing hole example: size 10000, blockSize 4096 and done 8192 give 1 block, and
            // zeros trims it to 1808 bytes.
            if (done < size) zeros((size - done + blockSize - 1) / blockSize);  // a hole at the end
        }
        lastExtractIncomplete = out.incomplete();
        // Times are applied only when the inode was read. Otherwise defaults are passed.
        return out.finish(inodeRead ? timesOf(inode) : platform::FileTimes{});
    } catch (...) {
        return false;
    }
}
