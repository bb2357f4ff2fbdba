// The image the wizard reads: what a choice on the image page replaces, and the reader
// of the chosen image's kind that the later pages build from its path.
#pragma once

#include <cstdint>
#include <string>

#include "wizard/image_header_view.h"

class readWriteInterface;
struct PellicorShared;

namespace wizard {

// The image page's imageKind: which reader the later pages build.
constexpr int32_t kNoImageKind = 0;  // none: the wizard cannot read the file
constexpr int32_t kVhdImageKind = 1;
constexpr int32_t kVdiImageKind = 2;

// Whether the file begins with a VDI header: VirtualBox and qemu-img write its
// signature 0xBEDA107F at byte 0x40 of dynamic and fixed images alike.
bool hasVdiSignature(const std::wstring& path);

struct ImageChoice {
    int32_t imageKind = kNoImageKind;
    // The VDI reader opened the file: its header and block map are sound, and the
    // disk's sector count is set.
    bool opened = false;
    // The header as the VDI reader read it (zeros for what it could not read).
    VdiHeaderValues header;
};

// A file chosen on the image page replaces the image the wizard reads. What the state
// held of the image before goes: the current reader (whoever reads next builds one from
// the new path), the disk's sector count and the user's corrections of the geometry.
// Under Dynamic Disk the file is taken as a VDI whatever its name or contents; under
// Fixed Disk as a VDI when it carries the VDI header's signature (VirtualBox's fixed-size
// disks are VDI files too), else it is no image the wizard reads (kNoImageKind) and no
// reader is opened on it. A VDI is checked with a VDI reader that is opened and deleted
// again; its open sets the disk's sector count.
ImageChoice chooseImage(PellicorShared& state, const std::wstring& path, bool fixedDisk);

// A new reader for an image of `imageKind` over `state`; null for a kind the wizard has
// no reader for.
readWriteInterface* newImageReader(int32_t imageKind, PellicorShared& state);

}  // namespace wizard
