#include "tools/probe_image.h"

#include <sys/stat.h>

#include <cstring>

#include "disk/vdi_reader.h"
#include "disk/vhd_reader.h"
#include "disk/vmdk_reader.h"
#include "disk/volumes/partition.h"
#include "platform/image_file.h"
#include "platform/text.h"
#include "core/shared_state.h"

namespace probe {

namespace {

// The image kind by its first bytes: the VDI signature at 0x40, a dynamic VHD's
// footer copy at 0 or a fixed one's footer at the end, a VMDK sparse extent's magic at
// 0 or a VMDK descriptor file. The reader then says why it refuses a kind it does not
// read.
readWriteInterface* readerFor(const std::string& path, std::string& error) {
    platform::ImageFile file;
    uint8_t head[512] = {};
    if (!file.open(platform::fromUtf8(path))) {
        error = "cannot read " + path;
        return nullptr;
    }
    size_t got = file.readAt(0, head, sizeof head);
    auto le32 = [&](size_t at) {
        return uint32_t{head[at]} | uint32_t{head[at + 1]} << 8 | uint32_t{head[at + 2]} << 16 |
               uint32_t{head[at + 3]} << 24;
    };
    uint8_t tail[512] = {};
    const bool footerAtEnd = file.size() >= sizeof tail &&
                             file.readAt(file.size() - sizeof tail, tail, sizeof tail) == sizeof tail &&
                             std::memcmp(tail, "conectix", 8) == 0;
    static const char kDescriptor[] = "# Disk DescriptorFile";
    if (got >= 0x48 && le32(FileReadSeekVdi::kSignatureOffset) == FileReadSeekVdi::kSignature) {
        return new FileReadSeekVdi();
    }
    if ((got >= 8 && std::memcmp(head, "conectix", 8) == 0) || footerAtEnd) return new FileReadSeekVHD();
    if ((got >= 4 && std::memcmp(head, "KDMV", 4) == 0) ||
        (got >= sizeof kDescriptor - 1 && std::memcmp(head, kDescriptor, sizeof kDescriptor - 1) == 0)) {
        return new FileReadSeekVmdk();
    }
    error = "not a disk image " + path;
    return nullptr;
}

}  // namespace

readWriteInterface* openImage(const std::string& path, std::string& error) {
    struct stat st{};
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
    PartitionOwner owner;
    Partition partition;
    partition.ownerDialog = &owner;
    partition.useGpt = gpt ? 1 : 0;
    partition.scanPartitionTable(reader);
    if (notice != nullptr) {
        notice->texts.clear();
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
    if (index < 0 || static_cast<size_t>(index) >= volumes.size()) {
        error = "no volume " + std::to_string(index) + " in " + path + " (it has " +
                std::to_string(volumes.size()) + ")";
        return false;
    }
    volume = volumes[index];
    return true;
}

}  // namespace probe
