/*
 * Windows implementation of ImageFile, which reads an image at absolute offsets, and OutputFile,
 * which writes sequentially with sparse skips, sets file times and keeps the last error code. Also
 * path, folder, temporary-folder, free-space and local-time helpers. Each class holds a HANDLE in
 * handle_, null while closed. open and create close any earlier handle first, and the destructors
 * close. Reads and writes pass at most 0x40000000 bytes per call, because the Win32 calls count in
 * DWORD.
 */
#include <windows.h>
#include <winioctl.h>

#include "platform/filetime.h"
#include "platform/image_file.h"
#include "platform/output_file.h"

namespace platform {
namespace {

// Splits the 64-bit count into the two DWORD halves FILETIME expects.
FILETIME toFiletime(uint64_t value) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(value);
    ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return ft;
}

}  // namespace

ImageFile::~ImageFile() { close(); }

bool ImageFile::open(const std::wstring& path) {
    close();
    // FILE_SHARE_WRITE lets opening succeed while another handle has the file open for writing.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        return false;
    }
    handle_ = h;
    size_ = static_cast<uint64_t>(size.QuadPart);
    return true;
}

void ImageFile::close() {
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    size_ = 0;
}

bool ImageFile::isOpen() const { return handle_ != nullptr; }

size_t ImageFile::readAt(uint64_t offset, void* buffer, size_t count) {
    if (handle_ == nullptr) return 0;
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        DWORD chunk = static_cast<DWORD>(count - done > 0x40000000 ? 0x40000000 : count - done);
        // The offset in OVERLAPPED makes each read start at an absolute position, without a
        // separate seek.
        OVERLAPPED ov{};
        uint64_t at = offset + done;
        ov.Offset = static_cast<DWORD>(at);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        // A failed read or a zero-byte read at end of file ends the loop; the caller sees a count
        // below `count`.
        if (!ReadFile(static_cast<HANDLE>(handle_), out + done, chunk, &got, &ov) || got == 0) break;
        done += got;
    }
    return done;
}

OutputFile::~OutputFile() { close(); }

bool OutputFile::create(const std::wstring& path, Mode mode) {
    close();
    // Share mode 0 keeps every other handle out while the file is written; CreateNew fails when
    // the path already exists.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           mode == Mode::CreateNew ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        lastError_ = GetLastError();
        return false;
    }
    handle_ = h;
    // A new file gets its own sparse request on its first skip.
    sparseAsked_ = false;
    return true;
}

bool OutputFile::isOpen() const { return handle_ != nullptr; }

bool OutputFile::write(const void* data, size_t count) {
    if (handle_ == nullptr) {
        lastError_ = kErrorGeneric;
        return false;
    }
    const auto* in = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
        DWORD chunk = static_cast<DWORD>(count - done > 0x40000000 ? 0x40000000 : count - done);
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), in + done, chunk, &written, nullptr)) {
            lastError_ = GetLastError();
            return false;
        }
        // A zero-byte success would loop forever, so it is reported as a full disk.
        if (written == 0) {
            lastError_ = kErrorDiskFull;
            return false;
        }
        done += written;
    }
    return true;
}

bool OutputFile::skip(uint64_t count) {
    // SetFilePointerEx takes a signed distance, so counts above INT64_MAX are refused.
    if (handle_ == nullptr || count > static_cast<uint64_t>(INT64_MAX)) {
        lastError_ = kErrorGeneric;
        return false;
    }
    // Without the sparse attribute NTFS fills a range passed over with real zeros when
    // data follows it. A file system without sparse files (FAT, exFAT) refuses the
    // request and the range is written as zeros all the same.
    if (!sparseAsked_) {
        // The flag is set before the request, so a refusal is not repeated on every later skip.
        sparseAsked_ = true;
        DWORD returned = 0;
        DeviceIoControl(static_cast<HANDLE>(handle_), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    }
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(count);
    if (!SetFilePointerEx(static_cast<HANDLE>(handle_), distance, nullptr, FILE_CURRENT)) {
        lastError_ = GetLastError();
        return false;
    }
    return true;
}

bool OutputFile::setTimes(const FileTimes& times) {
    if (handle_ == nullptr) return false;
    FILETIME c = toFiletime(times.creation), a = toFiletime(times.access), m = toFiletime(times.modification);
    // A zero time is passed as null, leaving that timestamp as the system set it.
    if (!SetFileTime(static_cast<HANDLE>(handle_), times.creation ? &c : nullptr, times.access ? &a : nullptr,
                     times.modification ? &m : nullptr)) {
        lastError_ = GetLastError();
        return false;
    }
    return true;
}

// With nothing open, close succeeds; a failed close still drops the handle and keeps the error
// code.
bool OutputFile::close() {
    if (handle_ == nullptr) return true;
    BOOL ok = CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    if (!ok) lastError_ = GetLastError();
    return ok != FALSE;
}

bool pathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool isDirectory(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool createDirectory(const std::wstring& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    // An existing path counts only when it is a directory, not a file of that name.
    return GetLastError() == ERROR_ALREADY_EXISTS && isDirectory(path);
}

bool makePrivateDirectory(const std::wstring& path) {
    // An existing directory is accepted, but not a file or a reparse point such as a junction or a
    // symbolic link.
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::wstring temporaryFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    // GetTempPathW returns a length above MAX_PATH when the path does not fit; that case, like
    // failure (0), gives an empty string.
    DWORD got = GetTempPathW(MAX_PATH, buffer);
    return got > 0 && got <= MAX_PATH ? std::wstring(buffer, got) : std::wstring();
}

bool freeDiskSpace(const std::wstring& path, uint64_t& freeBytes) {
    ULARGE_INTEGER available;
    // The first output is the space available to the calling user, which can be less than the
    // volume's total free space.
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return false;
    freeBytes = available.QuadPart;
    return true;
}

wchar_t pathSeparator() { return L'\\'; }

CivilTime localCivilFromFileTime(uint64_t fileTime) {
    FILETIME ft = toFiletime(fileTime);
    SYSTEMTIME utc, local;
    // Starts from the UTC breakdown, which is returned as it is when either conversion fails.
    CivilTime civil = civilFromFileTime(fileTime);
    if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return civil;
    civil.year = local.wYear;
    civil.month = local.wMonth;
    civil.day = local.wDay;
    civil.hour = local.wHour;
    civil.minute = local.wMinute;
    civil.second = local.wSecond;
    civil.millisecond = local.wMilliseconds;
    return civil;
}

}  // namespace platform
