/*
 * Copies chosen carved finds from the volume into separate files in an output folder. saveFinds
 * walks the chosen indexes, clips each find to the volume's end, names it after its byte offset
 * and its filtered extension, and takes the first name not already on disk. saveOne then copies
 * the bytes chunk by chunk through the search's reader into a single buffer that saveFinds
 * allocates once. Each find is counted as saved, failed or unreadable in a SaveResult, which
 * saveSummary turns into the closing message.
 */
#include "raw/raw_save.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "filesystems/parser_common.h"
#include "platform/output_file.h"
#include "platform/path_names.h"
#include "platform/text.h"

namespace raw {
namespace {

// The names tried are the bare stem and then " (1)" up to " (10000)"; if every one exists, the
// path stays empty and the find counts as failed.
constexpr int kMaxUniqueTries = 10000;

// Returns true only when the writer finished and all `length` bytes were written. `unreadable` is
// set when any chunk's seek or read failed; the file still gets that chunk and is marked
// incomplete.
bool saveOne(readWriteInterface& reader, int64_t offset, int64_t length, const std::wstring& path,
             uint8_t* buffer, bool& unreadable) {
    fscommon::FileWriteOut out;
    if (!out.open(path)) return false;
    int64_t done = 0;
    while (done < length) {
        int64_t piece = std::min<int64_t>(kChunkBytes, length - done);
        // The readers serve whole sectors: read the sectors the piece touches.
        int64_t at = offset + done;
        // If sectors were 512 bytes, at = 1000 gives first = 512 and skip = 488, and a 100-byte
        // piece gives span = 1024 (two sectors).
        int64_t first = at / kSectorBytes * kSectorBytes;
        int64_t skip = at - first;
        int64_t span = (skip + piece + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
        // The buffer holds kChunkBytes + kSectorBytes, so this cap keeps the sector-rounded read
        // inside it.
        if (span > kChunkBytes + kSectorBytes) span = kChunkBytes + kSectorBytes;
        // A failed seek (a piece past the disk's end) reads nothing: the buffer would still
        // hold the piece before, so it is zero-filled here as a failed read fills it.
        bool seeked = reader.seek(first, 0);
        if (!seeked) std::memset(buffer, 0, static_cast<size_t>(span));
        if (!(seeked && reader.read(buffer, static_cast<uint32_t>(span)))) {
            unreadable = true;
            out.markIncomplete();
        }
        // A failed write ends the copy; `done` then falls short of `length`, so the call returns
        // false.
        if (!out.write(buffer + skip, static_cast<size_t>(piece))) break;
        done += piece;
    }
    // finish runs even after a failed write, so the file is closed either way.
    bool finished = out.finish(platform::FileTimes());
    return finished && done == length;
}

}  // namespace

// Characters outside ASCII letters and digits are dropped, so "t.a/r" becomes "tar". An extension
// made only of other characters becomes empty and the file gets no suffix.
std::wstring safeExtension(const std::wstring& extension) {
    std::wstring safe;
    for (wchar_t c : extension) {
        if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) safe.push_back(c);
    }
    return safe;
}

SaveResult saveFinds(readWriteInterface& reader, int64_t volumeBytes, const std::vector<RawFind>& finds,
                     const std::vector<SignatureEntry>& entries, const std::vector<size_t>& chosen,
                     const std::wstring& folder, platform::ProgressSink* progress, const platform::StopFlag* stop) {
    SaveResult result;
    result.chosen = static_cast<int64_t>(chosen.size());
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunkBytes + kSectorBytes]);
    std::wstring base = platform::withTrailingSeparator(folder);
    if (progress != nullptr) progress->setRange(chosen.size());
    int64_t done = 0;
    for (size_t index : chosen) {
        // The stop flag is checked before each find. Files already written stay, and the counts
        // cover only the finds reached.
        if (stop != nullptr && stop->load() == 1) break;
        // The position is set before the increment, so it shows the finds already finished.
        if (progress != nullptr) progress->setPosition(static_cast<uint64_t>(done));
        ++done;
        // An out-of-range index is skipped without counting in any total, so saved + failed +
        // unreadable can fall short of `chosen`.
        if (index >= finds.size()) continue;
        const RawFind& find = finds[index];
        // With volumeBytes = 1000, a find at 900 of length 300 is saved as 100 bytes. A find at or
        // past the end gets length 0 and counts as failed.
        int64_t length = find.offset < volumeBytes ? std::min(find.length, volumeBytes - find.offset) : 0;
        std::wstring extension =
            find.entryIndex < entries.size() ? safeExtension(entries[find.entryIndex].extension) : std::wstring();
        std::wstring stem = platform::formatText("%lld", static_cast<long long>(find.offset));
        std::wstring suffix = extension.empty() ? std::wstring() : L"." + extension;
        std::wstring path;
        for (int n = 0; n <= kMaxUniqueTries && path.empty(); ++n) {
            std::wstring name = n == 0 ? stem + suffix : stem + platform::formatText(" (%d)", n) + suffix;
            if (!platform::pathExists(base + name)) path = base + name;
        }
        bool unreadable = false;
        // Length and name are checked before any file is created.
        if (length <= 0 || path.empty() || !saveOne(reader, find.offset, length, path, buffer.get(), unreadable)) {
            ++result.failed;
            continue;
        }
        // A file with unreadable sectors counts only as unreadable, not also as saved.
        if (unreadable) {
            ++result.unreadable;
        } else {
            ++result.saved;
        }
    }
    if (progress != nullptr) progress->setPosition(static_cast<uint64_t>(done));
    return result;
}

std::wstring saveSummary(const SaveResult& r) {
    // The short text needs no failures, no unreadable files, and every chosen find saved. A stop
    // or a skipped index falls through to the long text.
    if (r.complete() && r.saved == r.chosen) {
        return platform::formatText("%lld file(s) saved.", static_cast<long long>(r.saved));
    }
    return platform::formatText("%lld of %lld file(s) saved; %lld could not be written, %lld were written with "
                                "zeros where the volume could not be read.",
                                static_cast<long long>(r.saved), static_cast<long long>(r.chosen),
                                static_cast<long long>(r.failed), static_cast<long long>(r.unreadable));
}

}  // namespace raw
