/*
 * Lets the user pick Standard, Advanced or Deep recovery for the volume chosen on the volume-list
 * page, then opens the next page. onInitDialog binds the controls and copies the chosen volume
 * record when the creator was the volume-list page. It shows only the modes that
 * wizard::offeredModes allows for that file-system name, then starts in Standard. Each mode
 * handler clears the shared driveFormatted flag and the formatted box, checks the three mode
 * buttons by hand and records recoveryMode. Next opens the advanced-options page for mode 2, and
 * otherwise the volume scan page with the copied volume and the mode.
 */
#include "wizard/win/recovery_mode_page.h"

#include "browser/win/volume_scan_dlg.h"
#include "platform/text.h"
#include "resources/grenvale_resource.h"
#include "wizard/recovery_modes.h"
#include "wizard/win/advanced_options_page.h"
#include "wizard/win/pellicor_app.h"
#include "wizard/win/volume_list_page.h"

ParceModeNtfsDlg::ParceModeNtfsDlg(PopulateDriveDlg& volumeListPage)
    : grenvale::WizardPage(IDD_PARCEMODENTFSDLG, &volumeListPage), volumeListPage_(volumeListPage) {
    // The creator allocates pages with new. Once the window exists, this setting has the object
    // deleted along with it; openFrom deletes only a page whose window never came up.
    setDeleteOnDestroy(true);
}

bool ParceModeNtfsDlg::onInitDialog() {
    bind(standard_, IDC_MODE_STANDARD);
    bind(advanced_, IDC_MODE_ADVANCED);
    bind(deep_, IDC_MODE_DEEP);
    bind(formatted_, IDC_DRIVE_FORMATTED);
    bind(maxFileSystems_, IDC_MAX_FS_EDIT);

    setNextButton(IDC_MODE_NEXT);
    // The count gets its default text here, while its controls are still hidden, so it already
    // holds a value when Advanced first shows it.
    maxFileSystems_.setText(L"3");
    setBackButton(IDC_MODE_BACK);
    setUpPage();
    showAdvancedOptions(false, false);

    std::wstring name;
    // The record is copied rather than referenced, because a later scan clears and rebuilds the
    // list page's volumes vector. With any other creator or no selection, an empty name goes to
    // fileSystemPrefix and offeredModes.
    if (creatorPageId == IDD_POPULATEDRIVEDLG && volumeListPage_.selectedVolume() != nullptr) {
        volume = *volumeListPage_.selectedVolume();
        name = volume.fileSystemName;
    }
    fileSystemPrefix = wizard::fileSystemPrefix(name);
    wizard::OfferedModes modes = wizard::offeredModes(name);
    standard_.show(modes.standard ? SW_SHOW : SW_HIDE);
    advanced_.show(modes.advanced ? SW_SHOW : SW_HIDE);
    deep_.show(modes.deep ? SW_SHOW : SW_HIDE);
    // Starting in Standard sets recoveryMode to 1 even when the Standard button is hidden, so Next
    // always has a mode.
    OnBnClickedStandard();
    return true;
}

bool ParceModeNtfsDlg::onCommand(int id, int code, HWND control) {
    if (code == BN_CLICKED) {
        switch (id) {
            case IDC_MODE_STANDARD:
                OnBnClickedStandard();
                return true;
            case IDC_MODE_ADVANCED:
                OnBnClickedAdvanced();
                return true;
            case IDC_MODE_DEEP:
                OnBnClickedDeep();
                return true;
            case IDC_DRIVE_FORMATTED:
                OnBnClickedFormatted();
                return true;
            case IDC_MODE_NEXT:
                OnBnClickedNext();
                return true;
            case IDC_MODE_BACK:
                goBack();
                return true;
            default:
                break;
        }
    }
    return grenvale::WizardPage::onCommand(id, code, control);
}

void ParceModeNtfsDlg::showAdvancedOptions(bool show, bool formattedCheck) {
    int command = show ? SW_SHOW : SW_HIDE;
    ShowWindow(item(IDC_MAX_FS_LABEL), command);
    maxFileSystems_.show(command);
    ShowWindow(item(IDC_MAX_FS_DEFAULT), command);
    formatted_.show(show && formattedCheck ? SW_SHOW : SW_HIDE);
}

void ParceModeNtfsDlg::OnBnClickedStandard() {
    theApp.shared().driveFormatted = 0;
    formatted_.setCheck(false);
    showAdvancedOptions(false, false);
    standard_.setCheck(true);
    advanced_.setCheck(false);
    deep_.setCheck(false);
    recoveryMode = 1;
}

void ParceModeNtfsDlg::OnBnClickedAdvanced() {
    theApp.shared().driveFormatted = 0;
    formatted_.setCheck(false);
    advanced_.setCheck(true);
    standard_.setCheck(false);
    deep_.setCheck(false);
    // Only Advanced shows the count field. The formatted box also needs the formattedCheck flag
    // that offeredModes gives for the volume's file system.
    showAdvancedOptions(true, wizard::offeredModes(volume.fileSystemName).formattedCheck);
    recoveryMode = 2;
}

void ParceModeNtfsDlg::OnBnClickedDeep() {
    theApp.shared().driveFormatted = 0;
    formatted_.setCheck(false);
    showAdvancedOptions(false, false);
    deep_.setCheck(true);
    standard_.setCheck(false);
    advanced_.setCheck(false);
    recoveryMode = 3;
}

void ParceModeNtfsDlg::OnBnClickedFormatted() {
    // The shared flag follows the box. Pressing any mode button resets it to 0, so a formatted
    // choice lasts only until the mode changes.
    theApp.shared().driveFormatted = formatted_.isChecked() ? 1 : 0;
}

void ParceModeNtfsDlg::OnBnClickedNext() {
    // recoveryMode starts at -1 and becomes 1 in onInitDialog, so this test only turns away a Next
    // that comes before set-up.
    if (recoveryMode <= 0) return;
    if (recoveryMode == 2) {
        // Advanced goes to the options page first. Standard and Deep start the volume scan with
        // the copied record and their mode number.
        grenvale::WizardPage::openFrom(*this, new advanceOptions(*this));
        return;
    }
    grenvale::WizardPage::openFrom(*this, new VolumeScanDlg(*this, volume, recoveryMode));
}
