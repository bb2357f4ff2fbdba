// The drive-parsing-modes page: Standard Scan (partition table, optionally as GPT) or
// Advance Scan (the sector-by-sector search, optionally over a sector range), and the
// copy of the whole virtual disk into a flat image file on the page's worker.
#pragma once

#include <string>

#include "platform/engine_sink.h"
#include "platform/win32/window_sinks.h"
#include "ui/controls.h"
#include "ui/worker_thread.h"
#include "wizard/win/wizard_page.h"

class VhdInputDialog;
class PopulateDriveDlg;

class DriveParsingModes : public grenvale::WizardPage {
public:
    explicit DriveParsingModes(VhdInputDialog& imagePage);
    ~DriveParsingModes() override;

    int creatorPageId = -1;
    std::wstring imagePath;
    platform::StopFlag stopSaveRequested{0};
    std::wstring imageSavePath;
    // The folder chosen for the copy: a copy that can only be partial is named there.
    std::wstring imageSaveFolder;
    // The volume-list page this page created last (owned by its window).
    PopulateDriveDlg* volumeListPage = nullptr;

    VhdInputDialog& imagePage() const { return imagePage_; }

protected:
    bool onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    bool onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void onOK() override;

private:
    void OnBnClickedStandardScanRadio();
    void OnBnClickedAdvanceScanRadio();
    void OnBnClickedCustomSetting();
    void OnBnClickedSaveDiskImage();
    void OnBnClickedNext();
    void openVolumeListPage(int mode);
    void OnBnClickedSaveImage();
    void OnBnClickedStop();
    void OnBnClickedBack();
    // The copy's worker body, and the user-interface side once it ended.
    void SaveDiskImageThread();
    void copyEnded();
    // Stops a running copy and waits for it while serving messages.
    void stopCopyAndWait();
    void setCopyControls(bool copying);

    VhdInputDialog& imagePage_;
    ui::WorkerThread worker_;
    // Back or EXIT is waiting for the copy to end.
    bool stopping_ = false;
    platform::win32::WindowStatusSink statusSink_;
    platform::win32::WindowProgressSink progressSink_;
    platform::win32::WindowMessageSink messageSink_;
    ui::Button standardScan_, advanceScan_, gptFormat_, doNotSkip_, customSetting_, saveDiskImage_,
        saveImage_;
    ui::Button next_, back_, stop_;
    ui::Edit startSector_, endSector_, savePath_;
    ui::ProgressBar progress_;
    ui::Static status_, selectedDrive_;
};
