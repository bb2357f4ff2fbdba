#include "raw/default_signatures.h"

#include <cstdlib>
#include <sstream>
#include <string>

namespace raw {
namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;
// The largest size a 32-bit size field can give.
constexpr int64_t kSizeFieldMax = 0xFFFFFFFFLL;

// One kind of file. Signatures are hexadecimal bytes; "*" matches any byte (so a
// literal 0x2A cannot be asked for, and none below needs one). Every start has at
// least three fixed bytes: two-byte starts ("BM", "MZ") and MPEG pack headers would
// list thousands of false finds on any real volume.
struct Kind {
    const char* extension;
    const char* category;
    const char* start;
    int startOffset;
    // "" = none; the file ends just after it, or after the record it opens (ZIP's end of
    // central directory, PDF's "%%EOF" line and the updates appended after it: the
    // engine's end records); for JPEG's EOI and GIF's trailer the engine walks the
    // file's blocks to the one that closes it, and falls back to the first.
    const char* end;
    int sizeOffset;   // -1 = none; the size field is 4 bytes, little-endian
    int headerSize;
    bool sizeIncludesHeader;
    int64_t approxSize;  // the length listed without a size or an end, and the cap
};

// Earlier rows win when two match the same sector: the specific ZIP-based and RIFF
// formats come before their containers.
const Kind kKinds[] = {
    // Pictures
    {"jpg", "Pictures", "FF D8 FF", 0, "FF D9", -1, 0, false, 20 * kMiB},
    {"png", "Pictures", "89 50 4E 47 0D 0A 1A 0A", 0, "49 45 4E 44 AE 42 60 82", -1, 0, false, 40 * kMiB},
    {"gif", "Pictures", "47 49 46 38 * 61", 0, "00 3B", -1, 0, false, 10 * kMiB},
    // "BM", the file size, then four reserved zero bytes.
    {"bmp", "Pictures", "42 4D * * * * 00 00 00 00", 0, "", 2, 0, true, 256 * kMiB},
    // Little- and big-endian TIFF ("II*\0", "MM\0*": the 42 is the wildcard byte itself,
    // so it matches any byte there).
    {"tif", "Pictures", "49 49 * 00", 0, "", -1, 0, false, 10 * kMiB},
    {"tif", "Pictures", "4D 4D 00 *", 0, "", -1, 0, false, 10 * kMiB},
    // RIFF: the size after "RIFF" counts what follows the 8-byte chunk header.
    {"webp", "Pictures", "52 49 46 46 * * * * 57 45", 0, "", 4, 8, false, kSizeFieldMax},
    // Documents
    {"pdf", "Documents", "25 50 44 46 2D", 0, "25 25 45 4F 46", -1, 0, false, 40 * kMiB},
    // Office Open XML: "[Content_Types].xml" is the first member's name, at offset 30.
    {"docx", "Documents", "5B 43 6F 6E 74 65 6E 74 5F 54", 30, "50 4B 05 06", -1, 0, false, 10 * kMiB},
    // OpenDocument (a ZIP too): the uncompressed "mimetype" member's text ends
    // "...opendocument.text" (".spreadsheet", ".presentation") at offset 67.
    {"odt", "Documents", "75 6D 65 6E 74 2E 74 65 78 74", 67, "50 4B 05 06", -1, 0, false, 10 * kMiB},
    {"ods", "Documents", "75 6D 65 6E 74 2E 73 70 72 65", 67, "50 4B 05 06", -1, 0, false, 10 * kMiB},
    {"odp", "Documents", "75 6D 65 6E 74 2E 70 72 65 73", 67, "50 4B 05 06", -1, 0, false, 10 * kMiB},
    // OLE2 compound files: .doc, .xls, .ppt.
    {"doc", "Documents", "D0 CF 11 E0 A1 B1 1A E1", 0, "", -1, 0, false, 10 * kMiB},
    {"rtf", "Documents", "7B 5C 72 74 66 31", 0, "", -1, 0, false, 1 * kMiB},
    // Archives
    // ZIP ends with its end of central directory record.
    {"zip", "Archives", "50 4B 03 04", 0, "50 4B 05 06", -1, 0, false, 10 * kMiB},
    {"rar", "Archives", "52 61 72 21 1A 07", 0, "", -1, 0, false, 10 * kMiB},
    {"7z", "Archives", "37 7A BC AF 27 1C", 0, "", -1, 0, false, 10 * kMiB},
    // gzip with deflate, xz, bzip2 with its first block's magic.
    {"gz", "Archives", "1F 8B 08", 0, "", -1, 0, false, 10 * kMiB},
    {"xz", "Archives", "FD 37 7A 58 5A 00", 0, "", -1, 0, false, 10 * kMiB},
    {"bz2", "Archives", "42 5A 68 * 31 41 59 26 53 59", 0, "", -1, 0, false, 10 * kMiB},
    // Audio
    {"wav", "Audio", "52 49 46 46 * * * * 57 41", 0, "", 4, 8, false, kSizeFieldMax},
    // ID3v2.3 or v2.4 tag ahead of the MPEG frames.
    {"mp3", "Audio", "49 44 33 * 00", 0, "", -1, 0, false, 10 * kMiB},
    // "fLaC" and the STREAMINFO block header (34 bytes long).
    {"flac", "Audio", "66 4C 61 43 * 00 00 22", 0, "", -1, 0, false, 40 * kMiB},
    // The first page of a stream (version 0, beginning of stream).
    {"ogg", "Audio", "4F 67 67 53 00 02", 0, "", -1, 0, false, 10 * kMiB},
    // Video
    {"avi", "Video", "52 49 46 46 * * * * 41 56", 0, "", 4, 8, false, kSizeFieldMax},
    {"mov", "Video", "66 74 79 70 71 74 20 20", 4, "", -1, 0, false, 100 * kMiB},
    {"mp4", "Video", "66 74 79 70", 4, "", -1, 0, false, 100 * kMiB},
    // EBML header of Matroska and WebM.
    {"mkv", "Video", "1A 45 DF A3", 0, "", -1, 0, false, 100 * kMiB},
    // Executables: "MZ" with the usual DOS header of a PE file's stub.
    {"exe", "Executables", "4D 5A 90 00 03 00 00 00 04 00", 0, "", -1, 0, false, 4 * kMiB},
    // Databases
    {"db", "Databases", "53 51 4C 69 74 65 20 66 6F 72", 0, "", -1, 0, false, 10 * kMiB},
};

size_t parseBytes(const char* text, uint8_t* out) {
    std::istringstream in(text);
    std::string token;
    size_t n = 0;
    while (in >> token && n < kMaxSignatureBytes) {
        out[n++] = token == "*" ? kWildcardByte : static_cast<uint8_t>(std::strtoul(token.c_str(), nullptr, 16));
    }
    return n;
}

std::wstring wide(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

}  // namespace

std::vector<SignatureRecord> defaultSignatureRecords() {
    std::vector<SignatureRecord> records;
    for (const Kind& k : kKinds) {
        SignatureRecord r;
        std::wstring extension = wide(k.extension);
        r.setExtension(extension);
        r.extensionLength = static_cast<uint8_t>(extension.size());
        r.startLength = static_cast<uint8_t>(parseBytes(k.start, r.startSignature));
        r.endLength = static_cast<uint8_t>(parseBytes(k.end, r.endSignature));
        r.startOffset = static_cast<int16_t>(k.startOffset);
        if (k.sizeOffset >= 0) {
            r.sizeOffset = k.sizeOffset;
            r.sizeBytes = 4;
            r.headerSize = k.headerSize;
            r.sizeIncludesHeader = k.sizeIncludesHeader ? 1 : 0;
        }
        r.approxSize = k.approxSize;
        r.setCategory(wide(k.category));
        records.push_back(r);
    }
    return records;
}

}  // namespace raw
