// The image page: the wizard's first page and the application's main window, run
// modally by start-up. The user says whether the image is a dynamic or a fixed disk,
// picks the file, sees the VDI header's values and may correct three of them.
#pragma once

#include <string>

#include "ui/controls.h"
#include "wizard/image_header_view.h"
#include "wizard/win/wizard_page.h"

class VhdInputDialog : public grenvale::WizardPage {
public:
    VhdInputDialog();

    // What the later pages take from this page.
    std::wstring imagePath;
    // The reader the later pages build (wizard/image_choice.h): a VDI for a file chosen
    // under Dynamic Disk and a VDI chosen under Fixed Disk, none for any other file.
    int imageKind = 0;
    std::wstring pathFieldText() const { return pathField_.text(); }
    bool dynamicDiskChecked() const { return dynamicDisk_.isChecked(); }
    std::wstring diskSizeText() const { return diskSize_.text(); }
    std::wstring blockSizeText() const { return blockSize_.text(); }
    std::wstring blockCountText() const { return blockCount_.text(); }

protected:
    bool onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    void onOK() override { endDialog(IDOK); }

private:
    void OnBnClickedDynamicDisk();
    void OnBnClickedFixedDisk();
    void OnBnClickedBrowseImage();
    void OnBnClickedNext();
    bool showVdiHeader(const std::wstring& path);
    bool showFixedDiskSize(const std::wstring& path);
    // The values of a VDI header in the version, sectors, size and block fields.
    void showHeaderValues(const wizard::VdiHeaderValues& values);
    // The ten labels and values and the three edits.
    void showValues(bool show, bool blockValues);

    ui::Button dynamicDisk_, fixedDisk_, browse_, next_;
    ui::Edit pathField_, diskSize_, blockSize_, blockCount_;
    ui::Static version_, sectorsPerTrack_;
};
