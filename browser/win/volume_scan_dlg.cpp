/*
 * Runs the page that scans one volume and shows what it finds: a folder tree filled on demand, a
 * virtual list whose texts are supplied per row, a name search, and export to an output folder.
 * onInitDialog connects the status, size, progress and message sinks and the page tree to the
 * ScanSession, opens it, and starts the scan on scanWorker_; the worker posts kScanFinishedMessage
 * so that scanEnded runs on the page's thread. The name search runs on searchWorker_, hands hits
 * to the page's thread in batches, and ends with kSearchFinishedMessage. Folders are filled from
 * the session's TreeRules only while no scan or search is running. leaving_ makes every handler
 * stand still while Back, EXIT or the destructor wait for both workers.
 */
#include "browser/win/volume_scan_dlg.h"

#include <objbase.h>

#include <cwchar>

#include "browser/export_paths.h"
#include "browser/exfat_adapter.h"
#include "browser/folder_walk.h"
#include "browser/win/browser_resource.h"
#include "filesystems/parser_common.h"
#include "platform/output_file.h"
#include "platform/text.h"
#include "platform/win32/use_sh_get_file_info.h"
#include "resources/grenvale_resource.h"
#include "ui/message_box.h"
#include "wizard/advanced_options.h"
#include "wizard/image_notices.h"
#include "core/shared_state.h"
#include "wizard/win/advanced_options_page.h"
#include "wizard/win/choosers.h"
#include "wizard/win/pellicor_app.h"
#include "wizard/win/settings.h"

namespace {

// Posted by the scan worker when session_.runWorker returns, so that scanEnded runs on the page's
// thread and not on the worker's.
constexpr UINT kScanFinishedMessage = WM_APP + 41;
// Posted by the search worker with the NameSearch outcome in wParam; searchEnded reads it back as
// an int.
constexpr UINT kSearchFinishedMessage = WM_APP + 42;
// wParam: the list row whose box was clicked; lParam: the list's generation then.
constexpr UINT kListCheckMessage = WM_APP + 43;
// Search hits are handed to the list at most this many at once, and at least this often.
constexpr size_t kHitBatchRows = 1000;
// kHitBatchMs is only checked when a hit arrives. Hits still pending after the last time check
// therefore wait for the next hit or for the final delivery when the search ends.
constexpr ULONGLONG kHitBatchMs = 200;
const wchar_t kNothingToSaveText[] = L"There is nothing to save: the scan did not read this volume.";
constexpr int kUnchecked = ui::CheckBoxTree::kUnchecked;
constexpr int kChecked = ui::CheckBoxTree::kChecked;

// These controls start hidden in onInitDialog. The advanced lists are still filled and read
// through candidates_, clusters_ and heaps_ even while hidden.
const int kAdvancedControls[] = {IDC_CANDIDATE_LIST, IDC_CANDIDATE_LABEL, IDC_CLUSTER_LABEL, IDC_CLUSTER_LIST,
                                 IDC_ADVANCED_GROUP, IDC_HEAP_LIST,       IDC_HEAP_LABEL};

// Takes 10 off a colour channel of 10 or more and leaves smaller values as they are: 255 gives
// 245, 10 gives 0, and 9 stays 9. greyTree uses it to darken the window colour slightly.
BYTE lessTen(BYTE value) {
    return value < 10 ? value : static_cast<BYTE>(value - 10);
}

}  // namespace

// Each constructor fetches the shell's folder icon index once. The tree's folder items are
// compared with folderIconIndex, and OnTreeDblClick uses it to keep folders out of the list.
VolumeScanDlg::VolumeScanDlg(ui::Dialog& parent, const VolumeRecord& volumeRecord, int mode)
    : grenvale::WizardPage(IDD_VOLUMESCANDLG, &parent), recoveryMode(mode), volume(volumeRecord) {
    // The page object is deleted when its window is destroyed. OnBnClickedExit turns this off so
    // the object outlives its window.
    setDeleteOnDestroy(true);
    // COM is initialised on the page's thread before the shell icon lookups below and in
    // onInitDialog.
    CoInitialize(nullptr);
    CUseShGetFileInfo shell;
    folderIconIndex = CUseShGetFileInfo::GetFolderIconIndex(TRUE);
}

// Used when the advanced-options page opens the scan. Mode 2 together with advancedPage_ makes
// onInitDialog copy that page's lists and borrow its scan.
VolumeScanDlg::VolumeScanDlg(advanceOptions& parent, const VolumeRecord& volumeRecord)
    : VolumeScanDlg(static_cast<ui::Dialog&>(parent), volumeRecord, 2) {
    advancedPage_ = &parent;
}

VolumeScanDlg::~VolumeScanDlg() {
    // The window is gone: whatever still runs must end before the session does.
    leaving_ = true;
    // Both waits keep serving messages. A worker that is still delivering work to the page's
    // thread can finish, so its join does not hang.
    session_.stopForExit();
    scanWorker_.waitPumping();
    searchWorker_.waitPumping();
    // The banner bitmap from ui::widenBanner belongs to this page and is released here.
    if (wideBanner_ != nullptr) DeleteObject(wideBanner_);
}

