// The image page's header values and the copy engine through the real VDI reader, on
// images that qemu-img and qemu-io make at test time; qemu-img is also the oracle.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "disk/vdi_reader.h"
#include "platform/text.h"
#include "tests/support/recording_sinks.h"
#include "tests/support/test_support.h"
#include "wizard/disk_image_copy.h"
#include "wizard/image_choice.h"
#include "wizard/image_header_view.h"
#include "core/shared_state.h"

using namespace testsupport;

namespace {

std::string sh(const std::string& command) {
    std::string output;
    int status = run(command, &output);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

// A number from qemu-img info's JSON ("virtual-size": 12582912).
long long jsonNumber(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\"");
    if (at == std::string::npos) return -1;
    at = json.find(':', at);
    return std::stoll(json.substr(at + 1));
}

wizard::VdiHeaderValues headerOf(const std::string& path) {
    std::vector<unsigned char> bytes = readFile(path);
    return wizard::vdiHeaderValues(bytes.data(), bytes.size());
}

}  // namespace

TEST(ImagePageValues, HeaderValuesOfQemuImages) {
    std::string dir = scratchDir("header-values");
    struct Case {
        const char* name;
        long long bytes;
        const char* options;
        const char* shownMb;
    };
    // 100.5 MiB shows as 100: the size is whole MB rounded down.
    const Case cases[] = {
        {"dynamic12.vdi", 12ll << 20, "", "12"},
        {"static12.vdi", 12ll << 20, "-o static=on", "12"},
        {"half.vdi", (201ll << 20) / 2, "", "100"},
        {"big.vdi", 3ll << 40, "", "3145728"},
    };
    for (const Case& c : cases) {
        std::string path = dir + "/" + c.name;
        sh("qemu-img create -q -f vdi " + std::string(c.options) + " " + shellQuote(path) + " " +
           std::to_string(c.bytes));
        std::string info = sh("qemu-img info --output=json " + shellQuote(path));
        long long virtualSize = jsonNumber(info, "virtual-size");
        long long cluster = jsonNumber(info, "cluster-size");
        wizard::VdiHeaderValues values = headerOf(path);
        wizard::VdiHeaderTexts texts = wizard::vdiHeaderTexts(values);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(values.diskSizeBytes, virtualSize);
        EXPECT_EQ(texts.diskSizeMb, platform::widen(c.shownMb));
        EXPECT_EQ(static_cast<long long>(values.blockSize), cluster);
        EXPECT_EQ(static_cast<long long>(values.blockCount), (virtualSize + cluster - 1) / cluster);
        // qemu writes format version 1.1.
        EXPECT_EQ(texts.version, L"65537");
        EXPECT_EQ(texts.blockSize, platform::formatText("%lld", cluster));
    }
}

TEST(ImagePageValues, ShortFileReadsAsZeros) {
    std::string dir = scratchDir("header-short");
    std::string path = dir + "/d.vdi";
    sh("qemu-img create -q -f vdi " + shellQuote(path) + " 8M");
    std::vector<unsigned char> bytes = readFile(path);
    // Cut inside the block-size field: what is missing reads as 0, nothing past the span.
    wizard::VdiHeaderValues cut = wizard::vdiHeaderValues(bytes.data(), 378);
    EXPECT_EQ(cut.diskSizeBytes, 8ll << 20);
    // 1 MiB = 00 00 10 00: its non-zero byte lies at 378, past the cut.
    EXPECT_EQ(cut.blockSize, 0u);
    EXPECT_EQ(cut.blockCount, 0u);
    wizard::VdiHeaderValues none = wizard::vdiHeaderValues(bytes.data(), 10);
    EXPECT_EQ(none.formatVersion, 0);
    EXPECT_EQ(wizard::vdiHeaderTexts(none).diskSizeMb, L"0");
    EXPECT_EQ(wizard::vdiHeaderValues(nullptr, 0).sectorsPerTrack, 0u);
}

TEST(ImagePageValues, NameTest) {
    EXPECT_TRUE(wizard::hasVdiName(L"C:\\disks\\a.vdi"));
    EXPECT_TRUE(wizard::hasVdiName(L"C:\\disks\\A.VDI"));
    EXPECT_FALSE(wizard::hasVdiName(L"C:\\disks\\a.img"));
    EXPECT_TRUE(wizard::hasVdiName(L"abc"));
}

