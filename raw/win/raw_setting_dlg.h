// The signature editor (template 155, caption "Setting"): appends one SignatureRecord
// per Save to the file chosen with "...". The rules are raw/signature_editor.h.
#pragma once

#include <string>

#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/file.h"

class RawSettingDlg : public ui::Dialog {
public:
    explicit RawSettingDlg(ui::Dialog* parent);

    std::wstring signatureFilePath;
    ui::File signatureFile;

    bool preTranslateMessage(MSG& msg) override;

protected:
    bool onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    // The file is closed with the dialog.
    void onOK() override;
    void onCancel() override;

private:
    void OnBnClickedChooseFile();
    void OnBnClickedSave();
    void notice(const std::wstring& text) const;
};
