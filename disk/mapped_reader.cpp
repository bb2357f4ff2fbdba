/*
 * Serves reads of a virtual disk through the image's map, run by run, with zeros for every byte
 * the map or the file cannot give and the cause of the failure kept per request. Subclasses supply
 * mappedSize, mapRun and locate; serve walks a request with mapRun or locate, readFile does the
 * file reads, and each seek or read refreshes blockAllocated. The map's three measures are
 * computed once per open and cached until beginOpen clears them.
 */
#include "disk/mapped_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/engine_sink.h"
#include "core/shared_state.h"

// For example, a baseOffset of 1024 with virtualPosition -2048 sums to -1024 and fails.
bool MappedImageReader::absolutePosition(uint64_t& position) const {
    int64_t sum = 0;
    if (__builtin_add_overflow(baseOffset, virtualPosition, &sum) || sum < 0) return false;
    position = static_cast<uint64_t>(sum);
    return true;
}

void MappedImageReader::updateAllocated() {
    uint64_t position = 0;
    // Outside the map blockAllocated keeps its old value; inside, one byte's run decides, and Zero
    // and Parent count as unallocated.
    if (!absolutePosition(position) || position >= mappedSize()) return;
    const Span kind = mapRun(position, 1).kind;
    blockAllocated = kind == Span::Zero || kind == Span::Parent ? 0 : 1;
}

bool MappedImageReader::seek(int64_t offset, uint32_t) {
    // The offset is stored even when it is invalid, so a following read fails in serve instead of
    // reading the previous place.
    virtualPosition = offset;
    uint64_t position = 0;
    if (!absolutePosition(position) || position >= mappedSize()) {
        // Nothing can be read there: a caller that gives up after the seek, without the
        // read that would fail, still finds that cause, never an earlier read's.
        lastFailure_ = ReadFailure::Unreadable;
        plainFailureInRequest_ = true;
        return false;
    }
    updateAllocated();
    return true;
}

bool MappedImageReader::readFile(uint64_t fileOffset, uint8_t* out, uint64_t count) {
    ++fileReads;
    size_t got = imageFile.readAt(fileOffset, out, static_cast<size_t>(count));
    if (got == count) return true;
    // The rest of a short read is zeroed. A cut that reaches the file's end is a lack of the
    // image; any earlier cut is a plain Unreadable failure. For example, 4096 bytes at offset 8192
    // of a 10240-byte file give 2048, and 8192 + 2048 reaches the end, so the cause is ImageEnd.
    std::memset(out + got, 0, static_cast<size_t>(count - got));
    if (fileOffset + got >= imageFile.size()) {
        notePastImageEnd();
    } else {
        lastFailure_ |= ReadFailure::Unreadable;
        plainFailureInRequest_ = true;
    }
    return false;
}

void MappedImageReader::beginOpen() {
    openFailure_.clear();
    mapMeasured_ = false;
    shortfall_ = 0;
    parentHeld_ = 0;
    damaged_ = 0;
}

bool MappedImageReader::refuse(const std::wstring& text) {
    openFailure_ = text;
    showReaderMessage(shared_, text);
    return false;
}

bool MappedImageReader::refuseCutInside(const wchar_t* what) {
    return refuse(std::wstring(L"The image file ends inside its own ") + what +
                  L": it was copied or downloaded only in part, and none of its disk's data is in it.");
}

uint64_t MappedImageReader::imageShortfallBytes() {
    measureMap();
    return shortfall_;
}

uint64_t MappedImageReader::parentHeldBytes() {
    measureMap();
    return parentHeld_;
}

uint64_t MappedImageReader::damagedMapBytes() {
    measureMap();
    return damaged_;
}

void MappedImageReader::measureMap() {
    if (mapMeasured_) return;
    // One pass over the map: runs of one kind, each as long as the map makes it, so the
    // pass takes one step per allocated run, one per stretch of unallocated blocks and
    // one per table the file lacks. Each measure counts bytes of the disk, each byte
    // once, so none is more than the disk.
    const uint64_t size = mappedSize();
    const uint64_t fileSize = imageFile.size();
    uint64_t lacking = 0, parentHeld = 0, damaged = 0;
    for (uint64_t position = 0; position < size;) {
        const Extent e = mapRun(position, size - position);
        // At least 1 keeps the walk moving if a run comes back empty; at most the rest of the map
        // keeps the sums within size.
        const uint64_t length = std::clamp<uint64_t>(e.length, 1, size - position);
        // For example, a 1 MiB Data run at file offset 9.5 MiB in a 10 MiB file adds 512 KiB to
        // lacking.
        if (e.kind == Span::Data) {
            // A run is contiguous in the file: the part of it past the file's end.
            if (e.fileOffset >= fileSize) lacking += length;
            else if (length > fileSize - e.fileOffset) lacking += length - (fileSize - e.fileOffset);
        } else if (e.kind == Span::Missing) {
            lacking += length;
        } else if (e.kind == Span::Parent) {
            parentHeld += length;
        } else if (e.kind == Span::Damaged) {
            damaged += length;
        }
        position += length;
    }
    shortfall_ = lacking;
    parentHeld_ = parentHeld;
    damaged_ = damaged;
    mapMeasured_ = true;
}

