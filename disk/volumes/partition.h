// The volume finder: the partition table scan (MBR with its extended chain, or GPT)
// and the sector-by-sector search for boot sectors and volume headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/read_write_interface.h"
#include "disk/volume_record.h"
#include "platform/engine_sink.h"
#include "core/shared_state.h"

// The parts of the volume-list page the scans drive: its volumes vector, its list
// control (1031) and its "Filter Entries" button (1229).
class PartitionOwner {
public:
    virtual ~PartitionOwner() = default;
    // Receives one record per volume found, in the order found.
    std::vector<VolumeRecord> volumes;
    // The advanced search shows each volume at once as a new top row of the list.
    virtual void insertVolumeRowAtTop(const VolumeRecord& record) {}
    virtual void enableFilterButton(bool enable) {}
};

class Partition {
public:
    // Extended boot records read at most along one chain.
    static constexpr int kMaxExtendedBootRecords = 50;
    // GPT: the entry array as tools write it (128 entries of 128 bytes), the largest
    // entry size taken from a header, the most entries read (a count above it, or
    // entries past the disk's end, are left out and counted), and the array's bytes
    // read at a time.
    static constexpr uint64_t kGptStandardEntries = 128;
    static constexpr uint32_t kGptEntrySize = 128;
    static constexpr uint32_t kMaxGptEntrySize = 4096;
    static constexpr uint64_t kMaxGptEntries = 16384;
    static constexpr uint64_t kGptPieceBytes = 64 * 1024;
    static constexpr int kGptNameChars = 36;
    // The advanced search reads 1 MiB chunks.
    static constexpr uint32_t kChunkSectors = 2048;
    // HFS+ volumes above this many MiB (just under 20 TiB) are taken as false matches.
    static constexpr int64_t kMaxHfsPlusMiB = 20971519;

    explicit Partition(PellicorShared& shared = sharedState()) : shared_(shared) {}

    platform::ProgressSink* progressWindow = nullptr;
    uint8_t skipVolumeSize = 0;
    platform::StatusSink* statusControl = nullptr;
    platform::StopFlag stopRequested{0};
    int64_t startSector = 0;
    int64_t endSector = 0;
    PartitionOwner* ownerDialog = nullptr;
    uint8_t useGpt = 0;
    // Pause and Resume of the advanced search; null = cannot be paused.
    platform::PauseGate* pauseGate = nullptr;
    // The GPT scan's entries of the array its header describes that it could not read
    // (past the disk's end, beyond kMaxGptEntries, or unreadable); their partitions are
    // not listed.
    int64_t gptEntriesLeftOut = 0;
    // What the scan says of them; empty when none was left out.
    std::wstring gptLeftOutText() const;
    // Which copy of the GPT the scan listed: the table at the disk's start when its
    // header and entry array pass their checks (or its array could not all be read), else
    // the backup at the disk's end when that one passes them, else the damaged table at
    // the start as it stands.
    enum class GptTable { Primary, Backup, DamagedPrimary };
    GptTable gptTable = GptTable::Primary;
    // What the scan says of a damaged table at the start; empty when it was sound.
    std::wstring gptDamageText() const;
    // Everything the scan says of the GPT (its damage, then the entries left out), one
    // paragraph each; empty when it says nothing.
    std::wstring gptNotice() const;
    // False when the list may lack volumes of the disk: entries were left out, or the
    // table listed is a damaged one.
    bool gptListComplete() const { return gptEntriesLeftOut == 0 && gptTable != GptTable::DamagedPrimary; }

    void scanPartitionTable(readWriteInterface* reader);
    void advancedScan(readWriteInterface* reader);
    // An exFAT volume at `sector`: its main boot sector, or the backup boot region the
    // parser reads when the main one is damaged.
    bool isExFatBootSector(readWriteInterface* reader, int64_t sector);
    // An HFS+ volume at `sector`: its volume header, or, when the table gives the
    // volume's length in `sectors`, the alternate header the parser reads when the
    // first one is damaged.
    bool isHfsPlusVolume(readWriteInterface* reader, int64_t sector, int64_t sectors = 0);

private:
    void scanGpt(readWriteInterface* reader, const uint8_t* sectors01);
    // The sectors where the backup GPT header may lie: where a sound header at the start
    // says, and the disk's last sector.
    std::vector<uint64_t> gptBackupSectors(readWriteInterface* reader, const uint8_t* primaryHeader) const;
    void scanMbr(readWriteInterface* reader);
    void walkExtendedChain(readWriteInterface* reader, uint32_t extendedBase);
    // Makes a row from an MBR or EBR entry of `type`.
    void addMbrRow(readWriteInterface* reader, uint8_t type, int64_t start, uint32_t sectors, bool inChain);
    void addRow(const std::wstring& name, const std::wstring& sizeText, int64_t start, int64_t sectors);
    // An ext2/3/4 volume at `start` of `sectors` sectors, by the parser's superblock test.
    bool isExtVolume(readWriteInterface* reader, int64_t start, int64_t sectors);
    void status(const std::wstring& text);

    PellicorShared& shared_;
    uint16_t rowCounter_ = 0;
    int ntfsCount_ = 0;
};
