// Helpers the disk suites share: qemu-img's flat copy of an image as the readers'
// oracle, and a reader that overlays patched sectors on a real disk.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk/read_write_interface.h"
#include "platform/image_file.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace disktest {

inline std::string qemuFormat(const std::string& path) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".vhd") == 0) return "vpc";
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".vmdk") == 0) return "vmdk";
    return "vdi";
}

// qemu-img convert -O raw of `image` into the scratch folder `dir`; the path of the copy.
inline std::string qemuRaw(const std::string& image, const std::string& dir) {
    std::string out = dir + "/" + image.substr(image.find_last_of('/') + 1) + ".raw";
    int rc = testsupport::run("qemu-img convert -f " + qemuFormat(image) + " -O raw " +
                              testsupport::shellQuote(image) + " " + testsupport::shellQuote(out) + " 2>&1");
    EXPECT_EQ(rc, 0) << "qemu-img convert failed for " << image;
    return out;
}

// A reader over another reader whose sectors can be replaced, for patches of a real
// disk (a damaged entry, a boot sector placed somewhere else).
class OverlayReader : public readWriteInterface {
public:
    explicit OverlayReader(readWriteInterface* inner) : inner_(inner) {}
    bool open(std::wstring) override { return true; }
    bool seek(int64_t offset, uint32_t origin) override {
        position_ = baseOffset + offset;
        return inner_->seek(position_, origin);
    }
    uint64_t diskBytes() const override { return inner_->diskBytes(); }
    bool read(void* buffer, uint32_t byteCount) override {
        auto* out = static_cast<uint8_t*>(buffer);
        const uint64_t disk = inner_->diskBytes();
        if (disk != 0 && position_ >= 0 && static_cast<uint64_t>(position_) >= disk) ++readsPastEnd;
        bytesRequested += byteCount;
        bool ok = inner_->read(buffer, byteCount);
        for (const auto& [sector, bytes] : sectors_) {
            int64_t at = static_cast<int64_t>(sector * 512) - position_;
            if (at < 0 || at >= static_cast<int64_t>(byteCount)) continue;
            std::memcpy(out + at, bytes.data(), std::min<size_t>(512, byteCount - at));
        }
        position_ += byteCount;
        return ok;
    }
    std::vector<uint8_t>& sector(uint64_t number) {
        auto it = sectors_.find(number);
        if (it == sectors_.end()) {
            std::vector<uint8_t> bytes(512);
            inner_->seek(static_cast<int64_t>(number * 512), 0);
            inner_->read(bytes.data(), 512);
            it = sectors_.emplace(number, bytes).first;
        }
        return it->second;
    }

    // Reads that started at or past the end of the disk, and all bytes asked for.
    uint64_t readsPastEnd = 0;
    uint64_t bytesRequested = 0;

private:
    readWriteInterface* inner_;
    std::map<uint64_t, std::vector<uint8_t>> sectors_;
    int64_t position_ = 0;
};

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies a file (sparse, as the fixtures are) and applies byte patches to the copy.
inline std::string patchedCopy(const std::string& from, const std::string& to,
                               const std::vector<std::pair<size_t, std::vector<uint8_t>>>& patches) {
    EXPECT_EQ(testsupport::run("cp --sparse=always " + testsupport::shellQuote(from) + " " +
                               testsupport::shellQuote(to)),
              0);
    std::fstream out(to, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& [at, data] : patches) {
        out.seekp(static_cast<std::streamoff>(at));
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    EXPECT_TRUE(static_cast<bool>(out)) << to;
    return to;
}

inline std::vector<uint8_t> le32Bytes(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
inline std::vector<uint8_t> le64Bytes(uint64_t v) {
    std::vector<uint8_t> b(8);
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    return b;
}
inline std::vector<uint8_t> be32Bytes(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

}  // namespace disktest