// The map's size is cut to whole sectors. A claim of 4194304 sectors over a 1 GiB map returns
// 2097152 and sets claimedDiskBytes to 2 GiB; a claim whose size in bytes would overflow saturates
// at UINT64_MAX.
int64_t MappedImageReader::boundedSectorCount(uint64_t claimedSectors) {
    const uint64_t mapped = mappedSize() / 512;
    claimedDiskBytes = 0;
    if (claimedSectors <= mapped) return static_cast<int64_t>(claimedSectors);
    claimedDiskBytes = claimedSectors > UINT64_MAX / 512 ? UINT64_MAX : claimedSectors * 512;
    return static_cast<int64_t>(mapped);
}

template <typename Mapper>
bool MappedImageReader::serve(void* buffer, uint32_t byteCount, Mapper mapper) {
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t start = 0;
    bool ok = true;
    pastEndInRequest_ = false;
    plainFailureInRequest_ = false;
    // The cause and both flags are reset first, so lastReadFailure and lastReadLostOnlyToImage
    // speak of this request only.
    lastFailure_ = ReadResult();
    // An overflowing or negative position fails the whole request; only a zero-byte request still
    // succeeds.
    if (!absolutePosition(start)) {
        std::memset(out, 0, byteCount);
        ok = byteCount == 0;
        if (!ok) {
            lastFailure_ |= ReadFailure::Unreadable;
            plainFailureInRequest_ = true;
        }
    } else {
        const uint64_t size = mappedSize();
        uint64_t done = 0;
        while (done < byteCount) {
            const uint64_t position = start + done;
            const uint64_t wanted = byteCount - done;
            Extent e;
            // Past the map, the rest of the request is one unreadable run, which ends the loop.
            if (position >= size) {
                e.kind = Span::Unreadable;
                e.length = wanted;
            } else {
                e = mapper(position, std::min(wanted, size - position));
                // At least 1 makes done grow on every pass; at most wanted keeps writes inside the
                // buffer.
                e.length = std::clamp<uint64_t>(e.length, 1, wanted);
            }
            switch (e.kind) {
                case Span::Data:
                    if (!readFile(e.fileOffset, out + done, e.length)) ok = false;
                    break;
                case Span::Zero:
                    std::memset(out + done, 0, static_cast<size_t>(e.length));
                    break;
                case Span::Unreadable:
                    std::memset(out + done, 0, static_cast<size_t>(e.length));
                    lastFailure_ |= ReadFailure::Unreadable;
                    plainFailureInRequest_ = true;
                    ok = false;
                    break;
                // Damaged fails as Unreadable but leaves plainFailureInRequest_ clear, so
                // lastReadLostOnlyToImage stays true for it.
                case Span::Damaged:
                    std::memset(out + done, 0, static_cast<size_t>(e.length));
                    lastFailure_ |= ReadFailure::Unreadable;
                    ok = false;
                    break;
                case Span::Parent:
                    std::memset(out + done, 0, static_cast<size_t>(e.length));
                    lastFailure_ |= ReadFailure::ParentImage;
                    ok = false;
                    break;
                case Span::Missing:
                    std::memset(out + done, 0, static_cast<size_t>(e.length));
                    notePastImageEnd();
                    ok = false;
                    break;
            }
            done += e.length;
        }
    }
    if (pastEndInRequest_) ++readsPastImageEnd_;
    // The next read continues where this one ended, whether or not it succeeded.
    int64_t next = 0;
    if (!__builtin_add_overflow(virtualPosition, static_cast<int64_t>(byteCount), &next)) virtualPosition = next;
    updateAllocated();
    return ok;
}

bool MappedImageReader::read(void* buffer, uint32_t byteCount) {
    return serve(buffer, byteCount, [this](uint64_t position, uint64_t maxLength) {
        return mapRun(position, maxLength);
    });
}

bool MappedImageReader::readSectorBySector(void* buffer, uint32_t byteCount) {
    return serve(buffer, byteCount, [this](uint64_t position, uint64_t maxLength) {
        Extent e = locate(position);
        // Each step stops at its sector's end: a request at position 1000 first takes 24 bytes, up
        // to 1024, and then whole sectors.
        e.length = std::min<uint64_t>({e.length, maxLength, 512 - position % 512});
        return e;
    });
}

void showReaderMessage(PellicorShared& shared, const std::wstring& text) {
    // With no sink set nothing is shown, though refuse has already kept the text.
    if (shared.messages != nullptr) {
        shared.messages->show(text, L"Grenvale", platform::MessageIcon::Information);
    }
}
