// The state the wizard pages, the readers, the scanners and the parsers share. The
// Windows application object (CPellicorApp) holds the one instance; the portable core
// reaches it through sharedState(), native tests build their own.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class MessageSink;
}

class readWriteInterface;

struct PellicorShared {
    // The chosen volume was formatted: the FAT-family parsers read consecutive clusters.
    uint8_t driveFormatted = 0;
    // Size of the virtual disk in 512-byte sectors; 0 = not set.
    int64_t diskSectorCount = 0;
    // The reader every page and engine reads the image through; owned here. Whoever
    // replaces it deletes the old one first (see replaceCurrentReader).
    readWriteInterface* currentReader = nullptr;
    // 142 (the image page's dialog number) once an image header was read.
    int32_t imagePickedMarker = 0;
    std::wstring searchPattern;
    // User overrides of the image geometry; 0 = take the header's value.
    int64_t userDiskSizeBytes = 0;
    uint32_t userBlockSize = 0;
    uint64_t userBlockCount = 0;
    std::wstring rootItemText;
    // Where readers show their open failures; null = no message.
    platform::MessageSink* messages = nullptr;

    // Deletes the current reader and stores `reader` (which may be null).
    void replaceCurrentReader(readWriteInterface* reader);
};

PellicorShared& sharedState();
