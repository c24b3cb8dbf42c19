// Ids of the Windows edition's resources and controls.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_KYTDUVAZEVUDE_DIALOG 102
#define IDS_FIRMWARE_PLACEHOLDER 103
#define IDR_MAINFRAME 128

#define IDC_PORT_COMBO 1000
#define IDC_CONNECT 1001
#define IDC_REFRESH_PORTS 1002
#define IDC_FIRMWARE_COMBO 1004
#define IDC_REFRESH_FIRMWARE 1005
#define IDC_DISCONNECT 1006
#define IDC_FETCH_FIRMWARE 1007
#define IDC_CLEAR_LOG 1008
#define IDC_START_UPGRADE 1009
#define IDC_LOG_LIST 1011
#define IDC_PROGRESS 1012
#define IDC_SERIAL 1013

// The About item of the system menu; the system keeps the low four bits.
#define IDM_ABOUTBOX 0x0010

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
