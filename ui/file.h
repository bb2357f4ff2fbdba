// The file class of the pages and the launcher: a Windows file handle with the open
// modes the program uses. Recovered files go through platform::OutputFile instead.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ui {

class File {
public:
    enum Mode : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        // Create the file, or truncate it when it exists.
        modeCreate = 0x1000,
        // With modeCreate: keep an existing file as it is.
        modeNoTruncate = 0x2000,
    };

    File() = default;
    ~File() { close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool open(const std::wstring& path, unsigned mode);
    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Reads up to `count` bytes; returns how many were read (0 at the end or on failure).
    size_t read(void* buffer, size_t count);
    // Writes every byte or fails.
    bool write(const void* data, size_t count);
    uint64_t length() const;
    bool seek(uint64_t offset);
    void close();
    HANDLE handle() const { return handle_; }
    DWORD lastError() const { return lastError_; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD lastError_ = 0;
};

}  // namespace ui
