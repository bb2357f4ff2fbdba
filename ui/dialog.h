// Dialogs from resource templates, modal or modeless, and the message loop that serves
// them all. A modal run does not use the system's DialogBox loop: it runs our own, which
// gives every dialog on the message's way (the control's dialog, then its owners) the
// chance to filter the message (preTranslateMessage: the pages drop Enter and Escape)
// before IsDialogMessage and dispatch. Modeless pages created inside a modal run are
// served by that same loop.
#pragma once

#include <windows.h>

namespace ui {

class Window;

class Dialog {
public:
    // `parent` is the owner window's dialog (the page before this one), or null.
    explicit Dialog(int templateId, Dialog* parent = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Creates the window, disables the owner and runs the message loop until
    // endDialog; returns endDialog's value, or -1 when the window could not be made or
    // the loop saw WM_QUIT (which is posted again for the loop outside).
    INT_PTR doModal();

    // Creates the window modeless, owned by the parent's window. The window shows only
    // if its template says WS_VISIBLE; call show().
    bool create();
    bool create(Dialog* parent);

    // Ends a modal run with `result`; a modeless dialog is hidden (pages that go away
    // call destroyWindow instead).
    void endDialog(INT_PTR result);
    void destroyWindow();
    void show(int command = SW_SHOW) const;

    HWND hwnd() const { return hwnd_; }
    HWND item(int id) const { return GetDlgItem(hwnd_, id); }
    int templateId() const { return templateId_; }
    Dialog* parent() const { return parent_; }
    bool isModal() const { return modal_; }

    // Binds a control wrapper to the child with this id (the data exchange of a page).
    void bind(Window& control, int id) const;

    // Modeless pages that own themselves: the object is deleted after its window is
    // destroyed (postNcDestroy).
    void setDeleteOnDestroy(bool value) { deleteOnDestroy_ = value; }

    // The dialog object of a window made by this class, or null.
    static Dialog* fromHandle(HWND window);

    // Called for every message that the loop takes for this dialog or its controls,
    // before dispatch; true drops the message. The default runs IsDialogMessage.
    virtual bool preTranslateMessage(MSG& msg);

protected:
    // WM_INITDIALOG; true lets the system set the focus.
    virtual bool onInitDialog() { return true; }
    // WM_COMMAND; the default sends IDOK to onOK and IDCANCEL (also the close box) to
    // onCancel. True when handled.
    virtual bool onCommand(int id, int code, HWND control);
    // WM_NOTIFY; `result` is the notification's answer.
    virtual bool onNotify(int id, NMHDR* header, LRESULT& result) { return false; }
    // Every other message, and the two above before their own handlers: true when
    // handled, with the message's answer in `result`.
    virtual bool onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) { return false; }
    virtual void onOK() { endDialog(IDOK); }
    virtual void onCancel() { endDialog(IDCANCEL); }
    // After the window is gone; deletes the object when setDeleteOnDestroy was set.
    virtual void postNcDestroy();

private:
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
    void detach();

    int templateId_;
    Dialog* parent_;
    HWND hwnd_ = nullptr;
    bool modal_ = false;
    bool ending_ = false;
    INT_PTR result_ = -1;
    bool deleteOnDestroy_ = false;
};

// True for a key-down of Enter or Escape: the keys that wizard pages drop.
bool isEnterOrEscapeKeyDown(const MSG& msg);

// One message through the dialogs' filters, then TranslateMessage and DispatchMessage.
void dispatchThreadMessage(MSG& msg);

// Handles every message waiting in the queue; false when WM_QUIT was among them (it is
// taken from the queue: the caller posts it again when it is done).
bool pumpWaitingMessages(int& quitCode);

}  // namespace ui
