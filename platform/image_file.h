// Read-only access to an image file: the only way the core opens a disk image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class ImageFile {
public:
    ImageFile() = default;
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Opens an existing file for reading only; other programs may keep reading and
    // writing it (a running virtual machine may hold the image open).
    bool open(const std::wstring& path);
    void close();
    bool isOpen() const;

    // Reads up to `count` bytes at `offset`. Returns the number of bytes read: fewer
    // than `count` at the end of the file or after a read error, never more.
    size_t readAt(uint64_t offset, void* buffer, size_t count);

    // Length of the file in bytes, taken when it was opened.
    uint64_t size() const { return size_; }

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    uint64_t size_ = 0;
};

}  // namespace platform
