/*
 * Runs a wizard::AdvancedOptions search for the chosen volume on a worker thread and shows its
 * lists. onInitDialog binds the controls, connects the status, progress and message sinks to the
 * engine, and opens the engine on the volume and the shared reader. It starts the worker only when
 * opening reports Searching. The worker posts kSearchFinishedMessage, and searchEnded fills the
 * combos on the interface thread. Back, Exit and destruction all pass through leaveAndWait, which
 * stops the engine and waits for the worker before the engine and its parser go away. Once leaving
 * starts, commands are ignored.
 */
#include "wizard/win/advanced_options_page.h"

#include "browser/win/browser_resource.h"
#include "browser/win/volume_scan_dlg.h"
#include "resources/grenvale_resource.h"
#include "ui/message_box.h"
#include "core/shared_state.h"
#include "wizard/win/pellicor_app.h"
#include "wizard/win/recovery_mode_page.h"
#include "wizard/win/settings.h"

namespace {

// A message number in the application range; its wParam says whether the worker filled the lists.
constexpr UINT kSearchFinishedMessage = WM_APP + 51;

void fill(const ui::ComboBox& box, const std::vector<std::wstring>& items) {
    box.resetContent();
    for (const std::wstring& text : items) box.addString(text);
    // An empty list keeps no selection, and OnBnClickedNext then refuses to go on if the list is
    // the candidate or cluster list.
    if (box.count() > 0) box.setCurSel(0);
}

}  // namespace

advanceOptions::advanceOptions(ParceModeNtfsDlg& parentPage)
    : grenvale::WizardPage(IDD_ADVANCEOPTIONS, &parentPage), parentPage_(parentPage) {
    setDeleteOnDestroy(true);
}

advanceOptions::~advanceOptions() {
    // The parser goes with the engine: no worker may still use it.
    leaveAndWait();
}

bool advanceOptions::onInitDialog() {
    bind(candidates_, IDC_ADV_CANDIDATE_LIST);
    bind(clusters_, IDC_ADV_CLUSTER_LIST);
    bind(heaps_, IDC_ADV_HEAP_LIST);
    bind(progress_, IDC_ADV_PROGRESS);
    bind(status_, IDC_ADV_STATUS);
    bind(pause_, IDC_ADV_PAUSE);
    bind(resume_, IDC_ADV_RESUME);
    bind(stop_, IDC_ADV_STOP);
    bind(next_, IDC_ADV_NEXT);
    bind(back_, IDC_ADV_BACK);

    setUpPage();
    ui::setButtonImage(hwnd(), IDC_ADV_PAUSE, IDB_PAUSE, L"Pause");
    ui::setButtonImage(hwnd(), IDC_ADV_RESUME, IDB_RESUME, L"Resume");
    setStopButton(IDC_ADV_STOP);
    setNextButton(IDC_ADV_NEXT);
    setBackButton(IDC_ADV_BACK);

    next_.enable(false);
    back_.enable(false);
    // The cluster and heap controls start hidden and are shown below only when the engine calls
    // for them.
    for (int id : {IDC_ADV_CLUSTER_LABEL, IDC_ADV_CLUSTER_LIST, IDC_ADV_HEAP_LIST, IDC_ADV_HEAP_LABEL}) {
        ShowWindow(item(id), SW_HIDE);
    }
    // The page keeps its own copy of the parent page's volume record.
    maxFileSystems = wizard::maxFileSystemsFromText(parentPage_.maxFileSystemsText());
    volume = parentPage_.volume;

    statusSink_.setControl(status_.hwnd());
    progressSink_.setWindow(hwnd());
    messageSink_.setOwner(hwnd());
    // The engine reports through these sinks, so they are connected before open and before the
    // worker starts.
    engine_.status = &statusSink_;
    engine_.progress = &progressSink_;
    engine_.messages = &messageSink_;

    wizard::AdvancedOptions::Opening opening =
        engine_.open(volume, parentPage_.recoveryMode, sharedState().currentReader);
    // The cluster list is shown when a parser exists, and also when opening found no reader.
    if (engine_.hasParser() || opening == wizard::AdvancedOptions::Opening::NoReader) {
        ShowWindow(item(IDC_ADV_CLUSTER_LABEL), SW_SHOW);
        ShowWindow(item(IDC_ADV_CLUSTER_LIST), SW_SHOW);
    }
    if (engine_.showsHeaps()) {
        ShowWindow(item(IDC_ADV_HEAP_LABEL), SW_SHOW);
        ShowWindow(item(IDC_ADV_HEAP_LIST), SW_SHOW);
    }
    std::wstring label = engine_.candidateLabel();
    if (!label.empty()) SetWindowTextW(item(IDC_ADV_CANDIDATE_LABEL), label.c_str());

    bool started = false;
    if (opening == wizard::AdvancedOptions::Opening::Searching) {
        int wanted = maxFileSystems;
        // wanted is captured by value, so the worker does not read the member after it starts.
        started = workerThread_.start([this, wanted] {
            bool filled = engine_.runWorker(wanted);
            // A page being left is not touched again.
            if (!engine_.leaving()) PostMessageW(hwnd(), kSearchFinishedMessage, filled ? 1 : 0, 0);
        });
    }
    // Without a worker, nothing would ever enable Back: the user can always go back.
    if (!started) {
        back_.enable(true);
        for (int id : {IDC_ADV_PROGRESS, IDC_ADV_PAUSE, IDC_ADV_RESUME, IDC_ADV_STOP}) ShowWindow(item(id), SW_HIDE);
    }
    return true;
}

