// Helpers of the raw suites: records from short descriptions, an engine over bytes.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "raw/carving_engine.h"
#include "raw/signature_editor.h"
#include "raw/signature_loader.h"
#include "raw/signature_record.h"
#include "tests/support/memory_reader.h"
#include "tests/support/recording_sinks.h"

namespace rawtest {

// A record: extension, category, start bytes ("FF D8 * E0"), start offset, end bytes.
inline raw::SignatureRecord record(const std::wstring& extension, const std::wstring& category, const char* start,
                                   int startOffset = 0, const char* end = "", int64_t approx = 0) {
    raw::SignatureRecord r;
    r.setExtension(extension);
    // The length is the whole wide string's size, set apart from what setExtension stores.
    r.extensionLength = static_cast<uint8_t>(extension.size());
    // The description is widened char by char, then spaces become commas because
    // parseSignatureText reads comma-separated pieces; "FF D8 * E0" ends up as "FF,D8,2A,E0", four
    // bytes.
    std::wstring s(start, start + std::strlen(start)), e(end, end + std::strlen(end));
    for (wchar_t& c : s) c = c == L' ' ? L',' : c;
    for (wchar_t& c : e) c = c == L' ' ? L',' : c;
    // '*' is the byte 0x2A.
    auto fix = [](std::wstring& t) {
        std::wstring out;
        for (wchar_t c : t) out += c == L'*' ? std::wstring(L"2A") : std::wstring(1, c);
        t = out;
    };
    fix(s);
    fix(e);
    // Each length is the piece count parseSignatureText returns, put into a byte; an empty end
    // string gives 0, so the record has no end signature.
    r.startLength = static_cast<uint8_t>(raw::parseSignatureText(s, r.startSignature, raw::kMaxSignatureBytes));
    r.endLength = static_cast<uint8_t>(raw::parseSignatureText(e, r.endSignature, raw::kMaxSignatureBytes));
    // The offset is narrowed to 16 bits, so only values in the int16_t range keep their value.
    r.startOffset = static_cast<int16_t>(startOffset);
    r.approxSize = approx;
    r.setCategory(category);
    return r;
}

// The tree of the raw page: items with their texts, renames kept.
struct RawRecordingTree : raw::RawTree {
    RecordingTree inner;
    platform::TreeItem insertItem(platform::TreeItem parent, const std::wstring& text, bool isFolder,
                                  uint64_t value) override {
        return inner.insertItem(parent, text, isFolder, value);
    }
    void setItemRed(platform::TreeItem item) override { inner.setItemRed(item); }
    void expandItem(platform::TreeItem item) override { inner.expandItem(item); }
    void clearTree() override { inner.clearTree(); }
    // A rename writes straight into the inner recorder's stored text, so text() reads back the
    // latest name of that item.
    void setItemText(platform::TreeItem item, const std::wstring& text) override { inner.items[item].text = text; }
    std::wstring text(platform::TreeItem item) { return inner.items[item].text; }
};

// One recovered hit cut down to offset, length and extension, so expected lists compare with ==;
// the operator<< below lets gtest print mismatches.
struct Find {
    int64_t offset;
    int64_t length;
    std::wstring extension;
    bool operator==(const Find& o) const { return offset == o.offset && length == o.length && extension == o.extension; }
};

// Narrows each wide character to a char, which prints ASCII extensions as written.
inline std::ostream& operator<<(std::ostream& os, const Find& f) {
    return os << "{" << f.offset << ", " << f.length << ", " << std::string(f.extension.begin(), f.extension.end())
              << "}";
}

// Runs the search over `volume` with `records`; the finds in the order listed.
struct Carve {
    MemoryReader reader;
    raw::myJpg engine;
    RawRecordingTree tree;
    RecordingMessages messages;
    RecordingProgress progress;
    std::vector<Find> finds;
    bool result = false;

    // With go false the engine is wired but not run, so a test can adjust it before calling
    // start().
    Carve(std::vector<uint8_t> volume, const std::vector<raw::SignatureRecord>& records, bool go = true)
        : reader(std::move(volume)) {
        raw::appendSignatures(engine, records);
        engine.reader = &reader;
        engine.bytesToScan = static_cast<int64_t>(reader.bytes().size());
        engine.tree = &tree;
        engine.messages = &messages;
        engine.progressWindow = &progress;
        if (go) start();
    }
    void start() {
        result = engine.runRawRecovery(L"");
        for (const raw::RawFind& f : engine.finds) {
            // Each find's entryIndex picks the signature entry whose extension names it.
            finds.push_back({f.offset, f.length, engine.signatureEntries[f.entryIndex].extension});
        }
    }
};

// Copies bytes into volume at at with no bounds check; the caller must size volume so that at plus
// bytes.size() fits.
inline void put(std::vector<uint8_t>& volume, size_t at, const std::vector<uint8_t>& bytes) {
    std::memcpy(volume.data() + at, bytes.data(), bytes.size());
}

}  // namespace rawtest
