#include "disk/vmdk_reader.h"

#include <algorithm>
#include <cctype>

#include "platform/bytes.h"
#include "platform/text.h"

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
constexpr size_t kOverhead = 64;  // sectors of metadata before the first grain
// Flag bit 16: grains are deflate-compressed (streamOptimized images).
constexpr uint32_t kFlagCompressed = 1u << 16;
// Grains are powers of two of at least 8 sectors in practice; anything this large is
// a damaged header.
constexpr uint64_t kMaxGrainSize = 1u << 24;
// The largest disk the sector arithmetic handles without overflow (2^54 bytes).
constexpr uint64_t kMaxCapacity = uint64_t{1} << 45;
// The largest grain directory read (qemu's bound too): 128 MiB of entries, a disk of
// 1 PiB in the usual 64 KiB grains.
constexpr uint64_t kMaxDirectoryEntries = uint64_t{1} << 25;
// The most of an embedded descriptor read: VMware writes 10 KiB; its text ends at its
// first NUL.
constexpr uint64_t kMaxDescriptorSectors = 2048;
// Grain tables kept in memory at once (2 KiB each).
constexpr size_t kMaxCachedTables = 8192;
// The most of a file without a sparse header read to tell whether it is a descriptor.
constexpr uint64_t kMaxDescriptorFile = 64 * 1024;
constexpr wchar_t kSeparateExtentsNotRead[] =
    L"images made of separate extent files are not read. Convert the image into one file (a monolithic "
    L"sparse VMDK or a VDI) first.";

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

// A descriptor value: blanks around it and one pair of double quotes taken off.
std::string unquoted(const std::string& text) {
    std::string v = trim(text);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

bool startsWithWord(const std::string& line, const char* word) {
    const size_t n = std::char_traits<char>::length(word);
    return line.size() > n && std::isspace(static_cast<unsigned char>(line[n])) &&
           equalsNoCase(line.substr(0, n), word);
}

// An extent line's sector count: decimal digits. Anything else (a negative number, a
// count past 64 bits) is a damaged claim and saturates, so that the disk size is cut to
// the header's capacity instead of wrapping around.
uint64_t parseSectorCount(const std::string& text) {
    if (text.empty()) return UINT64_MAX;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return UINT64_MAX;
        if (__builtin_mul_overflow(v, uint64_t{10}, &v) || __builtin_add_overflow(v, uint64_t(c - '0'), &v)) {
            return UINT64_MAX;
        }
    }
    return v;
}

// ACCESS SECTORS TYPE "FILE" [OFFSET]: the fields are separated by blanks.
FileReadSeekVmdk::ExtentLine parseExtentLine(const std::string& line) {
    FileReadSeekVmdk::ExtentLine extent;
    const size_t q1 = line.find('"');
    std::vector<std::string> fields;
    size_t at = 0;
    const size_t end = q1 == std::string::npos ? line.size() : q1;
    while (at < end) {
        while (at < end && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        size_t stop = at;
        while (stop < end && !std::isspace(static_cast<unsigned char>(line[stop]))) ++stop;
        if (stop > at) fields.push_back(line.substr(at, stop - at));
        at = stop;
    }
    extent.sectorCount = parseSectorCount(fields.size() > 1 ? fields[1] : std::string());
    if (fields.size() > 2) extent.type = fields[2];
    const size_t q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
    if (q2 != std::string::npos) extent.file = line.substr(q1 + 1, q2 - q1 - 1);
    return extent;
}

}  // namespace

