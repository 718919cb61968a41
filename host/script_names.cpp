/*
 * Builds the table of names that scripts may use for controls and menu commands, taken from the
 * panel's resource names and the host's own. Each resource contributes two entries, its full name
 * and the lower-case short form made by ShortScriptName. The table is built once, on first use,
 * and FindScriptName searches it linearly.
 */
#include "host/script_names.h"

#include "host/resource.h"
#include "panel/control_names.h"
#include "platform/ui/styles.h"

namespace {
// Stringizes the identifier, so KESTRUN_NAME(IDOK) becomes {"IDOK", IDOK}.
#define KESTRUN_NAME(id) ResourceName{#id, static_cast<UINT>(id)}

// KESTRUN's own controls (host/resource.h) and the buttons every dialog shares.
constexpr ResourceName kHostNames[] = {
    KESTRUN_NAME(IDOK),
    KESTRUN_NAME(IDCANCEL),
    KESTRUN_NAME(IDC_ABOUT_VERSION_TEXT),
    KESTRUN_NAME(IDC_ABOUT_RIGHTS_TEXT),
    KESTRUN_NAME(IDC_ABOUT_WARNING_TEXT),
    KESTRUN_NAME(IDC_ABOUT_FILE_VERSION_TEXT),
    KESTRUN_NAME(IDC_ABOUT_ICON),
    KESTRUN_NAME(IDC_ABOUT_PICTURE),
};

#undef KESTRUN_NAME

std::vector<ScriptName> MakeNames()
{
    std::vector<ScriptName> names;
    auto add = [&](const ResourceName& r) {
        // Only an "ID_" prefix marks a menu command; "IDC_..." and "IDOK" do not match it, because
        // their third character is not '_'.
        bool menu = std::string_view(r.name).starts_with("ID_");
        names.push_back({r.name, r.id, menu});
        names.push_back({ShortScriptName(r.name), r.id, menu});
    };
    // Panel names are added before host names, so when a name appears in both, the lookup finds
    // the panel's entry.
    for (const ResourceName& r : PanelResourceNames()) add(r);
    for (const ResourceName& r : kHostNames) add(r);
    return names;
}
}  // namespace

std::string ShortScriptName(std::string_view resourceName)
{
    // The order of the prefixes matters: "IDC_" is tried before "ID_" and then "ID", so
    // IDC_CLEAR_WINDOW loses all four characters and IDOK loses only "ID", becoming "ok".
    for (std::string_view prefix : {"IDC_", "ID_", "ID"}) {
        if (resourceName.starts_with(prefix)) {
            resourceName.remove_prefix(prefix.size());
            break;
        }
    }
    std::string out;
    // Only A-Z are lowered and '_' becomes '-'; digits and every other character pass through
    // unchanged.
    for (char c : resourceName) out += c == '_' ? '-' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

const std::vector<ScriptName>& ScriptNames()
{
    // A function-local static is built on the first call and then reused by every later lookup.
    static const std::vector<ScriptName> names = MakeNames();
    return names;
}

const ScriptName* FindScriptName(std::string_view name)
{
    // Returns the first entry with this exact name, or null when no entry has it.
    for (const ScriptName& n : ScriptNames())
        if (n.name == name) return &n;
    return nullptr;
}