TEST(ImagePageValues, OverridesFromTheEdits) {
    PellicorShared state;
    wizard::applyImageOverrides(state, L"100", L"1048576", L"101", true);
    EXPECT_EQ(state.userDiskSizeBytes, 100ll << 20);
    EXPECT_EQ(state.userBlockSize, 1048576u);
    EXPECT_EQ(state.userBlockCount, 101u);
    // A fixed disk shows no block values: the reader takes its header's, not the earlier
    // image's.
    wizard::applyImageOverrides(state, L"7", L"5", L"5", false);
    EXPECT_EQ(state.userDiskSizeBytes, 7ll << 20);
    EXPECT_EQ(state.userBlockSize, 0u);
    EXPECT_EQ(state.userBlockCount, 0u);
    // Pasted junk and values that do not fit read 0: the header's own value is used.
    wizard::applyImageOverrides(state, L"12abc", L"99999999999", L"-3", true);
    EXPECT_EQ(state.userDiskSizeBytes, 0);
    EXPECT_EQ(state.userBlockSize, 0u);
    EXPECT_EQ(state.userBlockCount, 0u);
    wizard::applyImageOverrides(state, L"99999999999999999999", L"", L"", true);
    EXPECT_EQ(state.userDiskSizeBytes, 0);
}

// The whole copy through the real reader equals qemu-img's raw conversion.
TEST(DiskImageCopyOracle, DynamicAndStaticVdiMatchQemuRaw) {
    std::string dir = scratchDir("copy-oracle");
    std::string dynamicPath = dir + "/scattered.vdi";
    sh("head -c 3000000 /dev/urandom > " + shellQuote(dir + "/pattern.bin"));
    sh("qemu-img create -q -f vdi " + shellQuote(dynamicPath) + " 13M");
    // Blocks written high offsets first, not block-aligned, some never written; the
    // size is not a multiple of the 5 MiB chunk.
    sh("qemu-io -f vdi " + shellQuote(dynamicPath) + " -c 'write -q -s " + dir +
       "/pattern.bin 12M 1M' -c 'write -q -s " + dir + "/pattern.bin 5000192 1049600' -c 'write -q -s " +
       dir + "/pattern.bin 512 4096' >/dev/null");
    std::string staticPath = dir + "/scattered-static.vdi";
    sh("qemu-img convert -f vdi -O vdi -o static=on " + shellQuote(dynamicPath) + " " +
       shellQuote(staticPath));

    for (const std::string& image : {dynamicPath, staticPath}) {
        SCOPED_TRACE(image);
        std::string raw = image + ".raw";
        sh("qemu-img convert -f vdi -O raw " + shellQuote(image) + " " + shellQuote(raw));
        PellicorShared state;
        FileReadSeekVdi reader(state);
        wizard::DiskImageCopy copy;
        copy.reader = &reader;
        copy.imagePath = platform::fromUtf8(image);
        copy.outputPath = platform::fromUtf8(image + ".img");
        copy.state = &state;
        EXPECT_EQ(copy.run(), wizard::CopyOutcome::Saved);
        EXPECT_EQ(copy.bytesWritten, 13ull << 20);
        EXPECT_EQ(run("cmp " + shellQuote(raw) + " " + shellQuote(image + ".img")), 0);
    }
}

