/*
 * Drives the raw recovery page: binds its controls, hands the session pointers to the status,
 * progress, message and tree sinks, and maps button clicks to session steps. When Parse gets the
 * Search step from the session, it locks the inputs and runs the session's search on a worker. The
 * worker posts a private message once the search returns, and searchEnded restores the controls on
 * the page thread. Functions sent as kRunOnPageThreadMessage are run on the page thread. Save
 * gathers the checked finds two levels below the tree's root and hands them, with the engine's
 * tables, to saveFinds.
 */
#include "raw/win/raw_recovery_dlg.h"

#include <objbase.h>

#include "browser/export_paths.h"
#include "browser/win/browser_resource.h"
#include "platform/product.h"
#include "platform/win32/module_info.h"
#include "platform/win32/use_sh_get_file_info.h"
#include "raw/default_signatures.h"
#include "raw/raw_save.h"
#include "raw/win/raw_choosers.h"
#include "raw/win/raw_resource.h"
#include "raw/win/raw_setting_dlg.h"
#include "resources/grenvale_resource.h"
#include "ui/image_button.h"
#include "ui/message_box.h"
#include "core/shared_state.h"
#include "wizard/win/choosers.h"

namespace {

// Posted by the worker once the search has returned.
constexpr UINT kSearchFinishedMessage = WM_APP + 51;

}  // namespace

RawRecoveryDialog::RawRecoveryDialog(ui::Dialog& parent, std::function<const VolumeRecord*()> selectedVolume)
    : grenvale::WizardPage(IDD_RAWRECOVERYDIALOG, &parent), selectedVolume_(std::move(selectedVolume)) {
    setDeleteOnDestroy(true);
    // COM is initialised on this thread before the shell is asked for the folder icon.
    CoInitialize(nullptr);
    CUseShGetFileInfo shell;
    // The folder icon's index is given to the page tree for category items, and OnTreeItemClick
    // uses it to skip folders.
    folderIconIndex = CUseShGetFileInfo::GetFolderIconIndex(TRUE);
}

RawRecoveryDialog::~RawRecoveryDialog() {
    // The engine goes with the page: a search still running ends first.
    leaving_ = true;
    session_.stop();
    // Waiting for the worker can let its finish message be handled here; leaving_, set first,
    // makes searchEnded leave the controls that are being torn down alone.
    worker_.waitPumping();
    if (wideBanner_ != nullptr) DeleteObject(wideBanner_);
}

bool RawRecoveryDialog::onInitDialog() {
    bind(tree_, IDC_RAW_TREE);
    bind(list_, IDC_RAW_LIST);
    bind(progress_, IDC_RAW_PROGRESS);
    bind(status_, IDC_RAW_STATUS);
    bind(signaturePathEdit_, IDC_RAW_SIGNATURE_PATH);
    bind(folderEdit_, IDC_RAW_FOLDER);
    bind(chooseFile_, IDC_RAW_CHOOSE_FILE);
    bind(parse_, IDC_RAW_PARSE);
    bind(loadDefault_, IDC_RAW_LOAD_DEFAULT);
    bind(setting_, IDC_RAW_SETTING);
    bind(pause_, IDC_RAW_PAUSE);
    bind(resume_, IDC_RAW_RESUME);
    bind(stop_, IDC_RAW_STOP);
    bind(back_, IDC_RAW_BACK);
    bind(save_, IDC_RAW_SAVE);

    setUpPage();
    wideBanner_ = ui::widenBanner(hwnd(), IDC_RAW_BANNER);
    ui::setButtonImage(hwnd(), IDC_RAW_SETTING, IDB_RAW_SETTING, L"Setting");
    ui::setButtonImage(hwnd(), IDC_RAW_SAVE, IDB_SAVE, L"Save");
    ui::setButtonImage(hwnd(), IDC_RAW_PARSE, IDB_RAW_PARSE, L"Parse");
    setBackButton(IDC_RAW_BACK);
    setStopButton(IDC_RAW_STOP);
    ui::setButtonImage(hwnd(), IDC_RAW_RESUME, IDB_RESUME, L"Resume");
    ui::setButtonImage(hwnd(), IDC_RAW_PAUSE, IDB_PAUSE, L"Pause");

    tree_.Initialize(true, true);
    tree_.SetSmartCheck(true);
    tree_.SetReadOnly(false);
    {
        CUseShGetFileInfo shell;
        HIMAGELIST system = CUseShGetFileInfo::GetSystemImageList(TRUE);
        // Borrowed: the shell's list is shared by the process and never destroyed here.
        if (system != nullptr) tree_.setImageList(system, TVSIL_NORMAL);
    }

    // The default signature file is looked for in the running module's folder.
    session_.signaturePath =
        platform::win32::folderOf(platform::win32::modulePath()) + raw::kDefaultSignatureFileName;
    signaturePathEdit_.setText(session_.signaturePath);
    session_.recordsLoaded = 0;

    list_.insertColumn(0, L"File(s) List", 300);
    list_.setExtendedStyle(LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);

    // The default signatures are checked at first; Parse reads this box.
    loadDefault_.setCheck(true);
    // The progress bar and the Pause, Resume and Stop buttons stay hidden until Parse.
    showSearchControls(false);
    status_.setText(raw::kInitialStatus);

    statusSink_.setControl(status_.hwnd());
    progressSink_.setWindow(hwnd());
    messageSink_.setOwner(hwnd());
    engineMessageSink_.setOwner(nullptr);
    pageTree_.attach(hwnd(), &tree_, folderIconIndex);
    // The session keeps pointers to these page members; the destructor stops the worker before
    // they are destroyed.
    session_.status = &statusSink_;
    session_.progress = &progressSink_;
    session_.messages = &messageSink_;
    session_.engineMessages = &engineMessageSink_;
    session_.tree = &pageTree_;
    return true;
}

