// The advanced options page: builds the parser of the chosen volume's file system,
// searches on a worker for copies of its metadata (MFT starts, FAT copies, cluster-heap
// starts), lists them with the cluster sizes, and opens the browser in Advanced mode on
// the candidate picked. The search and its lists are wizard::AdvancedOptions; the page
// owns it, and with it the parser the browser borrows.
#pragma once

#include <memory>
#include <string>

#include "disk/volume_record.h"
#include "platform/win32/window_sinks.h"
#include "ui/controls.h"
#include "ui/worker_thread.h"
#include "wizard/advanced_options.h"
#include "wizard/win/wizard_page.h"

class ParceModeNtfsDlg;

class advanceOptions : public grenvale::WizardPage {
public:
    explicit advanceOptions(ParceModeNtfsDlg& parentPage);
    ~advanceOptions() override;

    int32_t maxFileSystems = 0;
    VolumeRecord volume;

    // What the browser copies in Advanced mode.
    wizard::AdvancedOptions& engine() { return engine_; }
    const ui::ComboBox& candidateList() const { return candidates_; }
    const ui::ComboBox& clusterList() const { return clusters_; }
    const ui::ComboBox& heapList() const { return heaps_; }

protected:
    bool onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    bool onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void onOK() override { OnBnClickedExit(); }
    void onCancel() override { OnBnClickedCancel(); }

private:
    void OnBnClickedPause();
    void OnBnClickedResume();
    void OnBnClickedStop();
    void OnBnClickedNext();
    void OnBnClickedBack();
    void OnBnClickedExit();
    void OnBnClickedCancel();
    // The worker's end on the user-interface thread: the lists, the message, the buttons.
    void searchEnded(bool filled);
    // Stops the worker, lets a paused one go and waits for it; the page's commands are
    // ignored meanwhile.
    void leaveAndWait();

    ParceModeNtfsDlg& parentPage_;
    wizard::AdvancedOptions engine_;
    ui::WorkerThread workerThread_;
    platform::win32::WindowStatusSink statusSink_;
    platform::win32::WindowProgressSink progressSink_;
    platform::win32::WindowMessageSink messageSink_;
    ui::ComboBox candidates_, clusters_, heaps_;
    ui::ProgressBar progress_;
    ui::Static status_;
    ui::Button pause_, resume_, stop_, next_, back_;
    bool leaving_ = false;
};
