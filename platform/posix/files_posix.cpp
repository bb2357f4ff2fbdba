/*
 * Implements the image reader, the output file and the small file-system queries on POSIX
 * descriptors, passing each wide path through toUtf8. Failures are stored as Windows error numbers
 * by windowsCode, so pages show the same codes on every system. Both file classes hold one
 * descriptor, -1 when closed. open and create close any earlier descriptor first, and each
 * destructor closes.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include "platform/filetime.h"
#include "platform/image_file.h"
#include "platform/output_file.h"
#include "platform/text.h"

namespace platform {
namespace {

// Any errno not listed becomes kErrorGeneric.
uint32_t windowsCode(int error) {
    switch (error) {
        case EEXIST: return kErrorFileExists;
        case ENOSPC:
        case EDQUOT: return kErrorDiskFull;
        case EACCES:
        case EPERM:
        case EROFS: return kErrorAccessDenied;
        case ENOENT:
        case ENOTDIR: return kErrorNotFound;
        default: return kErrorGeneric;
    }
}

// UTIME_OMIT makes futimens leave that time as it is, which matches "0 leaves a time unset".
timespec toTimespec(uint64_t fileTime) {
    timespec ts{};
    if (fileTime == 0) {
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    ts.tv_sec = static_cast<time_t>(unixFromFileTime(fileTime));
    // The remaining ticks times 100 give nanoseconds below one second.
    ts.tv_nsec = static_cast<long>(fileTime % kTicksPerSecond * 100);
    return ts;
}

}  // namespace

ImageFile::~ImageFile() { close(); }

bool ImageFile::open(const std::wstring& path) {
    close();
    fd_ = ::open(toUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st{};
    // open succeeds on a directory when reading only, so directories are refused here.
    if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        close();
        return false;
    }
    // The size is taken once. Later growth of the file is not seen.
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
}

void ImageFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

bool ImageFile::isOpen() const { return fd_ >= 0; }

size_t ImageFile::readAt(uint64_t offset, void* buffer, size_t count) {
    // off_t is signed, so offsets above INT64_MAX are refused with 0.
    if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX)) return 0;
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        // pread may return fewer bytes than asked, so the loop continues from where it stopped. 0
        // means end of file, and any error other than EINTR ends the read with the bytes gathered
        // so far.
        ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

OutputFile::~OutputFile() { close(); }

bool OutputFile::create(const std::wstring& path, Mode mode) {
    close();
    // O_EXCL makes CreateNew fail with EEXIST on an existing file. Otherwise O_TRUNC empties it.
    // 0644 is reduced by the umask.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::CreateNew ? O_EXCL : O_TRUNC);
    fd_ = ::open(toUtf8(path).c_str(), flags, 0644);
    if (fd_ < 0) {
        lastError_ = windowsCode(errno);
        return false;
    }
    return true;
}

bool OutputFile::isOpen() const { return fd_ >= 0; }

bool OutputFile::write(const void* data, size_t count) {
    if (fd_ < 0) {
        lastError_ = kErrorGeneric;
        return false;
    }
    const auto* in = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, in + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a full disk, since there is no errno to map.
        if (n <= 0) {
            lastError_ = n < 0 ? windowsCode(errno) : kErrorDiskFull;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::skip(uint64_t count) {
    if (fd_ < 0 || count > static_cast<uint64_t>(INT64_MAX)) {
        lastError_ = kErrorGeneric;
        return false;
    }
    // Moving past the end leaves a gap that reads as zeros once something is written after it.
    if (::lseek(fd_, static_cast<off_t>(count), SEEK_CUR) < 0) {
        lastError_ = windowsCode(errno);
        return false;
    }
    return true;
}

bool OutputFile::setTimes(const FileTimes& times) {
    if (fd_ < 0) return false;
    // The first entry is access time and the second modification time. The creation field is not
    // used.
    timespec ts[2] = {toTimespec(times.access), toTimespec(times.modification)};
    if (futimens(fd_, ts) != 0) {
        lastError_ = windowsCode(errno);
        return false;
    }
    return true;
}

bool OutputFile::close() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    // The descriptor is dropped before the result is checked, so a second close does nothing even
    // after a failure.
    fd_ = -1;
    if (rc != 0) {
        lastError_ = windowsCode(errno);
        return false;
    }
    return true;
}

bool pathExists(const std::wstring& path) {
    struct stat st{};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(toUtf8(path).c_str(), &st) == 0;
}

bool isDirectory(const std::wstring& path) {
    struct stat st{};
    // stat follows links, so a link to a directory counts as a directory.
    return stat(toUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectory(const std::wstring& path) {
    if (mkdir(toUtf8(path).c_str(), 0755) == 0) return true;
    // An existing directory counts as success. An existing file of that name does not.
    return errno == EEXIST && isDirectory(path);
}

bool makePrivateDirectory(const std::wstring& path) {
    const std::string narrow = toUtf8(path);
    if (mkdir(narrow.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st{};
    // lstat rejects a symbolic link, and the owner must be the effective user, so an existing path
    // someone else planted fails.
    if (lstat(narrow.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    // Any group or other permission bits are removed. A failing chmod fails the whole call.
    return (st.st_mode & 0077) == 0 || chmod(narrow.c_str(), 0700) == 0;
}

std::wstring temporaryFolder() {
    const char* dir = getenv("TMPDIR");
    // A relative or empty TMPDIR is ignored in favour of /tmp.
    return fromUtf8(dir != nullptr && dir[0] == '/' ? dir : "/tmp");
}

bool freeDiskSpace(const std::wstring& path, uint64_t& freeBytes) {
    struct statvfs st{};
    if (statvfs(toUtf8(path).c_str(), &st) != 0) return false;
    // f_bavail counts the blocks an unprivileged user may still use, in units of f_frsize.
    freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

wchar_t pathSeparator() { return L'/'; }

CivilTime localCivilFromFileTime(uint64_t fileTime) {
    time_t seconds = static_cast<time_t>(unixFromFileTime(fileTime));
    tm local{};
    // Starts from the UTC fields, so the milliseconds survive (tm has none) and the UTC values
    // stand if localtime_r fails.
    CivilTime civil = civilFromFileTime(fileTime);
    if (localtime_r(&seconds, &local) == nullptr) return civil;
    civil.year = local.tm_year + 1900;
    civil.month = local.tm_mon + 1;
    civil.day = local.tm_mday;
    civil.hour = local.tm_hour;
    civil.minute = local.tm_min;
    civil.second = local.tm_sec;
    return civil;
}

}  // namespace platform
