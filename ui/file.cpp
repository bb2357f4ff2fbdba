/*
 * Wraps one Win32 file handle. open maps the mode bits to the access, creation disposition and
 * sharing that CreateFileW takes. read and write loop over chunks, so a size_t count larger than a
 * DWORD still goes through. length, seek and close act on that same handle. Failures keep
 * GetLastError's code in lastError_ for the caller. open closes any previous handle first, so one
 * object can be opened again.
 */
#include "ui/file.h"

namespace ui {
namespace {

// Each ReadFile or WriteFile call takes a DWORD count, so no call asks for more than this: a 3 GiB
// request becomes three calls of 0x40000000 bytes.
constexpr DWORD kLargestChunk = 0x40000000;

}  // namespace

bool File::open(const std::wstring& path, unsigned mode) {
    close();
    DWORD access = GENERIC_READ;
    // Only the low two bits choose the access, and a 3 there leaves it read-only.
    if ((mode & 0x3) == modeWrite) access = GENERIC_WRITE;
    if ((mode & 0x3) == modeReadWrite) access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    if (mode & modeCreate) disposition = (mode & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    // Readers let others read and write (an image may be open in a virtual machine);
    // writers let others read.
    DWORD share = access == GENERIC_READ ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    handle_ = CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        lastError_ = GetLastError();
        return false;
    }
    return true;
}

size_t File::read(void* buffer, size_t count) {
    if (!isOpen()) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        DWORD chunk = static_cast<DWORD>(count - done > kLargestChunk ? kLargestChunk : count - done);
        DWORD got = 0;
        if (!ReadFile(handle_, out + done, chunk, &got, nullptr)) {
            lastError_ = GetLastError();
            break;
        }
        // A successful read of zero bytes is the end of the file. Stopping here keeps a short file
        // from looping forever, and the bytes read so far are returned.
        if (got == 0) break;
        done += got;
    }
    return done;
}

bool File::write(const void* data, size_t count) {
    if (!isOpen()) return false;
    const auto* in = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
        DWORD chunk = static_cast<DWORD>(count - done > kLargestChunk ? kLargestChunk : count - done);
        DWORD written = 0;
        if (!WriteFile(handle_, in + done, chunk, &written, nullptr)) {
            lastError_ = GetLastError();
            return false;
        }
        // A write that succeeds with nothing written would loop forever, so it is reported as a
        // full disk.
        if (written == 0) {
            lastError_ = ERROR_DISK_FULL;
            return false;
        }
        done += written;
    }
    return true;
}

uint64_t File::length() const {
    LARGE_INTEGER size;
    // An unopened file and a failed query both give 0, the same as an empty file.
    if (!isOpen() || !GetFileSizeEx(handle_, &size)) return 0;
    return static_cast<uint64_t>(size.QuadPart);
}

bool File::seek(uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return isOpen() && SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) != FALSE;
}

void File::close() {
    if (isOpen()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

}  // namespace ui
