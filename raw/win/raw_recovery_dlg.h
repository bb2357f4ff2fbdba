// The raw recovery page (template 151): loads signature files into the carving
// engine, searches the selected volume on a worker with progress, Pause, Resume and
// Stop, shows the finds by category, lists a category's finds, saves the checked finds
// and opens the signature editor. The steps are raw::RawSession; the page moves values
// between its controls and the session.
#pragma once

#include <functional>
#include <string>

#include "disk/volume_record.h"
#include "platform/win32/window_sinks.h"
#include "raw/raw_session.h"
#include "raw/win/raw_page_tree.h"
#include "ui/checkbox_tree.h"
#include "ui/controls.h"
#include "ui/worker_thread.h"
#include "wizard/win/wizard_page.h"

class RawRecoveryDialog : public grenvale::WizardPage {
public:
    // `selectedVolume` gives the volume list page's chosen record when Parse runs.
    RawRecoveryDialog(ui::Dialog& parent, std::function<const VolumeRecord*()> selectedVolume);
    ~RawRecoveryDialog() override;

    int32_t creatorPageId = 0;
    int32_t folderIconIndex = 0;

protected:
    bool onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    bool onNotify(int id, NMHDR* header, LRESULT& result) override;
    bool onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void OnBnClickedChooseSignatureFile();
    void OnBnClickedBrowseFolder();
    void OnBnClickedParse();
    void OnBnClickedStop();
    void OnBnClickedPause();
    void OnBnClickedResume();
    void OnBnClickedSetting();
    void OnBnClickedSave();
    void OnBnClickedBack();
    void OnTreeItemClick(HTREEITEM item);
    // The search worker's body.
    void RawScanThread();
    void searchEnded();
    void showSearchControls(bool show);
    void enableInputs(bool on);

    std::function<const VolumeRecord*()> selectedVolume_;
    raw::RawSession session_;
    rawwin::RawPageTree pageTree_;
    ui::WorkerThread worker_;
    platform::win32::WindowStatusSink statusSink_;
    platform::win32::WindowProgressSink progressSink_;
    platform::win32::WindowMessageSink messageSink_, engineMessageSink_;
    ui::CheckBoxTree tree_;
    ui::ListView list_;
    ui::ProgressBar progress_;
    ui::Static status_;
    ui::Edit signaturePathEdit_, folderEdit_;
    ui::Button chooseFile_, parse_, loadDefault_, setting_, pause_, resume_, stop_, back_, save_;
    bool leaving_ = false;
    // The banner widened to the page (ui::widenBanner), deleted with the page.
    HBITMAP wideBanner_ = nullptr;
};
