// Naming the inodes by walking the directory tree from the root, the entry map under
// "ROOT", the child links and the top of the tree.
#include <algorithm>
#include <cstring>

#include "filesystems/ext/ext.h"
#include "platform/bytes.h"
#include "platform/text.h"
#include "core/shared_state.h"

namespace {
// Blocks of a directory read at once.
constexpr uint64_t kDirectoryRun = 256;
// The longest name a directory entry holds.
constexpr uint32_t kMaxNameLength = 255;
// A record length of 65536 (one entry over a whole 64 KiB block) is stored as 0 or 65535.
constexpr uint32_t kWholeBlock64k = 65536;
}  // namespace

namespace ext {

bool isValidUtf8(const uint8_t* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // No overlong forms, no surrogates, nothing above U+10FFFF.
        static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::wstring decodeName(const std::string& bytes) { return decodeName(bytes.data(), bytes.size()); }

std::wstring decodeName(const char* bytes, size_t count) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes);
    // Plain ASCII, the common case, widens byte by byte.
    size_t ascii = 0;
    while (ascii < count && data[ascii] < 0x80) ++ascii;
    if (ascii == count) return std::wstring(data, data + count);
    if (isValidUtf8(data, count)) return platform::fromUtf8(std::string(bytes, count));
    return platform::decodeAnsi(data, count);
}

}  // namespace ext

int64_t ext2Class::find(uint64_t key) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const ExtInodeRecord& r, uint64_t k) { return r.inodeNumber < k; });
    return it != entries.end() && it->inodeNumber == key ? it - entries.begin() : -1;
}

void ext2Class::setName(ExtInodeRecord& record, const std::string& name) { setName(record, name.data(), name.size()); }

void ext2Class::setName(ExtInodeRecord& record, const char* name, size_t length) {
    // Offsets are 32 bits: a store that full takes no more names.
    if (length > 0xFFFF || names_.size() + length > 0xFFFFFFFFu) return;
    record.nameOffset = static_cast<uint32_t>(names_.size());
    record.nameLength = static_cast<uint16_t>(length);
    record.hasName = 1;
    names_.append(name, length);
}

void ext2Class::takeEntry(uint64_t parentKey, uint32_t number, const uint8_t* name, size_t length,
                          std::vector<uint32_t>& queue) {
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) return;
    if (number == 0 || number > inodeCount) return;
    if (number < firstInode && number != ext::kRootInode) {
        noteUnread(ext::kReservedInodeEntry, ReadFailure::None);
        return;
    }
    ExtInodeRecord* r = recordOf(number);
    if (r == nullptr) return;
    if (!r->hasName && r->inodeNumber != ext::kRootKey) {
        setName(*r, reinterpret_cast<const char*>(name), length);
        if (!r->hasName) return;
        r->parentInode = static_cast<uint32_t>(parentKey);
        if (ext::isFolderMode(r->mode)) queue.push_back(number);
        return;
    }
    // A directory has one name; a second one would make a loop.
    if (ext::isFolderMode(r->mode)) return;
    // Another name of a hard-linked file: an entry of its own that reads the same inode
    // (keys are 32 bits: past the last one no more names are taken).
    if (nextAliasKey_ >= ext::kNoKey) return;
    ExtInodeRecord alias = *r;
    alias.hasName = 0;
    setName(alias, reinterpret_cast<const char*>(name), length);
    if (!alias.hasName) return;
    alias.parentInode = static_cast<uint32_t>(parentKey);
    alias.inodeNumber = static_cast<uint32_t>(nextAliasKey_++);
    alias.firstChild = alias.nextSibling = -1;
    aliases_.push_back(std::move(alias));
}