bool FileReadSeekVmdk::open(std::wstring path) {
    beginOpen();
    extents.clear();
    grainDirectory.clear();
    tableCache_.clear();
    descriptorText.clear();
    lastExtentType.clear();
    version.clear();
    cid.clear();
    parentCid.clear();
    createType.clear();
    parentFileNameHint.clear();
    for (std::string* v : {&hwVersion, &cylinders, &heads, &sectors, &adapterType, &toolsVersion}) v->clear();
    capacity_ = 0;
    overhead_ = 0;
    layout_ = Layout::None;
    differencing_ = false;
    sparseHeader.fill(0);
    if (!imageFile.open(path)) return refuse(L"invalid handle ...");
    imageFileSize = imageFile.size();
    imageFile.readAt(0, sparseHeader.data(), sparseHeader.size());

    platform::ByteView h(sparseHeader.data(), sparseHeader.size());
    if (h.le32(0) != kSparseMagic) return refuseWithoutSparseHeader();
    if (h.le32(kFlags) & kFlagCompressed) {
        return refuse(
            L"This is a stream-optimized VMDK image (the kind an OVA or OVF export holds): its grains are "
            L"compressed, and such images are not read. Convert it to a monolithic sparse VMDK or a VDI "
            L"first.");
    }
    capacity_ = h.le64(kCapacity);
    grainSize = h.le64(kGrainSize);
    const uint64_t descOffset = h.le64(kDescriptorOffset);
    const uint64_t descSize = h.le64(kDescriptorSize);
    const uint64_t tableEntries = h.le32(kGrainTableEntries);
    uint64_t directoryOffset = h.le64(kRedundantDirectory);
    // Images without a redundant directory keep only the primary one.
    if (directoryOffset == 0) directoryOffset = h.le64(kDirectory);

    const wchar_t* damage = capacity_ == 0 || capacity_ > kMaxCapacity    ? L"its capacity"
                            : grainSize == 0 || grainSize > kMaxGrainSize ? L"its grain size"
                            : tableEntries == 0 || tableEntries > kMaxGrainTableEntries
                                ? L"its grain-table size"
                                : nullptr;
    if (damage != nullptr) {
        return refuse(std::wstring(L"The VMDK sparse extent header is damaged: ") + damage +
                      L" is none the format writes.");
    }
    grainTableEntries = static_cast<uint32_t>(tableEntries);
    grainTableCoverage = grainSize * grainTableEntries;
    grainDirectoryEntries = (capacity_ + grainTableCoverage - 1) / grainTableCoverage;
    if (grainDirectoryEntries > kMaxDirectoryEntries) {
        return refuse(platform::formatText(
            "The VMDK sparse extent header is damaged: its capacity of %llu sectors in grain tables of %llu "
            "sectors needs a grain directory of %llu entries, more than any the format writes.",
            static_cast<unsigned long long>(capacity_), static_cast<unsigned long long>(grainTableCoverage),
            static_cast<unsigned long long>(grainDirectoryEntries)));
    }

    // The metadata (header, descriptor, grain directories and tables) precedes the
    // first grain, at the header's overhead: what the header places there must fit
    // before it. The overhead is a claim of its own, bounded by the file.
    const uint64_t fileSectors = imageFileSize / 512;
    overhead_ = h.le64(kOverhead);
    const uint64_t metadataEnd = overhead_ != 0 ? overhead_ : UINT64_MAX;
    const uint64_t directorySectors = (grainDirectoryEntries * 4 + 511) / 512;
    if (directoryOffset == 0 || directoryOffset >= metadataEnd || directorySectors > metadataEnd - directoryOffset) {
        return refuse(platform::formatText(
            "The VMDK sparse extent header is damaged: the grain directory it describes (%llu entries at sector "
            "%llu) does not fit before its first grain (sector %llu).",
            static_cast<unsigned long long>(grainDirectoryEntries), static_cast<unsigned long long>(directoryOffset),
            static_cast<unsigned long long>(overhead_)));
    }
    // A directory inside the metadata, in a file that ends inside it, is a file cut
    // short, which holds none of the disk's data.
    if (directoryOffset > fileSectors || grainDirectoryEntries * 4 > imageFileSize - directoryOffset * 512) {
        if (overhead_ != 0) return refuseCutInside(L"grain directory");
        return refuse(
            platform::formatText("The VMDK sparse extent header is damaged: the grain directory it "
                                 "describes (%llu entries) does not fit in the file.",
                                 static_cast<unsigned long long>(grainDirectoryEntries)));
    }
    if (descSize != 0 && descOffset != 0 &&
        (descOffset >= metadataEnd || descSize > metadataEnd - descOffset || descOffset > fileSectors ||
         descSize > fileSectors - descOffset)) {
        return refuse(platform::formatText(
            "The VMDK sparse extent header is damaged: the descriptor it describes (%llu sectors at sector %llu) "
            "does not fit in the file before its first grain.",
            static_cast<unsigned long long>(descSize), static_cast<unsigned long long>(descOffset)));
    }
    std::vector<uint8_t> raw(grainDirectoryEntries * 4);
    if (imageFile.readAt(directoryOffset * 512, raw.data(), raw.size()) != raw.size()) {
        return refuse(L"The VMDK grain directory could not be read.");
    }
    platform::ByteView dir(raw.data(), raw.size());
    grainDirectory.resize(grainDirectoryEntries);
    for (uint64_t i = 0; i < grainDirectoryEntries; ++i) grainDirectory[i] = dir.le32(i * 4);
    raw = std::vector<uint8_t>();
    // A whole image file ends once every grain of the disk follows the metadata; a
    // grain or a table the map places past that, and past the file's end, is no part
    // a cut copy lacks but a damaged entry.
    const uint64_t grains = (capacity_ + grainSize - 1) / grainSize;
    wholeFileSectors_ = std::max(overhead_, directoryOffset + directorySectors) + grains * grainSize;

    // Each extent of an image kept in several files (VMware's split "twoGbMaxExtent"
    // images) has a sparse header of its own, and an empty descriptor or none: the
    // image's descriptor is a file of its own that names the extents.
    std::string text;
    if (descSize != 0 && descOffset != 0) {
        text.assign(std::min(descSize, kMaxDescriptorSectors) * 512, '\0');
        if (imageFile.readAt(descOffset * 512, text.data(), text.size()) != text.size()) {
            return refuse(L"The VMDK descriptor could not be read.");
        }
        text.resize(std::min(text.size(), text.find('\0')));
    }
    if (text.empty()) {
        return refuse(std::wstring(L"This file is one extent of a VMDK image kept in several files: it "
                                   L"holds no descriptor of its own, and ") +
                      kSeparateExtentsNotRead);
    }
    descriptorText = text;
    if (!parseDescriptor()) return refuse(L"The VMDK descriptor is damaged: it names no createType.");
    layout_ = decideLayout();
    uint64_t total = 0;
    for (const auto& e : extents) {
        if (__builtin_add_overflow(total, e.sectorCount, &total)) total = UINT64_MAX;
    }
    // The extent lines claim the disk's size; it ends where the grain directory (or,
    // for a flat extent, the file) ends.
    shared_.diskSectorCount = boundedSectorCount(total);
    return true;
}

