// Opening an image and finding a volume for the probe's commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/read_write_interface.h"
#include "disk/volume_record.h"

namespace probe {

// Opens a VDI, dynamic VHD or VMDK image by its contents and publishes the reader as
// sharedState().currentReader (the shared state owns it). Returns null with `error`
// set ("missing file ...", "not a disk image ...", or the path and the reader's own
// text of why it refuses the file) when it cannot.
readWriteInterface* openImage(const std::string& path, std::string& error);

// What the GPT scan says of the table it listed: a damaged table at the disk's start
// and entries it could not read, one text each; `complete` is false when the list may
// lack volumes of the disk.
struct TableNotice {
    std::vector<std::wstring> texts;
    bool complete = true;
};

// The volumes of the open image, as the volume list shows them: the partition table
// (GPT when `gpt`), or the advanced search over [start, end] sectors. `notice`, when
// given, receives what the GPT scan says.
std::vector<VolumeRecord> listVolumes(readWriteInterface* reader, bool gpt, TableNotice* notice = nullptr);

// The advanced sector-by-sector search over [startSector, endSector] (0 = from the
// start / to the end of the disk), skipping each listed volume when `skip`; the
// records in the order they were found.
std::vector<VolumeRecord> searchVolumes(readWriteInterface* reader, bool skip, int64_t startSector,
                                        int64_t endSector);

// Opens the image and picks volume `index` of its partition table; false with
// `error` set when the image or the index is bad.
bool openVolume(const std::string& path, int index, bool gpt, readWriteInterface*& reader, VolumeRecord& volume,
                std::string& error);

}  // namespace probe
