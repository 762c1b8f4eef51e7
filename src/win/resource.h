// Resource and control ids of the Windows window, shared by the resource
// script (velloquin.rc) and the code. Plain #defines: the resource compiler
// reads this file too. The row and global control ids are the station's own
// (cycle/row_controls.h); main_window.cc checks at compile time that they agree.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_VELLOQUIN_DIALOG 102
#define IDR_MAINFRAME 128

// The system menu's "&About Velloquin..." item.
#define IDM_ABOUTBOX 0x0010

// The global controls.
#define IDC_FIRMWARE_PATH 1042
#define IDC_BROWSE 1043
#define IDC_HELP_BUTTON 1046
#define IDC_VERIFY_FILE 1047
#define IDC_PRE_PROGRAM_VERIFY 1048
#define IDC_RESET_BAUD_RATE 1049
#define IDC_START 1050

// The rows' port boxes and status texts (irregular from row 16 on).
#define IDC_PORT1 1002
#define IDC_STATUS1 1003
#define IDC_PORT2 1004
#define IDC_STATUS2 1005
#define IDC_PORT3 1006
#define IDC_STATUS3 1007
#define IDC_PORT4 1008
#define IDC_STATUS4 1009
#define IDC_PORT5 1010
#define IDC_STATUS5 1011
#define IDC_PORT6 1012
#define IDC_STATUS6 1013
#define IDC_PORT7 1014
#define IDC_STATUS7 1015
#define IDC_PORT8 1016
#define IDC_STATUS8 1017
#define IDC_PORT9 1018
#define IDC_STATUS9 1019
#define IDC_PORT10 1020
#define IDC_STATUS10 1021
#define IDC_PORT11 1022
#define IDC_STATUS11 1023
#define IDC_PORT12 1024
#define IDC_STATUS12 1025
#define IDC_PORT13 1026
#define IDC_STATUS13 1027
#define IDC_PORT14 1028
#define IDC_STATUS14 1029
#define IDC_PORT15 1030
#define IDC_STATUS15 1031
#define IDC_PORT16 1032
#define IDC_PORT17 1033
#define IDC_PORT18 1034
#define IDC_PORT19 1035
#define IDC_PORT20 1036
#define IDC_STATUS16 1037
#define IDC_STATUS17 1038
#define IDC_STATUS18 1039
#define IDC_STATUS19 1040
#define IDC_STATUS20 1041

// Beyond the two tables: the warnings strip under the rows, and each row's
// counts of printers (IDC_COUNTS1 + row, row 0 to 19).
#define IDC_STATUS_AREA 1100
#define IDC_COUNTS1 1101

// Layout in dialog units that the code needs too.
#define VQ_DIALOG_WIDTH 549
#define VQ_ROW_TOP 38
#define VQ_ROW_PITCH 13
#define VQ_ROW_HEIGHT 13
#define VQ_BOTTOM_MARGIN 7
