// The signature-file loaders over the input bytes, then a raw search with what they
// loaded over a small volume that also holds the input (so its signatures are found,
// with their size fields and ends).
#include <cstdint>
#include <cstring>
#include <vector>

#include "raw/carving_engine.h"
#include "raw/signature_loader.h"
#include "tests/support/memory_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<raw::SignatureRecord> records;
    uint8_t last = 0;
    if (!raw::readSignatureFile(data, size, records, last)) return 0;
    raw::myJpg engine;
    // Loaded twice, as a default and a user file of the same records.
    raw::appendSignatures(engine, records);
    raw::appendSignatures(engine, records);
    // The volume: the input, then each record's signatures at the start of a sector,
    // its start at its own offset.
    std::vector<uint8_t> volume(data, data + size);
    for (const raw::SignatureRecord& r : records) {
        size_t at = (volume.size() + 511) / 512 * 512;
        volume.resize(at + 1024, 0);
        if (r.startOffset >= 0 && r.startOffset + r.startLength <= 512) {
            std::memcpy(volume.data() + at + r.startOffset, r.startSignature, r.startLength);
        }
        std::memcpy(volume.data() + at + 512 + 100, r.endSignature, r.endLength);
    }
    volume.resize((volume.size() + 511) / 512 * 512 + 512, 0);
    MemoryReader reader(volume);
    engine.reader = &reader;
    // A little more than the volume holds: the last chunk's read fails.
    engine.bytesToScan = static_cast<int64_t>(volume.size()) + (last & 1) * 4096;
    engine.runRawRecovery(L"");
    for (const raw::RawFind& f : engine.finds) {
        if (f.offset < 0 || f.length <= 0 || f.offset + f.length > engine.bytesToScan) __builtin_trap();
    }
    return 0;
}
