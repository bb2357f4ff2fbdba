// grenvale-probe dump: the whole virtual disk, read through the image's reader, into
// a flat image file. Runs of zeros become holes, so the copy is sparse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "disk/read_write_interface.h"
#include "tools/probe.h"
#include "tools/probe_image.h"
#include "wizard/shared_state.h"

namespace {

constexpr uint32_t kChunkBytes = 8u << 20;

bool allZero(const uint8_t* data, size_t size) {
    static const uint8_t zeros[4096] = {};
    for (size_t at = 0; at < size; at += sizeof zeros) {
        size_t n = std::min(sizeof zeros, size - at);
        if (std::memcmp(data + at, zeros, n) != 0) return false;
    }
    return true;
}

bool writeAll(int fd, const uint8_t* data, size_t size, off_t offset) {
    while (size > 0) {
        ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

int dumpCommand(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) return probe::badInput("unknown option " + a);
    }
    if (args.size() != 2) return probe::badInput("dump needs IMAGE OUT");
    const std::string& out = args[1];
    struct stat st{};
    if (lstat(out.c_str(), &st) == 0) return probe::badInput("output exists, not overwritten: " + out);

    std::string error;
    readWriteInterface* reader = probe::openImage(args[0], error);
    if (reader == nullptr) return probe::badInput(error);
    const int64_t sectors = sharedState().diskSectorCount;
    if (sectors <= 0) return probe::badInput("the image gives no disk size");

    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return probe::badInput("cannot create " + out + ": " + std::strerror(errno));
    std::vector<uint8_t> buffer(kChunkBytes);
    const uint64_t total = static_cast<uint64_t>(sectors) * 512;
    bool readOk = reader->seek(0, 0);
    bool writeOk = true;
    for (uint64_t at = 0; at < total && writeOk; at += kChunkBytes) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunkBytes, total - at));
        if (!reader->read(buffer.data(), n)) readOk = false;
        if (!allZero(buffer.data(), n)) writeOk = writeAll(fd, buffer.data(), n, static_cast<off_t>(at));
    }
    if (writeOk && ftruncate(fd, static_cast<off_t>(total)) != 0) writeOk = false;
    if (::close(fd) != 0) writeOk = false;
    if (!writeOk) {
        std::fprintf(stderr, "grenvale-probe: writing %s failed\n", out.c_str());
        return probe::kExitFailed;
    }
    if (!readOk) {
        std::fprintf(stderr, "grenvale-probe: parts of the disk could not be read (written as zeros)\n");
        return probe::kExitFailed;
    }
    return probe::kExitOk;
}

const bool registered = probe::registerCommand(
    {"dump", "dump IMAGE OUT  write the whole virtual disk (diskSectorCount sectors) to the new flat file OUT",
     dumpCommand});

}  // namespace
