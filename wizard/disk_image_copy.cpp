#include "wizard/disk_image_copy.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "disk/read_write_interface.h"
#include "platform/path_names.h"
#include "platform/product.h"
#include "platform/text.h"
#include "wizard/shared_state.h"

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

}  // namespace

std::wstring diskImageFileName(const std::wstring& folder, const std::wstring& imagePath,
                               const std::function<bool(const std::wstring&)>& exists) {
    std::wstring dir = platform::withTrailingSeparator(folder);
    std::wstring suffix = L"Recovered_diskimg.img";
    // The base becomes part of a path that is written: only one plain file-name
    // component may come from the image path.
    if (imagePath.find_first_of(L"\\/") != std::wstring::npos) {
        std::wstring base = platform::lastPathComponent(imagePath);
        if (platform::isPlainFileName(base) && platform::isPlainFileName(base + L".img")) suffix = base + L".img";
    }
    std::wstring candidate = dir + suffix;
    for (int n = 1; exists(candidate); ++n) {
        if (n > kMaxNamePrefix) return std::wstring();
        candidate = dir + platform::formatText("%d", n) + suffix;
    }
    return candidate;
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

    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kCopyChunkBytes);
    } catch (const std::bad_alloc&) {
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
    if (!reader->seek(0, 0)) {
        setStatus(status, platform::formatText("Exit with error number %d", static_cast<int>(kErrorHandleEof)));
        outcome = CopyOutcome::ReadFailed;
    }
    uint64_t done = 0;
    while (outcome == CopyOutcome::Saved && done < totalBytes) {
        std::memset(buffer.data(), 0, buffer.size());
        uint32_t n = totalBytes - done < kCopyChunkBytes ? static_cast<uint32_t>(totalBytes - done) : kCopyChunkBytes;
        if (!reader->read(buffer.data(), n)) {
            setStatus(status, platform::formatText("Exit with error number %d", static_cast<int>(kErrorHandleEof)));
            outcome = CopyOutcome::ReadFailed;
            break;
        }
        if (!writer->write(buffer.data(), n)) {
            uint32_t error = writer->lastError();
            if (error == platform::kErrorDiskFull) {
                message(messages, L"Insufficient Disk Space in saving Location");
            } else {
                message(messages, platform::formatText("Error %d while writing in File", static_cast<int>(error)));
            }
            outcome = CopyOutcome::WriteFailed;
            break;
        }
        done += n;
        bytesWritten = done;
        if (progress != nullptr && done % kProgressStepBytes == 0) progress->setPosition((done / 512) >> progressShift);
        setStatus(status, copyProgressText(done, totalBytes));
        if (stopRequested != nullptr && stopRequested->load() != 0) {
            *stopRequested = 0;
            if (done < totalBytes) {
                outcome = CopyOutcome::Stopped;
                break;
            }
        }
        if (done < totalBytes && !reader->seek(static_cast<int64_t>(done), 0)) {
            setStatus(status, platform::formatText("Exit with error number %d", static_cast<int>(kErrorHandleEof)));
            outcome = CopyOutcome::ReadFailed;
            break;
        }
    }

    bool closed = writer->close();
    if (outcome == CopyOutcome::Saved && !closed) {
        message(messages, platform::formatText("Error %d while writing in File", static_cast<int>(writer->lastError())));
        outcome = CopyOutcome::WriteFailed;
    }
    switch (outcome) {
        case CopyOutcome::Saved:
            setStatus(status, L"Image Saved,Choose any one of the mode and click next.");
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