// The entries of one directory block, each after the one before by its record length.
// An entry passes checks like the kernel's: a record length that is a multiple of 4,
// holds the 8-byte header and the name (rounded up to 4) and stays in the block; an entry
// in use (inode number not 0) has a name of 1 to 255 bytes and an inode number within the
// volume's. After an entry that fails them the walk goes on, as The Sleuth Kit's does, at
// the next 4-byte boundary where an entry in use passes them: the names past a damaged
// entry are kept, and the block counts as damaged.
bool ext2Class::parseEntryBlock(const uint8_t* block, size_t size, uint64_t parentKey, std::vector<uint32_t>& queue) {
    platform::ByteView v(block, size);
    uint32_t number = 0, recordLength = 0, nameLength = 0;
    auto sound = [&](size_t pos) {
        number = v.le32(pos);
        recordLength = v.le16(pos + 4);
        nameLength = fileTypeEntries != 0 ? v.u8(pos + 6) : v.le16(pos + 6);
        if (size >= kWholeBlock64k && (recordLength == 0 || recordLength == 0xFFFF)) recordLength = kWholeBlock64k;
        if (recordLength % 4 != 0 || recordLength > size - pos || recordLength < 8 + ((nameLength + 3) & ~3u)) return false;
        return number == 0 || (nameLength >= 1 && nameLength <= kMaxNameLength && number <= inodeCount);
    };
    bool passedOver = false;
    // Entries start on 4-byte boundaries: every record length taken is a multiple of 4.
    size_t pos = 0;
    while (pos + 8 <= size) {
        if (sound(pos)) {
            if (number != 0) takeEntry(parentKey, number, block + pos + 8, nameLength, queue);
            pos += recordLength;
            continue;
        }
        passedOver = true;
        for (pos += 4; pos + 8 <= size; pos += 4) {
            if (sound(pos) && number != 0) break;
        }
    }
    return passedOver;
}

void ext2Class::walkDirectory(ExtInodeRecord& dir, std::vector<uint32_t>& queue) {
    std::vector<uint8_t> raw;
    auto kept = directoryInodes_.find(dir.inode);
    if (kept != directoryInodes_.end()) raw = std::move(kept->second);
    else if (!scanInode(dir.inode, raw)) return;
    if (raw.size() < 128) return;
    uint64_t parentKey = dir.inode == ext::kRootInode ? ext::kRootKey : dir.inodeNumber;
    platform::ByteView v(raw.data(), raw.size());
    // Parts of the folder passed over because their entries are damaged.
    uint64_t damaged = 0;
    if ((v.le32(32) & ext::kFlagInlineData) != 0) {
        // i_block holds the parent's number, then entries; more may follow in the
        // "system.data" attribute.
        if (parseEntryBlock(raw.data() + 44, 56, parentKey, queue)) ++damaged;
        std::vector<uint8_t> more;
        if (xattrValue(raw, 7, "data", more) && !more.empty() && parseEntryBlock(more.data(), more.size(), parentKey, queue)) {
            ++damaged;
        }
        if (damaged > 0) noteUnread(ext::kUnreadDamagedFolderPart, ReadFailure::Unreadable, damaged);
        return;
    }
    // The pieces of the folder's map that cannot be read or fail their checks (an index
    // or indirect block, a node, a block number past the volume) are parts of it lost, as
    // are its blocks that cannot be read.
    std::vector<ext::BlockRun> runs;
    ext::LostParts lost;
    collectBlocks(raw, runs, &lost);
    bool anyRead = false;
    // A block another directory (or this one) already named is not read again: on a
    // sound volume no two directories share a block.
    std::vector<std::pair<uint64_t, uint64_t>> fresh;
    for (const ext::BlockRun& run : runs) {
        if (run.unwritten || run.count == 0) continue;
        directoryBlocksRead_.claim(run.physical, run.physical + run.count,
                                   [&](uint64_t from, uint64_t to) { fresh.emplace_back(from, to); });
    }
    for (const auto& [from, to] : fresh) {
        for (uint64_t at = from; at < to; at += kDirectoryRun) {
            uint64_t n = std::min(kDirectoryRun, to - at);
            uint8_t* buffer = buffer_.get(static_cast<size_t>(n * blockSize));
            // One block that cannot be read costs only itself.
            std::vector<uint8_t> unread(static_cast<size_t>(n), 0);
            static_cast<void>(fscommon::readRunByUnits(
                buffer, static_cast<size_t>(n * blockSize), blockSize,
                [&](size_t from, uint8_t* to, size_t bytes) {
                    return readBlocks(at + from / blockSize, bytes / blockSize, to);
                },
                [&](size_t b, size_t, size_t, ReadResult read) {
                    unread[b] = 1;
                    lost.add(read.failure);
                }));
            for (uint64_t b = 0; b < n; ++b) {
                if (unread[static_cast<size_t>(b)] != 0) continue;
                anyRead = true;
                if (parseEntryBlock(buffer + b * blockSize, blockSize, parentKey, queue)) ++damaged;
            }
        }
    }
    noteLostFolder(lost, anyRead, parentKey);
    if (damaged > 0) noteUnread(ext::kUnreadDamagedFolderPart, ReadFailure::Unreadable, damaged);
}