bool VolumeScanDlg::onInitDialog() {
    bind(tree_, IDC_BROWSER_TREE);
    bind(list_, IDC_BROWSER_LIST);
    bind(progress_, IDC_BROWSER_PROGRESS);
    bind(status_, IDC_BROWSER_STATUS);
    bind(sizeText_, IDC_FILE_SIZE_TEXT);
    bind(volumeData_, IDC_VOLUME_DATA);
    bind(searchEdit_, IDC_SEARCH_PATTERN);
    bind(outputFolder_, IDC_OUTPUT_FOLDER);
    bind(candidates_, IDC_CANDIDATE_LIST);
    bind(clusters_, IDC_CLUSTER_LIST);
    bind(heaps_, IDC_HEAP_LIST);
    bind(searchButton_, IDC_SEARCH_BUTTON);
    bind(saveButton_, IDC_SAVE_BUTTON);
    bind(pauseButton_, IDC_PAUSE_BUTTON);
    bind(resumeButton_, IDC_RESUME_BUTTON);
    bind(stopButton_, IDC_STOP_BUTTON);
    bind(backButton_, IDC_BROWSER_BACK);

    // setUpPage runs before the banner and button images, which are applied to controls bound just
    // above.
    setUpPage();
    wideBanner_ = ui::widenBanner(hwnd(), IDC_BROWSER_BANNER);
    ui::setButtonImage(hwnd(), IDC_SEARCH_BUTTON, IDB_SEARCH, L"Search");
    ui::setButtonImage(hwnd(), IDC_SAVE_BUTTON, IDB_SAVE, L"Save");
    ui::setButtonImage(hwnd(), IDC_PAUSE_BUTTON, IDB_PAUSE, L"Pause");
    ui::setButtonImage(hwnd(), IDC_RESUME_BUTTON, IDB_RESUME, L"Resume");
    setStopButton(IDC_STOP_BUTTON);
    setBackButton(IDC_BROWSER_BACK);

    // The shell's image list is attached below, so icons shown in the tree are system icon
    // indexes. This is why folderIconIndex can be compared with an item's image.
    tree_.Initialize(true, true);
    tree_.SetSmartCheck(true);
    tree_.SetReadOnly(false);
    outputFolder_.show(SW_HIDE);
    backButton_.enable(false);
    {
        CUseShGetFileInfo shell;
        HIMAGELIST system = CUseShGetFileInfo::GetSystemImageList(TRUE);
        // Borrowed: the shell's list is shared by the process and never destroyed here.
        if (system != nullptr) tree_.setImageList(system, TVSIL_NORMAL);
    }
    // Six columns; onGetDispInfo maps sub-items 1 to 5 onto the time, size and attribute texts in
    // this order.
    list_.insertColumn(0, L"File(s) List", 80);
    list_.insertColumn(1, L"Creation Time", 90);
    list_.insertColumn(2, L"Access Time", 90);
    list_.insertColumn(3, L"Modification Time", 90);
    list_.insertColumn(4, L"Size", 80);
    list_.insertColumn(5, L"Attribute", 70);
    list_.setExtendedStyle(LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
    list_.Init();

    // The volume's display text is shown, or its number text when the display text is empty.
    volumeData_.setText(volume.displayText.empty() ? volume.volumeNumberText : volume.displayText);
    for (int id : kAdvancedControls) ShowWindow(item(id), SW_HIDE);

    // The sinks must be wired before session_.open. Opening and the scan worker report status,
    // progress and messages only through these pointers.
    statusSink_.setControl(status_.hwnd());
    sizeSink_.setControl(sizeText_.hwnd());
    progressSink_.setWindow(hwnd());
    messageSink_.setOwner(hwnd());
    pageTree_.attach(hwnd(), &tree_, folderIconIndex);
    session_.status = &statusSink_;
    session_.progress = &progressSink_;
    session_.messages = &messageSink_;
    session_.tree = &pageTree_;

    // Advanced mode reuses the scan the advanced page already found. The chosen candidate and
    // cluster size come from the lists just copied, so the copy must happen first.
    if (recoveryMode == 2 && advancedPage_ != nullptr) {
        copyAdvancedLists();
        session_.borrowAdvanced(advancedPage_->engine().scan(), advancedChoice());
    }
    switch (session_.open(volume, recoveryMode, sharedState().currentReader)) {
        case browser::ScanSession::Opening::Scanning: {
            // The row text cache needs the session's rules, which exist only after a successful
            // open.
            rowTexts_.setRules(session_.rules());
            // A test run may start the scan paused, as if Pause was pressed at once.
            wchar_t paused[8] = {};
            if (GetEnvironmentVariableW(L"GRENVALE_TEST_SCAN_PAUSED", paused, 8) > 0 && paused[0] == L'1') {
                session_.pause();
            }
            // If the thread cannot start, scanEnded runs at once. Back is enabled and the scan
            // controls are put away as if the scan had ended.
            if (!startScanWorker()) scanEnded();
            break;
        }
        // Back is the only way forward from a volume that is not valid; the scan controls stay as
        // set by the dialog.
        case browser::ScanSession::Opening::NotValidDrive:
            backButton_.enable(true);
            break;
        case browser::ScanSession::Opening::NoReader:
            break;
    }
    return true;
}

bool VolumeScanDlg::startScanWorker() {
    // The lambda captures this, so the page must outlive the thread. The destructor and
    // stopWorkersAndWait wait for it first.
    return scanWorker_.start([this] {
        session_.runWorker();
        PostMessageW(hwnd(), kScanFinishedMessage, 0, 0);
    });
}

void VolumeScanDlg::copyAdvancedLists() {
    // Each pair runs from the advanced page's combo box to the matching one on this page.
    const std::pair<const ui::ComboBox*, const ui::ComboBox*> lists[] = {
        {&advancedPage_->candidateList(), &candidates_},
        {&advancedPage_->clusterList(), &clusters_},
        {&advancedPage_->heapList(), &heaps_},
    };
    for (const auto& [from, to] : lists) {
        // Each target list is emptied first, so a second copy does not duplicate items. The source
        // selection, including none (-1), is carried over.
        to->resetContent();
        for (int i = 0; i < from->count(); ++i) to->addString(from->itemText(i));
        to->setCurSel(from->curSel());
    }
}

browser::ScanChoice VolumeScanDlg::advancedChoice() const {
    browser::ScanChoice choice;
    choice.candidate = candidates_.curSel();
    int cluster = clusters_.curSel();
    // The cluster size is the number that leads the selected item's text, or 0 when nothing is
    // selected.
    choice.clusterSectors = cluster >= 0 ? wizard::leadingNumber(clusters_.itemText(cluster)) : 0;
    // exFAT takes the heap start found at the candidate's own position: the heap list's
    // selection is shown, not used.
    choice.heap = choice.candidate;
    return choice;
}

bool VolumeScanDlg::onCommand(int id, int code, HWND control) {
    // While the page waits for its workers to leave, nothing else starts: a second
    // Back or EXIT would delete the page under the first one's wait.
    if (leaving_) return true;
    // Menu and accelerator commands arrive with no control handle, so they are handled like button
    // clicks.
    if (code == BN_CLICKED || control == nullptr) {
        switch (id) {
            case IDC_PAUSE_BUTTON:
                OnBnClickedPause();
                return true;
            case IDC_RESUME_BUTTON:
                OnBnClickedResume();
                return true;
            case IDC_STOP_BUTTON:
                OnBnClickedStop();
                return true;
            case IDC_BROWSER_BACK:
                OnBnClickedBack();
                return true;
            case IDC_SEARCH_BUTTON:
                OnBnClickedSearch();
                return true;
            case IDC_SAVE_BUTTON:
                onSave();
                return true;
            case ID_START_ADVANCED_PARSING:
                OnStartAdvancedParsing();
                return true;
            case ID_BROWSE_OUTPUT_FOLDER:
                OnBrowseOutputFolder();
                return true;
            case ID_EXPORT_FOLDER:
                OnExportFolder();
                return true;
            default:
                break;
        }
    }
    // Every other command, including the wizard's own buttons, goes to the base page.
    return grenvale::WizardPage::onCommand(id, code, control);
}

bool VolumeScanDlg::onNotify(int id, NMHDR* header, LRESULT& result) {
    if (leaving_ && id == IDC_BROWSER_TREE) {
        // No folder is filled while the page leaves.
        result = header->code == TVN_ITEMEXPANDINGW || header->code == TVN_ITEMEXPANDINGA ? TRUE : 0;
        return true;
    }
    if (id == IDC_BROWSER_TREE) {
        switch (header->code) {
            case TVN_ITEMEXPANDINGW:
            case TVN_ITEMEXPANDINGA:
                result = OnTreeItemExpanding(*reinterpret_cast<NMTREEVIEWW*>(header));
                return true;
            case TVN_KEYDOWN:
                // Key presses in the tree are reported as handled, with 0, so the tree view does
                // its default key processing.
                result = 0;
                return true;
            case NM_DBLCLK:
                OnTreeDblClick();
                result = 0;
                return true;
            default:
                return false;
        }
    }
    if (id == IDC_BROWSER_LIST) {
        switch (header->code) {
            case LVN_GETDISPINFOW:
                // The list keeps no texts of its own: each cell's text is requested here from
                // rows_.
                onGetDispInfo(*reinterpret_cast<NMLVDISPINFOW*>(header));
                result = 0;
                return true;
            case LVN_ODFINDITEMW:
                // Typing in the list is answered by onFindItem, which searches rows_ because the
                // list control has no texts to search.
                result = onFindItem(*reinterpret_cast<NMLVFINDITEMW*>(header));
                return true;
            case NM_CLICK:
                OnListClick();
                result = 0;
                return true;
            default:
                return false;
        }
    }
    return false;
}

bool VolumeScanDlg::onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // Progress messages from the workers' sink are relayed to the progress bar before anything
    // else is checked.
    if (ui::relayProgressMessage(message, wParam, lParam, progress_)) {
        result = 0;
        return true;
    }
    switch (message) {
        case browser::win::kRunOnPageThreadMessage:
            (*reinterpret_cast<std::function<void()>*>(lParam))();
            result = 0;
            return true;
        case kScanFinishedMessage:
            scanEnded();
            result = 0;
            return true;
        case kSearchFinishedMessage:
            searchEnded(static_cast<int>(wParam));
            result = 0;
            return true;
        case kListCheckMessage:
            // A list check posted before the page began to leave is dropped.
            if (leaving_) return true;
            listCheckToTree(static_cast<int>(wParam), static_cast<unsigned>(lParam));
            result = 0;
            return true;
        case ui::CheckBoxTree::kLabelClickMessage:
            if (leaving_) return true;
            OnTreeItemClick(reinterpret_cast<HTREEITEM>(lParam));
            result = 0;
            return true;
        default:
            return false;
    }
}

