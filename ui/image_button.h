// The pages' image buttons and the Help menu button: a push button that shows a bitmap
// beside its text and a tooltip; a menu button that drops a popup menu and reports the
// command the user picked.
#pragma once

#include <windows.h>

#include <string>

namespace ui {

// Gives the button `id` of `dialog` the bitmap resource `bitmapId` and the tooltip
// text. The bitmap's top-left pixel colour is taken as transparent.
void setButtonImage(HWND dialog, int id, int bitmapId, const std::wstring& tooltip);

// The tooltip text of a control set by setButtonImage (empty when none).
std::wstring buttonTooltip(HWND dialog, int id);

// Widens the page banner `bannerId` of `dialog` to the dialog's client width: the
// bitmap's last column is stretched over the strip its resource leaves at the right.
// Returns the bitmap the control now shows, which the caller deletes when the page
// goes (null when the banner already spans the page or could not be widened).
HBITMAP widenBanner(HWND dialog, int bannerId);

class MenuButton {
public:
    MenuButton() = default;
    ~MenuButton();
    MenuButton(const MenuButton&) = delete;
    MenuButton& operator=(const MenuButton&) = delete;

    // Loads the menu resource and uses its first popup.
    bool setMenu(int menuId);
    HMENU popup() const { return popup_; }
    // Drops the popup under `button`; returns the command picked, 0 when none.
    int track(HWND button) const;

private:
    HMENU menu_ = nullptr;
    HMENU popup_ = nullptr;
};

}  // namespace ui
