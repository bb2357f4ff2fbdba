// The volume browser page: scans the chosen volume on a worker, shows the folder tree
// and the file list, searches names, and writes the selected folder or a double-clicked
// file to an output folder. The scan itself (dispatch, texts, Pause and Stop) is
// browser::ScanSession; the walks are the portable browser core.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browser/root_folder.h"
#include "browser/scan_session.h"
#include "browser/tree_rules.h"
#include "browser/win/check_list.h"
#include "browser/win/page_tree.h"
#include "disk/volume_record.h"
#include "platform/win32/window_sinks.h"
#include "ui/checkbox_tree.h"
#include "ui/controls.h"
#include "ui/worker_thread.h"
#include "wizard/win/wizard_page.h"

class advanceOptions;

class VolumeScanDlg : public grenvale::WizardPage {
public:
    // `parent` is the recovery-mode page (Standard and Deep), whose volume record and
    // mode the page takes.
    VolumeScanDlg(ui::Dialog& parent, const VolumeRecord& volume, int recoveryMode);
    // Advanced mode: `parent` is the advanced options page, whose lists the page copies
    // and whose parser it borrows.
    VolumeScanDlg(advanceOptions& parent, const VolumeRecord& volume);
    ~VolumeScanDlg() override;

    int32_t recoveryMode = -1;
    uint8_t searchHitsMark = 0;
    platform::StopFlag exportStopRequested{0};
    int32_t folderIconIndex = 0;
    VolumeRecord volume;

protected:
    bool onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    bool onNotify(int id, NMHDR* header, LRESULT& result) override;
    bool onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void onOK() override { OnBnClickedExit(); }
    void onCancel() override { OnBnClickedCancel(); }

private:
    // One row of the file list: its text and entry, the tree item it stands for (none
    // for a search hit) and, for search hits, the texts taken on the search's worker.
    struct ListRow {
        std::wstring text;
        browser::EntryRef entry = browser::kNoEntry;
        HTREEITEM item = nullptr;
        bool textOnly = false;
        bool hasTexts = false;
        browser::RowTextCache::Row texts;
    };

    void OnBnClickedPause();
    void OnBnClickedResume();
    void OnBnClickedStop();
    void OnBnClickedBack();
    void OnBnClickedExit();
    void OnBnClickedCancel();
    void OnBnClickedSearch();
    void OnStartAdvancedParsing();
    void OnBrowseOutputFolder();
    void OnExportFolder();
    void onSave();
    // The folder Save and the folder export write: the selected item's entry, or for
    // the root item the volume's root folder.
    browser::ExportStart selectedFolder();
    void scanEnded();
    void searchEnded(int outcome);
    void AddPlaceholderChildren();
    LRESULT OnTreeItemExpanding(const NMTREEVIEWW& change);
    void OnTreeItemClick(HTREEITEM item);
    void OnTreeDblClick();
    void OnListClick();
    void listCheckToTree(int row, unsigned generation);
    void onGetDispInfo(NMLVDISPINFOW& info);
    LRESULT onFindItem(const NMLVFINDITEMW& find) const;
    void writeDoubleClickedFile(browser::EntryRef entry);

    // True (after telling the user) while the scan runs and the page's tables may not be read.
    bool refuseWhileBusy();
    // Save after a scan that was refused or aborted: says there is nothing to save.
    bool refuseNothingToSave();
    bool searchRunning() const { return searchWorker_.isStarted(); }
    // Fills a folder whose first child is the placeholder or that has none; false when
    // it was filled before. `forClick` colours deleted children red.
    bool fillFolder(HTREEITEM item, browser::EntryRef entry, bool forClick);
    void clearList();
    // The row of a tree item: its text, entry and item; `textOnly` rows show the name alone.
    ListRow listRowOf(HTREEITEM item, browser::EntryRef entry, bool textOnly) const;
    ListRow listRowOf(HTREEITEM item, browser::EntryRef entry, std::wstring text, bool textOnly) const;
    void appendRows(std::vector<ListRow>&& rows);
    void stopWorkersAndWait();
    bool outputFolderUsable(std::wstring& folder, bool askFirst);
    std::vector<browser::TopLevelItem> topLevelItems();
    void showScanControls(bool show);
    // The banner bitmap is narrower than this page: it is widened with its last column.
    void greyTree(bool grey);
    // Starts the scan worker; false when it could not start (the end runs at once).
    bool startScanWorker();
    // Advanced mode: the picks of the hidden lists copied from the advanced options page.
    void copyAdvancedLists();
    browser::ScanChoice advancedChoice() const;

    browser::ScanSession session_;
    browser::RowTextCache rowTexts_;
    browser::win::PageTree pageTree_;
    ui::WorkerThread scanWorker_, searchWorker_;
    platform::win32::WindowStatusSink statusSink_, sizeSink_;
    platform::win32::WindowProgressSink progressSink_;
    platform::win32::WindowMessageSink messageSink_;
    ui::CheckBoxTree tree_;
    CCheckListCtrl list_;
    ui::ProgressBar progress_;
    ui::Static status_, sizeText_;
    ui::Edit volumeData_, searchEdit_, outputFolder_;
    ui::ComboBox candidates_, clusters_, heaps_;
    ui::Button searchButton_, saveButton_, pauseButton_, resumeButton_, stopButton_, backButton_;
    std::vector<ListRow> rows_;
    HBITMAP wideBanner_ = nullptr;
    bool leaving_ = false;
    unsigned listGeneration_ = 0;
    advanceOptions* advancedPage_ = nullptr;
};