// ---------- scan ----------

void VolumeScanDlg::showScanControls(bool show) {
    int command = show ? SW_SHOW : SW_HIDE;
    progress_.show(command);
    pauseButton_.show(command);
    resumeButton_.show(command);
    stopButton_.show(command);
}

void VolumeScanDlg::scanEnded() {
    // Back and EXIT wait for the worker themselves; the page is going away then.
    if (leaving_) return;
    // The worker has posted its last message, so this wait joins a thread that has already
    // returned from runWorker.
    scanWorker_.waitPumping();
    // Top-level folders get their expand buttons only now that the scan has finished writing the
    // parser's tables.
    AddPlaceholderChildren();
    backButton_.enable(true);
    // Progress, Pause, Resume and Stop stay visible only where the session asks for them after the
    // scan.
    if (!session_.keepsScanControls()) showScanControls(false);
    // The recycle-bin pass may have renamed entries.
    rowTexts_.clear();
    // finish runs after the row text cache is cleared, so texts are rebuilt from the finished
    // session.
    session_.finish();
    // Save is enabled only when the session reports a tree that can be saved.
    saveButton_.enable(session_.hasSavableTree());
}

void VolumeScanDlg::AddPlaceholderChildren() {
    browser::TreeRules* rules = session_.rules();
    HTREEITEM root = tree_.root();
    if (rules != nullptr && root != nullptr) {
        for (HTREEITEM c = tree_.child(root); c != nullptr; c = tree_.nextSibling(c)) {
            // Items with image 0 are skipped, and so are items that already have a child, real or
            // placeholder.
            if (pageTree_.imageOf(c) == 0 || tree_.child(c) != nullptr) continue;
            browser::EntryRef entry = pageTree_.entryOf(c);
            if (!rules->usable(entry) || !rules->isFolder(entry) ||
                !browser::folderHasChildren(*rules, entry))
                continue;
            // The placeholder takes the folder's check state, so a checked folder shows checked
            // until it is filled.
            pageTree_.insertPlaceholder(c, tree_.GetCheckState(c));
        }
    }
    InvalidateRect(tree_.hwnd(), nullptr, TRUE);
}

