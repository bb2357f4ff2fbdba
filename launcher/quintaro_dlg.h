// Larkspan's dialog: the choice of build, and the start of the chosen one.
#pragma once

#include "ui/controls.h"
#include "ui/dialog.h"

// Dialog with a 32-bit and a 64-bit radio button. OK reads prog.inf from the executable's folder,
// opens the build whose button is checked, then closes the dialog.
class CQuintaroDlg : public ui::Dialog {
public:
    explicit CQuintaroDlg(ui::Dialog* parent = nullptr);
    ~CQuintaroDlg() override = default;

protected:
    bool onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    bool onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void DoDataExchange();
    bool OnInitDialog();
    bool OnPaint();
    // Answers WM_QUERYDRAGICON, so the minimised dialog drags with the same icon it paints.
    HICON OnQueryDragIcon() const { return icon; }
    void OnBnClickedRadio32();
    void OnBnClickedRadio64();
    void OnBnClickedOk();

    ui::Button radio32;
    ui::Button radio64;
    // Loaded once in the constructor from the resources, and set as both the big and the small
    // window icon.
    HICON icon;
};