void ext2Class::noteLostFolder(const ext::LostParts& lost, bool anyRead, uint64_t key) {
    if (lost.total() == 0) return;
    if (!anyRead) {
        noteUnread(fscommon::kUnreadFolder, lost.telling());
        nameUnreadFolder(key);
        return;
    }
    for (ReadFailure cause : {ReadFailure::ImageEnd, ReadFailure::ParentImage, ReadFailure::Unreadable}) {
        noteUnread(fscommon::kUnreadFolderPart, cause, lost.count(cause));
    }
}

bool ext2Class::scanDirectories() {
    bindSinks();
    size_t c = inodeRecords.size();
    nextAliasKey_ = std::max<uint64_t>(inodeCount, ext::kRootKey + 1);
    ExtInodeRecord* root = recordOf(ext::kRootInode);
    if (root == nullptr || !ext::isFolderMode(root->mode)) {
        sinks_.flush();
        return c != 0;
    }
    // The root directory itself is the "." entry under ROOT.
    setName(*root, ".");
    root->parentInode = static_cast<uint32_t>(ext::kRootKey);
    std::vector<uint32_t> queue{ext::kRootInode};
    directoryBlocksRead_.clear();
    // Room for the names at once, so the store is not copied as it grows (a claim:
    // capped; pages never written are not taken from the system).
    names_.reserve(static_cast<size_t>(std::min<uint64_t>(directoryBytes_, 64u << 20)));
    sinks_.range(c);
    for (size_t head = 0; head < queue.size(); ++head) {
        if (shouldStop()) {
            stopRequested = 0;
            break;
        }
        sinks_.status(platform::formatText("parsing inode entry %d  of %d ", static_cast<int>(head + 1), static_cast<int>(c)));
        sinks_.position(head + 1);
        ExtInodeRecord* dir = recordOf(queue[head]);
        if (dir == nullptr || dir->walked) continue;
        dir->walked = true;
        walkDirectory(*dir, queue);
    }
    sinks_.status(platform::formatText("parsed inode entry %d  of %d ", static_cast<int>(c), static_cast<int>(c)), true);
    sinks_.position(c, true);
    directoryInodes_.clear();
    directoryBlocksRead_.clear();
    inodeBitmaps_.clear();
    buffer_.release();
    return c != 0;
}

