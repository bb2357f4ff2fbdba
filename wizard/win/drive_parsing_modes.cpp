/*
 * Runs the scan-mode page and the copy of the virtual disk into an image file. onInitDialog binds
 * the controls, puts the image page's corrections into the shared state and opens the current
 * reader on the chosen path. The radio and check handlers keep the scan options consistent, and
 * Next or a scan button hands those options to a new volume-list page. Save Image names an output
 * file and runs SaveDiskImageThread on worker_, which posts kCopyEndedMessage as its last act so
 * that copyEnded joins the worker on the page's thread. Back, EXIT and the destructor all go
 * through stopCopyAndWait, whose stopping_ flag makes copyEnded step aside.
 */
#include "wizard/win/drive_parsing_modes.h"

#include "resources/grenvale_resource.h"
#include "wizard/disk_image_copy.h"
#include "wizard/image_choice.h"
#include "wizard/image_header_view.h"
#include "wizard/volume_list_rules.h"
#include "wizard/win/choosers.h"
#include "wizard/win/image_page.h"
#include "wizard/win/pellicor_app.h"
#include "wizard/win/volume_list_page.h"

namespace {

// Posted by the copy's worker as its last act: the page re-enables its controls.
constexpr UINT kCopyEndedMessage = WM_APP + 1;

// Any path with readable attributes counts, a folder included; diskImageFileName uses this to skip
// names already taken.
bool fileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

DriveParsingModes::DriveParsingModes(VhdInputDialog& imagePage)
    : grenvale::WizardPage(IDD_DRIVEPARSINGMODES, &imagePage), imagePage_(imagePage) {
    // The page goes with its window: Back destroys it, and nothing points at it then.
    setDeleteOnDestroy(true);
}

// Waits out a running copy, because the worker's body reads this page's members and sinks until it
// ends.
DriveParsingModes::~DriveParsingModes() {
    stopCopyAndWait();
}

bool DriveParsingModes::onInitDialog() {
    bind(standardScan_, IDC_STANDARD_SCAN);
    bind(advanceScan_, IDC_ADVANCE_SCAN);
    bind(gptFormat_, IDC_GPT_FORMAT);
    bind(doNotSkip_, IDC_DO_NOT_SKIP);
    bind(customSetting_, IDC_CUSTOM_SETTING);
    bind(saveDiskImage_, IDC_SAVE_DISK_IMAGE);
    bind(saveImage_, IDC_SAVE_IMAGE);
    bind(next_, IDC_MODES_NEXT);
    bind(back_, IDC_MODES_BACK);
    bind(stop_, IDC_COPY_STOP);
    bind(startSector_, IDC_START_SECTOR_EDIT);
    bind(endSector_, IDC_END_SECTOR_EDIT);
    bind(savePath_, IDC_SAVE_PATH);
    bind(progress_, IDC_COPY_PROGRESS);
    bind(status_, IDC_COPY_STATUS);
    bind(selectedDrive_, IDC_SELECTED_DRIVE);
    // The sinks are wired only after binding, since they need the status control's handle and the
    // page's window.
    statusSink_.setControl(status_.hwnd());
    progressSink_.setWindow(hwnd());
    messageSink_.setOwner(hwnd());

    setUpPage();
    setNextButton(IDC_MODES_NEXT);
    setBackButton(IDC_MODES_BACK);
    setStopButton(IDC_COPY_STOP);
    progress_.show(SW_HIDE);
    stop_.show(SW_HIDE);
    saveDiskImage_.setCheck(false);
    saveImage_.enable(false);
    startSector_.setText(L"0");
    endSector_.setText(L"0");
    // The sector range stays disabled until Custom Setting is checked under Advance Scan.
    for (int id :
         {IDC_START_SECTOR_EDIT, IDC_END_SECTOR_EDIT, IDC_START_SECTOR_LABEL, IDC_END_SECTOR_LABEL}) {
        EnableWindow(item(id), FALSE);
    }

    PellicorShared& state = theApp.shared();
    std::wstring path = imagePage_.pathFieldText();
    // The image page's disk size, block size and block count corrections reach the shared state
    // before the reader opens the file.
    wizard::applyImageOverrides(state, imagePage_.diskSizeText(), imagePage_.blockSizeText(),
                                imagePage_.blockCountText(), imagePage_.dynamicDiskChecked());
    // A file the wizard cannot read leaves no reader, but its path is still shown and kept.
    if (state.currentReader != nullptr) state.currentReader->open(path);
    imagePath = path;
    selectedDrive_.setText(imagePath);
    startSector_.setText(L"0");
    endSector_.setText(L"0");
    // The page opens in Standard Scan, which also disables the Advance Scan options.
    OnBnClickedStandardScanRadio();
    return true;
}

bool DriveParsingModes::onCommand(int id, int code, HWND control) {
    if (code == BN_CLICKED) {
        switch (id) {
            case IDC_STANDARD_SCAN:
                OnBnClickedStandardScanRadio();
                return true;
            case IDC_ADVANCE_SCAN:
                OnBnClickedAdvanceScanRadio();
                return true;
            case IDC_CUSTOM_SETTING:
                OnBnClickedCustomSetting();
                return true;
            case IDC_SAVE_DISK_IMAGE:
                OnBnClickedSaveDiskImage();
                return true;
            case IDC_MODES_NEXT:
                OnBnClickedNext();
                return true;
            // These two buttons pick the mode directly (1 standard, 2 advanced), whichever radio
            // is checked.
            case IDC_STANDARD_SCAN_BUTTON:
                openVolumeListPage(1);
                return true;
            case IDC_ADVANCED_SCAN_BUTTON:
                openVolumeListPage(2);
                return true;
            case IDC_SAVE_IMAGE:
                OnBnClickedSaveImage();
                return true;
            case IDC_COPY_STOP:
                OnBnClickedStop();
                return true;
            case IDC_MODES_BACK:
                OnBnClickedBack();
                return true;
            default:
                break;
        }
    }
    return grenvale::WizardPage::onCommand(id, code, control);
}

bool DriveParsingModes::onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // The progress sink posts the worker's progress to this window, and here it reaches the bar on
    // the page's thread.
    if (ui::relayProgressMessage(message, wParam, lParam, progress_)) {
        result = 0;
        return true;
    }
    if (message == kCopyEndedMessage) {
        copyEnded();
        result = 0;
        return true;
    }
    return false;
}