void VolumeScanDlg::OnBnClickedPause() {
    // Pause and Resume act only while the scan worker runs. After the scan they do nothing, even
    // though the buttons can still be shown.
    if (scanWorker_.isRunning()) session_.pause();
}

void VolumeScanDlg::OnBnClickedResume() {
    if (scanWorker_.isRunning()) session_.resume();
}

void VolumeScanDlg::OnBnClickedStop() {
    if (!session_.hasParser()) return;
    session_.stop();
    // The same Stop button also ends a folder export, whose exporter watches exportStopRequested.
    exportStopRequested = 1;
}

void VolumeScanDlg::stopWorkersAndWait() {
    // Setting leaving_ first makes onCommand, onNotify and the posted list and label messages
    // ignore input during the wait.
    leaving_ = true;
    // The leave flag ends a name search at once; the scan ends at its next stop test.
    session_.stopForExit();
    // The wait serves the page's messages: its controls take no input meanwhile.
    EnableWindow(hwnd(), FALSE);
    scanWorker_.waitPumping();
    searchWorker_.waitPumping();
}

void VolumeScanDlg::OnBnClickedBack() {
    // goBack runs only after both workers have been joined, so no worker can still use the page or
    // session when it goes.
    stopWorkersAndWait();
    goBack();
}

void VolumeScanDlg::OnBnClickedExit() {
    // The process ends at once, whatever runs: no worker is waited for. The page object
    // stays, as a worker may still use the session until the process is gone; the
    // window goes, so a worker's calls to it return at once.
    leaving_ = true;
    session_.stopForExit();
    setDeleteOnDestroy(false);
    // The window is destroyed without deleting the object, because setDeleteOnDestroy was turned
    // off just before.
    destroyWindow();
    grenvale::endProcessNow();
}

void VolumeScanDlg::OnBnClickedCancel() {
    // Only a Yes answer goes on: the home page is opened, then the process ends through
    // OnBnClickedExit.
    if (notice(L"Do you want to Close Application ?", MB_YESNO | MB_ICONINFORMATION) != IDYES) return;
    grenvale::openWebPage(grenvale::kHomePageUrl, SW_SHOWNORMAL);
    OnBnClickedExit();
}

void VolumeScanDlg::OnStartAdvancedParsing() {
    // A running search or a busy scan refuses a restart, because both use the parser.
    if (searchRunning() || refuseWhileBusy()) return;
    if (candidates_.count() == 0) {
        notice(browser::kInappropriateSelection);
        return;
    }
    // If the session cannot restart with the chosen candidate and cluster size, the list and
    // progress are left as they were.
    if (!session_.restartAdvanced(advancedChoice())) return;
    clearList();
    rowTexts_.clear();
    progress_.setPos(0);
    // Other parser kinds leave the status text as it was.
    switch (session_.fileSystem()->kind) {
        case browser::ParserKind::Ntfs: status_.setText(L"Parsing the ntfs volume..."); break;
        case browser::ParserKind::Fat16: status_.setText(L"Parsing the Fat16 volume..."); break;
        case browser::ParserKind::Fat32: status_.setText(L"Parsing the Fat32 volume..."); break;
        case browser::ParserKind::Fat64: status_.setText(L"Parsing the Fat64 volume..."); break;
        default: break;
    }
    backButton_.enable(false);
    showScanControls(true);
    // As in onInitDialog, a worker that cannot start is treated as a scan that has already ended.
    if (!startScanWorker()) scanEnded();
}

bool VolumeScanDlg::refuseWhileBusy() {
    // The page is treated as busy while the session reports busy or the scan worker reports
    // started; either case shows the wait notice.
    if (!session_.busy() && !scanWorker_.isStarted()) return false;
    notice(browser::kWaitText);
    return true;
}

bool VolumeScanDlg::refuseNothingToSave() {
    if (session_.hasSavableTree()) return false;
    notice(kNothingToSaveText);
    return true;
}

// ---------- tree and list ----------

bool VolumeScanDlg::fillFolder(HTREEITEM folder, browser::EntryRef entry, bool forClick) {
    browser::TreeRules* rules = session_.rules();
    HTREEITEM first = tree_.child(folder);
    // A folder whose first child is a real item has already been filled, and false is returned. An
    // empty folder or one with only a placeholder is filled.
    if (first != nullptr && !browser::isPlaceholderText(tree_.itemText(first))) return false;
    // New children start checked only when the rules let children inherit the check and the folder
    // itself is checked.
    int state = rules->childrenInheritCheck() && tree_.GetCheck(folder) ? kChecked : kUnchecked;
    std::vector<browser::TreeChild> children = browser::folderChildren(*rules, entry, forClick);
    // Redraw is off while the placeholder is swapped for the children, so the tree repaints once
    // at the end.
    SendMessageW(tree_.hwnd(), WM_SETREDRAW, FALSE, 0);
    if (first != nullptr) tree_.DeleteItem(first);
    std::vector<browser::win::PageTree::Child> made;
    made.reserve(children.size());
    for (const browser::TreeChild& child : children) {
        HTREEITEM item = pageTree_.insert(folder, child.text, child.isFolder, child.entry, state);
        // If an insert fails, the loop ends; the children inserted so far stay and are noted.
        if (item == nullptr) break;
        if (child.red) tree_.SetItemTextColor(item, RGB(255, 0, 0));
        // Child folders with children get their own placeholder, so they show an expand button and
        // are filled on first expansion.
        if (child.hasChildren) pageTree_.insertPlaceholder(item, state);
        made.push_back({item, child.entry, child.isFolder});
    }
    // The list of inserted items and their entries is recorded for the folder. Later clicks read
    // entries from it instead of walking the tree.
    pageTree_.noteChildren(folder, std::move(made));
    SendMessageW(tree_.hwnd(), WM_SETREDRAW, TRUE, 0);
    InvalidateRect(tree_.hwnd(), nullptr, TRUE);
    return true;
}

