#include "disk/vmdk_reader.h"

#include <algorithm>
#include <cctype>

#include "platform/bytes.h"

namespace {

// Sparse extent header (little-endian, first sector of the file).
constexpr uint32_t kSparseMagic = 0x564D444B;  // "KDMV"
constexpr size_t kFlags = 8;
constexpr size_t kCapacity = 12;
constexpr size_t kGrainSize = 20;
constexpr size_t kDescriptorOffset = 28;
constexpr size_t kDescriptorSize = 36;
constexpr size_t kGrainTableEntries = 44;
constexpr size_t kRedundantDirectory = 48;
constexpr size_t kDirectory = 56;
// Flag bit 16: grains are deflate-compressed (streamOptimized images).
constexpr uint32_t kFlagCompressed = 1u << 16;
// Grains are powers of two of at least 8 sectors in practice; anything this large is
// a damaged header.
constexpr uint64_t kMaxGrainSize = 1u << 24;
// The largest disk the sector arithmetic handles without overflow (2^54 bytes).
constexpr uint64_t kMaxCapacity = uint64_t{1} << 45;
// Grain tables kept in memory at once (2 KiB each).
constexpr size_t kMaxCachedTables = 8192;

bool equalsNoCase(const std::string& a, const char* b) {
    size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The text between `from` and `to` (both searched from the start); empty when either
// is missing or the text between is empty.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    size_t a = text.find(from);
    if (a == std::string::npos) return {};
    a += from.size();
    size_t b = text.find(to, a);
    if (b == std::string::npos || b <= a) return {};
    return text.substr(a, b - a);
}

// A disk-database value: `key = "value"`.
std::string ddbValue(const std::string& text, const std::string& key) {
    size_t a = text.find(key + " = \"");
    if (a == std::string::npos) return {};
    a += key.size() + 4;
    size_t b = text.find('"', a);
    if (b == std::string::npos) return {};
    return text.substr(a, b - a);
}

// An extent line's sector count: decimal digits that fit 32 bits. Anything else (a
// negative number, twenty digits) is a damaged claim and saturates, so that the disk
// size is cut to what the grain directory addresses instead of wrapping around.
uint32_t parseSectorCount(const std::string& text) {
    if (text.empty() || text.size() > 10) return UINT32_MAX;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return UINT32_MAX;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

}  // namespace

bool FileReadSeekVmdk::open(std::wstring path) {
    if (!imageFile.open(path)) return false;
    imageFileSize = imageFile.size();
    extents.clear();
    grainDirectory.clear();
    tableCache_.clear();
    descriptorText.clear();
    lastExtentType.clear();
    capacity_ = 0;
    layout_ = Layout::None;
    sparseHeader.fill(0);
    imageFile.readAt(0, sparseHeader.data(), sparseHeader.size());

    platform::ByteView h(sparseHeader.data(), sparseHeader.size());
    if (h.le32(0) != kSparseMagic) {
        // A descriptor file or a flat extent: nothing in this file is mapped.
        extents.push_back({});
        layout_ = decideLayout();
        return true;
    }
    if (h.le32(kFlags) & kFlagCompressed) {
        showReaderMessage(shared_, L"compressed (stream-optimized) VMDK images are not supported");
        return false;
    }
    capacity_ = h.le64(kCapacity);
    grainSize = h.le64(kGrainSize);
    const uint64_t descOffset = h.le64(kDescriptorOffset);
    const uint64_t descSize = h.le64(kDescriptorSize);
    const uint64_t tableEntries = h.le32(kGrainTableEntries);
    uint64_t directoryOffset = h.le64(kRedundantDirectory);
    // Images without a redundant directory keep only the primary one.
    if (directoryOffset == 0) directoryOffset = h.le64(kDirectory);

    if (capacity_ == 0 || capacity_ > kMaxCapacity || grainSize == 0 || grainSize > kMaxGrainSize ||
        tableEntries == 0 || tableEntries > kMaxGrainTableEntries) {
        return false;
    }
    grainTableEntries = static_cast<uint32_t>(tableEntries);
    grainTableCoverage = grainSize * grainTableEntries;
    grainDirectoryEntries = (capacity_ + grainTableCoverage - 1) / grainTableCoverage;

    // Every table read from the header must lie inside the file.
    const uint64_t fileSectors = imageFileSize / 512;
    if (directoryOffset == 0 || directoryOffset > fileSectors ||
        grainDirectoryEntries * 4 > imageFileSize - directoryOffset * 512) {
        return false;
    }
    std::vector<uint8_t> raw(grainDirectoryEntries * 4);
    if (imageFile.readAt(directoryOffset * 512, raw.data(), raw.size()) != raw.size()) return false;
    platform::ByteView dir(raw.data(), raw.size());
    grainDirectory.resize(grainDirectoryEntries);
    for (uint64_t i = 0; i < grainDirectoryEntries; ++i) grainDirectory[i] = dir.le32(i * 4);

    if (descSize == 0 || descOffset == 0 || descOffset > fileSectors || descSize > fileSectors - descOffset) {
        return true;  // no descriptor: no extents, every seek fails
    }
    std::string text(descSize * 512, '\0');
    if (imageFile.readAt(descOffset * 512, text.data(), text.size()) != text.size()) return false;
    text.resize(std::min(text.size(), text.find('\0')));
    descriptorText = text;
    return parseDescriptor();
}

bool FileReadSeekVmdk::parseDescriptor() {
    const std::string& text = descriptorText;
    const std::string createKey = "createType=\"";
    std::string v = between(text, "version=", "CID=");
    if (!v.empty()) version = trim(v);
    v = between(text, "CID=", "parentCID=");
    if (!v.empty()) cid = trim(v);
    v = between(text, "parentCID=", createKey);
    if (!v.empty()) parentCid = trim(v);

    size_t key = text.find(createKey);
    if (key == std::string::npos || key + createKey.size() >= text.size()) return false;
    const std::string rest = text.substr(key + createKey.size());
    createType = rest.substr(0, rest.find('"'));

    // Extent lines: ACCESS SECTORS TYPE "FILE" [OFFSET], one per line, between the two
    // section comments (the whole descriptor is searched, wherever they lie).
    size_t begin = rest.find("# Extent description");
    if (begin != std::string::npos) {
        begin += 20;
        size_t end = rest.find("# The Disk Data Base", begin);
        const std::string section = rest.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        size_t at = 0;
        while (at < section.size()) {
            size_t eol = section.find('\n', at);
            if (eol == std::string::npos) eol = section.size();
            const std::string line = trim(section.substr(at, eol - at));
            at = eol + 1;
            if (line.size() <= 10 || line[0] == '#') continue;
            size_t b1 = line.find(' ');
            size_t b2 = b1 == std::string::npos ? b1 : line.find(' ', b1 + 1);
            if (b2 == std::string::npos) continue;
            size_t b3 = line.find(' ', b2 + 1);
            ExtentLine extent;
            extent.sectorCount = parseSectorCount(line.substr(b1 + 1, b2 - b1 - 1));
            extent.type = trim(line.substr(b2 + 1, b3 == std::string::npos ? std::string::npos : b3 - b2 - 1));
            size_t q1 = line.find('"');
            size_t q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
            if (q2 != std::string::npos) extent.file = line.substr(q1 + 1, q2 - q1 - 1);
            lastExtentType = extent.type;
            extents.push_back(extent);
        }
    }
    layout_ = decideLayout();
    uint64_t total = 0;
    for (const auto& e : extents) total += e.sectorCount;
    // The extent lines claim the disk's size; it ends where the grain directory (or,
    // for a flat extent, the file) ends.
    shared_.diskSectorCount = boundedSectorCount(total);

    hwVersion = ddbValue(text, "ddb.virtualHWVersion");
    cylinders = ddbValue(text, "ddb.geometry.cylinders");
    heads = ddbValue(text, "ddb.geometry.heads");
    sectors = ddbValue(text, "ddb.geometry.sectors");
    adapterType = ddbValue(text, "ddb.adapterType");
    toolsVersion = ddbValue(text, "ddb.toolsVersion");
    return true;
}

// The extents' layout, decided once per open: every lookup asks for it.
FileReadSeekVmdk::Layout FileReadSeekVmdk::decideLayout() const {
    if (extents.empty()) return Layout::None;
    const std::string& first = extents.front().type;
    if (equalsNoCase(first, "SPARSE") || equalsNoCase(lastExtentType, "SPARSE")) return Layout::Sparse;
    if (equalsNoCase(first, "FLAT") || equalsNoCase(lastExtentType, "FLAT")) return Layout::Flat;
    return Layout::Other;
}

uint64_t FileReadSeekVmdk::mappedSize() const {
    switch (layout_) {
        case Layout::Sparse: return grainDirectory.empty() ? 0 : capacity_ * 512;
        case Layout::Flat: return imageFileSize;
        default: return 0;
    }
}

const uint32_t* FileReadSeekVmdk::grainTable(uint64_t index, bool& failed) {
    failed = false;
    const uint64_t sector = index < grainDirectory.size() ? grainDirectory[index] : 0;
    if (sector < 1) return nullptr;
    auto it = tableCache_.find(index);
    if (it != tableCache_.end()) return it->second.data();
    std::vector<uint32_t> table(grainTableEntries);
    std::vector<uint8_t> raw(grainTableEntries * 4);
    ++fileReads;
    if (imageFile.readAt(sector * 512, raw.data(), raw.size()) != raw.size()) {
        failed = true;
        return nullptr;
    }
    platform::ByteView view(raw.data(), raw.size());
    for (uint32_t i = 0; i < grainTableEntries; ++i) table[i] = view.le32(i * 4);
    if (tableCache_.size() >= kMaxCachedTables) tableCache_.clear();
    return tableCache_.emplace(index, std::move(table)).first->second.data();
}

MappedImageReader::Extent FileReadSeekVmdk::sparseExtent(uint64_t position, uint64_t maxLength, bool cached) {
    const uint64_t sector = position / 512;
    const uint64_t index = sector / grainTableCoverage;
    uint64_t grainIndex = sector % grainTableCoverage / grainSize;
    const uint64_t within = position % (grainSize * 512);
    Extent e;
    e.length = std::min(grainSize * 512 - within, maxLength);
    if (!cached) {
        // The plain lookup reads the one grain-table entry it needs, nothing more: the
        // per-sector path stays independent of the table cache without paying for a
        // whole table per sector.
        const uint64_t tableSector = index < grainDirectory.size() ? grainDirectory[index] : 0;
        e.kind = Span::Zero;
        if (tableSector < 1) return e;
        // A table that the file does not hold whole is unreadable, as on the fast path.
        const uint64_t tableAt = tableSector * 512;
        uint8_t raw[4];
        ++fileReads;
        const uint64_t tableEnd = tableAt + uint64_t{grainTableEntries} * 4;
        if (tableEnd > imageFile.size()) {
            e.kind = Span::Missing;
            e.fileOffset = tableEnd;
            return e;
        }
        if (imageFile.readAt(tableAt + grainIndex * 4, raw, 4) != 4) {
            e.kind = Span::Unreadable;
            return e;
        }
        const uint32_t grain = platform::ByteView(raw, 4).le32(0);
        if (grain >= 2) {
            e.kind = Span::Data;
            e.fileOffset = uint64_t{grain} * 512 + within;
        }
        return e;
    }
    bool failed = false;
    const uint32_t* table = grainTable(index, failed);
    if (failed) {
        // A table the file does not hold whole: the file was cut short before it.
        const uint64_t tableEnd = grainDirectory[index] * uint64_t{512} + uint64_t{grainTableEntries} * 4;
        if (tableEnd > imageFile.size()) {
            e.kind = Span::Missing;
            e.fileOffset = tableEnd;
        }
        return e;
    }
    // Grain-table entry 0 is an unallocated grain, 1 a grain of zeros.
    auto kindOf = [&](uint64_t g) { return table == nullptr || table[g] < 2 ? Span::Zero : Span::Data; };
    e.kind = kindOf(grainIndex);
    if (e.kind == Span::Data) e.fileOffset = uint64_t{table[grainIndex]} * 512 + within;
    // Further grains of the same table extend the run when they follow in the file.
    const uint64_t grainBytes = grainSize * 512;
    while (e.length < maxLength && ++grainIndex < grainTableEntries) {
        if (kindOf(grainIndex) != e.kind) break;
        if (e.kind == Span::Data && uint64_t{table[grainIndex]} * 512 != e.fileOffset + e.length) break;
        e.length = std::min(e.length + grainBytes, maxLength);
    }
    return e;
}

MappedImageReader::Extent FileReadSeekVmdk::mapRun(uint64_t position, uint64_t maxLength) {
    if (layout_ == Layout::Flat) {
        Extent e;
        e.kind = Span::Data;
        e.fileOffset = position;
        e.length = maxLength;
        return e;
    }
    return sparseExtent(position, maxLength, true);
}

MappedImageReader::Extent FileReadSeekVmdk::locate(uint64_t position) {
    if (layout_ == Layout::Flat) {
        Extent e;
        e.kind = Span::Data;
        e.fileOffset = position;
        e.length = 512 - position % 512;
        return e;
    }
    return sparseExtent(position, 512 - position % 512, false);
}
