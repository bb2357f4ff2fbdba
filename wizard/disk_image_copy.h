// The copy of the whole virtual disk into a flat image file ("Save Disk Image"): a
// portable engine that the drive-parsing-modes page runs on its worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/engine_sink.h"
#include "platform/output_file.h"

class readWriteInterface;
struct PellicorShared;

namespace wizard {

// Where the copy goes. The file is created new: a file that appeared under the chosen
// name in the meantime is never truncated.
class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    virtual bool create(const std::wstring& path) = 0;
    // All `count` bytes or false; lastError() then holds the Windows error code.
    virtual bool write(const void* data, size_t count) = 0;
    virtual bool close() = 0;
    virtual uint32_t lastError() const = 0;
};

class FileImageWriter : public ImageWriter {
public:
    bool create(const std::wstring& path) override {
        return file_.create(path, platform::OutputFile::Mode::CreateNew);
    }
    bool write(const void* data, size_t count) override { return file_.write(data, count); }
    bool close() override { return file_.close(); }
    uint32_t lastError() const override { return file_.lastError(); }

private:
    platform::OutputFile file_;
};

enum class CopyOutcome {
    Saved,         // every byte of the disk is in the file
    Partial,       // every byte the image holds is in the file; what it lacks (past the end
                   // of an image file cut short, a differencing image's parent's blocks,
                   // what damaged map entries place) could not be written and is zeros there
    Stopped,       // the user stopped the copy
    OpenFailed,    // the image did not open
    NoSpace,       // the target volume has less free space than the disk holds
    CreateFailed,  // the image file could not be created
    ReadFailed,    // the reader could not read or position
    WriteFailed,   // a write failed or was short
};

constexpr uint32_t kCopyChunkBytes = 5u << 20;         // 5 MiB per read
constexpr uint32_t kCopyWriteBytes = 1u << 20;         // 1 MiB per write
constexpr uint64_t kProgressStepBytes = 10ull << 20;  // the bar moves every 10 MiB
constexpr uint32_t kErrorHandleEof = 38;              // ERROR_HANDLE_EOF: a read ran past the image

// The file name of the copy: folder + base + ".img", where the base is the image's
// own file name; "Recovered_diskimg.img" when the image path has no usable file name
// (no separator, or a name that is not one plain file-name component). While the name
// is taken, a number goes in front of it: "1disk.vdi.img", "2disk.vdi.img", ...
// A copy that can only be partial ends in ".partial.img" instead. Returns an empty
// string when no free name was found.
std::wstring diskImageFileName(const std::wstring& folder, const std::wstring& imagePath,
                               const std::function<bool(const std::wstring&)>& exists, bool partial = false);

// The box a partial copy ends with: why the image lacks part of its disk (`pastEndBytes`
// past the end of its file, `parentHeldBytes` only its parent, named `parentName`, holds,
// `damagedBytes` its damaged map entries place where no copy of the file holds them),
// and how much of the disk's `totalBytes` the copy `outputPath` holds.
std::wstring partialCopyText(uint64_t pastEndBytes, uint64_t parentHeldBytes, const std::wstring& parentName,
                             uint64_t totalBytes, const std::wstring& outputPath, uint64_t damagedBytes = 0);

// The status text after `done` of `total` bytes: "12 MB of 12 MB or 0.011719 GB of 0.011719 GB Saved".
std::wstring copyProgressText(uint64_t done, uint64_t total);

// Reads the disk a chunk at a time on the calling thread while a writer thread writes
// the chunk before it, from the other of two buffers, in writes of kCopyWriteBytes.
// The status, progress and stop flag are handled on the calling thread after each
// chunk has been written.
struct DiskImageCopy {
    // Filled by the page before run().
    readWriteInterface* reader = nullptr;  // not yet opened
    std::wstring imagePath;
    std::wstring outputPath;
    PellicorShared* state = nullptr;  // diskSectorCount after open
    platform::StatusSink* status = nullptr;
    platform::ProgressSink* progress = nullptr;
    platform::MessageSink* messages = nullptr;
    platform::StopFlag* stopRequested = nullptr;
    // Test seam: the writer (used by the writer thread only, between create and
    // close); a FileImageWriter when null.
    std::unique_ptr<ImageWriter> writer;
    // Test seam: free bytes of the target folder; platform::freeDiskSpace when null.
    std::function<bool(const std::wstring& folder, uint64_t& freeBytes)> freeSpace;
    // When set: the name of the copy when the opened image is known to lack part of its
    // disk (its file shorter than its map, a differencing image), so that a partial copy
    // is never named as a whole one; it replaces outputPath. Empty: no free name.
    std::function<std::wstring()> partialOutputPath;

    // Results.
    uint64_t totalBytes = 0;
    uint64_t bytesWritten = 0;  // bytes that reached the writer before the copy ended
    // Progress bar units are sectors shifted right by this much, so a disk of 1 TiB
    // and more still fits the bar's 32-bit signed range.
    unsigned progressShift = 0;

    CopyOutcome run();
};

}  // namespace wizard
