// Files the program writes: recovered files, disk-image copies, signature files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Windows error codes the pages show or test for; the POSIX side maps errno onto them.
constexpr uint32_t kErrorFileExists = 80;   // ERROR_FILE_EXISTS
constexpr uint32_t kErrorDiskFull = 112;    // ERROR_DISK_FULL
constexpr uint32_t kErrorAccessDenied = 5;  // ERROR_ACCESS_DENIED
constexpr uint32_t kErrorNotFound = 3;      // ERROR_PATH_NOT_FOUND
constexpr uint32_t kErrorGeneric = 31;      // ERROR_GEN_FAILURE

// Time stamps as FILETIME values (100 ns since 1601-01-01 UTC); 0 leaves a time unset.
struct FileTimes {
    uint64_t creation = 0;
    uint64_t access = 0;
    uint64_t modification = 0;
};

class OutputFile {
public:
    enum class Mode {
        CreateNew,     // fail when the file exists (never truncates anything)
        CreateAlways,  // create, or truncate an existing file
    };

    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool create(const std::wstring& path, Mode mode);
    bool isOpen() const;

    // Writes all `count` bytes or reports failure; a short write is a failure.
    bool write(const void* data, size_t count);
    // Moves the write position `count` bytes on without writing: the bytes passed over
    // read as zeros once anything is written after them (a hole where the file system
    // keeps holes; on Windows the file is marked sparse before its first skip).
    bool skip(uint64_t count);

    // Sets the times that are not 0. Creation time cannot be set on Linux; there
    // only access and modification times are applied.
    bool setTimes(const FileTimes& times);

    // Closes the file; false when the final flush failed.
    bool close();

    // Error code of the last failed call (Windows numbering, see above).
    uint32_t lastError() const { return lastError_; }

private:
#ifdef _WIN32
    void* handle_ = nullptr;
    // The file was marked sparse (or that was tried) before its first skipped range.
    bool sparseAsked_ = false;
#else
    int fd_ = -1;
#endif
    uint32_t lastError_ = 0;
};

// Small file-system queries the engines need; paths are absolute.
bool pathExists(const std::wstring& path);
bool isDirectory(const std::wstring& path);
// Creates one directory; true when it exists afterwards.
bool createDirectory(const std::wstring& path);
// Creates `path` or reuses it; true only when it is then a real directory (not a
// symbolic link or junction) that no other user can write into or redirect.
bool makePrivateDirectory(const std::wstring& path);
// The user's folder for temporary files (GetTempPathW; $TMPDIR or /tmp elsewhere).
std::wstring temporaryFolder();
// Free bytes on the volume that holds `path`; false when it cannot be asked.
bool freeDiskSpace(const std::wstring& path, uint64_t& freeBytes);
// The separator the platform uses between path components.
wchar_t pathSeparator();

}  // namespace platform
