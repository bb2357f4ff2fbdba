// The raw search over a volume made of the input bytes with the shipped signature set,
// then the Save of a few of its finds into a scratch folder. Every find must lie inside
// the searched volume, and (on inputs small enough for it) the search whose walks go
// each its own way from its start lists the same finds.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"
#include "raw/carving_engine.h"
#include "raw/default_signatures.h"
#include "raw/raw_save.h"
#include "raw/signature_loader.h"
#include "tests/fuzz/scratch_path.h"
#include "tests/support/memory_reader.h"

namespace {

const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path folder = fuzzScratchPath("raw-carving-fuzz");
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (2u << 20)) return 0;
    static const std::vector<raw::SignatureRecord> records = raw::defaultSignatureRecords();
    raw::myJpg engine;
    raw::appendSignatures(engine, records);
    // The volume: the input rounded up to whole sectors.
    std::vector<uint8_t> volume(data, data + size);
    volume.resize((volume.size() + 511) / 512 * 512, 0);
    MemoryReader reader(volume);
    engine.reader = &reader;
    engine.bytesToScan = static_cast<int64_t>(volume.size());
    engine.runRawRecovery(L"");
    if (volume.size() <= (256u << 10)) {
        raw::myJpg plain;
        raw::appendSignatures(plain, records);
        plain.reader = &reader;
        plain.bytesToScan = engine.bytesToScan;
        plain.shareWalks = false;
        plain.runRawRecovery(L"");
        if (plain.finds.size() != engine.finds.size()) __builtin_trap();
        for (size_t i = 0; i < plain.finds.size(); ++i) {
            const raw::RawFind& a = plain.finds[i];
            const raw::RawFind& b = engine.finds[i];
            if (a.offset != b.offset || a.length != b.length || a.entryIndex != b.entryIndex) __builtin_trap();
        }
    }
    std::vector<size_t> chosen;
    for (size_t i = 0; i < engine.finds.size(); ++i) {
        const raw::RawFind& f = engine.finds[i];
        if (f.offset < 0 || f.length <= 0 || f.offset + f.length > engine.bytesToScan ||
            f.entryIndex >= engine.signatureEntries.size()) {
            __builtin_trap();
        }
        if (chosen.size() < 4) chosen.push_back(i);
    }
    if (chosen.empty()) return 0;
    std::error_code ec;
    std::filesystem::remove_all(scratchFolder(), ec);
    std::filesystem::create_directories(scratchFolder(), ec);
    raw::SaveResult saved = raw::saveFinds(reader, engine.bytesToScan, engine.finds, engine.signatureEntries, chosen,
                                           platform::fromUtf8(scratchFolder().string()));
    raw::saveSummary(saved);
    std::filesystem::remove_all(scratchFolder(), ec);
    return 0;
}
