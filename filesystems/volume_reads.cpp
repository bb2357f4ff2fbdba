#include "filesystems/volume_reads.h"

#include <cstring>

namespace fscommon {

ReadResult readVolume(readWriteInterface* reader, int64_t offset, void* out, size_t length) {
    auto* bytes = static_cast<uint8_t*>(out);
    if (reader == nullptr || offset < 0 || static_cast<uint64_t>(offset) > static_cast<uint64_t>(INT64_MAX) - length) {
        std::memset(bytes, 0, length);
        return ReadFailure::Unreadable;
    }
    ReadResult result;
    for (size_t done = 0; done < length;) {
        const size_t n = std::min(length - done, kMaxReadBytes);
        result |= readBytesAt(reader, offset + static_cast<int64_t>(done), bytes + done, static_cast<uint32_t>(n));
        done += n;
    }
    return result;
}

void CountedParts::add(uint64_t first, uint64_t end) {
    if (first >= end) return;
    // Merge with every part that overlaps or touches [first, end).
    auto it = counted_.upper_bound(first);
    if (it != counted_.begin()) {
        auto before = std::prev(it);
        if (before->second >= first) {
            first = before->first;
            end = std::max(end, before->second);
            it = counted_.erase(before);
        }
    }
    while (it != counted_.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = counted_.erase(it);
    }
    counted_.emplace(first, end);
}

bool CountedParts::covers(uint64_t first, uint64_t end) const {
    if (first >= end || counted_.empty()) return false;
    auto it = counted_.upper_bound(first);
    if (it == counted_.begin()) return false;
    --it;
    return end <= it->second;
}

uint64_t CountedParts::overlap(uint64_t first, uint64_t end) const {
    uint64_t sum = 0;
    if (first >= end) return 0;
    auto it = counted_.upper_bound(first);
    if (it != counted_.begin()) --it;
    for (; it != counted_.end() && it->first < end; ++it) {
        const uint64_t a = std::max(first, it->first), b = std::min(end, it->second);
        if (a < b) sum += b - a;
    }
    return sum;
}

bool CountedParts::countOnce(ParserBase& parser, const UnreadKind& kind, ReadFailure cause, uint64_t first,
                             uint64_t end) {
    if (covers(first, end)) return false;
    parser.noteUnread(kind, cause);
    add(first, end);
    return true;
}

void CountedParts::defer(const UnreadKind& kind, ReadFailure cause, const std::vector<Span>& spans) {
    const size_t begin = waitingSpans_.size();
    waitingSpans_.insert(waitingSpans_.end(), spans.begin(), spans.end());
    waiting_.push_back({&kind, cause, begin, waitingSpans_.size()});
}

void CountedParts::flush(ParserBase& parser) {
    for (const Waiting& w : waiting_) {
        bool counted = w.spansEnd > w.spansBegin;
        for (size_t i = w.spansBegin; i < w.spansEnd && counted; ++i) {
            counted = covers(waitingSpans_[i].first, waitingSpans_[i].end);
        }
        if (counted) continue;
        parser.noteUnread(*w.kind, w.cause);
        for (size_t i = w.spansBegin; i < w.spansEnd; ++i) add(waitingSpans_[i].first, waitingSpans_[i].end);
    }
    waiting_.clear();
    waitingSpans_.clear();
}

void CountedParts::clear() {
    counted_.clear();
    waiting_.clear();
    waitingSpans_.clear();
}

}  // namespace fscommon