bool ext2Class::buildEntryMap() {
    bindSinks();
    sinks_.status(L"clearing vector....", true);
    ExtInodeRecord root;
    setName(root, "ROOT");
    root.inodeNumber = ext::kRootKey;
    root.mode = ext::kTypeDirectory;
    if (ExtInodeRecord* dir = recordOf(ext::kRootInode)) {
        // ROOT shows the root directory's times.
        root.inode = dir->inode;
        root.size = dir->size;
    }
    // Devices, FIFOs and sockets are neither folder nor file: they are not shown.
    auto shown = [](const ExtInodeRecord& r) {
        return r.hasName && r.inodeNumber != ext::kRootKey && (ext::isFolderMode(r.mode) || ext::isFileMode(r.mode));
    };
    // The table read in inode order becomes the map in place: the named records move
    // up, the others go.
    size_t kept = 0;
    for (size_t i = 0; i < inodeRecords.size(); ++i) {
        if (shown(inodeRecords[i])) inodeRecords[kept++] = inodeRecords[i];
    }
    inodeRecords.resize(kept);
    size_t sorted = kept;
    for (auto& [number, r] : lateRecords_) {
        if (r.inode != 0 && shown(r)) inodeRecords.push_back(r);
    }
    inodeRecords.push_back(root);
    std::sort(inodeRecords.begin() + static_cast<std::ptrdiff_t>(sorted), inodeRecords.end(),
              [](const ExtInodeRecord& a, const ExtInodeRecord& b) { return a.inodeNumber < b.inodeNumber; });
    std::inplace_merge(inodeRecords.begin(), inodeRecords.begin() + static_cast<std::ptrdiff_t>(sorted), inodeRecords.end(),
                       [](const ExtInodeRecord& a, const ExtInodeRecord& b) { return a.inodeNumber < b.inodeNumber; });
    // Further names of hard links have the highest keys, in the order they were met.
    for (const ExtInodeRecord& r : aliases_) {
        if (shown(r)) inodeRecords.push_back(r);
    }
    entries = std::move(inodeRecords);
    inodeRecords.clear();
    positionOf_ = {};
    lateRecords_.clear();
    aliases_.clear();
    aliases_.shrink_to_fit();
    sinks_.flush();
    return true;
}

bool ext2Class::linkRecords() {
    bindSinks();
    sinks_.status(L"Maintaining Parent Child....", true);
    // Positions are 31 bits: a table larger than that links what fits.
    size_t n = std::min<size_t>(entries.size(), INT32_MAX);
    sinks_.range(n);
    uint32_t lastParentKey = ext::kNoKey;
    int64_t lastParent = -1;
    for (size_t k = 0; k < n; ++k) {
        if ((k & 1023) == 0) {
            if (platform::stopPoint(stopRequested, pauseGate)) break;
            sinks_.status(platform::formatText("Maintaining Parent Child for record %d of %d....", static_cast<int>(k),
                                               static_cast<int>(n)));
            sinks_.position(k + 1);
        }
        ExtInodeRecord& r = entries[k];
        if (r.parentInode == ext::kNoKey || r.parentInode == r.inodeNumber) continue;
        // Siblings mostly follow one another: the last parent found is tried first.
        if (r.parentInode != lastParentKey) {
            lastParentKey = r.parentInode;
            lastParent = find(r.parentInode);
        }
        int64_t parent = lastParent;
        if (parent < 0) continue;
        // Children end up in descending key order: each is put at the head.
        r.nextSibling = entries[parent].firstChild;
        entries[parent].firstChild = static_cast<int32_t>(k);
    }
    sinks_.position(n, true);
    sinks_.flush();
    return true;
}

void ext2Class::fillTree() {
    bindSinks();
    sinks_.status(L"filling root entries in  tree....", true);
    sinks_.flush();
    if (tree == nullptr) return;
    std::wstring text = sharedState().rootItemText.empty() ? L"ROOT" : sharedState().rootItemText;
    int64_t root = rootPosition();
    rootItem = tree->insertItem(platform::kTreeRoot, text, true, root >= 0 ? static_cast<uint64_t>(root) : ~uint64_t{0});
    if (root < 0) return;
    size_t guard = entries.size();
    for (int64_t at = entries[root].firstChild; at >= 0 && static_cast<size_t>(at) < entries.size() && guard-- > 0;) {
        const ExtInodeRecord& r = entries[at];
        if (r.hasName && (ext::isFolderMode(r.mode) || ext::isFileMode(r.mode))) {
            insertTopLevel(decodedName(r), ext::isFolderMode(r.mode), static_cast<uint64_t>(at), false);
        }
        at = r.nextSibling;
    }
    tree->expandItem(rootItem);
}