LRESULT VolumeScanDlg::OnTreeItemExpanding(const NMTREEVIEWW& change) {
    browser::TreeRules* rules = session_.rules();
    HTREEITEM folder = change.itemNew.hItem;
    browser::EntryRef entry = pageTree_.entryOf(folder);
    if (rules == nullptr || !rules->usable(entry) || !rules->isFolder(entry)) return 0;
    HTREEITEM first = tree_.child(folder);
    // The folder needs filling when it has no child or only the placeholder.
    bool needsFill = first == nullptr || browser::isPlaceholderText(tree_.itemText(first));
    // The list holds a running name search's hits: it stays, and nothing is filled.
    if (searchRunning()) return needsFill ? TRUE : 0;
    if (needsFill) {
        // Filling reads the parser's tables, which the scan worker still writes.
        if (refuseWhileBusy()) return TRUE;
        fillFolder(folder, entry, false);
    }
    // Every expansion or collapse of a folder with children empties the list, also of a
    // folder filled before (by a click on its label, which listed its files).
    if (rules->expansionClearsList() && tree_.child(folder) != nullptr) clearList();
    return 0;
}

void VolumeScanDlg::clearList() {
    // The generation changes with every clearing. A list check posted before it compares unequal
    // in listCheckToTree and is dropped.
    ++listGeneration_;
    list_.clearRows();
    rows_.clear();
}

VolumeScanDlg::ListRow VolumeScanDlg::listRowOf(HTREEITEM item, browser::EntryRef entry, bool textOnly) const {
    return listRowOf(item, entry, tree_.itemText(item), textOnly);
}

// Builds one list row from a tree item, its entry and the text shown in the first column. textOnly
// rows show only that text.
VolumeScanDlg::ListRow VolumeScanDlg::listRowOf(HTREEITEM item, browser::EntryRef entry, std::wstring text,
                                                bool textOnly) const {
    ListRow row;
    row.text = std::move(text);
    row.entry = entry;
    row.item = item;
    row.textOnly = textOnly;
    return row;
}

void VolumeScanDlg::appendRows(std::vector<ListRow>&& rows) {
    // The list learns only how many rows were added; the texts are taken from rows_ on request.
    size_t first = rows_.size();
    rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    list_.appendRows(static_cast<int>(rows_.size() - first));
    InvalidateRect(list_.hwnd(), nullptr, TRUE);
}

void VolumeScanDlg::OnTreeItemClick(HTREEITEM item) {
    browser::TreeRules* rules = session_.rules();
    if (item == nullptr || rules == nullptr || searchRunning()) return;
    browser::EntryRef entry = pageTree_.entryOf(item);
    if (!rules->usable(entry)) return;
    if (refuseWhileBusy()) return;
    std::vector<ListRow> rows;
    if (rules->isFolder(entry)) {
        // forClick is passed on to folderChildren; a folder that was filled before is not filled
        // again.
        fillFolder(item, entry, true);
        // A folder with no children after the fill leaves the list as it was.
        if (tree_.child(item) == nullptr) return;
        if (const std::vector<browser::win::PageTree::Child>* children = pageTree_.childrenOf(item)) {
            // The texts the fill inserted are the rules' texts of the same entries.
            rows.reserve(children->size());
            for (const browser::win::PageTree::Child& c : *children) {
                if (!rules->usable(c.entry) || !rules->isListFile(c.entry)) continue;
                rows.push_back(listRowOf(c.item, c.entry, rules->text(c.entry), false));
            }
        } else {
            for (HTREEITEM c = tree_.child(item); c != nullptr; c = tree_.nextSibling(c)) {
                browser::EntryRef e = pageTree_.entryOf(c);
                if (!rules->usable(e) || !rules->isListFile(e)) continue;
                rows.push_back(listRowOf(c, e, false));
            }
        }
    } else {
        // A file shows as a single row of its own.
        rows.push_back(listRowOf(item, entry, false));
    }
    clearList();
    // Clearing the mark makes list checks follow to the tree again after a search's hits have been
    // replaced.
    searchHitsMark = 0;
    appendRows(std::move(rows));
}

void VolumeScanDlg::OnTreeDblClick() {
    browser::TreeRules* rules = session_.rules();
    HTREEITEM item = tree_.selection();
    if (item == nullptr || rules == nullptr || searchRunning()) return;
    browser::EntryRef entry = pageTree_.entryOf(item);
    if (!rules->usable(entry)) return;
    if (refuseWhileBusy()) return;
    if (!rules->isFolder(entry)) {
        // Double-clicking a file writes it to the output folder instead of listing it.
        writeDoubleClickedFile(entry);
        return;
    }
    // Each child folder is filled at once as well, one level further down.
    if (rules->childrenInheritCheck() || tree_.child(item) == nullptr) {
        fillFolder(item, entry, false);
        if (const std::vector<browser::win::PageTree::Child>* children = pageTree_.childrenOf(item)) {
            for (const browser::win::PageTree::Child& c : *children) {
                if (rules->usable(c.entry) && rules->isFolder(c.entry)) fillFolder(c.item, c.entry, false);
            }
        } else {
            for (HTREEITEM c = tree_.child(item); c != nullptr; c = tree_.nextSibling(c)) {
                browser::EntryRef e = pageTree_.entryOf(c);
                if (rules->usable(e) && rules->isFolder(e)) fillFolder(c, e, false);
            }
        }
    }
    // The list is replaced only when the folder has children after the fill.
    if (tree_.child(item) == nullptr) return;
    std::vector<ListRow> rows;
    if (const std::vector<browser::win::PageTree::Child>* children = pageTree_.childrenOf(item)) {
        rows.reserve(children->size());
        for (const browser::win::PageTree::Child& c : *children) {
            // The icon the fill gave the item, as the loop below reads it from the tree.
            std::wstring text = rules->text(c.entry);
            // The listed children are the files, judged by the icon the fill chose. Rows built
            // here show only the name.
            if (pageTree_.iconFor(text, c.isFolder) == folderIconIndex) continue;
            rows.push_back(listRowOf(c.item, c.entry, std::move(text), true));
        }
    } else {
        for (HTREEITEM c = tree_.child(item); c != nullptr; c = tree_.nextSibling(c)) {
            if (pageTree_.imageOf(c) == folderIconIndex) continue;
            rows.push_back(listRowOf(c, pageTree_.entryOf(c), true));
        }
    }
    clearList();
    appendRows(std::move(rows));
}

