// Writing onto a full disk: a small tmpfs mounted for each test takes the browser's
// folder export, the raw page's Save and the disk-image copy. Each must end as a
// failure that counts what was not written, never as "work done", "N file(s) saved."
// or "Image Saved". Mounting needs root (CI runs as root); elsewhere the tests skip.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <sstream>

#include "disk/vdi_reader.h"
#include "platform/text.h"
#include "tests/support/recording_sinks.h"
#include "tests/support/test_support.h"
#include "wizard/disk_image_copy.h"
#include "core/shared_state.h"

using testsupport::ExportCounts;
using testsupport::fixture;
using testsupport::parseExportCounts;
using testsupport::probePath;
using testsupport::run;
using testsupport::scratchDir;
using testsupport::shellQuote;

namespace {

// A tmpfs of `kib` KiB mounted on a fresh scratch folder for the life of the object.
class SmallDisk {
public:
    SmallDisk(const std::string& name, int kib) : dir_(scratchDir(name)) {
        std::string options = "size=" + std::to_string(kib) + "k";
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            error_ = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (mounted_ && ::umount(dir_.c_str()) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string error_;
};

#define MOUNT_OR_SKIP(disk)                                                                             \
    if (!(disk).mounted()) {                                                                            \
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root or CAP_SYS_ADMIN): " << (disk).error(); \
    }

}  // namespace

TEST(FullDisk, FolderExportCountsWhatWasNotWritten) {
    const std::string vdi = fixture("ntfs/main.vdi");
    const std::string probe = shellQuote(probePath());
    // The same export onto a roomy disk first: every file but the skipped "$BadClus"
    // is written whole.
    std::string roomy = scratchDir("full-disk-export-roomy");
    std::string text;
    run(probe + " export " + shellQuote(vdi) + " --volume 0 --path ROOT --out " + shellQuote(roomy) + " 2>/dev/null",
        &text);
    ExportCounts whole = parseExportCounts(text);
    ASSERT_GT(whole.files, 100) << text;
    ASSERT_EQ(whole.failed, 0) << text;
    ASSERT_EQ(whole.incomplete, 0) << text;
    std::string bytes;
    run("du -sk " + shellQuote(roomy) + " | cut -f1", &bytes);
    ASSERT_GT(std::stoll(bytes), 2048) << "the volume's files must not fit the small disk";

    SmallDisk disk("full-disk-export", 1024);
    MOUNT_OR_SKIP(disk);
    text.clear();
    const std::string errPath = scratchDir("full-disk-export-err") + "/err.txt";
    int rc = run(probe + " export " + shellQuote(vdi) + " --volume 0 --path ROOT --out " + shellQuote(disk.dir()) +
                     " 2>" + shellQuote(errPath),
                 &text);
    EXPECT_EQ(rc, 1) << text;
    EXPECT_EQ(text.find("work done"), std::string::npos) << text;
    ExportCounts c = parseExportCounts(text);
    EXPECT_EQ(c.files, whole.files) << text;
    EXPECT_GT(c.failed, 0) << text;
    EXPECT_LT(c.written, whole.written) << text;
    EXPECT_EQ(c.written + c.incomplete + c.failed + c.skipped, c.files) << text;
    // The summary line on stderr says so, with the same counts.
    const std::vector<unsigned char> err = testsupport::readFile(errPath);
    std::string summary(err.begin(), err.end());
    summary = summary.substr(0, summary.find('\n'));
    std::ostringstream want;
    want << "grenvale-probe: Export incomplete: " << c.written << " of " << c.files << " files written; " << c.failed
         << " could not be written, " << c.incomplete << " are incomplete";
    EXPECT_EQ(summary.rfind(want.str(), 0), 0u) << summary;
}

TEST(FullDisk, RawSaveCountsTheFindsNotWritten) {
    const std::string vdi = fixture("raw/fat.vdi");
    const std::string probe = shellQuote(probePath());
    std::string listing;
    ASSERT_EQ(run(probe + " carve " + shellQuote(vdi) + " --volume 0 2>/dev/null", &listing), 0);
    long long finds = 0, total = 0;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string category, offset, length;
        std::getline(fields, category, '\t');
        std::getline(fields, offset, '\t');
        std::getline(fields, length, '\t');
        ++finds;
        total += std::stoll(length);
    }
    ASSERT_GT(finds, 5);
    // A disk that holds about a third of what the finds need.
    int kib = static_cast<int>(std::max<long long>(64, total / 3 / 1024));
    SmallDisk disk("full-disk-carve", kib);
    MOUNT_OR_SKIP(disk);
    std::string errors;
    int rc = run(probe + " carve " + shellQuote(vdi) + " --volume 0 --out " + shellQuote(disk.dir()) +
                     " 2>&1 >/dev/null",
                 &errors);
    EXPECT_EQ(rc, 1) << errors;
    std::smatch m;
    std::regex summary(R"((\d+) of (\d+) file\(s\) saved; (\d+) could not be written, (\d+) were written with zeros)");
    ASSERT_TRUE(std::regex_search(errors, m, summary)) << errors;
    long long saved = std::stoll(m[1]), chosen = std::stoll(m[2]), failed = std::stoll(m[3]);
    long long unreadable = std::stoll(m[4]);
    EXPECT_EQ(chosen, finds);
    EXPECT_GT(failed, 0);
    EXPECT_LT(saved, chosen);
    EXPECT_EQ(saved + failed + unreadable, chosen);
}

namespace {

struct ImageCopyRun {
    PellicorShared shared;
    FileReadSeekVdi reader{shared};
    RecordingStatus status;
    RecordingMessages messages;
    wizard::DiskImageCopy copy;