bool RawRecoveryDialog::onCommand(int id, int code, HWND control) {
    // Clicks, and commands that come with no control handle, go to the handlers; anything else
    // goes to the wizard page.
    if (code == BN_CLICKED || control == nullptr) {
        switch (id) {
            case IDC_RAW_CHOOSE_FILE:
                OnBnClickedChooseSignatureFile();
                return true;
            case IDC_RAW_BROWSE:
                OnBnClickedBrowseFolder();
                return true;
            case IDC_RAW_PARSE:
                OnBnClickedParse();
                return true;
            case IDC_RAW_STOP:
                OnBnClickedStop();
                return true;
            case IDC_RAW_PAUSE:
                OnBnClickedPause();
                return true;
            case IDC_RAW_RESUME:
                OnBnClickedResume();
                return true;
            case IDC_RAW_SETTING:
                OnBnClickedSetting();
                return true;
            case IDC_RAW_SAVE:
                OnBnClickedSave();
                return true;
            case IDC_RAW_BACK:
                OnBnClickedBack();
                return true;
            default:
                break;
        }
    }
    return grenvale::WizardPage::onCommand(id, code, control);
}

bool RawRecoveryDialog::onNotify(int id, NMHDR* header, LRESULT& result) {
    if (id == IDC_RAW_TREE && header->code == TVN_KEYDOWN) {
        result = 0;
        return true;
    }
    return false;
}

bool RawRecoveryDialog::onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // Progress posted by progressSink_, whose window is this page, goes to the bar before any
    // other handling.
    if (ui::relayProgressMessage(message, wParam, lParam, progress_)) {
        result = 0;
        return true;
    }
    switch (message) {
        case browser::win::kRunOnPageThreadMessage:
            (*reinterpret_cast<std::function<void()>*>(lParam))();
            result = 0;
            return true;
        case kSearchFinishedMessage:
            searchEnded();
            result = 0;
            return true;
        case ui::CheckBoxTree::kLabelClickMessage:
            // For a label click, lParam is the clicked tree item.
            OnTreeItemClick(reinterpret_cast<HTREEITEM>(lParam));
            result = 0;
            return true;
        default:
            return false;
    }
}

void RawRecoveryDialog::showSearchControls(bool show) {
    int command = show ? SW_SHOW : SW_HIDE;
    progress_.show(command);
    pause_.show(command);
    resume_.show(command);
    stop_.show(command);
}

// Parse and Save are left out; Parse and searchEnded set them separately.
void RawRecoveryDialog::enableInputs(bool on) {
    back_.enable(on);
    chooseFile_.enable(on);
    signaturePathEdit_.enable(on);
    setting_.enable(on);
}

void RawRecoveryDialog::OnBnClickedChooseSignatureFile() {
    std::wstring path;
    // The path is kept only when the chooser succeeds and the file exists; otherwise the edit is
    // left unchanged.
    if (rawwin::chooseSignatureFile(hwnd(), path) && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        signaturePathEdit_.setText(path);
    }
}

void RawRecoveryDialog::OnBnClickedBrowseFolder() {
    std::wstring folder;
    // A cancelled choice empties the folder edit.
    if (!grenvale::chooseFolder(hwnd(), raw::kChooseFolderTitle, folder)) folder.clear();
    folderEdit_.setText(folder);
}

