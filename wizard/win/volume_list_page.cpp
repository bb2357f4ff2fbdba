/*
 * Lists the volumes found in the chosen disk image and sends the user on with one of them.
 * onInitDialog rebuilds the current image reader and then scans: scanMode 1 reads the partition
 * table on the UI thread, and scanMode 2 runs the sector search on the worker. The Partition
 * scanner, given the page as its owner, fills volumes, and each row is inserted at the top of the
 * list with its index into volumes as item data. The worker ends by posting kSearchEndedMessage.
 * Back, EXIT and the destructor stop it and wait through stopSearchAndWait before the scanner is
 * freed. Next maps the selected row to its record, may rewrite it from the custom controls, and
 * opens the raw-recovery or recovery-mode page.
 */
#include "wizard/win/volume_list_page.h"

#include "platform/text.h"
#include "raw/win/raw_recovery_dlg.h"
#include "resources/grenvale_resource.h"
#include "ui/message_box.h"
#include "wizard/image_choice.h"
#include "wizard/image_notices.h"
#include "wizard/volume_list_rules.h"
#include "wizard/win/drive_parsing_modes.h"
#include "wizard/win/image_page.h"
#include "wizard/win/pellicor_app.h"
#include "wizard/win/recovery_mode_page.h"

namespace {

// The worker posts this as its last act. It is handled on the UI thread, where the worker can be
// joined and the scanner freed.
constexpr UINT kSearchEndedMessage = WM_APP + 2;
// Posted by a box the page's set-up has to show: it shows once the page does.
constexpr UINT kPendingNoticeMessage = WM_APP + 3;

// The custom-volume editor's controls. enableCustomControls enables or disables them all together,
// following the Custom Settings box.
const int kCustomControls[] = {IDC_SELECTED_VOLUME_LABEL,
                               IDC_SELECTED_VOLUME,
                               IDC_TREAT_AS_LABEL,
                               IDC_CUSTOM_GROUP,
                               IDC_TREAT_AS,
                               IDC_START_EDIT,
                               IDC_START_LABEL,
                               IDC_START_SPIN,
                               IDC_END_LABEL,
                               IDC_END_EDIT,
                               IDC_END_SPIN};

}  // namespace

PopulateDriveDlg::PopulateDriveDlg(DriveParsingModes& modesPage)
    : grenvale::WizardPage(IDD_POPULATEDRIVEDLG, &modesPage), modesPage_(modesPage) {
    setDeleteOnDestroy(true);
}

PopulateDriveDlg::~PopulateDriveDlg() {
    // The window is gone: the worker must not touch the page any more.
    if (worker_.isStarted()) stopSearchAndWait();
    partitionScanner.reset();
}

const VolumeRecord* PopulateDriveDlg::selectedVolume() const {
    // A negative or past-the-end index gives null. That includes an index left over from before a
    // later scan cleared volumes.
    if (selectedIndex_ < 0 || static_cast<size_t>(selectedIndex_) >= volumes.size()) return nullptr;
    return &volumes[static_cast<size_t>(selectedIndex_)];
}

void PopulateDriveDlg::enableCustomControls(bool on) {
    for (int id : kCustomControls) EnableWindow(item(id), on ? TRUE : FALSE);
}

