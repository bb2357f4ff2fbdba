/*
 * Runs the image page, where the user picks a dynamic or fixed disk and an image file and sees its
 * values. Under Fixed Disk, wizard::chooseImage decides the kind: a VDI shows its header values,
 * and any other file shows a size from the drive geometry or the file length. Under Dynamic Disk
 * the header is read straight from the file before chooseImage builds the reader. Switching disk
 * type drops the shared current reader, and a VDI choice sets imagePickedMarker, which the modes
 * page checks before a copy. Next checks the fields and opens DriveParsingModes with this page as
 * its parent.
 */
#include "wizard/win/image_page.h"

#include <winioctl.h>

#include <vector>

#include "platform/text.h"
#include "resources/grenvale_resource.h"
#include "ui/file.h"
#include "ui/message_box.h"
#include "wizard/image_choice.h"
#include "wizard/image_header_view.h"
#include "wizard/win/choosers.h"
#include "wizard/win/drive_parsing_modes.h"
#include "wizard/win/pellicor_app.h"
#include "wizard/win/settings.h"

namespace {

// The thirteen controls that showValues shows or hides together.
const int kValueControls[] = {
    IDC_SIZE_LABEL,     IDC_VERSION_LABEL,   IDC_SECTORS_LABEL,   IDC_BLOCK_SIZE_LABEL, IDC_BLOCK_COUNT_LABEL,
    IDC_VERSION_VALUE,  IDC_SIZE_UNIT,       IDC_SECTORS_VALUE,   IDC_BLOCK_SIZE_UNIT,  IDC_BLOCK_COUNT_UNIT,
    IDC_DISK_SIZE_EDIT, IDC_BLOCK_SIZE_EDIT, IDC_BLOCK_COUNT_EDIT};

}  // namespace

VhdInputDialog::VhdInputDialog() : grenvale::WizardPage(IDD_VHDINPUTDIALOG, nullptr) {}

// For example, showValues(true, false) for a fixed disk shows the size, version and sectors values
// and the disk-size edit, but none of the block ones. The block-count unit stays hidden in every
// case.
void VhdInputDialog::showValues(bool show, bool blockValues) {
    for (int id : kValueControls) {
        bool on = show;
        // The block-count unit is never shown; the block values only for a VDI.
        if (id == IDC_BLOCK_COUNT_UNIT) on = false;
        if (!blockValues &&
            (id == IDC_BLOCK_SIZE_LABEL || id == IDC_BLOCK_COUNT_LABEL || id == IDC_BLOCK_SIZE_UNIT ||
             id == IDC_BLOCK_SIZE_EDIT || id == IDC_BLOCK_COUNT_EDIT)) {
            on = false;
        }
        ShowWindow(item(id), on ? SW_SHOW : SW_HIDE);
    }
}

bool VhdInputDialog::onInitDialog() {
    bind(dynamicDisk_, IDC_DYNAMIC_DISK);
    bind(fixedDisk_, IDC_FIXED_DISK);
    bind(browse_, IDC_BROWSE_IMAGE);
    bind(next_, IDC_IMAGE_NEXT);
    bind(pathField_, IDC_IMAGE_PATH);
    bind(diskSize_, IDC_DISK_SIZE_EDIT);
    bind(blockSize_, IDC_BLOCK_SIZE_EDIT);
    bind(blockCount_, IDC_BLOCK_COUNT_EDIT);
    bind(version_, IDC_VERSION_VALUE);
    bind(sectorsPerTrack_, IDC_SECTORS_VALUE);

    setNextButton(IDC_IMAGE_NEXT);
    setUpPage();
    // Browse stays disabled only until the Dynamic Disk handler below enables it.
    browse_.enable(false);
    pathField_.enable(false);
    showValues(false, false);
    next_.enable(false);
    dynamicDisk_.setCheck(true);
    OnBnClickedDynamicDisk();
    return true;
}

bool VhdInputDialog::onCommand(int id, int code, HWND control) {
    if (code == BN_CLICKED) {
        switch (id) {
            case IDC_DYNAMIC_DISK:
                OnBnClickedDynamicDisk();
                return true;
            case IDC_FIXED_DISK:
                OnBnClickedFixedDisk();
                return true;
            case IDC_BROWSE_IMAGE:
                OnBnClickedBrowseImage();
                return true;
            case IDC_IMAGE_NEXT:
                OnBnClickedNext();
                return true;
            default:
                break;
        }
    }
    return grenvale::WizardPage::onCommand(id, code, control);
}

void VhdInputDialog::OnBnClickedDynamicDisk() {
    // Acts only when the radio ended up checked; each switch empties the path and hides the old
    // values.
    if (!dynamicDisk_.isChecked()) return;
    // A reader a later page left is the image's chosen before; the next page builds its own.
    theApp.shared().replaceCurrentReader(nullptr);
    pathField_.setText(L"");
    fixedDisk_.setCheck(false);
    browse_.enable(true);
    // Under Dynamic Disk the path can only come from Browse; under Fixed Disk the field can also
    // be edited.
    pathField_.enable(false);
    showValues(false, false);
}

void VhdInputDialog::OnBnClickedFixedDisk() {
    if (!fixedDisk_.isChecked()) return;
    theApp.shared().replaceCurrentReader(nullptr);
    pathField_.setText(L"");
    dynamicDisk_.setCheck(false);
    browse_.enable(true);
    pathField_.enable(true);
    showValues(false, false);
}