void RawRecoveryDialog::OnBnClickedParse() {
    // The engine's tables are the running search's until it ends.
    if (worker_.isStarted() || session_.searching()) return;
    showSearchControls(true);
    // Default record passed to parse when no volume is chosen.
    VolumeRecord none;
    const VolumeRecord* volume = selectedVolume_ ? selectedVolume_() : nullptr;
    raw::RawSession::ParseStep step = session_.parse(loadDefault_.isChecked(), signaturePathEdit_.text(),
                                                     volume != nullptr ? *volume : none,
                                                     sharedState().currentReader, folderEdit_.text());
    // A refusal re-enables only Back, a zero size re-enables all inputs, and NoInfoFile or Busy
    // only hide the search controls.
    switch (step) {
        case raw::RawSession::ParseStep::Search:
            break;
        case raw::RawSession::ParseStep::UserRefused:
            back_.enable(true);
            showSearchControls(false);
            return;
        case raw::RawSession::ParseStep::ZeroSize:
            enableInputs(true);
            showSearchControls(false);
            return;
        case raw::RawSession::ParseStep::NoInfoFile:
        case raw::RawSession::ParseStep::Busy:
            showSearchControls(false);
            return;
    }
    enableInputs(false);
    parse_.enable(false);
    save_.enable(false);
    // The previous search's finds are cleared before the new search fills the tree.
    tree_.deleteAllItems();
    list_.deleteAllItems();
    // A test run may start the search paused, as if Pause was pressed at once.
    wchar_t paused[8] = {};
    // Only a value whose first character is '1' pauses.
    if (GetEnvironmentVariableW(L"GRENVALE_TEST_SCAN_PAUSED", paused, 8) > 0 && paused[0] == L'1') {
        session_.gate().pause();
    }
    // If the worker cannot start, the session is stopped and the controls come back at once, as
    // after a finished search.
    if (!worker_.start([this] { RawScanThread(); })) {
        session_.stop();
        searchEnded();
    }
}

void RawRecoveryDialog::RawScanThread() {
    session_.runSearch();
    // The controls come back on the user-interface thread, once the worker has gone.
    PostMessageW(hwnd(), kSearchFinishedMessage, 0, 0);
}

void RawRecoveryDialog::searchEnded() {
    if (leaving_) return;
    // Joins the worker, which has already posted its last message.
    worker_.waitPumping();
    back_.enable(true);
    setting_.enable(true);
    parse_.enable(true);
    save_.enable(true);
    showSearchControls(false);
    // The bar stays at the part searched before the read that failed.
    if (session_.readFailed()) progress_.show(SW_SHOW);
}

void RawRecoveryDialog::OnBnClickedStop() {
    if (session_.searching()) session_.stop();
}

void RawRecoveryDialog::OnBnClickedPause() {
    // Pause and Resume act only while a worker exists.
    if (worker_.isStarted()) session_.pause();
}

void RawRecoveryDialog::OnBnClickedResume() {
    if (worker_.isStarted()) session_.resume();
}

void RawRecoveryDialog::OnBnClickedSetting() {
    // Modal: the page waits until the editor closes.
    RawSettingDlg editor(this);
    editor.doModal();
}

void RawRecoveryDialog::OnBnClickedBack() {
    // Back is refused while a worker exists.
    if (worker_.isStarted()) return;
    goBack();
}

// Lists a clicked item's non-folder children; each row's data is that child's tree handle.
void RawRecoveryDialog::OnTreeItemClick(HTREEITEM item) {
    list_.deleteAllItems();
    if (item == nullptr) return;
    int row = 0;
    for (HTREEITEM c = tree_.child(item); c != nullptr; c = tree_.nextSibling(c)) {
        // Folders are told apart by their image being the folder icon.
        if (pageTree_.inner().imageOf(c) == folderIconIndex) continue;
        list_.insertItem(row++, tree_.itemText(c), reinterpret_cast<LPARAM>(c));
    }
}

void RawRecoveryDialog::OnBnClickedSave() {
    raw::myJpg* engine = session_.engine();
    // Saving needs an idle page and an engine holding finds.
    if (worker_.isStarted() || session_.searching() || engine == nullptr) return;
    std::vector<size_t> chosen;
    HTREEITEM root = tree_.root();
    // Categories lie directly under the root and finds directly under each category; no deeper
    // level is searched.
    for (HTREEITEM category = root != nullptr ? tree_.child(root) : nullptr; category != nullptr;
         category = tree_.nextSibling(category)) {
        for (HTREEITEM find = tree_.child(category); find != nullptr; find = tree_.nextSibling(find)) {
            // kNoEntry means the item carries no find index.
            browser::EntryRef index = pageTree_.inner().entryOf(find);
            // Each index refers into engine->finds.
            if (index != browser::kNoEntry && tree_.GetCheck(find)) chosen.push_back(static_cast<size_t>(index));
        }
    }
    if (chosen.empty()) {
        notice(L"Check the files to save in the tree first.");
        return;
    }
    // The folder is asked each time; the hidden folder edit stays the search's.
    std::wstring folder;
    // A cancelled choice leaves the folder empty for the check below.
    if (!grenvale::chooseFolder(hwnd(), raw::kChooseFolderTitle, folder)) folder.clear();
    readWriteInterface* reader = sharedState().currentReader;
    // A missing reader gets the same notice as a bad folder.
    if (!browser::isUsableOutputFolder(folder) || reader == nullptr) {
        notice(L"Please select valid output folder");
        return;
    }
    progress_.show(SW_SHOW);
    // Runs here on the page thread, reporting through the same progress sink the search uses.
    raw::SaveResult result = raw::saveFinds(*reader, engine->bytesToScan, engine->finds, engine->signatureEntries,
                                            chosen, folder, &progressSink_);
    progress_.show(SW_HIDE);
    // The summary goes to the status line and to a notice.
    status_.setText(raw::saveSummary(result));
    notice(raw::saveSummary(result));
}
