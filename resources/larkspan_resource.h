// Resource numbers of Larkspan.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_QUINTARO_DIALOG 102
#define IDC_RADIO32 1000
#define IDC_RADIO64 1001
