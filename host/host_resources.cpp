// Resources of KESTRUN, registered at start.
#include <string>

#include "host/resource.h"
#include "host/version_info.h"
#include "platform/ui/resource.h"
#include "platform/ui/styles.h"

namespace {
using platform::ui::ControlKind;

// The frame's icon (resource 128) and the About box's picture (bitmap 134): a ticket printer.
const char* const kFrameIcon[] = {
    "32 32 6 1",
    ". c None",
    "w c #FFFFFF",
    "k c #404040",
    "g c #A0A0A8",
    "d c #303038",
    "l c #00C000",
    "................................",
    "................................",
    ".........wwwwwwwwwwwwww.........",
    ".........wwwwwwwwwwwwww.........",
    ".........wwwwwwwwwwwwww.........",
    ".........wwkkkkkkkkkkww.........",
    ".........wwwwwwwwwwwwww.........",
    ".........wwwwwwwwwwwwww.........",
    ".........wwkkkkkkkkkkww.........",
    ".........wwwwwwwwwwwwww.........",
    ".........wwwwwwwwwwwwww.........",
    ".........wwkkkkkkkkkkww.........",
    ".........wwwwwwwwwwwwww.........",
    "...dddddddddddddddddddddddddd...",
    "...dggggggggggggggggggggggggd...",
    "...dggggggggggggggggggggggggd...",
    "...dgggddddddddddddddddddgggd...",
    "...dggggggggggggggggggggggggd...",
    "...dggggggggggggggggggggggggd...",
    "...dggggggggggggggggggggggggd...",
    "...dggggggggggggggggggggggggd...",
    "...dggggggggggggggggggglllggd...",
    "...dggggggggggggggggggglllggd...",
    "...dggggggggggggggggggglllggd...",
    "...dggggggggggggggggggggggggd...",
    "...dggggggggggggggggggggggggd...",
    "...dddddddddddddddddddddddddd...",
    ".....dddd..............dddd.....",
    ".....dddd..............dddd.....",
    "................................",
    "................................",
    "................................"
};

// This uses the same six-colour palette as kFrameIcon at twice the size. The first string gives
// width, height, colour count and characters per pixel, so each of the 64 rows after the six
// colour lines must be exactly 64 characters long.
const char* const kAboutPicture[] = {
    "64 64 6 1",
    ". c None",
    "w c #FFFFFF",
    "k c #404040",
    "g c #A0A0A8",
    "d c #303038",
    "l c #00C000",
    "................................................................",
    "................................................................",
    "................................................................",
    "................................................................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "..................wwwwkkkkkkkkkkkkkkkkkkkkwwww..................",
    "..................wwwwkkkkkkkkkkkkkkkkkkkkwwww..................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "..................wwwwkkkkkkkkkkkkkkkkkkkkwwww..................",
    "..................wwwwkkkkkkkkkkkkkkkkkkkkwwww..................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "..................wwwwkkkkkkkkkkkkkkkkkkkkwwww..................",
    "..................wwwwkkkkkkkkkkkkkkkkkkkkwwww..................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "..................wwwwwwwwwwwwwwwwwwwwwwwwwwww..................",
    "......dddddddddddddddddddddddddddddddddddddddddddddddddddd......",
    "......dddddddddddddddddddddddddddddddddddddddddddddddddddd......",
    "......ddggggggggggggggggggggggggggggggggggggggggggggggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggggggggggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggggggggggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggggggggggggdd......",
    "......ddggggggddddddddddddddddddddddddddddddddddddggggggdd......",
    "......ddggggggddddddddddddddddddddddddddddddddddddggggggdd......",
    "......ddggggggddddddddddddddddddddddddddddddddddddggggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggggggggggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggggggggggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggggggggggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggggggggggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggggggggggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggggggggggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggggggggggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggllllllggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggllllllggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggllllllggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggllllllggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggllllllggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggllllllggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggggggggggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggggggggggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggggggggggggdd......",
    "......ddggggggggggggggggggggggggggggggggggggggggggggggggdd......",
    "......dddddddddddddddddddddddddddddddddddddddddddddddddddd......",
    "......dddddddddddddddddddddddddddddddddddddddddddddddddddd......",
    "..........dddddddd............................dddddddd..........",
    "..........dddddddd............................dddddddd..........",
    "..........dddddddd............................dddddddd..........",
    "..........dddddddd............................dddddddd..........",
    "................................................................",
    "................................................................",
    "................................................................",
    "................................................................",
    "................................................................",
    "................................................................"
};

// Each pixel array is bound to the resource id under which the image registration below publishes
// it: IDR_MAINFRAME for the icon and IDB_ABOUT_PICTURE for the picture.
const platform::ui::ImageTemplate kFrameIconImage{IDR_MAINFRAME, kFrameIcon};
const platform::ui::ImageTemplate kAboutPictureImage{IDB_ABOUT_PICTURE, kAboutPicture};

// These strings are built during static initialisation. kAbout keeps only c_str() pointers into
// them, so they must be defined before kAbout and live as long as it does. Namespace-scope objects
// in one file are constructed in declaration order, which makes that hold here.
const std::string kVersionSummary = VersionSummary();
// The icon and picture controls name their image by the decimal text of its resource id, taken
// from these strings, rather than by a pointer.
const std::string kFrameIconId = std::to_string(IDR_MAINFRAME);
const std::string kAboutPictureId = std::to_string(IDB_ABOUT_PICTURE);

// The box is 290 by 112 in 8-point MS Sans Serif, and the trailing 0 is passed through as given.
// The text column starts at x 40, beside the icon at 11. The OK button at 229,91 is 50 wide, so
// its right edge (229 + 50 = 279) lines up with the picture's (236 + 43 = 279). The version line
// is a literal, while the line below it comes from VersionSummary().
const platform::ui::DialogTemplate kAbout{
    IDD_ABOUTBOX, "About KESTRUN", "MS Sans Serif", 8, 290, 112, 0,
    {
        {IDC_ABOUT_ICON, ControlKind::Static, kFrameIconId.c_str(), 11, 10, 21, 20, WS_VISIBLE | SS_ICON},
        {IDC_ABOUT_VERSION_TEXT, ControlKind::Static, "KESTRUN Version 1.2.2.4", 40, 10, 185, 10, WS_VISIBLE},
        {IDC_ABOUT_FILE_VERSION_TEXT, ControlKind::Static, kVersionSummary.c_str(), 40, 22, 185, 18, WS_VISIBLE},
        {IDC_ABOUT_RIGHTS_TEXT, ControlKind::Static, "Copyright (C) Vellacort. All rights reserved.", 40, 42, 185, 10, WS_VISIBLE},
        {IDC_ABOUT_WARNING_TEXT, ControlKind::Static,
         "Warning: this program is protected by copyright law. Unauthorised copying or distribution may be prosecuted.", 40,
         56, 185, 30, WS_VISIBLE},
        {IDC_ABOUT_PICTURE, ControlKind::Static, kAboutPictureId.c_str(), 236, 10, 43, 40, WS_VISIBLE | SS_BITMAP},
        {static_cast<UINT>(IDOK), ControlKind::PushButton, "OK", 229, 91, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
    }};

// ID_APP_ABOUT and ID_APP_EXIT are the two commands CMainFrame::OnCommand handles; any other
// command goes to the base frame.
const platform::ui::MenuTemplate kFrameMenu{IDR_MAINFRAME,
                                            {
                                                {"&File", 0, {{"E&xit", ID_APP_EXIT, {}}}},
                                                {"&Help", 0, {{"&About KESTRUN...", ID_APP_ABOUT, {}}}},
                                            }};

// This is constructed during static initialisation, before main runs. It holds the addresses of
// kAbout and kFrameMenu, which are declared earlier in this file and so already built when it is
// constructed.
const platform::ui::ResourceRegistration kRegistration({&kAbout}, {&kFrameMenu});
// kFrameIconImage serves both the frame and the About box's icon control, which finds it through
// kFrameIconId.
const platform::ui::ImageRegistration kImages({&kFrameIconImage, &kAboutPictureImage});
}  // namespace