bool FileReadSeekVmdk::refuseWithoutSparseHeader() {
    // A descriptor file (the image's disk lies in the extent files it names) or no VMDK
    // image at all. Descriptor files are small text files; the start is enough to tell.
    std::string text(static_cast<size_t>(std::min<uint64_t>(imageFileSize, kMaxDescriptorFile)), '\0');
    text.resize(imageFile.readAt(0, text.data(), text.size()));
    text.resize(std::min(text.size(), text.find('\0')));
    descriptorText = text;
    if (text.find("# Disk DescriptorFile") == std::string::npos || !parseDescriptor()) {
        descriptorText.clear();
        return refuse(L"This file is no VMDK image: it has neither a sparse extent header nor a descriptor.");
    }
    std::wstring named;
    if (!extents.empty()) {
        named = platform::formatText(extents.size() == 1 ? " (\"%s\")" : " (\"%s\" and %llu more)",
                                     extents.front().file.c_str(),
                                     static_cast<unsigned long long>(extents.size() - 1));
    }
    return refuse(
        platform::formatText("This file is the descriptor of a VMDK image (createType \"%s\"): its disk "
                             "lies in ",
                             createType.c_str()) +
        (extents.size() == 1 ? std::wstring(L"a separate extent file")
                             : std::wstring(L"separate extent files")) +
        named + L", and " + kSeparateExtentsNotRead);
}