bool PopulateDriveDlg::onInitDialog() {
    bind(list_, IDC_VOLUME_LIST);
    bind(treatAs_, IDC_TREAT_AS);
    bind(customSettings_, IDC_CUSTOM_SETTINGS);
    bind(addCustom_, IDC_ADD_CUSTOM_VOLUME);
    bind(filter_, IDC_FILTER_ENTRIES);
    bind(stop_, IDC_SCAN_STOP);
    bind(back_, IDC_LIST_BACK);
    bind(next_, IDC_LIST_NEXT);
    bind(startEdit_, IDC_START_EDIT);
    bind(endEdit_, IDC_END_EDIT);
    bind(selectedVolumeText_, IDC_SELECTED_VOLUME);
    bind(status_, IDC_SCAN_STATUS);
    bind(progress_, IDC_SCAN_PROGRESS);
    statusSink_.setControl(status_.hwnd());
    progressSink_.setWindow(hwnd());

    setUpPage();
    ui::setButtonImage(hwnd(), IDC_FILTER_ENTRIES, IDB_FILTER, L"Filter volume entries.");
    ui::setButtonImage(hwnd(), IDC_ADD_CUSTOM_VOLUME, IDB_ADD_CUSTOM, L"Add Custom Volume entry.");
    setStopButton(IDC_SCAN_STOP);
    setBackButton(IDC_LIST_BACK);
    setNextButton(IDC_LIST_NEXT);

    // Each set-up starts with no choice and no rewritten record. Custom Settings and Add Custom
    // stay disabled until a scan ends or finds volumes.
    selectedIndex_ = -1;
    recordRewritten = 0;
    customSettings_.enable(false);
    addCustom_.enable(false);
    enableCustomControls(false);

    // OnVolumeListClick searches these entries, in this order, for the clicked row's file-system
    // name.
    for (const wchar_t* name : {L"EXTX", L"FAT64", L"FAT32", L"FAT16", L"NTFS", L"HFS+", L"RAW"}) {
        treatAs_.addString(name);
    }
    list_.insertColumn(0, L"Volume", 80);
    list_.insertColumn(1, L"File System", 80);
    list_.insertColumn(2, L"Volume Size", 80);
    list_.insertColumn(3, L"Start Sector", 80);
    list_.setExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_INFOTIP);

    rebuildCurrentReader();
    // Mode 1 reads the table on this thread, so the progress range is set before it and the
    // position set to 1000 after it. Mode 2 starts the worker and returns at once. Any other mode
    // leaves the list empty.
    if (scanMode == 1) {
        SendMessageW(hwnd(), platform::win32::kProgressRangeMessage, 0, 1000);
        OnBnClickedStandardScan();
        SendMessageW(hwnd(), platform::win32::kProgressPositionMessage, 1000, 0);
    } else if (scanMode == 2) {
        OnBnClickedAdvancedScan();
    }
    // Once the page shows, whatever the image file lacks of its disk (the end of its
    // map, its parent's blocks) is said once, after the set-up's own boxes.
    tellImageNotices();
    return true;
}

void PopulateDriveDlg::rebuildCurrentReader() {
    PellicorShared& state = theApp.shared();
    // Only a flow that came through the image input page rebuilds the reader. For any other flow
    // the current reader is left as it is.
    if (state.imagePickedMarker != IDD_VHDINPUTDIALOG) return;
    // The reader of the image page's choice; none for a file the wizard cannot read, so
    // that no earlier image's reader is left to read it.
    state.replaceCurrentReader(wizard::newImageReader(modesPage_.imagePage().imageKind, state));
}

bool PopulateDriveDlg::onCommand(int id, int code, HWND control) {
    if (code == BN_CLICKED) {
        switch (id) {
            case IDC_SCAN_STOP:
                OnBnClickedStop();
                return true;
            case IDC_LIST_BACK:
                OnBnClickedBack();
                return true;
            case IDC_LIST_NEXT:
                OnBnClickedNext();
                return true;
            case IDC_CUSTOM_SETTINGS:
                OnBnClickedCustomSettings();
                return true;
            case IDC_ADD_CUSTOM_VOLUME:
                OnBnClickedAddCustomVolume();
                return true;
            case IDC_FILTER_ENTRIES:
                OnBnClickedFilterEntries();
                return true;
            default:
                break;
        }
    }
    return grenvale::WizardPage::onCommand(id, code, control);
}

