#pragma once
// The panel's control and menu-command ids by their resource names, so an automation script can
// say "press IDC_DOWNLOAD" instead of a number. Kept beside resource.h: an id added there belongs
// here too (a test compares the two).
#include <span>

#include "platform/win/types.h"

struct ResourceName {
    const char* name;  // as in resource.h: IDC_... a control, ID_... a menu command
    UINT id;
};

std::span<const ResourceName> PanelResourceNames();