bool FileReadSeekVmdk::parseDescriptor() {
    // One key or one extent per line, in any order: `key = value` (the value quoted or
    // not, blanks around the equals sign or none), extent lines by their access word,
    // and comments after '#'. VMware writes keys that others do not (encoding,
    // isNativeSnapshot); keys not known here are passed over.
    const std::string& text = descriptorText;
    bool hasCreateType = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find_first_of("\r\n", at);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = trim(text.substr(at, eol - at));
        at = eol + 1;
        if (line.empty() || line[0] == '#') continue;
        if (startsWithWord(line, "RW") || startsWithWord(line, "RDONLY") || startsWithWord(line, "NOACCESS")) {
            extents.push_back(parseExtentLine(line));
            lastExtentType = extents.back().type;
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trim(line.substr(0, equals));
        const std::string value = unquoted(line.substr(equals + 1));
        struct Known {
            const char* key;
            std::string* value;
        };
        const Known known[] = {{"version", &version},
                               {"CID", &cid},
                               {"parentCID", &parentCid},
                               {"createType", &createType},
                               {"parentFileNameHint", &parentFileNameHint},
                               {"ddb.virtualHWVersion", &hwVersion},
                               {"ddb.geometry.cylinders", &cylinders},
                               {"ddb.geometry.heads", &heads},
                               {"ddb.geometry.sectors", &sectors},
                               {"ddb.adapterType", &adapterType},
                               {"ddb.toolsVersion", &toolsVersion}};
        for (const Known& k : known) {
            if (!equalsNoCase(key, k.key)) continue;
            *k.value = value;
            if (k.value == &createType) hasCreateType = !value.empty();
        }
    }
    // A child of a snapshot names its parent by the parent's content id; "ffffffff"
    // stands for none.
    differencing_ = !parentCid.empty() && !equalsNoCase(parentCid, "ffffffff");
    return hasCreateType;
}

std::wstring FileReadSeekVmdk::parentImageName() const {
    if (!differencing_) return std::wstring();
    return platform::fromUtf8(parentFileNameHint);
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

MappedImageReader::Span FileReadSeekVmdk::grainKind(uint32_t entry) const {
    // Grain-table entry 0 is a grain the extent does not hold (a child's parent holds
    // it), 1 a grain of zeros.
    if (entry == 0) return differencing_ ? Span::Parent : Span::Zero;
    if (entry == 1) return Span::Zero;
    return pastWholeFile(entry) ? Span::Damaged : Span::Data;
}

bool FileReadSeekVmdk::pastWholeFile(uint64_t sector) const {
    return sector >= wholeFileSectors_ && sector * 512 >= imageFile.size();
}

MappedImageReader::Extent FileReadSeekVmdk::sparseExtent(uint64_t position, uint64_t maxLength, bool cached) {
    const uint64_t sector = position / 512;
    const uint64_t index = sector / grainTableCoverage;
    uint64_t grainIndex = sector % grainTableCoverage / grainSize;
    const uint64_t within = position % (grainSize * 512);
    Extent e;
    e.length = std::min(grainSize * 512 - within, maxLength);
    const uint64_t tableSector = index < grainDirectory.size() ? grainDirectory[index] : 0;
    // A table that the file does not hold whole: the file was cut short before it.
    const uint64_t tableEnd = tableSector * uint64_t{512} + uint64_t{grainTableEntries} * 4;
    const uint64_t coverageBytes = grainTableCoverage * 512;
    if (tableSector >= 1 && pastWholeFile(tableSector)) {
        // Nothing the table maps can be read: the run ends where its coverage ends.
        e.kind = Span::Damaged;
        e.length = std::min(coverageBytes - position % coverageBytes, cached ? maxLength : e.length);
        return e;
    }
    if (!cached) {
        // The plain lookup reads the one grain-table entry it needs, nothing more: the
        // per-sector path stays independent of the table cache without paying for a
        // whole table per sector.
        e.kind = grainKind(0);
        if (tableSector < 1) return e;
        // A table that the file does not hold whole is unreadable, as on the fast path.
        uint8_t raw[4];
        ++fileReads;
        if (tableEnd > imageFile.size()) {
            e.kind = Span::Missing;
            e.fileOffset = tableEnd;
            return e;
        }
        if (imageFile.readAt(tableSector * 512 + grainIndex * 4, raw, 4) != 4) {
            e.kind = Span::Unreadable;
            return e;
        }
        const uint32_t grain = platform::ByteView(raw, 4).le32(0);
        e.kind = grainKind(grain);
        if (e.kind == Span::Data) e.fileOffset = uint64_t{grain} * 512 + within;
        return e;
    }
    bool failed = false;
    const uint32_t* table = grainTable(index, failed);
    if (failed) {
        if (tableEnd > imageFile.size()) {
            e.kind = Span::Missing;
            e.fileOffset = tableEnd;
        }
        // Nothing the table maps can be read: the run ends where its coverage ends, so a
        // walk over the map steps once per table the file lacks.
        e.length = std::min(coverageBytes - position % coverageBytes, maxLength);
        return e;
    }
    // A table the directory does not place maps nothing: every grain of it is unallocated.
    auto kindOf = [&](uint64_t g) { return grainKind(table == nullptr ? 0 : table[g]); };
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
