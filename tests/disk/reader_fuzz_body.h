// The body the reader fuzz targets share: the input becomes an image file, the reader
// opens it, and reads at a few positions must give the same bytes, results and causes
// of failure on the fast path and on the per-sector path; a refusal says why. The map's
// measures (what the file lacks, what only a parent holds) stay within the disk.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/fuzz/scratch_path.h"
#include "core/shared_state.h"

// The image file of one run, removed when the run ends.
struct ScratchImage {
    std::string path;
    ~ScratchImage() { std::remove(path.c_str()); }
};

template <typename Reader>
int fuzzReader(const uint8_t* data, size_t size, const char* extension) {
    static const ScratchImage image{fuzzScratchPath("grenvale-fuzz") + extension};
    const std::string& path = image.path;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    PellicorShared shared;
    Reader fast(shared), slow(shared);
    const bool opened = fast.open(platform::fromUtf8(path));
    if (slow.open(platform::fromUtf8(path)) != opened) std::abort();
    if (!opened) {
        if (fast.openFailureText().empty()) std::abort();
        return 0;
    }
    if (fast.parentHeldBytes() > fast.diskBytes()) std::abort();
    fast.imageShortfallBytes();

    // Positions: the start, around the disk's end, and a few the input picks.
    const int64_t sectors = shared.diskSectorCount > 0 ? shared.diskSectorCount : 0;
    const int64_t end = (sectors < (int64_t{1} << 40) ? sectors : int64_t{1} << 40) * 512;
    std::vector<int64_t> positions = {0, 512, end - 512, end - 100, end, end + 4096};
    for (size_t i = 0; i + 8 <= size && positions.size() < 12; i += 97) {
        int64_t v;
        std::memcpy(&v, data + i, 8);
        positions.push_back(v % (end + (int64_t{1} << 24) + 1));
    }
    std::vector<uint8_t> a(70000), b(70000);
    size_t k = 0;
    for (int64_t p : positions) {
        const uint32_t length = static_cast<uint32_t>((k++ * 7919 + size) % a.size());
        const bool sa = fast.seek(p, 0), sb = slow.seek(p, 0);
        const bool ra = fast.read(a.data(), length), rb = slow.readSectorBySector(b.data(), length);
        if (sa != sb || ra != rb || std::memcmp(a.data(), b.data(), length) != 0 ||
            fast.virtualPosition != slow.virtualPosition || fast.blockAllocated != slow.blockAllocated ||
            fast.lastReadFailure() != slow.lastReadFailure() ||
            ra != (fast.lastReadFailure() == ReadFailure::None)) {
            std::abort();
        }
    }
    return 0;
}
