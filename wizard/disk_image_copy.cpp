#include "wizard/disk_image_copy.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "disk/read_write_interface.h"
#include "filesystems/parser_common.h"
#include "platform/path_names.h"
#include "platform/product.h"
#include "platform/text.h"
#include "core/shared_state.h"

namespace wizard {
namespace {

constexpr int kMaxNamePrefix = 100000;

void setStatus(platform::StatusSink* status, const std::wstring& text) {
    if (status != nullptr) status->setStatus(text);
}

void message(platform::MessageSink* messages, const std::wstring& text) {
    if (messages != nullptr) messages->show(text, platform::kProductTitle, platform::MessageIcon::Information);
}

std::wstring folderOf(const std::wstring& path) {
    size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring(L".") : path.substr(0, cut + 1);
}

// The writer thread: writes the chunk it is handed in pieces of kCopyWriteBytes while
// the copy reads the next one. One chunk at a time; the copy waits for it before it
// hands over the next.
class ChunkWriter {
public:
    explicit ChunkWriter(ImageWriter& writer) : writer_(writer), thread_([this] { loop(); }) {}
    ~ChunkWriter() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    void start(const uint8_t* data, size_t count) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            data_ = data;
            count_ = count;
            pending_ = true;
        }
        changed_.notify_all();
    }

    // Waits for the chunk handed over last; false when a write failed. `landed`: the
    // bytes of the chunk that were written.
    bool wait(size_t& landed) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !pending_; });
        landed = landed_;
        return ok_;
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return pending_ || quit_; });
            if (!pending_) return;
            const uint8_t* data = data_;
            size_t count = count_;
            lock.unlock();
            size_t landed = 0;
            bool ok = true;
            while (ok && landed < count) {
                size_t n = std::min<size_t>(kCopyWriteBytes, count - landed);
                ok = writer_.write(data + landed, n);
                if (ok) landed += n;
            }
            lock.lock();
            landed_ = landed;
            ok_ = ok;
            pending_ = false;
            changed_.notify_all();
        }
    }

    ImageWriter& writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const uint8_t* data_ = nullptr;
    size_t count_ = 0;
    bool pending_ = false;
    bool quit_ = false;
    size_t landed_ = 0;
    bool ok_ = true;
    std::thread thread_;  // last: starts once everything above is set up
};

}  // namespace

std::wstring diskImageFileName(const std::wstring& folder, const std::wstring& imagePath,
                               const std::function<bool(const std::wstring&)>& exists, bool partial) {
    std::wstring dir = platform::withTrailingSeparator(folder);
    const std::wstring extension = partial ? L".partial.img" : L".img";
    std::wstring suffix = L"Recovered_diskimg" + extension;
    // The base becomes part of a path that is written: only one plain file-name
    // component may come from the image path.
    if (imagePath.find_first_of(L"\\/") != std::wstring::npos) {
        std::wstring base = platform::lastPathComponent(imagePath);
        if (platform::isPlainFileName(base) && platform::isPlainFileName(base + extension)) {
            suffix = base + extension;
        }
    }
    std::wstring candidate = dir + suffix;
    for (int n = 1; exists(candidate); ++n) {
        if (n > kMaxNamePrefix) return std::wstring();
        candidate = dir + platform::formatText("%d", n) + suffix;
    }
    return candidate;
}

