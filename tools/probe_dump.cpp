// grenvale-probe dump: the whole virtual disk, copied by the program's disk-image copy
// into a flat image file. Pieces of zeros become holes, so the copy is sparse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "disk/read_write_interface.h"
#include "platform/text.h"
#include "tools/probe.h"
#include "tools/probe_image.h"
#include "wizard/disk_image_copy.h"
#include "core/shared_state.h"

namespace {

// Compares in 4096-byte pieces against a static zero buffer; the last piece may be shorter, and an
// empty buffer counts as all zeros.
bool allZero(const uint8_t* data, size_t size) {
    static const uint8_t zeros[4096] = {};
    for (size_t at = 0; at < size; at += sizeof zeros) {
        size_t n = std::min(sizeof zeros, size - at);
        if (std::memcmp(data + at, zeros, n) != 0) return false;
    }
    return true;
}

// Writes the copy with holes where a piece is all zeros; the file gets its full size
// when it is closed.
class SparseImageWriter : public wizard::ImageWriter {
public:
    // Closing here means the file still gets its full length when the copy never calls close(); an
    // error at that point is lost.
    ~SparseImageWriter() override { close(); }
    bool create(const std::wstring& path) override {
        // O_EXCL makes creation fail on an existing path; errno is kept for lastError().
        fd_ = ::open(platform::toUtf8(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0) error_ = errno;
        return fd_ >= 0;
    }
    // Pieces that are all zeros are never written: only size_ advances, leaving a hole. Other
    // pieces go to offset size_ + done, retrying after EINTR and after short writes; a write of
    // zero bytes is recorded as ENOSPC. Example: three 1 MiB pieces with a zero middle one put
    // data at 0 and 2 MiB and nothing in between.
    bool write(const void* data, size_t count) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (fd_ < 0) return false;
        if (!allZero(bytes, count)) {
            for (size_t done = 0; done < count;) {
                ssize_t n = ::pwrite(fd_, bytes + done, count - done, static_cast<off_t>(size_ + done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    error_ = n < 0 ? errno : ENOSPC;
                    return false;
                }
                done += static_cast<size_t>(n);
            }
        }
        size_ += count;
        return true;
    }
    bool close() override {
        if (fd_ < 0) return true;
        // Truncating to size_ gives the file its full length even when the last pieces were zeros
        // and never written; a close error is recorded only when truncation succeeded, so the
        // first error is the one kept.
        bool ok = ftruncate(fd_, static_cast<off_t>(size_)) == 0;
        if (!ok) error_ = errno;
        if (::close(fd_) != 0 && ok) {
            error_ = errno;
            ok = false;
        }
        // With fd_ at -1 a second close(), such as the destructor's, returns true without touching
        // anything.
        fd_ = -1;
        return ok;
    }
    uint32_t lastError() const override {
        // Both "no space" and "quota exceeded" become the platform's disk-full code; any other
        // errno is passed on as its number.
        return error_ == ENOSPC || error_ == EDQUOT ? platform::kErrorDiskFull : static_cast<uint32_t>(error_);
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    int error_ = 0;
};

// The copy's messages on stderr.
class StderrMessages : public platform::MessageSink {
public:
    // The caption, icon and buttons are ignored and every message is answered Ok, so no question
    // of the copy waits for a user.
    platform::MessageResult show(const std::wstring& text, const std::wstring&, platform::MessageIcon,
                                 platform::MessageButtons) override {
        std::fprintf(stderr, "grenvale-probe: %s\n", platform::toUtf8(text).c_str());
        return platform::MessageResult::Ok;
    }
};

int dumpCommand(const std::vector<std::string>& args) {
    // dump declares no options: anything starting with "--" and longer than two characters is
    // refused, while "--" alone falls through to the count check.
    for (const auto& a : args) {
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) return probe::badInput("unknown option " + a);
    }
    if (args.size() != 2) return probe::badInput("dump needs IMAGE OUT");
    const std::string& out = args[1];
    struct stat st{};
    // lstat counts even a dangling symbolic link as an existing output, so nothing is written
    // through it.
    if (lstat(out.c_str(), &st) == 0) return probe::badInput("output exists, not overwritten: " + out);

    std::string error;
    readWriteInterface* reader = probe::openImage(args[0], error);
    if (reader == nullptr) return probe::badInput(error);
    // The disk's size is taken from the shared state after the image is opened; without a positive
    // sector count there is nothing to copy.
    if (sharedState().diskSectorCount <= 0) return probe::badInput("the image gives no disk size");

    StderrMessages messages;
    // The copy takes ownership of the writer when it is moved in below.
    auto writer = std::make_unique<SparseImageWriter>();
    wizard::DiskImageCopy copy;
    copy.reader = reader;
    copy.imagePath = platform::fromUtf8(args[0]);
    copy.outputPath = platform::fromUtf8(out);
    copy.state = &sharedState();
    copy.messages = &messages;
    copy.writer = std::move(writer);
    // The copy is sparse: the room it takes is not the disk's size.
    copy.freeSpace = [](const std::wstring&, uint64_t&) { return false; };
    switch (copy.run()) {
        case wizard::CopyOutcome::Saved: return probe::kExitOk;
        case wizard::CopyOutcome::OpenFailed: return probe::badInput("cannot open " + args[0]);
        case wizard::CopyOutcome::CreateFailed: return probe::kExitBadInput;  // the copy has said so on stderr
        case wizard::CopyOutcome::Partial: return probe::kExitFailed;  // and what it could not write
        case wizard::CopyOutcome::ReadFailed:
            // bytesWritten tells how far the copy got; the output keeps everything before that
            // byte.
            std::fprintf(stderr, "grenvale-probe: the disk could not be read past byte %llu; %s holds the part before\n",
                         static_cast<unsigned long long>(copy.bytesWritten), out.c_str());
            return probe::kExitFailed;
        default:
            std::fprintf(stderr, "grenvale-probe: writing %s failed\n", out.c_str());
            return probe::kExitFailed;
    }
}

const bool registered = probe::registerCommand(
    {"dump",
     "dump IMAGE OUT  write the whole virtual disk (diskSectorCount sectors) to the new flat file OUT; "
     "exit 1 when the image lacks part of it (its file cut short, a differencing image's parent's "
     "blocks, what damaged map entries place): OUT then holds every byte the image holds, zeros in place of the rest, and stderr says "
     "how much is missing",
     dumpCommand});

}  // namespace
