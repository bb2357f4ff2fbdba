// What kind of disk image a file is, told by its first bytes (and a fixed VHD's footer at
// its end) as the formats' own tools tell it: how the probe picks a reader, and how a
// reader names a file of another kind than its own.
#pragma once

#include <string>

#include "platform/image_file.h"

enum class ImageKind { Unknown, Vdi, Vhd, Vmdk, Vhdx };

// The kind of the open `file`: VDI by the signature 0xBEDA107F at byte 0x40, VHD by the
// footer's cookie "conectix" at byte 0 (a dynamic VHD's copy) or in the last sector (a
// fixed VHD), VMDK by a sparse extent's magic "KDMV" or a descriptor file's first line,
// VHDX by its file type identifier "vhdxfile".
ImageKind imageKindOf(platform::ImageFile& file);

// Why a VHDX file is not read, and what to do.
std::wstring vhdxNotReadText();

// Why a file chosen as a VDI image (the wizard reads VDI images only) is not read: what
// kind of image it is, or that it is none.
std::wstring notVdiImageText(ImageKind kind);
