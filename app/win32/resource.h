// Resource and control IDs for the resource script (the resource compiler
// reads only the preprocessor). The C++ side takes them from
// app/dialog_template.h (it cannot include this file: windows.h and these
// macros would clash with its names); a test checks that both agree.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_QLBLOADER_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_PATH 1000
#define IDC_LOAD 1001
#define IDC_UPGRADE 1002
#define IDC_RADIO1 1003
#define IDC_CONNECT 1004
#define IDC_PORT 1005
#define IDC_RADIO2 1006
#define IDC_RADIO3 1007
#define IDC_RADIO4 1008
