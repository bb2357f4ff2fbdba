/*
 * Turns a path into an open disk reader and the reader into a list of volumes for the probe's
 * commands. The image kind is chosen from the file's first bytes, the matching reader opens the
 * file, and only a reader that opened is handed to the shared state. Volume lists come from a
 * Partition object that reports each volume into a PartitionOwner, either from the partition table
 * or from a sector search. openVolume chains these steps, so a command needs only a path and an
 * index.
 */
#include "tools/probe_image.h"

#include <sys/stat.h>

#include "disk/image_kind.h"
#include "disk/vdi_reader.h"
#include "disk/vhd_reader.h"
#include "disk/vmdk_reader.h"
#include "disk/volumes/partition.h"
#include "platform/image_file.h"
#include "platform/text.h"
#include "core/shared_state.h"

namespace probe {

namespace {

// The image kind by its first bytes (imageKindOf); the reader then says why it refuses
// a kind it does not read.
readWriteInterface* readerFor(const std::string& path, std::string& error) {
    // The file is opened here only to identify the kind; the chosen reader opens the path again
    // itself.
    platform::ImageFile file;
    if (!file.open(platform::fromUtf8(path))) {
        error = "cannot read " + path;
        return nullptr;
    }
    switch (imageKindOf(file)) {
        case ImageKind::Vdi: return new FileReadSeekVdi();
        case ImageKind::Vhd: return new FileReadSeekVHD();
        case ImageKind::Vmdk: return new FileReadSeekVmdk();
        // A VHDX image is recognised but refused, with the refusal text the pages show.
        case ImageKind::Vhdx:
            error = path + ": " + platform::toUtf8(vhdxNotReadText());
            return nullptr;
        case ImageKind::Unknown: break;
    }
    error = "not a disk image " + path;
    return nullptr;
}

}  // namespace

readWriteInterface* openImage(const std::string& path, std::string& error) {
    struct stat st{};
    // stat comes first so that a missing path and a folder get different messages before any
    // reading.
    if (stat(path.c_str(), &st) != 0) {
        error = "missing file " + path;
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "not a disk image " + path;
        return nullptr;
    }
    readWriteInterface* reader = readerFor(path, error);
    if (reader == nullptr) return nullptr;
    // A reader that fails to open is deleted and never published to the shared state.
    if (!reader->open(platform::fromUtf8(path))) {
        // What the file is and why it is not read, as the pages show it.
        const std::wstring why = reader->openFailureText();
        error = path + ": " +
                (why.empty() ? std::string("damaged or unsupported header") : platform::toUtf8(why));
        delete reader;
        return nullptr;
    }
    sharedState().replaceCurrentReader(reader);
    return reader;
}

std::vector<VolumeRecord> listVolumes(readWriteInterface* reader, bool gpt, TableNotice* notice) {
    // The Partition reports each volume it finds to the owner through ownerDialog; the owner's
    // list is the result.
    PartitionOwner owner;
    Partition partition;
    partition.ownerDialog = &owner;
    partition.useGpt = gpt ? 1 : 0;
    partition.scanPartitionTable(reader);
    if (notice != nullptr) {
        notice->texts.clear();
        // Of the two texts only the non-empty ones are kept, so a sound table leaves the notice
        // with no texts.
        for (const std::wstring& text : {partition.gptDamageText(), partition.gptLeftOutText()}) {
            if (!text.empty()) notice->texts.push_back(text);
        }
        notice->complete = partition.gptListComplete();
    }
    return owner.volumes;
}

std::vector<VolumeRecord> searchVolumes(readWriteInterface* reader, bool skip, int64_t startSector,
                                        int64_t endSector) {
    PartitionOwner owner;
    Partition partition;
    partition.ownerDialog = &owner;
    partition.skipVolumeSize = skip ? 1 : 0;
    partition.startSector = startSector;
    partition.endSector = endSector;
    partition.advancedScan(reader);
    return owner.volumes;
}

bool openVolume(const std::string& path, int index, bool gpt, readWriteInterface*& reader, VolumeRecord& volume,
                std::string& error) {
    reader = openImage(path, error);
    if (reader == nullptr) return false;
    std::vector<VolumeRecord> volumes = listVolumes(reader, gpt);
    // Example: with 3 volumes, index 3 gives "no volume 3 in PATH (it has 3)"; the reader stays
    // published in the shared state either way.
    if (index < 0 || static_cast<size_t>(index) >= volumes.size()) {
        error = "no volume " + std::to_string(index) + " in " + path + " (it has " +
                std::to_string(volumes.size()) + ")";
        return false;
    }
    volume = volumes[index];
    return true;
}

}  // namespace probe