void VolumeScanDlg::onGetDispInfo(NMLVDISPINFOW& info) {
    // The row's box state is given first. It is also given for requests that ask for no text.
    list_.fillState(info);
    if ((info.item.mask & LVIF_TEXT) == 0 || info.item.pszText == nullptr || info.item.cchTextMax <= 0)
        return;
    // The buffer is emptied first, so any request that finds no row or no text gets an empty
    // string.
    info.item.pszText[0] = 0;
    if (info.item.iItem < 0 || static_cast<size_t>(info.item.iItem) >= rows_.size()) return;
    const ListRow& row = rows_[static_cast<size_t>(info.item.iItem)];
    const std::wstring* text = nullptr;
    if (info.item.iSubItem == 0) {
        text = &row.text;
    } else if (!row.textOnly) {
        // Search hits carry their own texts. Other rows look theirs up in rowTexts_ by entry.
        const browser::RowTextCache::Row& texts = row.hasTexts ? row.texts : rowTexts_.row(row.entry);
        switch (info.item.iSubItem) {
            case 1:
                text = &texts.times.creationTimeText;
                break;
            case 2:
                text = &texts.times.accessTimeText;
                break;
            case 3:
                text = &texts.times.modificationTimeText;
                break;
            case 4:
                text = &texts.size;
                break;
            case 5:
                text = &texts.times.attributeText;
                break;
            default:
                break;
        }
    }
    if (text == nullptr) return;
    // One place is kept for the terminator. A 300-character path with cchTextMax 260 shows its
    // first 259 characters.
    size_t n = std::min(text->size(), static_cast<size_t>(info.item.cchTextMax - 1));
    std::wmemcpy(info.item.pszText, text->c_str(), n);
    info.item.pszText[n] = 0;
}

LRESULT VolumeScanDlg::onFindItem(const NMLVFINDITEMW& find) const {
    // Typing a name's first letters: the next row from the start whose name begins so.
    if ((find.lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) == 0 || find.lvfi.psz == nullptr || rows_.empty())
        return -1;
    size_t length = std::wcslen(find.lvfi.psz);
    bool partial = (find.lvfi.flags & LVFI_PARTIAL) != 0;
    size_t count = rows_.size();
    size_t start =
        find.iStart >= 0 && static_cast<size_t>(find.iStart) < count ? static_cast<size_t>(find.iStart) : 0;
    // Without wrapping, the search runs from start to the last row; with it, it goes all the way
    // round. With 5 rows and start 3, rows 3 and 4 are tried, or 3, 4, 0, 1, 2 when wrapping.
    size_t steps = (find.lvfi.flags & LVFI_WRAP) != 0 ? count : count - start;
    for (size_t i = 0; i < steps; ++i) {
        size_t row = (start + i) % count;
        const std::wstring& text = rows_[row].text;
        if (partial ? text.size() >= length && _wcsnicmp(text.c_str(), find.lvfi.psz, length) == 0
                    : _wcsicmp(text.c_str(), find.lvfi.psz) == 0)
            return static_cast<LRESULT>(row);
    }
    return -1;
}

