// grenvale-probe carve: the raw search over one volume of the partition table, with a
// signature file or, by default, the shipped set (FileSetting.txt beside the probe).
// One line per find, in the order listed:
//   category<TAB>byte offset from the volume's start<TAB>length<TAB>extension   (UTF-8)
// --out DIR saves every find as the raw page's Save does; exit 1 when the search could
// not read the whole volume or a find was not saved whole.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/image_file.h"
#include "platform/output_file.h"
#include "platform/text.h"
#include "raw/carving_engine.h"
#include "raw/default_signatures.h"
#include "raw/raw_save.h"
#include "raw/signature_loader.h"
#include "tools/probe.h"
#include "tools/probe_image.h"

namespace {

// readlink does not add a terminating zero, so the path is built from the returned length `n` and
// the buffer keeps one byte spare; when the link cannot be read the bare name is returned and is
// looked up from the working directory. Example: "/opt/g/grenvale-probe" gives
// "/opt/g/FileSetting.txt".
std::string besideProbe(const std::string& name) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    std::string path(self, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

// Reads at most kMaxSignatureFileSize + 1 bytes, so an oversized file arrives one byte too long
// and readSignatureFile can refuse it without the whole file being loaded; a short read returns
// false.
bool readWhole(const std::string& path, std::vector<uint8_t>& bytes) {
    platform::ImageFile file;
    if (!file.open(platform::fromUtf8(path))) return false;
    // One byte past the limit is enough to see a file that is too large.
    uint64_t size = std::min<uint64_t>(file.size(), raw::kMaxSignatureFileSize + 1);
    bytes.resize(static_cast<size_t>(size));
    return file.readAt(0, bytes.data(), bytes.size()) == bytes.size();
}

int carveCommand(const std::vector<std::string>& args) {
    probe::Options options(args);
    options.expect("--volume", 1);
    options.expect("--gpt", 0);
    options.expect("--signatures", 1);
    options.expect("--out", 1);
    if (!options.unknownOption().empty()) return probe::badInput("unknown option " + options.unknownOption());
    if (options.positional().size() != 1) return probe::badInput("carve needs exactly one IMAGE");
    long long index = 0;
    bool bad = false;
    // --volume is required; carve takes the number as read and leaves the range check to
    // openVolume.
    if (!options.number("--volume", index, bad)) return probe::badInput("carve needs --volume N");

    std::string signatures;
    if (!options.value("--signatures", signatures)) signatures = besideProbe("FileSetting.txt");
    std::vector<uint8_t> bytes;
    if (!readWhole(signatures, bytes)) return probe::badInput("cannot read signature file " + signatures);
    std::vector<raw::SignatureRecord> records;
    uint8_t last = 0;
    if (!raw::readSignatureFile(bytes.data(), bytes.size(), records, last)) {
        return probe::badInput("not a valid signature file " + signatures);
    }

    std::string outDir;
    bool save = options.value("--out", outDir);
    char absolute[PATH_MAX];
    if (save) {
        // The folder is created and resolved to an absolute path before the image is opened, so an
        // unusable folder fails as bad input before any searching.
        if (!platform::createDirectory(platform::fromUtf8(outDir)) || realpath(outDir.c_str(), absolute) == nullptr) {
            return probe::badInput("cannot use output folder " + outDir);
        }
    }

    readWriteInterface* reader = nullptr;
    VolumeRecord volume;
    std::string error;
    if (!probe::openVolume(options.positional()[0], static_cast<int>(index), options.flag("--gpt"), reader, volume,
                           error)) {
        return probe::badInput(error);
    }

    raw::myJpg engine;
    raw::appendSignatures(engine, records);
    // The engine reads through the image reader, and its scan length comes from the volume's own
    // size as seen through that reader.
    engine.reader = reader;
    engine.bytesToScan = raw::volumeBytesToSearch(volume, reader);
    // Shifting the reader's base to the volume's first byte makes every find's offset relative to
    // the volume, not the disk; startSector 2048 gives a base of 2048 * kSectorBytes.
    reader->baseOffset = volume.startSector * raw::kSectorBytes;
    // A false result means the search stopped at failedOffset; the finds made up to there are
    // still printed below.
    bool searched = engine.runRawRecovery(L"");

    // All lines are gathered into one string and written with a single fwrite, after the search
    // has ended.
    std::string out;
    for (const raw::RawFind& f : engine.finds) {
        const raw::SignatureEntry& e = engine.signatureEntries[f.entryIndex];
        out += platform::toUtf8(e.category) + "\t" + std::to_string(f.offset) + "\t" + std::to_string(f.length) +
               "\t" + platform::toUtf8(e.extension) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (!searched) {
        std::fprintf(stderr, "grenvale-probe: the volume could not be read at byte offset %lld\n",
                     static_cast<long long>(engine.failedOffset));
    }
    bool saved = true;
    if (save) {
        // Indexes 0..n-1 select every find, matching what the page saves when all are chosen.
        std::vector<size_t> all(engine.finds.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        raw::SaveResult result = raw::saveFinds(*reader, engine.bytesToScan, engine.finds, engine.signatureEntries,
                                                all, platform::fromUtf8(absolute));
        std::fprintf(stderr, "%s\n", platform::toUtf8(raw::saveSummary(result)).c_str());
        // Success needs both a complete save and every chosen find saved.
        saved = result.complete() && result.saved == result.chosen;
    }
    // A search that stopped early fails the command even when every find it made was saved.
    return searched && saved ? probe::kExitOk : probe::kExitFailed;
}

const bool registered = probe::registerCommand(
    {"carve",
     "carve IMAGE --volume N [--gpt] [--signatures FILE] [--out DIR]  the raw search: "
     "category<TAB>offset<TAB>length<TAB>extension; --out saves every find",
     carveCommand});

}  // namespace
