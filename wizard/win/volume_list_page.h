// The volume-list page: builds the current reader, finds the volumes (the partition
// table at once on this thread, or the sector-by-sector search on the page's worker),
// lists them, lets the user add, correct or filter volumes, and opens the
// recovery-mode page for the chosen one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "disk/volumes/partition.h"
#include "platform/win32/window_sinks.h"
#include "ui/controls.h"
#include "ui/worker_thread.h"
#include "wizard/win/wizard_page.h"

class DriveParsingModes;

class PopulateDriveDlg : public grenvale::WizardPage, public PartitionOwner {
public:
    explicit PopulateDriveDlg(DriveParsingModes& modesPage);
    ~PopulateDriveDlg() override;

    // Set by the creating page before the window exists.
    std::wstring imagePath;
    int scanMode = 0;
    uint8_t gptFormat = 0;
    uint8_t doNotSkipVolumeSize = 0;
    int64_t customStartSector = 0;
    int64_t customEndSector = 0;

    // The record of the row chosen by Next; null before.
    const VolumeRecord* selectedVolume() const;
    uint8_t recordRewritten = 0;

    // PartitionOwner: the advanced search's rows (called on the worker).
    void insertVolumeRowAtTop(const VolumeRecord& record) override;
    void enableFilterButton(bool enable) override;

protected:
    bool onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    bool onNotify(int id, NMHDR* header, LRESULT& result) override;
    bool onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void onOK() override;

private:
    void OnBnClickedStandardScan();
    void OnBnClickedAdvancedScan();
    void AdvancedPartitionScanThread();
    void advancedScanEnded();
    void OnBnClickedStop();
    void OnBnClickedBack();
    void OnBnClickedNext();
    void OnBnClickedCustomSettings();
    void OnBnClickedAddCustomVolume();
    void OnBnClickedFilterEntries();
    void OnVolumeListItemChanged(const NMLISTVIEW& change);
    void OnVolumeListClick(const NMITEMACTIVATE& click);
    void onDeltaPos(const NMUPDOWN& change, const ui::Edit& edit);
    void rebuildCurrentReader();
    void insertRowAtTop(size_t index);
    void stopSearchAndWait();
    void enableCustomControls(bool on);
    // Says once, in one box, that the image file is shorter than its own map or that the
    // image is a differencing one (once, when the page starts).
    void tellImageNotices();
    // A box owned by the page, shown at once when the page is visible and else once it
    // shows.
    void noticeOnceShown(const std::wstring& text, UINT style = MB_OK | MB_ICONINFORMATION);

    DriveParsingModes& modesPage_;
    std::unique_ptr<Partition> partitionScanner;
    // Index into volumes of the record Next chose; -1 for none.
    long long selectedIndex_ = -1;
    ui::WorkerThread worker_;
    bool leaving_ = false;
    // Stop or Back asked for the search to end.
    bool stopWanted_ = false;
    // The boxes of the set-up, in order, until the page shows.
    struct PendingNotice {
        std::wstring text;
        UINT style;
    };
    std::vector<PendingNotice> pendingNotices_;
    platform::win32::WindowStatusSink statusSink_;
    platform::win32::WindowProgressSink progressSink_;
    ui::ListView list_;
    ui::ComboBox treatAs_;
    ui::Button customSettings_, addCustom_, filter_, stop_, back_, next_;
    ui::Edit startEdit_, endEdit_;
    ui::Static selectedVolumeText_, status_;
    ui::ProgressBar progress_;
};