bool PopulateDriveDlg::onNotify(int id, NMHDR* header, LRESULT& result) {
    if (id == IDC_VOLUME_LIST && header->code == LVN_ITEMCHANGED) {
        OnVolumeListItemChanged(*reinterpret_cast<NMLISTVIEW*>(header));
        return true;
    }
    if (id == IDC_VOLUME_LIST && header->code == NM_CLICK) {
        OnVolumeListClick(*reinterpret_cast<NMITEMACTIVATE*>(header));
        return true;
    }
    if (header->code == UDN_DELTAPOS && (id == IDC_START_SPIN || id == IDC_END_SPIN)) {
        onDeltaPos(*reinterpret_cast<NMUPDOWN*>(header), id == IDC_START_SPIN ? startEdit_ : endEdit_);
        result = 0;
        return true;
    }
    return false;
}

bool PopulateDriveDlg::onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // A Stop pressed before the search cleared its flag is repeated at each progress step.
    if (message == platform::win32::kProgressPositionMessage && stopWanted_ && partitionScanner) {
        partitionScanner->stopRequested = 1;
    }
    // The progress message is forwarded to the bar after the stop check above, so both act on the
    // same message.
    if (ui::relayProgressMessage(message, wParam, lParam, progress_)) {
        result = 0;
        return true;
    }
    if (message == kPendingNoticeMessage) {
        // One message is posted per queued box. Each message therefore takes one box from the
        // front, which keeps the boxes in queue order; an empty queue is ignored.
        if (!pendingNotices_.empty()) {
            const PendingNotice box = pendingNotices_.front();
            pendingNotices_.erase(pendingNotices_.begin());
            notice(box.text, box.style);
        }
        result = 0;
        return true;
    }
    if (message == kSearchEndedMessage) {
        advancedScanEnded();
        result = 0;
        return true;
    }
    return false;
}

void PopulateDriveDlg::insertRowAtTop(size_t index) {
    const VolumeRecord& record = volumes[index];
    // Each new row goes in at 0, so rows shift as more arrive. The item data holds the record's
    // index in volumes, which Next relies on instead of the row number. If the insert fails (a
    // negative row), the record stays unlisted.
    int row = list_.insertItem(0, record.volumeNumberText, static_cast<LPARAM>(index));
    if (row < 0) return;
    list_.setItemText(row, 1, record.fileSystemName);
    list_.setItemText(row, 2, record.sizeMbText);
    list_.setItemText(row, 3, platform::formatText("%lld", static_cast<long long>(record.startSector)));
}

void PopulateDriveDlg::insertVolumeRowAtTop(const VolumeRecord& record) {
    // The search has just appended this record: its row refers to the last index.
    if (volumes.empty()) return;
    insertRowAtTop(volumes.size() - 1);
}

void PopulateDriveDlg::enableFilterButton(bool enable) {
    filter_.enable(enable);
}

void PopulateDriveDlg::noticeOnceShown(const std::wstring& text, UINT style) {
    // The scans of the set-up run before the page shows: a box owned by a hidden page
    // can open behind the page before it, whose window then waits for it unseen.
    if (IsWindowVisible(hwnd())) {
        notice(text, style);
        return;
    }
    pendingNotices_.push_back({text, style});
    PostMessageW(hwnd(), kPendingNoticeMessage, 0, 0);
}

void PopulateDriveDlg::tellImageNotices() {
    readWriteInterface* reader = theApp.shared().currentReader;
    if (reader == nullptr) return;
    std::wstring text;
    for (const std::wstring& part : wizard::imageNotices(*reader)) {
        // Parts are joined with a blank line between them: parts A and B give A, two newlines,
        // then B. With no parts, no box is shown.
        text += (text.empty() ? L"" : L"\n\n") + part;
    }
    if (!text.empty()) noticeOnceShown(text, MB_OK | MB_ICONWARNING);
}

