// The entries a walk has met. Entries below the adapter's dense limit (the rows of a
// table) take one bit each; any other entry a hash-set slot. A walk over millions of
// rows then costs an eighth of a byte per row instead of a few dozen bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "browser/volume_entries.h"

namespace browser {

class EntrySet {
public:
    // `denseLimit` 0: the adapter names no limit; entries below kGrowingLimit then take
    // bits in a table that grows as far as the largest entry met.
    explicit EntrySet(EntryRef denseLimit = 0)
        : limit_(denseLimit != 0 ? denseLimit : kGrowingLimit),
          bits_(static_cast<size_t>(denseLimit != 0 ? (denseLimit + 63) / 64 : 0), 0) {}

    // True when `entry` was not in the set before.
    bool insert(EntryRef entry) {
        if (entry < limit_) {
            const size_t at = static_cast<size_t>(entry / 64);
            if (at >= bits_.size()) bits_.resize(std::max(at + 1, bits_.size() * 2), 0);
            uint64_t& word = bits_[at];
            const uint64_t bit = uint64_t{1} << (entry % 64);
            if ((word & bit) != 0) return false;
            word |= bit;
            return true;
        }
        return others_.insert(entry).second;
    }
    bool contains(EntryRef entry) const {
        if (entry < limit_) {
            const size_t at = static_cast<size_t>(entry / 64);
            return at < bits_.size() && (bits_[at] >> (entry % 64) & 1) != 0;
        }
        return others_.count(entry) != 0;
    }

private:
    // 2^26 entries: a table of 8 MiB at the most.
    static constexpr EntryRef kGrowingLimit = EntryRef{1} << 26;
    EntryRef limit_;
    std::vector<uint64_t> bits_;
    std::unordered_set<EntryRef> others_;
};

}  // namespace browser
