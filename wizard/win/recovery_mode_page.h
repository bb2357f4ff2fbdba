// The recovery-mode page: Standard, Advanced or Deep for the chosen volume, offered by
// its file system; in Advanced mode also the number of candidates to look for and, on
// FAT-family volumes, whether the drive was formatted.
#pragma once

#include <string>

#include "disk/volume_record.h"
#include "ui/controls.h"
#include "wizard/win/wizard_page.h"

class PopulateDriveDlg;

class ParceModeNtfsDlg : public grenvale::WizardPage {
public:
    explicit ParceModeNtfsDlg(PopulateDriveDlg& volumeListPage);

    std::wstring fileSystemPrefix;
    int creatorPageId = -1;
    VolumeRecord volume;
    int recoveryMode = -1;  // 1 Standard, 2 Advanced, 3 Deep
    std::wstring maxFileSystemsText() const { return maxFileSystems_.text(); }

protected:
    bool onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;

private:
    void OnBnClickedStandard();
    void OnBnClickedAdvanced();
    void OnBnClickedDeep();
    void OnBnClickedFormatted();
    void OnBnClickedNext();
    void showAdvancedOptions(bool show, bool formattedCheck);

    PopulateDriveDlg& volumeListPage_;
    ui::Button standard_, advanced_, deep_, formatted_;
    ui::Edit maxFileSystems_;
};
