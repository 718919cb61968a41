/*
 * Numeric resource ids for the host's frame, document type and About dialog; script_names.cpp
 * exposes the About controls and the shared dialog buttons to scripts by name.
 */
#pragma once
// Resource ids of KESTRUN.
#include "platform/win/types.h"

constexpr UINT IDD_ABOUTBOX = 100;
constexpr UINT IDR_MAINFRAME = 128;
constexpr UINT IDR_KESTRUNTYPE = 129;
constexpr UINT IDB_ABOUT_PICTURE = 134;

constexpr UINT IDC_ABOUT_VERSION_TEXT = 1001;
constexpr UINT IDC_ABOUT_RIGHTS_TEXT = 1002;
constexpr UINT IDC_ABOUT_WARNING_TEXT = 1003;
constexpr UINT IDC_ABOUT_FILE_VERSION_TEXT = 1004;
constexpr UINT IDC_ABOUT_ICON = 1005;
constexpr UINT IDC_ABOUT_PICTURE = 1006;
