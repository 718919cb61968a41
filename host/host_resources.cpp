// Resources of KESTRUN, registered at start.
#include "host/resource.h"
#include "platform/ui/resource.h"
#include "platform/ui/styles.h"

namespace {
using platform::ui::ControlKind;

const platform::ui::DialogTemplate kAbout{
    IDD_ABOUTBOX, "About KESTRUN", "MS Sans Serif", 8, 235, 95, 0,
    {
        {IDC_ABOUT_VERSION_TEXT, ControlKind::Static, "KESTRUN Version 1.2.2.4", 40, 10, 185, 10, WS_VISIBLE},
        {IDC_ABOUT_RIGHTS_TEXT, ControlKind::Static, "Copyright (C) Vellacort. All rights reserved.", 40, 24, 185, 10, WS_VISIBLE},
        {IDC_ABOUT_WARNING_TEXT, ControlKind::Static,
         "Warning: this program is protected by copyright law. Unauthorised copying or distribution may be prosecuted.", 40,
         38, 185, 30, WS_VISIBLE},
        {static_cast<UINT>(IDOK), ControlKind::PushButton, "OK", 178, 74, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
    }};

const platform::ui::MenuTemplate kFrameMenu{IDR_MAINFRAME,
                                            {
                                                {"&File", 0, {{"E&xit", ID_APP_EXIT, {}}}},
                                                {"&Help", 0, {{"&About KESTRUN...", ID_APP_ABOUT, {}}}},
                                            }};

const platform::ui::ResourceRegistration kRegistration({&kAbout}, {&kFrameMenu});
}  // namespace
