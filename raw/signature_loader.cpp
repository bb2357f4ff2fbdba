/*
 * Turns a signature file's bytes into checked records and adds them to the carving engine's two
 * tables. readSignatureFile decodes and validates every record it takes. appendSignatures then
 * builds one entry and one pattern per record. Each pattern carries its entry's table position, so
 * the two tables stay in step however many files are appended.
 */
#include "raw/signature_loader.h"

#include <algorithm>
#include <cstring>

namespace raw {

bool readSignatureFile(const uint8_t* data, size_t size, std::vector<SignatureRecord>& records,
                       uint8_t& lastRecordIndex) {
    records.clear();
    if (data == nullptr || size < kSignatureRecordSize || size > kMaxSignatureFileSize) return false;
    // The record count comes from the index byte of the file's last 177 bytes, so these bytes are
    // decoded before any other record.
    SignatureRecord last = decodeSignatureRecord(data + size - kSignatureRecordSize);
    lastRecordIndex = last.recordIndex;
    // For example, a 500-byte file holds two whole records. If the last index byte says 9, count
    // is min(10, 2) = 2, and the trailing partial bytes are never read as a record.
    size_t count = std::min<size_t>(size_t{last.recordIndex} + 1, size / kSignatureRecordSize);
    std::vector<SignatureRecord> taken;
    taken.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        SignatureRecord r = decodeSignatureRecord(data + i * kSignatureRecordSize);
        if (r.startLength > kMaxSignatureBytes || r.endLength > kMaxSignatureBytes || !r.categoryTerminated() ||
            r.sizeBytes < 0 || r.sizeBytes > 8) {
            return false;
        }
        taken.push_back(r);
    }
    records = std::move(taken);
    return true;
}

SignaturePattern patternOf(const SignatureRecord& r, size_t entryIndex) {
    SignaturePattern p;
    std::memcpy(p.extension, r.extension, sizeof r.extension);
    p.extensionLength = r.extensionLength;
    size_t starts = std::min<size_t>(r.startLength, kMaxSignatureBytes);
    size_t ends = std::min<size_t>(r.endLength, kMaxSignatureBytes);
    std::memcpy(p.startSignature, r.startSignature, starts);
    std::memcpy(p.endSignature, r.endSignature, ends);
    p.startLength = static_cast<uint8_t>(starts);
    p.endLength = static_cast<uint8_t>(ends);
    p.entryIndex = entryIndex;
    p.startOffset = r.startOffset;
    return p;
}

SignatureEntry entryOf(const SignatureRecord& r) {
    SignatureEntry e;
    e.startLength = static_cast<uint8_t>(std::min<size_t>(r.startLength, kMaxSignatureBytes));
    e.endLength = static_cast<uint8_t>(std::min<size_t>(r.endLength, kMaxSignatureBytes));
    e.extension = r.extensionText();
    // A size offset of zero or below becomes -1 in the entry.
    e.sizeOffset = r.sizeOffset > 0 ? r.sizeOffset : -1;
    e.sizeBytes = r.sizeBytes;
    e.headerSize = r.headerSize;
    e.sizeIncludesHeader = r.sizeIncludesHeader;
    e.approxSize = r.approxSize;
    e.skipSize = r.skipSize;
    e.category = r.categoryText();
    return e;
}

void appendSignatures(myJpg& engine, const std::vector<SignatureRecord>& records) {
    for (const SignatureRecord& r : records) {
        // The entry's index is the table size before the push, which is also the position the
        // pattern points to.
        size_t index = engine.signatureEntries.size();
        engine.signatureEntries.push_back(entryOf(r));
        engine.patterns.push_back(patternOf(r, index));
    }
}

}  // namespace raw