void PopulateDriveDlg::OnBnClickedStandardScan() {
    PellicorShared& state = theApp.shared();
    addCustom_.show(SW_HIDE);
    // Each scan gets a fresh scanner; assigning it here destroys the one from any earlier scan.
    partitionScanner = std::make_unique<Partition>(state);
    partitionScanner->useGpt = gptFormat;
    rebuildCurrentReader();
    if (state.currentReader == nullptr) {
        // Without a reader, the earlier list and volumes are left as they were, and the code after
        // this still enables Filter and sets the finished status.
        noticeOnceShown(L"Information lost ..go back and parse again");
        return;
    }
    if (!state.currentReader->open(imagePath)) {
        noticeOnceShown(L"file not opened..");
    } else {
        partitionScanner->statusControl = &statusSink_;
        list_.deleteAllItems();
        volumes.clear();
        partitionScanner->ownerDialog = this;
        partitionScanner->scanPartitionTable(state.currentReader);
        const std::wstring said = partitionScanner->gptNotice();
        if (!said.empty()) noticeOnceShown(said);
        // Walking from the last index down to 0 and inserting each at the top leaves row 0 holding
        // index 0. For three volumes, 2, 1 and 0 are inserted in turn, so the list reads 0, 1, 2.
        // Each record is numbered before its row goes in, because insertRowAtTop shows
        // volumeNumberText.
        for (size_t i = volumes.size(); i-- > 0;) {
            volumes[i].volumeNumberText = platform::formatText("%d", static_cast<int>(i));
            insertRowAtTop(i);
        }
        if (!volumes.empty()) customSettings_.enable(true);
    }
    filter_.enable(true);
    status_.setText(L"Finished Scanning.");
    progress_.show(SW_HIDE);
    stop_.show(SW_HIDE);
    status_.setText(L"Select volume and click next button...");
}

void PopulateDriveDlg::OnBnClickedAdvancedScan() {
    PellicorShared& state = theApp.shared();
    addCustom_.enable(false);
    next_.enable(false);
    stopWanted_ = false;
    partitionScanner = std::make_unique<Partition>(state);
    // The flag is inverted here: the scanner gets skipVolumeSize 1 unless the creator set
    // doNotSkipVolumeSize.
    partitionScanner->skipVolumeSize = doNotSkipVolumeSize ? 0 : 1;
    // With the default start and end of 0, the second test holds, so the range is passed on. Only
    // a negative end leaves the scanner's startSector and endSector as constructed.
    if ((customStartSector > 0 && customEndSector > customStartSector) || customEndSector >= 0) {
        partitionScanner->startSector = customStartSector;
        partitionScanner->endSector = customEndSector;
    }
    rebuildCurrentReader();
    partitionScanner->statusControl = &statusSink_;
    // Control reaches the end of the method if the reader is missing, fails to open, or the worker
    // fails to start. In each case Next is enabled again and the not-opened box is shown.
    if (state.currentReader != nullptr && state.currentReader->open(imagePath)) {
        list_.deleteAllItems();
        volumes.clear();
        partitionScanner->ownerDialog = this;
        partitionScanner->progressWindow = &progressSink_;
        // Back waits for the search; it is disabled until the search ends or Stop.
        back_.enable(false);
        if (worker_.start([this] { AdvancedPartitionScanThread(); })) return;
        back_.enable(true);
    }
    next_.enable(true);
    noticeOnceShown(L"file not opened..");
}

void PopulateDriveDlg::AdvancedPartitionScanThread() {
    // Runs on the worker. stopSearchAndWait sets leaving_ before it waits, so a page on its way
    // out gets no status text and no box from here.
    partitionScanner->advancedScan(theApp.shared().currentReader);
    if (!leaving_) {
        status_.setText(L"Scanned Partitions");
        ui::messageBox(hwnd(), L"populated partitions....");
        status_.setText(L"Finished Scanning.");
    }
    // The post is made in every case. When the page is leaving, advancedScanEnded returns at once
    // and leaves the clean-up to stopSearchAndWait.
    PostMessageW(hwnd(), kSearchEndedMessage, 0, 0);
}

