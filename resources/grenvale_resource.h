// Resource numbers of Grenvale.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_VHDINPUTDIALOG 142
#define IDC_PLACEHOLDER_TEXT 1000
