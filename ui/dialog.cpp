#include "ui/dialog.h"

#include "ui/application.h"
#include "ui/controls.h"

namespace ui {
namespace {

// The window property that ties a dialog window to its object. A property, not the
// dialog's user data, so that foreign dialogs (message boxes) are never mistaken for ours.
constexpr wchar_t kDialogProperty[] = L"GrenvaleUiDialog";

// Messages whose answer is the dialog procedure's return value itself, not DWLP_MSGRESULT.
bool answersDirectly(UINT message) {
    switch (message) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON:
        case WM_INITDIALOG:
            return true;
        default:
            return false;
    }
}

}  // namespace

Dialog::Dialog(int templateId, Dialog* parent) : templateId_(templateId), parent_(parent) {}

Dialog::~Dialog() {
    if (hwnd_ != nullptr) {
        // The object goes first: the window must not call back into it while it dies.
        HWND window = hwnd_;
        detach();
        DestroyWindow(window);
    }
}

Dialog* Dialog::fromHandle(HWND window) {
    if (window == nullptr) return nullptr;
    return static_cast<Dialog*>(GetPropW(window, kDialogProperty));
}

void Dialog::detach() {
    if (hwnd_ != nullptr) RemovePropW(hwnd_, kDialogProperty);
    hwnd_ = nullptr;
}

bool Dialog::create() {
    if (hwnd_ != nullptr) return false;
    HWND owner = parent_ != nullptr ? parent_->hwnd() : nullptr;
    HWND made = CreateDialogParamW(resourceInstance(), MAKEINTRESOURCEW(templateId_), owner,
                                   &Dialog::dialogProc, reinterpret_cast<LPARAM>(this));
    return made != nullptr && hwnd_ == made;
}

bool Dialog::create(Dialog* parent) {
    parent_ = parent;
    return create();
}

INT_PTR Dialog::doModal() {
    if (hwnd_ != nullptr) return -1;
    modal_ = true;
    ending_ = false;
    result_ = -1;
    if (!create()) {
        modal_ = false;
        return -1;
    }
    HWND owner = parent_ != nullptr ? parent_->hwnd() : nullptr;
    bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    if (hwnd_ != nullptr && !ending_) ShowWindow(hwnd_, SW_SHOW);

    bool quit = false;
    int quitCode = 0;
    MSG msg;
    while (hwnd_ != nullptr && !ending_) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) break;
        if (got == 0) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        dispatchThreadMessage(msg);
    }

    // The owner comes back before this window goes, so activation returns to it.
    if (ownerWasEnabled) {
        EnableWindow(owner, TRUE);
        SetActiveWindow(owner);
    }
    if (hwnd_ != nullptr) destroyWindow();
    modal_ = false;
    if (quit) {
        PostQuitMessage(quitCode);
        return -1;
    }
    return result_;
}

void Dialog::endDialog(INT_PTR result) {
    if (modal_) {
        result_ = result;
        ending_ = true;
        if (hwnd_ != nullptr) {
            ShowWindow(hwnd_, SW_HIDE);
            // Wakes the modal loop if the queue is empty.
            PostMessageW(hwnd_, WM_NULL, 0, 0);
        }
    } else if (hwnd_ != nullptr) {
        ShowWindow(hwnd_, SW_HIDE);
    }
}

void Dialog::destroyWindow() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void Dialog::show(int command) const {
    if (hwnd_ != nullptr) ShowWindow(hwnd_, command);
}

void Dialog::bind(Window& control, int id) const {
    control.attach(item(id));
}

bool Dialog::preTranslateMessage(MSG& msg) {
    return hwnd_ != nullptr && IsDialogMessageW(hwnd_, &msg);
}

bool Dialog::onCommand(int id, int code, HWND control) {
    if (id == IDOK) {
        onOK();
        return true;
    }
    if (id == IDCANCEL) {
        onCancel();
        return true;
    }
    return false;
}

void Dialog::postNcDestroy() {
    if (deleteOnDestroy_) delete this;
}

INT_PTR CALLBACK Dialog::dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Dialog*>(lParam);
        self->hwnd_ = window;
        SetPropW(window, kDialogProperty, self);
        return self->handle(message, wParam, lParam);
    }
    Dialog* self = fromHandle(window);
    if (self == nullptr) return FALSE;
    if (message == WM_NCDESTROY) {
        self->detach();
        self->ending_ = true;
        // May delete the object: nothing of it is touched after this.
        self->postNcDestroy();
        return FALSE;
    }
    return self->handle(message, wParam, lParam);
}

INT_PTR Dialog::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    // A handler may destroy the window, and a self-owning page with it: after the
    // handler only this copy of the handle is used.
    HWND window = hwnd_;
    LRESULT result = 0;
    bool handled = onMessage(message, wParam, lParam, result);
    if (!handled) {
        switch (message) {
            case WM_INITDIALOG:
                result = onInitDialog() ? TRUE : FALSE;
                handled = true;
                break;
            case WM_COMMAND:
                handled = onCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
                result = 0;
                break;
            case WM_NOTIFY: {
                auto* header = reinterpret_cast<NMHDR*>(lParam);
                handled = onNotify(static_cast<int>(header->idFrom), header, result);
                break;
            }
            default:
                break;
        }
    }
    if (!handled) return FALSE;
    if (answersDirectly(message)) return static_cast<INT_PTR>(result);
    if (IsWindow(window)) SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
}

bool isEnterOrEscapeKeyDown(const MSG& msg) {
    return msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE);
}

void dispatchThreadMessage(MSG& msg) {
    // The window's own dialog first, then its owners: the same walk the page chain's
    // parent links make.
    for (HWND window = msg.hwnd; window != nullptr; window = GetParent(window)) {
        Dialog* dialog = Dialog::fromHandle(window);
        if (dialog != nullptr && dialog->preTranslateMessage(msg)) return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

bool pumpWaitingMessages(int& quitCode) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quitCode = static_cast<int>(msg.wParam);
            return false;
        }
        dispatchThreadMessage(msg);
    }
    return true;
}

}  // namespace ui
