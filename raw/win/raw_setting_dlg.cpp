/*
 * The signature editor dialog: "..." picks a file and keeps it open read-write, then each Save
 * reads the edit fields, lets raw::buildRecordFromFields check them against the file's current
 * length, encodes the record and writes it at that length. The open file is shared by both click
 * handlers and stays open across Saves until OK or Cancel closes it. Help buttons get their image
 * and text at start and again when clicked.
 */
#include "raw/win/raw_setting_dlg.h"

#include "browser/win/browser_resource.h"
#include "platform/product.h"
#include "raw/signature_editor.h"
#include "raw/signature_record.h"
#include "raw/win/raw_choosers.h"
#include "raw/win/raw_resource.h"
#include "resources/grenvale_resource.h"
#include "ui/image_button.h"
#include "ui/message_box.h"

RawSettingDlg::RawSettingDlg(ui::Dialog* parent) : ui::Dialog(IDD_RAWSETTINGDLG, parent) {}

bool RawSettingDlg::preTranslateMessage(MSG& msg) {
    // Enter and Escape never close the editor.
    if (ui::isEnterOrEscapeKeyDown(msg)) return true;
    return ui::Dialog::preTranslateMessage(msg);
}

bool RawSettingDlg::onInitDialog() {
    // Every help button shares the help bitmap and carries its own text from
    // raw::editorHelpTexts().
    for (const raw::EditorHelp& help : raw::editorHelpTexts()) {
        ui::setButtonImage(hwnd(), help.buttonId, IDB_HELP, help.text);
    }
    ui::setButtonImage(hwnd(), IDCANCEL, IDB_RAW_CANCEL, L"Cancel");
    ui::setButtonImage(hwnd(), IDC_SET_SAVE, IDB_SAVE, L"Save");
    ui::setButtonImage(hwnd(), IDOK, IDB_RAW_OK, L"OK");
    SetWindowTextW(hwnd(), platform::kProductTitle);
    return true;
}

// Only button clicks are handled here; any other notification, and any click not matched below,
// goes to the base dialog.
bool RawSettingDlg::onCommand(int id, int code, HWND control) {
    if (code == BN_CLICKED) {
        if (id == IDC_SET_CHOOSE) {
            OnBnClickedChooseFile();
            return true;
        }
        if (id == IDC_SET_SAVE) {
            OnBnClickedSave();
            return true;
        }
        for (const raw::EditorHelp& help : raw::editorHelpTexts()) {
            if (id == help.buttonId) {
                // A help click re-applies that button's image and text and returns true, so it
                // never reaches the base dialog.
                ui::setButtonImage(hwnd(), id, IDB_HELP, help.text);
                return true;
            }
        }
    }
    return ui::Dialog::onCommand(id, code, control);
}

void RawSettingDlg::onOK() {
    // Closed before the base ends the dialog, so no handle outlives it.
    signatureFile.close();
    ui::Dialog::onOK();
}

void RawSettingDlg::onCancel() {
    signatureFile.close();
    ui::Dialog::onCancel();
}

void RawSettingDlg::notice(const std::wstring& text) const {
    ui::messageBox(hwnd(), text, platform::kProductTitle, MB_OK | MB_ICONINFORMATION);
}

void RawSettingDlg::OnBnClickedChooseFile() {
    std::wstring path;
    // A cancelled chooser gives an empty path, yet the stored path is replaced and the old file
    // closed, so a later Save reports kNoFileText.
    if (!rawwin::chooseNewSignatureFile(hwnd(), path)) path.clear();
    signatureFilePath = path;
    signatureFile.close();
    if (!path.empty() && signatureFile.open(path, ui::File::modeReadWrite | ui::File::modeCreate)) {
        SetDlgItemTextW(hwnd(), IDC_SET_PATH, path.c_str());
        return;
    }
    // Reached both on a cancelled choice and on a failed open, which show the same notice.
    notice(raw::kCannotCreateText);
}

void RawSettingDlg::OnBnClickedSave() {
    if (!signatureFile.isOpen()) {
        notice(raw::kNoFileText);
        return;
    }
    // Wraps each control's handle to read its current text.
    auto text = [&](int id) {
        ui::Window w(item(id));
        return w.text();
    };
    raw::EditorFields f;
    f.extension = text(IDC_SET_EXTENSION);
    f.startSignature = text(IDC_SET_START);
    f.startOffset = text(IDC_SET_START_OFFSET);
    f.endSignature = text(IDC_SET_END);
    f.sizeOffset = text(IDC_SET_SIZE_OFFSET);
    f.sizeBytes = text(IDC_SET_SIZE_BYTES);
    f.sizeIncludesHeader = IsDlgButtonChecked(hwnd(), IDC_SET_INCLUDES_HEADER) == BST_CHECKED;
    f.headerSize = text(IDC_SET_HEADER_SIZE);
    f.skipSize = text(IDC_SET_SKIP);
    f.approxSize = text(IDC_SET_APPROX);
    f.category = text(IDC_SET_CATEGORY);
    // Read once: the builder checks the fields against this length and the write goes at the same
    // offset.
    uint64_t length = signatureFile.length();
    raw::SignatureRecord record;
    std::wstring message;
    // On any result but Saved, the builder's message explains the refusal and nothing is written.
    if (raw::buildRecordFromFields(f, length, record, message) != raw::EditorResult::Saved) {
        notice(message);
        return;
    }
    std::vector<uint8_t> bytes = raw::encodeSignatureRecord(record);
    // Appended after the last whole record the file holds.
    if (!signatureFile.seek(length) || !signatureFile.write(bytes.data(), bytes.size())) {
        notice(raw::kCannotCreateText);
        return;
    }
    // On success the builder's own message is shown after the write.
    notice(message);
}