// One image at a time: a dynamic VDI of 60 MiB is chosen and scanned (its reader left
// current, its geometry in the state), then qemu-img's fixed-size VDI of 8 MiB under
// Fixed Disk. The choice drops the earlier reader and geometry, reads the new header
// through the VDI reader, and the reader the next page builds from its kind copies the
// new disk byte for byte (qemu-img's raw conversion the oracle). A file without the VDI
// header under Fixed Disk gets no reader at all; under Dynamic Disk any file is a VDI.
TEST(ImageChoice, EachChoiceReplacesTheImage) {
    std::string dir = scratchDir("image-choice");
    const std::string earlier = dir + "/earlier.vdi", fixed = dir + "/fixed.vdi", plain = dir + "/plain.img";
    sh("head -c 3000000 /dev/urandom > " + shellQuote(dir + "/pattern.bin"));
    sh("qemu-img create -q -f vdi " + shellQuote(earlier) + " 60M");
    sh("qemu-io -f vdi " + shellQuote(earlier) + " -c 'write -q -s " + dir + "/pattern.bin 0 1M' >/dev/null");
    sh("qemu-img create -q -f vdi -o static=on " + shellQuote(fixed) + " 8M");
    sh("qemu-io -f vdi " + shellQuote(fixed) + " -c 'write -q -s " + dir + "/pattern.bin 1M 2M' >/dev/null");
    sh("head -c 8388608 /dev/urandom > " + shellQuote(plain));
    sh("qemu-img convert -f vdi -O raw " + shellQuote(fixed) + " " + shellQuote(fixed + ".raw"));

    PellicorShared state;
    ASSERT_EQ(wizard::chooseImage(state, platform::fromUtf8(earlier), false).imageKind, wizard::kVdiImageKind);
    const wizard::VdiHeaderTexts earlierTexts = wizard::vdiHeaderTexts(headerOf(earlier));
    wizard::applyImageOverrides(state, earlierTexts.diskSizeMb, earlierTexts.blockSize, earlierTexts.blockCount, true);
    state.replaceCurrentReader(wizard::newImageReader(wizard::kVdiImageKind, state));
    ASSERT_TRUE(state.currentReader->open(platform::fromUtf8(earlier)));
    ASSERT_EQ(state.diskSectorCount, (60ll << 20) / 512);

    const wizard::ImageChoice choice = wizard::chooseImage(state, platform::fromUtf8(fixed), true);
    EXPECT_EQ(choice.imageKind, wizard::kVdiImageKind);
    EXPECT_TRUE(choice.opened);
    EXPECT_EQ(state.currentReader, nullptr);
    EXPECT_EQ(choice.header.diskSizeBytes, 8ll << 20);
    EXPECT_EQ(wizard::vdiHeaderTexts(choice.header).diskSizeMb, L"8");
    EXPECT_EQ(state.diskSectorCount, (8ll << 20) / 512);
    EXPECT_EQ(state.userBlockSize, 0u);
    EXPECT_EQ(state.userBlockCount, 0u);

    // The next page: the overrides of the page's fields, then the reader of the kind.
    wizard::applyImageOverrides(state, wizard::vdiHeaderTexts(choice.header).diskSizeMb, L"", L"", false);
    wizard::DiskImageCopy copy;
    std::unique_ptr<readWriteInterface> reader(wizard::newImageReader(choice.imageKind, state));
    ASSERT_NE(reader, nullptr);
    copy.reader = reader.get();
    copy.imagePath = platform::fromUtf8(fixed);
    copy.outputPath = platform::fromUtf8(dir + "/fixed.img");
    copy.state = &state;
    EXPECT_EQ(copy.run(), wizard::CopyOutcome::Saved);
    EXPECT_EQ(copy.bytesWritten, 8ull << 20);
    EXPECT_EQ(run("cmp " + shellQuote(fixed + ".raw") + " " + shellQuote(dir + "/fixed.img")), 0);

    const wizard::ImageChoice none = wizard::chooseImage(state, platform::fromUtf8(plain), true);
    EXPECT_EQ(none.imageKind, wizard::kNoImageKind);
    EXPECT_FALSE(none.opened);
    EXPECT_EQ(state.diskSectorCount, 0);
    EXPECT_EQ(wizard::newImageReader(none.imageKind, state), nullptr);
    EXPECT_EQ(wizard::chooseImage(state, platform::fromUtf8(plain), false).imageKind, wizard::kVdiImageKind);
    EXPECT_EQ(wizard::chooseImage(state, platform::fromUtf8(dir + "/missing.vdi"), true).imageKind,
              wizard::kNoImageKind);
}

// The image page takes any file it is given under Dynamic Disk as a VDI: an image of
// another kind, as qemu-img writes each, is refused with a box that names the kind
// (VHDX among them, which nothing reads), and a file that is no image says it is no
// VDI; never that a VDI header is damaged.
TEST(ImageChoice, ImagesOfOtherKindsAreNamed) {
    const std::string dir = scratchDir("image-choice-kinds");
    const std::string readsVdi = "; the wizard reads VDI images only. Convert it to a VDI first.";
    const struct Case {
        const char* name;
        const char* create;  // the qemu-img create options, or null for random bytes
        std::string says;
    } cases[] = {
        {"disk.vmdk", "-f vmdk", "This file is a VMDK image, not a VDI image" + readsVdi},
        {"split.vmdk", "-f vmdk -o subformat=twoGbMaxExtentSparse",
         "This file is a VMDK image, not a VDI image" + readsVdi},
        {"dynamic.vhd", "-f vpc", "This file is a VHD image, not a VDI image" + readsVdi},
        {"fixed.vhd", "-f vpc -o subformat=fixed", "This file is a VHD image, not a VDI image" + readsVdi},
        {"disk.vhdx", "-f vhdx",
         "This file is a VHDX image (Hyper-V's format), not a VDI image; VHDX images are not read, and the "
         "wizard reads VDI images only. Convert it to a VDI first."},
        {"plain.vdi", nullptr, "This file is no VDI image: it does not begin with a VDI header."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        if (c.create != nullptr) {
            sh("qemu-img create -q " + std::string(c.create) + " " + shellQuote(path) + " 64M");
        } else {
            sh("head -c 1048576 /dev/urandom > " + shellQuote(path));
        }
        PellicorShared state;
        RecordingMessages messages;
        state.messages = &messages;
        const wizard::ImageChoice choice = wizard::chooseImage(state, platform::fromUtf8(path), false);
        EXPECT_EQ(choice.imageKind, wizard::kVdiImageKind);
        EXPECT_FALSE(choice.opened);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(platform::toUtf8(messages.shown[0].text), c.says);
        EXPECT_EQ(state.diskSectorCount, 0);
    }
}