std::wstring partialCopyText(uint64_t pastEndBytes, uint64_t parentHeldBytes, const std::wstring& parentName,
                             uint64_t totalBytes, const std::wstring& outputPath, uint64_t damagedBytes) {
    std::wstring why;
    if (pastEndBytes > 0) {
        why = L"the image file ends early (it was copied or downloaded only in part), and the " +
              fscommon::formatSize(pastEndBytes) + L" of the disk it lacks could not be written";
    }
    if (parentHeldBytes > 0) {
        if (!why.empty()) why += L"; ";
        why += L"this is a differencing (snapshot) image, and the " + fscommon::formatSize(parentHeldBytes) +
               L" of the disk that only its parent image" +
               (parentName.empty() ? L"" : L" (" + parentName + L")") +
               L" holds could not be written: open the base image, or merge the snapshot chain first";
    }
    if (damagedBytes > 0) {
        if (!why.empty()) why += L"; ";
        why += L"the image's block map is damaged, and the " + fscommon::formatSize(damagedBytes) +
               L" of the disk that its damaged entries place past the end of any whole copy of the image file "
               L"could not be written";
    }
    // The measures come from the map before the copy; a file that shrank while it was
    // copied lacks what they do not count.
    if (why.empty()) why = L"the image file lacks part of its disk, which could not be written";
    const uint64_t lacking = std::min(totalBytes, pastEndBytes + parentHeldBytes + damagedBytes);
    return L"The copy is partial: " + why + L". " + outputPath + L" holds the other " +
           fscommon::formatSize(totalBytes - lacking) + L" of the disk's " +
           fscommon::formatSize(totalBytes) + L", with zeros in place of what could not be written.";
}

std::wstring copyProgressText(uint64_t done, uint64_t total) {
    const double gib = 1.0 / (1024.0 * 1024.0 * 1024.0);
    // Whole numbers and doubles only: the Windows C runtime has no long double "%Lf".
    return platform::formatText("%lld MB of %lld MB or %f GB of %f GB Saved", static_cast<long long>(done >> 20),
                                static_cast<long long>(total >> 20), static_cast<double>(done) * gib,
                                static_cast<double>(total) * gib);
}