void DriveParsingModes::OnBnClickedStandardScanRadio() {
    standardScan_.setCheck(true);
    advanceScan_.setCheck(false);
    doNotSkip_.enable(false);
    customSetting_.enable(false);
    // Unchecking Custom Setting and running its handler disables the sector edits too, so no range
    // is left active under Standard Scan.
    if (customSetting_.isChecked()) {
        customSetting_.setCheck(false);
        OnBnClickedCustomSetting();
    }
}

void DriveParsingModes::OnBnClickedAdvanceScanRadio() {
    standardScan_.setCheck(false);
    advanceScan_.setCheck(true);
    doNotSkip_.enable(true);
    customSetting_.enable(true);
}

void DriveParsingModes::OnBnClickedCustomSetting() {
    // The two edits and their labels follow the check box together.
    bool on = customSetting_.isChecked();
    for (int id :
         {IDC_START_SECTOR_EDIT, IDC_END_SECTOR_EDIT, IDC_START_SECTOR_LABEL, IDC_END_SECTOR_LABEL}) {
        EnableWindow(item(id), on ? TRUE : FALSE);
    }
}

void DriveParsingModes::OnBnClickedSaveDiskImage() {
    saveImage_.enable(saveDiskImage_.isChecked());
}

void DriveParsingModes::OnBnClickedNext() {
    // Mode 1 is Standard Scan and 2 is Advance Scan, the same numbers the scan buttons pass.
    openVolumeListPage(standardScan_.isChecked() ? 1 : 2);
}

void DriveParsingModes::openVolumeListPage(int mode) {
    // No new list page while a copy is running.
    if (worker_.isRunning()) return;
    auto* page = new PopulateDriveDlg(*this);
    volumeListPage = page;
    page->imagePath = imagePath;
    page->doNotSkipVolumeSize = doNotSkip_.isChecked() ? 1 : 0;
    page->scanMode = mode;
    page->gptFormat = gptFormat_.isChecked() ? 1 : 0;
    // The sector range is passed only while Custom Setting is checked; otherwise the list page
    // keeps its own defaults.
    if (customSetting_.isChecked()) {
        int64_t start = wizard::editNumberOrZero(startSector_.text());
        int64_t end = wizard::editNumberOrZero(endSector_.text());
        if ((start > 0 && end > start) || end >= 0) {
            page->customStartSector = start;
            page->customEndSector = end;
        }
    }
    if (!grenvale::WizardPage::openFrom(*this, page)) {
        // The pointer is cleared so that it never names a page that failed to open.
        volumeListPage = nullptr;
        notice(L"error creating PopulateDriveDlgptr");
    }
}

void DriveParsingModes::setCopyControls(bool copying) {
    progress_.show(copying ? SW_SHOW : SW_HIDE);
    stop_.show(copying ? SW_SHOW : SW_HIDE);
    next_.enable(!copying);
    back_.enable(!copying);
    // Save Image comes back only if Save Disk Image is still checked, matching
    // OnBnClickedSaveDiskImage.
    saveImage_.enable(!copying && saveDiskImage_.isChecked());
    saveDiskImage_.enable(!copying);
}