    ImageCopyRun(const std::string& image, const std::string& target) {
        copy.reader = &reader;
        copy.imagePath = platform::fromUtf8(image);
        copy.outputPath = platform::fromUtf8(target);
        copy.state = &shared;
        copy.status = &status;
        copy.messages = &messages;
    }
    bool saidSaved() const {
        for (const std::wstring& t : status.texts) {
            if (t.find(L"Image Saved") != std::wstring::npos) return true;
        }
        return false;
    }
    bool showed(const std::wstring& text) const {
        for (const auto& s : messages.shown) {
            if (s.text == text) return true;
        }
        return false;
    }
};

}  // namespace

TEST(FullDisk, DiskImageCopyIsNeverReportedAsSaved) {
    const std::string vdi = fixture("raw/fat.vdi");
    SmallDisk disk("full-disk-image", 1024);
    MOUNT_OR_SKIP(disk);

    // The free-space check before the copy refuses the small disk outright.
    {
        ImageCopyRun r(vdi, disk.dir() + "/fat.vdi.img");
        EXPECT_EQ(r.copy.run(), wizard::CopyOutcome::NoSpace);
        EXPECT_GT(r.copy.totalBytes, 1u << 21);
        EXPECT_FALSE(r.saidSaved());
        EXPECT_TRUE(r.showed(L"Insufficient Disk Space in saving Location"));
    }
    // The disk fills while the copy runs (the space it reported went to someone else):
    // the write that meets the full disk ends the copy as a failure.
    {
        ImageCopyRun r(vdi, disk.dir() + "/fat.vdi.img");
        r.copy.freeSpace = [](const std::wstring&, uint64_t& free) {
            free = ~uint64_t{0};
            return true;
        };
        EXPECT_EQ(r.copy.run(), wizard::CopyOutcome::WriteFailed);
        EXPECT_LT(r.copy.bytesWritten, r.copy.totalBytes);
        EXPECT_FALSE(r.saidSaved());
        EXPECT_TRUE(r.showed(L"Insufficient Disk Space in saving Location"));
        EXPECT_EQ(r.status.last(), L"Image not saved: writing the image file failed.");
    }
}

TEST(FullDisk, ProbeDumpEndsAsAFailure) {
    // The probe's dump runs the same copy with a sparse writer and no free-space check
    // before it: the write that meets the full disk ends it.
    const std::string vdi = fixture("raw/fat.vdi");
    SmallDisk disk("full-disk-dump", 1024);
    MOUNT_OR_SKIP(disk);
    std::string errors;
    int rc = run(shellQuote(probePath()) + " dump " + shellQuote(vdi) + " " + shellQuote(disk.dir() + "/fat.raw") +
                     " 2>&1 >/dev/null",
                 &errors);
    EXPECT_EQ(rc, 1) << errors;
    EXPECT_NE(errors.find("Insufficient Disk Space in saving Location"), std::string::npos) << errors;
    EXPECT_NE(errors.find("fat.raw failed"), std::string::npos) << errors;
}