void VolumeScanDlg::OnListClick() {
    DWORD position = GetMessagePos();
    LVHITTESTINFO hit = {};
    // The coordinates are cast through short so that positions left of or above the primary screen
    // stay negative.
    hit.pt = {static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
    ScreenToClient(list_.hwnd(), &hit.pt);
    int row = static_cast<int>(list_.send(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    // Only a click on a row's check box is handled here; clicks elsewhere in the list do nothing.
    if (row < 0 || (hit.flags & LVHT_ONITEMSTATEICON) == 0) return;
    // The list keeps no boxes: the click turns the row's box over here.
    list_.toggleRow(row);
    // While the list holds search hits, boxes change only in the list, never in the tree.
    if (searchHitsMark == 1) return;
    if (static_cast<size_t>(row) >= rows_.size() || rows_[static_cast<size_t>(row)].item == nullptr) return;
    // The tree follows the box once the click has been handled in full.
    PostMessageW(hwnd(), kListCheckMessage, static_cast<WPARAM>(row), static_cast<LPARAM>(listGeneration_));
}

void VolumeScanDlg::listCheckToTree(int row, unsigned generation) {
    // Rows listed since the click are other entries.
    if (generation != listGeneration_ || searchHitsMark == 1 || row < 0 || static_cast<size_t>(row) >= rows_.size()) return;
    HTREEITEM item = rows_[static_cast<size_t>(row)].item;
    if (item == nullptr) return;
    // The tree item follows the row's box; only box state 2 checks it, and every other state
    // unchecks it.
    tree_.SetCheck(item, list_.rowBox(row) == 2);
}

// ---------- export ----------

void VolumeScanDlg::OnBrowseOutputFolder() {
    std::wstring folder;
    // Cancelling the chooser clears the output folder text, so a later use finds no usable folder.
    if (!grenvale::chooseFolder(hwnd(), L"Please choose a folder.", folder)) folder.clear();
    outputFolder_.setText(folder);
}

bool VolumeScanDlg::outputFolderUsable(std::wstring& folder, bool askFirst) {
    folder = outputFolder_.text();
    // The user is asked when askFirst is set or when the current text is not a usable folder. The
    // check is repeated after the choice.
    if (askFirst || !browser::isUsableOutputFolder(folder)) {
        OnBrowseOutputFolder();
        folder = outputFolder_.text();
    }
    if (browser::isUsableOutputFolder(folder)) return true;
    notice(L"Please select valid output folder");
    return false;
}

browser::ExportStart VolumeScanDlg::selectedFolder() {
    browser::VolumeEntries* entries = session_.entries();
    HTREEITEM selected = tree_.selection();
    // An empty ExportStart, whose entries is null, means there is nothing to export; the callers
    // test entries for that.
    if (entries == nullptr || selected == nullptr) return {};
    // The root item carries no entry of the volume's table.
    const bool rootItem = selected == tree_.root();
    const browser::EntryRef rootEntry = session_.scan() != nullptr ? session_.scan()->rootEntry() : browser::kNoEntry;
    browser::ExportStart start =
        browser::exportStart(*entries, pageTree_.entryOf(selected), rootItem, rootEntry, session_.topLevel());
    // The folder the selection maps to must exist and be exportable; otherwise the result is empty
    // as well.
    if (!start.entries->exists(start.folder) || !start.entries->isExportableFolder(start.folder)) return {};
    return start;
}

void VolumeScanDlg::onSave() {
    if (searchRunning() || refuseWhileBusy() || refuseNothingToSave()) return;
    // The output folder is asked for only when the selection maps to an exportable folder.
    if (selectedFolder().entries == nullptr) return;
    OnBrowseOutputFolder();
    OnExportFolder();
}

void VolumeScanDlg::OnExportFolder() {
    // OnExportFolder repeats these checks because it is also reached by its own command, not only
    // through onSave.
    if (searchRunning() || refuseWhileBusy() || refuseNothingToSave()) return;
    std::wstring folder = outputFolder_.text();
    // exFAT: an output folder of blanks means the program's own temporary folder.
    if (!folder.empty() && fscommon::trimmed(folder).empty() && browser::isExFatScan(session_.scan())) {
        folder = browser::exFatTemporaryExportFolder(platform::temporaryFolder());
    }
    if (!browser::isUsableOutputFolder(folder)) {
        notice(L"Please select valid output folder");
        return;
    }
    browser::ExportStart start = selectedFolder();
    if (start.entries == nullptr) return;
    browser::VolumeEntries* entries = start.entries;
    const browser::EntryRef entry = start.folder;
    // The files are counted before the question is asked. The progress range is set to that count
    // and the bar is shown while the user decides.
    int64_t count = browser::countFiles(*entries, entry);
    progress_.show(SW_SHOW);
    progressSink_.setRange(static_cast<uint64_t>(count));
    std::wstring question = platform::formatText(
        "number of files found inside this folder = %lld .do u want to continue dumping these files..?",
        static_cast<long long>(count));
    if (ui::messageBox(hwnd(), question, L"", MB_YESNO) != IDYES) {
        progress_.show(SW_HIDE);
        return;
    }
    browser::FolderExport exporter;
    exporter.entries = entries;
    exporter.status = &statusSink_;
    exporter.sizeLine = &sizeSink_;
    exporter.progress = &progressSink_;
    // Stop sets exportStopRequested, which the exporter watches during the run.
    exporter.stopRequested = &exportStopRequested;
    exporter.scanIncomplete = session_.incompleteText();
    browser::ExportResult result;
    // A failed start of the run is reported as an unusable output folder and the progress bar is
    // hidden.
    if (!exporter.run(entry, folder, result)) {
        progress_.show(SW_HIDE);
        notice(L"Please select valid output folder");
        return;
    }
    // The note about the image reader is added to the summary of the export.
    result.imageNote = wizard::exportImageNote(sharedState().currentReader);
    notice(browser::exportSummary(result));
    progress_.show(SW_HIDE);
}

void VolumeScanDlg::writeDoubleClickedFile(browser::EntryRef entry) {
    browser::VolumeEntries* entries = session_.entries();
    if (entries == nullptr || !entries->exists(entry) || !entries->isFile(entry)) return;
    std::wstring folder;
    // The folder is asked for only when the current output folder text is not usable.
    if (!outputFolderUsable(folder, false)) return;
    std::wstring target;
    browser::WriteResult written = browser::writeSingleFile(*entries, entry, folder, target);
    // The path actually written is shown; the entry's own name is used when no path was produced.
    std::wstring shown = target.empty() ? entries->fileName(entry) : target;
    switch (written) {
        case browser::WriteResult::Written: {
            std::wstring told = L"file is dumped in path  :  " + shown + L"   ";
            browser::TreeRules* rules = session_.rules();
            // The rules decide whether a written file is reported in a message box or in the
            // status line.
            if (rules != nullptr && rules->tellsFileWriteInBox()) {
                ui::messageBox(hwnd(), told, L"", MB_OK);
            } else {
                status_.setText(told);
            }
            break;
        }
        case browser::WriteResult::Incomplete: {
            // A file written with unreadable parts is still reported as written, with the image
            // note added when there is one.
            std::wstring told = L"Parts of the file could not be read; zeros stand in their place: " + shown;
            const std::wstring note = wizard::exportImageNote(sharedState().currentReader);
            if (!note.empty()) told += L" " + note;
            notice(told);
            break;
        }
        case browser::WriteResult::Failed:
        case browser::WriteResult::TargetExists:
            notice(L"The file could not be written: " + shown);
            break;
    }
}

// ---------- name search ----------

std::vector<browser::TopLevelItem> VolumeScanDlg::topLevelItems() {
    // The top-level folders are copied here on the page's thread. The search worker receives the
    // copy and does not walk the tree.
    std::vector<browser::TopLevelItem> items;
    HTREEITEM root = tree_.root();
    if (root == nullptr) return items;
    for (HTREEITEM c = tree_.child(root); c != nullptr; c = tree_.nextSibling(c)) {
        // The third field records whether the item already has a child in the tree, real or
        // placeholder.
        items.push_back({tree_.itemText(c), pageTree_.entryOf(c), tree_.child(c) != nullptr});
    }
    return items;
}

void VolumeScanDlg::greyTree(bool grey) {
    if (grey) {
        COLORREF window = GetSysColor(COLOR_WINDOW);
        // The window colour is darkened by lessTen on each channel: white 255, 255, 255 becomes
        // 245, 245, 245.
        COLORREF back =
            RGB(lessTen(GetRValue(window)), lessTen(GetGValue(window)), lessTen(GetBValue(window)));
        tree_.send(TVM_SETBKCOLOR, 0, static_cast<LPARAM>(back));
        tree_.send(TVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_GRAYTEXT)));
    } else {
        // -1 gives the tree back its default colours.
        tree_.send(TVM_SETBKCOLOR, 0, static_cast<LPARAM>(-1));
        tree_.send(TVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(-1));
    }
    tree_.enable(!grey);
    searchButton_.enable(!grey);
    // Save comes back only when the tree is enabled again and the session has something to save.
    saveButton_.enable(!grey && session_.hasSavableTree());
}

void VolumeScanDlg::OnBnClickedSearch() {
    // Search waits for the scan, which still writes the tables the search reads.
    if (session_.busy() || scanWorker_.isStarted()) {
        notice(browser::kWaitText);
        return;
    }
    if (searchRunning()) return;
    showScanControls(true);
    std::wstring pattern = searchEdit_.text();
    // The pattern is also stored in the shared state, next to the current reader.
    sharedState().searchPattern = pattern;
    clearList();
    // From here on, list rows are search hits, and their boxes are not mirrored into the tree.
    searchHitsMark = 1;
    browser::VolumeEntries* entries = session_.entries();
    if (pattern.empty() || entries == nullptr) {
        // An empty pattern or no entries ends at once as a finished search, with its message,
        // without starting a worker.
        searchEnded(static_cast<int>(browser::NameSearch::Outcome::Finished));
        return;
    }
    std::vector<browser::TopLevelItem> topLevel = topLevelItems();
    HTREEITEM root = tree_.root();
    std::wstring rootText = root != nullptr ? tree_.itemText(root) : std::wstring(L"ROOT");
    // A Stop pressed after the scan must not end the first folder's search at once.
    if (platform::StopFlag* stop = session_.parserStopFlag()) *stop = 0;
    // The tree, Search and Save stay disabled until the whole search has ended: the
    // search's worker uses the parser and its reader meanwhile.
    greyTree(true);
    // A test run may hold the search after each hit until Stop or the page's leaving,
    // as if every name took long to read: the only way a small volume's search is
    // still running when the driver presses something.
    wchar_t hold[8] = {};
    // The hold flag is read before the worker starts and is captured by value with the pattern,
    // the top-level copy, the root text and the entries.
    bool holdAfterHits = GetEnvironmentVariableW(L"GRENVALE_TEST_SEARCH_HOLD", hold, 8) > 0 && hold[0] == L'1';
    bool started = searchWorker_.start([this, pattern, topLevel, rootText, entries, holdAfterHits] {
        browser::TreeRules* rules = session_.rules();
        platform::StopFlag* stop = session_.parserStopFlag();
        const platform::StopFlag* leave = session_.leaveFlag();
        int64_t hits = 0;
        // Hits reach the list in batches: one call on the page's thread and one repaint
        // for many rows. The first hit goes at once.
        std::vector<ListRow> pending;
        ULONGLONG lastDelivery = 0;
        bool delivered = false;
        auto deliver = [&] {
            if (pending.empty()) return;
            // The pending rows are moved into rows_ on the page's thread; pending is then cleared
            // for the next batch.
            pageTree_.onPageThread([&] {
                appendRows(std::move(pending));
                status_.setText(platform::formatText("searched file %lld", static_cast<long long>(hits)));
            });
            pending.clear();
            lastDelivery = GetTickCount64();
            delivered = true;
        };
        browser::NameSearch search;
        search.entries = entries;
        search.stopRequested = stop;
        search.leaveRequested = leave;
        search.progress = &progressSink_;
        search.rootText = rootText;
        // Each hit becomes a list row that carries its own texts. The first column shows the hit's
        // path instead of a tree name.
        search.onHit = [&](const browser::SearchHit& hit) {
            ListRow row;
            row.text = hit.path;
            row.entry = hit.entry;
            row.hasTexts = true;
            row.texts.times = rules->rowTexts(hit.entry);
            row.texts.size = rules->listSizeText(hit.entry);
            ++hits;
            pending.push_back(std::move(row));
            // A hit is delivered at once when it is the first, when 1000 rows are pending, when
            // 200 ms have passed since the last delivery, or when holding.
            if (!delivered || pending.size() >= kHitBatchRows || GetTickCount64() - lastDelivery >= kHitBatchMs ||
                holdAfterHits)
                deliver();
            if (holdAfterHits) {
                while ((stop == nullptr || stop->load() == 0) && leave->load() == 0) Sleep(20);
                // The read in progress when the page leaves still takes its time.
                if (leave->load() != 0) Sleep(500);
            }
        };
        // The search runs over the top-level copy taken before the worker started.
        browser::NameSearch::Outcome outcome = search.run(pattern, topLevel);
        // A page that leaves waits for this thread only to be gone.
        if (outcome != browser::NameSearch::Outcome::Left) deliver();
        PostMessageW(hwnd(), kSearchFinishedMessage, static_cast<WPARAM>(outcome), 0);
    });
    // If the thread cannot start, searchEnded runs at once and gives the tree and buttons back.
    if (!started) searchEnded(static_cast<int>(browser::NameSearch::Outcome::Finished));
}

void VolumeScanDlg::searchEnded(int outcome) {
    // While leaving, the page's own wait joins the worker and nothing is shown.
    if (leaving_) return;
    // The worker has posted its last message, so this joins a thread that is already ending.
    searchWorker_.waitPumping();
    greyTree(false);
    // A pattern the search rejects gets its own message, and the function returns before the scan
    // controls are hidden.
    if (outcome == static_cast<int>(browser::NameSearch::Outcome::InvalidPattern)) {
        ui::messageBox(hwnd(),
                       L"such characters are not allowed for search.Try again with different pattern.", L"",
                       MB_OK);
        return;
    }
    ui::messageBox(hwnd(), L"Searching Finished", L"", MB_OK);
    status_.setText(L"Searching Finished");
    // The progress, Pause, Resume and Stop controls that OnBnClickedSearch showed are hidden
    // again.
    showScanControls(false);
}
