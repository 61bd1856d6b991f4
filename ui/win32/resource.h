// Resource ids for the .rc files (the resource compiler reads only #define). The ids that the C++
// side has as enumerations (messages in config/messages.h, controls in ui/installer_view.h, bitmaps
// in ui/alpha_bitmap.h) are defined for the resource compiler only, so that the two never meet in
// one file; tests/win32/resources_test.cc checks the compiled resources against the enumerations.
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_KESTREL_DIALOG 102
#define IDD_SEND_STATUS 136
#define IDR_MAINFRAME 128
#define IDI_STATUS_0 140
#define IDI_STATUS_1 141
#define IDI_STATUS_2 142
#define IDI_STATUS_3 143
#define IDM_ABOUTBOX 0x0010

#define IDC_ABOUT_TEXT 1009

#ifdef RC_INVOKED
#define IDB_HEADER 137
#define IDB_HEADER_COLOR 138
#define IDB_HEADER_ALPHA 139

#define IDC_BACK 3
#define IDC_COMBO 1000
#define IDC_VERSION 1001
#define IDC_MODEL 1002
#define IDC_PORT 1003
#define IDC_IPADDRESS 1005
#define IDC_HEADER 1006
#define IDC_STATUS_TEXT 1007
#define IDC_STATUS_ICON 1008

#define IDS_ABOUTBOX 101
#define IDS_SOCKET_INIT_FAILED 103
#define IDS_USER_INPUT 104
#define IDS_INSTALL 105
#define IDS_NEXT 106
#define IDS_AUTO_DETECT 107
#define IDS_FATAL_ERROR 160
#define IDS_NO_PRINTER_NETWORK 161
#define IDS_NO_PRINTER_USB 162
#define IDS_WRONG_MODEL 163
#define IDS_UP_TO_DATE 164
#define IDS_TURN_OFF_SUB_POWER 165
#define IDS_CORRUPTED 166
#define IDS_SEND_FAILED 167
#define IDS_INSTALL_FAILED 168
#define IDS_ALREADY_RUNNING 169
#define IDS_INSTALL_FAILED_SUM 170
#define IDS_BAD_PARAMETER 171
#define IDS_SENDING 176
#define IDS_INSTALLING 177
#define IDS_INSTALLING_IPL 178
#define IDS_CONFIRM_EXIT 179
#define IDS_SUCCEEDED 180
#define IDS_APP_TITLE 57344
#endif