void DriveParsingModes::OnBnClickedSaveImage() {
    // isStarted rather than isRunning: a worker that has ended but not yet been joined also blocks
    // a second copy.
    if (worker_.isStarted()) return;
    notice(L"Make sure you have sufficient disk space at saving location of Image File");
    std::wstring folder;
    if (!grenvale::chooseFolder(hwnd(), L"Please choose a folder.", folder)) return;
    // An empty name means no file name could be made in that folder.
    std::wstring name = wizard::diskImageFileName(folder, imagePath, fileExists);
    if (name.empty()) {
        notice(L"Disk Image file cannot be created");
        return;
    }
    savePath_.setText(name);
    imageSavePath = name;
    imageSaveFolder = folder;

    PellicorShared& state = theApp.shared();
    // The reader of the image page's choice; none for a file the wizard cannot read.
    if (state.imagePickedMarker == IDD_VHDINPUTDIALOG) {
        // A fresh reader is needed, because an earlier copy leaves none (SaveDiskImageThread
        // clears it).
        state.replaceCurrentReader(wizard::newImageReader(imagePage_.imageKind, state));
    }
    if (state.currentReader == nullptr) {
        notice(L"Information lost, please click Back button and parse again");
        return;
    }
    // Cleared so that a Stop from an earlier copy does not end this one at once.
    stopSaveRequested = 0;
    // Disabled here, before the worker exists: a second click can never start a
    // second copy.
    setCopyControls(true);
    // If the worker cannot start, copyEnded puts the controls back as they were.
    if (!worker_.start([this] { SaveDiskImageThread(); })) copyEnded();
}

namespace {

// A test run may hold the copy after its first chunk until Stop (or the page's leaving)
// sets the flag, as if the disk were too large to copy before the user could press Stop.
class HoldingProgress : public platform::ProgressSink {
public:
    // Passes every call through, but on the first nonzero position it blocks the worker, checking
    // the stop flag every 20 ms until it is nonzero. After that held_ lets every later position
    // pass.
    HoldingProgress(platform::ProgressSink& inner, const platform::StopFlag& stop) : inner_(inner), stop_(stop) {}
    void setRange(uint64_t high) override { inner_.setRange(high); }
    void setPosition(uint64_t position) override {
        inner_.setPosition(position);
        if (held_ || position == 0) return;
        held_ = true;
        while (stop_.load() == 0) Sleep(20);
    }

private:
    platform::ProgressSink& inner_;
    const platform::StopFlag& stop_;
    bool held_ = false;
};

bool copyHeldForTests() {
    wchar_t hold[8] = {};
    // Only a value whose first character is '1' holds the copy.
    return GetEnvironmentVariableW(L"GRENVALE_TEST_COPY_HOLD", hold, 8) > 0 && hold[0] == L'1';
}

}  // namespace

void DriveParsingModes::SaveDiskImageThread() {
    PellicorShared& state = theApp.shared();
    HoldingProgress holding(progressSink_, stopSaveRequested);
    wizard::DiskImageCopy copy;
    copy.reader = state.currentReader;
    copy.imagePath = imagePath;
    copy.outputPath = imageSavePath;
    copy.state = &state;
    copy.status = &statusSink_;
    // The holding sink is used only in a test run that asks for it.
    copy.progress = copyHeldForTests() ? static_cast<platform::ProgressSink*>(&holding) : &progressSink_;
    copy.messages = &messageSink_;
    copy.stopRequested = &stopSaveRequested;
    // Called by the copy when only a partial copy can be made: the same folder and image name,
    // with the last argument asking for the partial form.
    copy.partialOutputPath = [this] {
        return wizard::diskImageFileName(imageSaveFolder, imagePath, fileExists, true);
    };
    copy.run();
    // The copy's own name: a partial copy is named so.
    imageSavePath = copy.outputPath;
    // The copy's reader goes; the next scan builds its own.
    state.replaceCurrentReader(nullptr);
    // Cleared with the reader, so the next scan works out the disk's size again.
    state.diskSectorCount = 0;
    // Posted, not sent, so the worker can finish without waiting on the page's thread. If Back or
    // EXIT is pumping in stopCopyAndWait, copyEnded ignores this message.
    PostMessageW(hwnd(), kCopyEndedMessage, 0, 0);
}

void DriveParsingModes::copyEnded() {
    // Back or EXIT is already waiting for the worker and cleans up itself.
    if (stopping_) return;
    // The worker has already posted its last act, so this join ends soon; savePath_ then shows the
    // name the copy actually used.
    worker_.waitPumping();
    savePath_.setText(imageSavePath);
    setCopyControls(false);
}

void DriveParsingModes::OnBnClickedStop() {
    if (notice(L"Are you sure to stop the running process?", MB_YESNO | MB_ICONQUESTION) == IDYES) {
        // Only sets the flag; the copy sees it, ends and posts kCopyEndedMessage, and that
        // restores the controls.
        stopSaveRequested = 1;
    }
}

void DriveParsingModes::stopCopyAndWait() {
    // Nothing to wait for if no copy was ever started.
    if (!worker_.isStarted()) return;
    stopping_ = true;
    // The worker sends its progress and status to this thread: wait while serving
    // them. The copy clears its stop flag when it begins, so the flag is set again
    // until the worker has ended.
    for (;;) {
        stopSaveRequested = 1;
        if (worker_.waitPumping(100)) break;
    }
    stopping_ = false;
    setCopyControls(false);
}

void DriveParsingModes::OnBnClickedBack() {
    // The copy must end first, because going back destroys this page (setDeleteOnDestroy) while
    // the worker still uses it.
    stopCopyAndWait();
    goBack();
}

void DriveParsingModes::onOK() {
    stopCopyAndWait();
    exitProgram();
}