void PopulateDriveDlg::advancedScanEnded() {
    // Back or EXIT is already waiting for the worker and cleans up itself.
    if (leaving_) return;
    // The post above is the worker's last statement, so this wait only covers the worker's return.
    worker_.waitPumping();
    // The worker has ended: only now may the scanner go.
    partitionScanner.reset();
    back_.enable(true);
    if (!volumes.empty()) customSettings_.enable(true);
    addCustom_.enable(true);
    next_.enable(true);
    progress_.show(SW_HIDE);
    stop_.show(SW_HIDE);
    status_.setText(L"Select volume and click next button...");
}

void PopulateDriveDlg::OnBnClickedStop() {
    stopWanted_ = true;
    // stopRequested is set now, and stopWanted_ makes each later progress message set it again.
    // Back is enabled at once because Back waits for the worker itself.
    if (partitionScanner) partitionScanner->stopRequested = 1;
    back_.enable(true);
}

void PopulateDriveDlg::stopSearchAndWait() {
    if (!worker_.isStarted()) return;
    // Setting leaving_ before the wait tells the worker to skip its boxes. It also makes
    // advancedScanEnded leave the clean-up to this method.
    leaving_ = true;
    stopWanted_ = true;
    // The search clears its stop flag when it begins: a Stop that came before that
    // moment is set again until the worker has ended.
    for (;;) {
        if (partitionScanner) partitionScanner->stopRequested = 1;
        // Each round sets the flag again and waits with waitPumping(100). The loop ends only when
        // that wait reports that the worker has ended.
        if (worker_.waitPumping(100)) break;
    }
    partitionScanner.reset();
}

void PopulateDriveDlg::OnBnClickedBack() {
    stopSearchAndWait();
    goBack();
}

void PopulateDriveDlg::onOK() {
    // EXIT stops and waits for the search before the dialog ends, so no worker outlives the page.
    stopSearchAndWait();
    exitProgram();
}

void PopulateDriveDlg::OnVolumeListItemChanged(const NMLISTVIEW& change) {
    // Only a change that gives a real row the selected state acts; deselections and other changes
    // are ignored.
    if ((change.uChanged & LVIF_STATE) == 0 || (change.uNewState & LVIS_SELECTED) == 0 || change.iItem < 0)
        return;
    int row = change.iItem;
    std::wstring start = list_.itemText(row, 3);
    // volumeEndSector works out the end from the row's size text and start text. The start text
    // goes into the start edit unchanged.
    int64_t end = wizard::volumeEndSector(list_.itemText(row, 2), start);
    selectedVolumeText_.setText(list_.itemText(row, 0));
    startEdit_.setText(start);
    endEdit_.setText(platform::formatText("%lld", static_cast<long long>(end)));
}

void PopulateDriveDlg::OnVolumeListClick(const NMITEMACTIVATE& click) {
    // A click on empty space gives an empty name. When no entry matches (hit is -1), the combo
    // keeps its current selection.
    std::wstring name = click.iItem >= 0 ? list_.itemText(click.iItem, 1) : std::wstring();
    std::vector<std::wstring> items;
    for (int i = 0; i < treatAs_.count(); ++i) items.push_back(treatAs_.itemText(i));
    int hit = wizard::comboPrefixSearch(items, name);
    if (hit >= 0) treatAs_.setCurSel(hit);
}

void PopulateDriveDlg::onDeltaPos(const NMUPDOWN& change, const ui::Edit& edit) {
    int64_t value = wizard::leadingInt64(edit.text());
    // upDownValue steps the edit's leading number by the spin's delta. The text is rewritten only
    // when the value changes, so a step that gives the same number leaves the typed text alone.
    int64_t next = wizard::upDownValue(value, change.iDelta);
    if (next != value) edit.setText(platform::formatText("%lld", static_cast<long long>(next)));
}

void PopulateDriveDlg::OnBnClickedCustomSettings() {
    enableCustomControls(customSettings_.isChecked());
}

