/*
 * Resets what the shared state holds of the previous image, then probes the chosen file with a
 * temporary VDI reader; newImageReader later builds the lasting reader for the recorded kind.
 */
#include "wizard/image_choice.h"

#include "core/shared_state.h"
#include "disk/image_kind.h"
#include "disk/vdi_reader.h"
#include "disk/vhd_reader.h"
#include "platform/image_file.h"

namespace wizard {

bool hasVdiSignature(const std::wstring& path) {
    platform::ImageFile file;
    return file.open(path) && imageKindOf(file) == ImageKind::Vdi;
}

ImageChoice chooseImage(PellicorShared& state, const std::wstring& path, bool fixedDisk) {
    state.replaceCurrentReader(nullptr);
    state.diskSectorCount = 0;
    state.userDiskSizeBytes = 0;
    state.userBlockSize = 0;
    state.userBlockCount = 0;
    ImageChoice choice;
    // A fixed disk without the signature returns the default choice: kNoImageKind, not opened.
    if (fixedDisk && !hasVdiSignature(path)) return choice;
    choice.imageKind = kVdiImageKind;
    // Local reader: destroyed on return, but its open already set the state's sector count.
    FileReadSeekVdi reader(state);
    choice.opened = reader.open(path);
    // Read even when open failed.
    choice.header = vdiHeaderValues(reader.header.data(), reader.header.size());
    return choice;
}

// The returned reader is allocated with new; the caller owns it.
readWriteInterface* newImageReader(int32_t imageKind, PellicorShared& state) {
    switch (imageKind) {
        case kVhdImageKind: return new FileReadSeekVHD(state);
        case kVdiImageKind: return new FileReadSeekVdi(state);
        default: return nullptr;
    }
}

}  // namespace wizard
