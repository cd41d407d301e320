// Resource numbers shared by the resource script and the Win32 front end.
//
// The numbers are part of the program's face (menu 101, icon 102, dialog 104); the menu command
// numbers are the portable shell's CMD_* values, written out here because the resource compiler
// reads only the preprocessor. The control id 1000 is the About box's version text.
#pragma once

#define IDR_MAIN_MENU 101
#define IDI_VORN 102
#define IDD_ABOUT 104
#define IDC_VERSION_TEXT 1000

#define IDM_EXIT 40001
#define IDM_ABORT 40002
#define IDM_RESET 40003
#define IDM_FLUSH 40007
#define IDM_SUSPEND 40008
#define IDM_ABOUT 40009
#define IDM_CAPSWITCH 40011
#define IDM_AUTODATE 40012