void PopulateDriveDlg::OnBnClickedAddCustomVolume() {
    // Adding, filtering and Next are refused while the worker runs, because the search is still
    // appending to volumes and inserting rows.
    if (worker_.isStarted()) return;
    wizard::addCustomVolume(volumes);
    customSettings_.setCheck(true);
    customSettings_.enable(true);
    enableCustomControls(true);
    // The custom record is the last in volumes and its row goes in at the top, so it is row 0. Its
    // file-system, size and start columns are then overwritten and the row selected, and finally
    // the edits are set to 0.
    insertRowAtTop(volumes.size() - 1);
    list_.setItemText(0, 1, L"CUSTOM ");
    list_.setItemText(0, 2, L"0");
    list_.setItemText(0, 3, L"0");
    ListView_SetHotItem(list_.hwnd(), 0);
    list_.select(0);
    startEdit_.setText(L"0");
    endEdit_.setText(L"0");
}

void PopulateDriveDlg::OnBnClickedFilterEntries() {
    if (worker_.isStarted()) return;
    list_.deleteAllItems();
    // The list is rebuilt from only the indices that filterEntries returns, each row inserted at
    // the top under its own index.
    for (size_t index : wizard::filterEntries(volumes)) insertRowAtTop(index);
}

void PopulateDriveDlg::OnBnClickedNext() {
    if (worker_.isStarted()) return;
    // The selected row gives its item data, the index into volumes, because inserting at the top
    // and filtering make row numbers differ from indices. Every exit from Next, these failures
    // included, frees the scanner.
    int row = list_.nextItem(-1, LVNI_SELECTED);
    if (row < 0) {
        notice(L"please select a valid volume.");
        partitionScanner.reset();
        return;
    }
    auto index = static_cast<size_t>(list_.itemData(row));
    if (index >= volumes.size()) {
        partitionScanner.reset();
        return;
    }
    selectedIndex_ = static_cast<long long>(index);
    VolumeRecord& record = volumes[index];
    bool forcedRaw = false;
    // A record that an earlier Next rewrote is rebuilt from its row's four column texts when
    // Custom Settings is now off, so the earlier edit does not stay on it.
    if (!customSettings_.isChecked() && recordRewritten == 1) {
        wizard::rebuildFromRow(record, list_.itemText(row, 0), list_.itemText(row, 1), list_.itemText(row, 2),
                               list_.itemText(row, 3));
    }
    if (customSettings_.isChecked()) {
        recordRewritten = 1;
        std::wstring combo = treatAs_.curSel() >= 0 ? treatAs_.itemText(treatAs_.curSel()) : std::wstring();
        // applyCustomSettings writes the start and end texts and the Treat-as name into the
        // record. Its result goes to nextPageFor as forcedRaw.
        forcedRaw = wizard::applyCustomSettings(record, startEdit_.text(), endEdit_.text(), combo);
    }
    switch (wizard::nextPageFor(record, forcedRaw)) {
        case wizard::NextPage::RawRecovery: {
            recordRewritten = 1;
            // The raw page gets a getter instead of the record. It reads selectedVolume() whenever
            // it needs the record and gets null if the index no longer fits volumes.
            auto* page = new RawRecoveryDialog(*this, [this] { return selectedVolume(); });
            page->creatorPageId = IDD_POPULATEDRIVEDLG;
            grenvale::WizardPage::openFrom(*this, page);
            break;
        }
        case wizard::NextPage::UnknownVolume:
            notice(L"can not parse unknown volume");
            break;
        case wizard::NextPage::RecoveryMode: {
            // The recovery-mode page copies the selected record in its onInitDialog only when
            // creatorPageId names this page, so the id is set before openFrom creates the window.
            auto* page = new ParceModeNtfsDlg(*this);
            page->creatorPageId = IDD_POPULATEDRIVEDLG;
            grenvale::WizardPage::openFrom(*this, page);
            break;
        }
    }
    partitionScanner.reset();
}
