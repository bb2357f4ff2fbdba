/*
 * Tells an image's kind by probing the file's first 512 bytes in a fixed order, VDI first, then
 * the VHD cookie at the head and the tail, then VMDK and VHDX, and gives the texts that name a
 * file of another kind. A file shorter than 512 bytes leaves the rest of head zero, and h.has
 * keeps the VDI check within the bytes actually read.
 */
#include "disk/image_kind.h"

#include <cstring>

#include "disk/vdi_reader.h"
#include "platform/bytes.h"
#include "platform/text.h"

ImageKind imageKindOf(platform::ImageFile& file) {
    uint8_t head[512] = {};
    const size_t got = file.readAt(0, head, sizeof head);
    platform::ByteView h(head, got);
    static const char kDescriptor[] = "# Disk DescriptorFile";
    if (h.has(FileReadSeekVdi::kSignatureOffset, 4) &&
        h.le32(FileReadSeekVdi::kSignatureOffset) == FileReadSeekVdi::kSignature) {
        return ImageKind::Vdi;
    }
    if (h.matches(0, "conectix")) return ImageKind::Vhd;
    uint8_t tail[512] = {};
    // A fixed VHD has its footer only in the last sector, so the tail is compared only when the
    // file holds a whole sector and that read gives all 512 bytes.
    if (file.size() >= sizeof tail && file.readAt(file.size() - sizeof tail, tail, sizeof tail) == sizeof tail &&
        std::memcmp(tail, "conectix", 8) == 0) {
        return ImageKind::Vhd;
    }
    if (h.matches(0, "KDMV") || h.matches(0, kDescriptor)) return ImageKind::Vmdk;
    if (h.matches(0, "vhdxfile")) return ImageKind::Vhdx;
    return ImageKind::Unknown;
}

std::wstring vhdxNotReadText() {
    return L"This file is a VHDX image (Hyper-V's format); VHDX images are not read. Convert it to a VDI, a "
           L"dynamic VHD or a VMDK image first.";
}

std::wstring notVdiImageText(ImageKind kind) {
    switch (kind) {
        case ImageKind::Vhd:
        case ImageKind::Vmdk:
            return platform::formatText("This file is a %s image, not a VDI image; the wizard reads VDI images "
                                        "only. Convert it to a VDI first.",
                                        kind == ImageKind::Vhd ? "VHD" : "VMDK");
        case ImageKind::Vhdx:
            return L"This file is a VHDX image (Hyper-V's format), not a VDI image; VHDX images are not read, and "
                   L"the wizard reads VDI images only. Convert it to a VDI first.";
        case ImageKind::Vdi:
        // Vdi and Unknown both fall through to the text that no VDI header was found.
        case ImageKind::Unknown: break;
    }
    return L"This file is no VDI image: it does not begin with a VDI header.";
}