void VhdInputDialog::OnBnClickedBrowseImage() {
    std::wstring path;
    // Cancel changes nothing. Any other answer enables Next, even an empty path.
    if (!grenvale::chooseImageFile(path)) return;
    next_.enable(true);
    PellicorShared& state = theApp.shared();
    const bool fixed = fixedDisk_.isChecked();
    if (path.empty()) {
        if (!fixed) imageKind = wizard::kVdiImageKind;
        return;
    }
    // The file replaces the image: its kind and path, and nothing of the reader, sector
    // count or corrections the image before it left (wizard::chooseImage).
    imagePath = path;
    pathField_.setText(imagePath);
    if (fixed) {
        // The last argument tells chooseImage that the fixed-disk choice is being made.
        const wizard::ImageChoice choice = wizard::chooseImage(state, imagePath, true);
        imageKind = choice.imageKind;
        if (imageKind == wizard::kVdiImageKind) {
            // A fixed-size VDI: the values its reader read from the header.
            state.imagePickedMarker = IDD_VHDINPUTDIALOG;
            showHeaderValues(choice.header);
        } else {
            // No image the wizard reads: the later pages say so.
            showFixedDiskSize(path);
        }
        // The path is set again after chooseImage, so the field shows the chosen file.
        pathField_.setText(imagePath);
        showValues(true, false);
        return;
    }
    // The dynamic-disk path marks a VDI choice before anything is read, whatever the file turns
    // out to be.
    state.imagePickedMarker = IDD_VHDINPUTDIALOG;
    showVdiHeader(imagePath);
    // The reader reports a file it cannot open itself; its open sets diskSectorCount.
    imageKind = wizard::chooseImage(state, imagePath, false).imageKind;
    showValues(true, true);
}

void VhdInputDialog::showHeaderValues(const wizard::VdiHeaderValues& values) {
    wizard::VdiHeaderTexts texts = wizard::vdiHeaderTexts(values);
    version_.setText(texts.version);
    sectorsPerTrack_.setText(texts.sectorsPerTrack);
    blockSize_.setText(texts.blockSize);
    blockCount_.setText(texts.blockCount);
    diskSize_.setText(texts.diskSizeMb);
}

bool VhdInputDialog::showVdiHeader(const std::wstring& path) {
    // Only the file's name is checked here; a file that cannot be opened returns true with the
    // fields left unchanged.
    if (!wizard::hasVdiName(path)) {
        notice(L"not a vdi file");
        return false;
    }
    ui::File file;
    if (!file.open(path, ui::File::modeRead)) return true;
    // The buffer starts zeroed, and got tells vdiHeaderValues how much of it the file filled.
    std::vector<uint8_t> header(wizard::kVdiHeaderBytes, 0);
    size_t got = file.read(header.data(), header.size());
    file.close();
    // A file shorter than the header shows zeros for what it lacks.
    showHeaderValues(wizard::vdiHeaderValues(header.data(), got));
    return true;
}

bool VhdInputDialog::showFixedDiskSize(const std::wstring& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ui::messageBox(hwnd(), L"invalid handle ...");
        return false;
    }
    uint64_t sizeMb = 0;
    DISK_GEOMETRY geometry = {};
    DWORD returned = 0;
    // The geometry request fails for a plain file, which falls back to its length; if both fail
    // the size shows as 0.
    if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry),
                        &returned, nullptr)) {
        // Counts 512 bytes per sector. For example, 1000 cylinders × 255 tracks × 63 sectors × 512
        // = 8,225,280,000 bytes, and shifting right by 20 gives 7844 MB.
        uint64_t bytes = static_cast<uint64_t>(geometry.Cylinders.QuadPart) * geometry.TracksPerCylinder *
                         geometry.SectorsPerTrack * 512;
        sizeMb = bytes >> 20;
    } else {
        LARGE_INTEGER size = {};
        if (GetFileSizeEx(handle, &size)) sizeMb = static_cast<uint64_t>(size.QuadPart) >> 20;
    }
    diskSize_.setText(platform::formatText("%lld", static_cast<long long>(sizeMb)));
    CloseHandle(handle);
    version_.setText(L"0");
    sectorsPerTrack_.setText(L"0");
    blockSize_.setText(L"0");
    blockCount_.setText(L"0");
    return true;
}

void VhdInputDialog::OnBnClickedNext() {
    // Nothing happens until a file has been chosen; the block fields are required only under
    // Dynamic Disk.
    if (imagePath.empty()) return;
    if (diskSize_.text().empty()) {
        ui::messageBox(hwnd(), L"Hard disk Size cannot be left blank.");
        return;
    }
    if (dynamicDisk_.isChecked()) {
        if (blockSize_.text().empty()) {
            ui::messageBox(hwnd(), L"Block Size cannot be left blank.");
            return;
        }
        if (blockCount_.text().empty()) {
            ui::messageBox(hwnd(), L"Total number of Block count value cannot be left blank.");
            return;
        }
    }
    auto* page = new DriveParsingModes(*this);
    // The new page records that the image page created it.
    page->creatorPageId = IDD_VHDINPUTDIALOG;
    grenvale::WizardPage::openFrom(*this, page);
}