bool advanceOptions::onCommand(int id, int code, HWND control) {
    // Once leaving, every command is swallowed, including those that arrive while leaveAndWait
    // serves messages.
    if (leaving_) return true;
    if (code == BN_CLICKED) {
        switch (id) {
            case IDC_ADV_PAUSE:
                OnBnClickedPause();
                return true;
            case IDC_ADV_RESUME:
                OnBnClickedResume();
                return true;
            case IDC_ADV_STOP:
                OnBnClickedStop();
                return true;
            case IDC_ADV_NEXT:
                OnBnClickedNext();
                return true;
            case IDC_ADV_BACK:
                OnBnClickedBack();
                return true;
            default:
                break;
        }
    }
    return grenvale::WizardPage::onCommand(id, code, control);
}

bool advanceOptions::onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // Progress messages from the worker go to the progress bar before any other test.
    if (ui::relayProgressMessage(message, wParam, lParam, progress_)) {
        result = 0;
        return true;
    }
    if (message == kSearchFinishedMessage) {
        searchEnded(wParam != 0);
        result = 0;
        return true;
    }
    return false;
}

void advanceOptions::searchEnded(bool filled) {
    if (leaving_) return;
    // waitPumping serves messages while it waits for the worker thread to end.
    workerThread_.waitPumping();
    // An unfilled search leaves the buttons and the progress controls as they were; Stop is what
    // enables Back and Next then.
    if (!filled) return;
    const wizard::AdvancedLists& lists = engine_.lists();
    fill(candidates_, lists.candidates);
    fill(clusters_, lists.clusters);
    fill(heaps_, lists.heaps);
    back_.enable(true);
    next_.enable(true);
    notice(lists.message);
    for (int id : {IDC_ADV_PROGRESS, IDC_ADV_PAUSE, IDC_ADV_RESUME, IDC_ADV_STOP}) ShowWindow(item(id), SW_HIDE);
    if (!lists.finalStatus.empty()) status_.setText(lists.finalStatus);
}

void advanceOptions::OnBnClickedPause() {
    // Pause and Resume act only while the worker runs.
    if (!workerThread_.isRunning()) return;
    engine_.pause();
    status_.setText(L"Pause button pressed");
}

void advanceOptions::OnBnClickedResume() {
    if (!workerThread_.isRunning()) return;
    engine_.resume();
    status_.setText(L"Resume button pressed");
}

void advanceOptions::OnBnClickedStop() {
    // Stop needs only a parser, not a running worker.
    if (!engine_.hasParser()) return;
    engine_.stop();
    // A paused search must see the stop too.
    engine_.resume();
    status_.setText(L"stop button pressed");
    back_.enable(true);
    next_.enable(true);
}

void advanceOptions::OnBnClickedNext() {
    if (candidates_.curSel() < 0 || clusters_.curSel() < 0) return;
    // The lists are the search's: while it still runs there is nothing to pick from.
    if (workerThread_.isStarted()) return;
    // The scan dialog gets this page, from which it copies the engine and the chosen list entries.
    grenvale::WizardPage::openFrom(*this, new VolumeScanDlg(*this, volume));
}

void advanceOptions::leaveAndWait() {
    // The flag is set first, so commands and a late finish message are ignored while the page
    // waits.
    leaving_ = true;
    engine_.leave();
    // The worker may send progress to this page: wait while serving messages.
    workerThread_.waitPumping();
}

void advanceOptions::OnBnClickedBack() {
    // The page goes back only after the worker has ended.
    leaveAndWait();
    goBack();
}

void advanceOptions::OnBnClickedExit() {
    leaveAndWait();
    // The status text is set before the window is destroyed and the process ends.
    if (engine_.hasParser()) status_.setText(L"All thread Stopped");
    destroyWindow();
    grenvale::endProcessNow();
}

void advanceOptions::OnBnClickedCancel() {
    // Only a Yes answer continues: it opens the home page and then exits as OK does.
    if (notice(L"Do you want to Close Application ?", MB_YESNO | MB_ICONINFORMATION) != IDYES) return;
    grenvale::openWebPage(grenvale::kHomePageUrl, SW_SHOWNORMAL);
    OnBnClickedExit();
}