CopyOutcome DiskImageCopy::run() {
    bytesWritten = 0;
    if (stopRequested != nullptr) *stopRequested = 0;
    if (reader == nullptr || !reader->open(imagePath)) return CopyOutcome::OpenFailed;

    int64_t sectors = state != nullptr ? state->diskSectorCount : 0;
    if (sectors <= 0) sectors = static_cast<int64_t>(reader->imageFileSize / 512);
    totalBytes = static_cast<uint64_t>(sectors) * 512;

    // What the image lacks of its disk is known from its map before the copy begins.
    const uint64_t pastEnd = reader->imageShortfallBytes();
    const uint64_t parentHeld = reader->parentHeldBytes();
    const uint64_t damaged = reader->damagedMapBytes();
    if ((pastEnd > 0 || parentHeld > 0 || damaged > 0) && partialOutputPath) {
        outputPath = partialOutputPath();
        if (outputPath.empty()) {
            message(messages, L"Disk Image file cannot be created");
            return CopyOutcome::CreateFailed;
        }
    }

    uint64_t freeBytes = 0;
    bool known = freeSpace ? freeSpace(folderOf(outputPath), freeBytes)
                           : platform::freeDiskSpace(folderOf(outputPath), freeBytes);
    if (known && freeBytes < totalBytes) {
        message(messages, L"Insufficient Disk Space in saving Location");
        return CopyOutcome::NoSpace;
    }

    if (!writer) writer = std::make_unique<FileImageWriter>();
    if (!writer->create(outputPath)) {
        message(messages, L"Disk Image file cannot be created");
        return CopyOutcome::CreateFailed;
    }

    // Two buffers: the disk is read into one while the other is written.
    std::vector<uint8_t> buffers[2];
    std::unique_ptr<ChunkWriter> chunkWriter;
    try {
        buffers[0].resize(kCopyChunkBytes);
        buffers[1].resize(kCopyChunkBytes);
        chunkWriter = std::make_unique<ChunkWriter>(*writer);
    } catch (const std::exception&) {
        writer->close();
        message(messages, L"Disk Image file cannot be created");
        return CopyOutcome::CreateFailed;
    }

    progressShift = 0;
    while ((static_cast<uint64_t>(sectors) >> progressShift) > 0x7FFFFFFFull) ++progressShift;
    if (progress != nullptr) {
        progress->setRange(static_cast<uint64_t>(sectors) >> progressShift);
        progress->setPosition(0);
    }

    CopyOutcome outcome = CopyOutcome::Saved;
    auto readFailed = [&] {
        setStatus(status, platform::formatText("Exit with error number %d", static_cast<int>(kErrorHandleEof)));
        outcome = CopyOutcome::ReadFailed;
    };
    uint64_t done = 0;      // bytes written
    uint32_t inFlight = 0;  // bytes of the chunk the writer thread holds
    // Waits for the chunk in flight and shows its end as the copy's progress; false
    // when the copy ends there (a failed write, or the user stopped it).
    auto chunkWritten = [&]() -> bool {
        if (inFlight == 0) return true;
        size_t landed = 0;
        bool ok = chunkWriter->wait(landed);
        bytesWritten = done + landed;
        if (!ok) {
            inFlight = 0;
            uint32_t error = writer->lastError();
            if (error == platform::kErrorDiskFull) {
                message(messages, L"Insufficient Disk Space in saving Location");
            } else {
                message(messages, platform::formatText("Error %d while writing in File", static_cast<int>(error)));
            }
            outcome = CopyOutcome::WriteFailed;
            return false;
        }
        done += inFlight;
        inFlight = 0;
        if (progress != nullptr && done % kProgressStepBytes == 0) progress->setPosition((done / 512) >> progressShift);
        setStatus(status, copyProgressText(done, totalBytes));
        if (stopRequested != nullptr && stopRequested->load() != 0) {
            *stopRequested = 0;
            if (done < totalBytes) {
                outcome = CopyOutcome::Stopped;
                return false;
            }
        }
        return true;
    };

    if (!reader->seek(0, 0)) readFailed();
    uint64_t readTo = 0;  // bytes read
    int next = 0;
    bool lacking = false;  // a chunk held zeros for what the image lacks
    while (outcome == CopyOutcome::Saved && readTo < totalBytes) {
        uint32_t n = totalBytes - readTo < kCopyChunkBytes ? static_cast<uint32_t>(totalBytes - readTo) : kCopyChunkBytes;
        // A read that succeeds fills all n bytes (unallocated blocks read as zeros).
        const ReadResult read = readHere(reader, buffers[next].data(), n);
        // Meanwhile the writer thread has written the chunk before this one.
        if (!chunkWritten()) break;
        // What the image file lacks (its end, a parent's blocks, what a damaged map
        // entry places) fails the read but leaves the rest of the chunk as the image
        // holds it, with zeros in place of the missing part: the chunk is written and
        // the copy goes on, so that every byte the image holds reaches the copy. Any
        // other failure (a read error) ends the copy, also when the chunk met both.
        if (!read && reader->lastReadLostOnlyToImage()) {
            lacking = true;
        } else if (!read) {
            readFailed();
            break;
        }
        readTo += n;
        chunkWriter->start(buffers[next].data(), n);
        inFlight = n;
        next ^= 1;
        if (readTo < totalBytes && !reader->seek(static_cast<int64_t>(readTo), 0)) {
            if (chunkWritten()) readFailed();
            break;
        }
    }
    if (outcome == CopyOutcome::Saved) chunkWritten();  // the last chunk
    chunkWriter.reset();  // waits for a chunk still being written when the copy ended early

    bool closed = writer->close();
    if (outcome == CopyOutcome::Saved && !closed) {
        message(messages, platform::formatText("Error %d while writing in File", static_cast<int>(writer->lastError())));
        outcome = CopyOutcome::WriteFailed;
    }
    if (outcome == CopyOutcome::Saved && lacking) {
        outcome = CopyOutcome::Partial;
        message(messages,
                partialCopyText(pastEnd, parentHeld, reader->parentImageName(), totalBytes, outputPath, damaged));
    }
    switch (outcome) {
        case CopyOutcome::Saved:
            setStatus(status, L"Image Saved,Choose any one of the mode and click next.");
            break;
        case CopyOutcome::Partial:
            setStatus(status, L"Image saved in part: the disk image file is a partial copy.");
            break;
        case CopyOutcome::Stopped:
            setStatus(status, L"Saving stopped: the image file is incomplete.");
            break;
        case CopyOutcome::WriteFailed:
            setStatus(status, L"Image not saved: writing the image file failed.");
            break;
        default:
            break;  // a read failure keeps its "Exit with error number" text
    }
    return outcome;
}

}  // namespace wizard
