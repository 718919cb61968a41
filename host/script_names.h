#pragma once
// The names a script may give a control or a menu command instead of its number: the resource
// names of the panel and of KESTRUN itself, and a short form of each (docs/automation.md).
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

struct ScriptName {
    std::string name;  // IDC_DOWNLOAD, or its short form "download"
    UINT id;
    bool menuCommand;  // ID_... names; IDC_..., IDOK and IDCANCEL name controls
};

// The short form of a resource name: without its IDC_, ID_ or ID prefix, in lower case, with '-'
// for '_' (IDC_CLEAR_WINDOW is clear-window, ID_OPTIONS_ADVANCED options-advanced, IDOK ok).
std::string ShortScriptName(std::string_view resourceName);

// Every name, long and short.
const std::vector<ScriptName>& ScriptNames();
// Null when the name is not known.
const ScriptName* FindScriptName(std::string_view name);
