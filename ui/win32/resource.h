// Identifiers of the Windows program's resources (shared by the resource script and the code).
#pragma once

#define IDI_MAINICON 1

#define IDD_PASSWORD 100
#define IDC_PASSWORD_GROUP 101
#define IDC_PASSWORD_EDIT 102
#define IDC_PASSWORD_ADD 103
#define IDC_PASSWORD_REMOVE 104
#define IDC_PASSWORD_REMOVE_ALL 105

#define IDM_OPEN 200
#define IDM_EXIT 201
