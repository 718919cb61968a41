/*
 * Reads and writes INI-style settings, reports problems through a replaceable sink, and finds the
 * per-user XDG folders. An IniFile reads its file once, at construction, into a section-to-entry
 * map guarded by a mutex; Set changes that map and rewrites the whole file through
 * ReplaceFileWhole, putting the old map back when the write fails. InstallationSettings layers two
 * IniFiles: the beside file's entries win over the system file's. Each folder helper creates the
 * folder chain on every call.
 */
#include "platform/win/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/win/whole_file.h"

namespace platform {
namespace {
// One mutex guards both replacing and calling the sink, so a sink must not call ReportDiagnostic
// itself: it would lock this non-recursive mutex twice.
std::mutex g_sinkMutex;
std::function<void(const std::string&)> g_sink;

// Trims only spaces, tabs and carriage returns; an all-blank string gives an empty one.
std::string Trimmed(const std::string& s)
{
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// For "/home/u/x": find from 2 gives 5, making "/home"; from 6 gives 7, making "/home/u"; from 8
// gives npos, whose substr is the whole path, and the loop ends. Failures, including folders that
// exist, are ignored; 0700 applies only to folders made here.
void MakeFolders(const std::string& path)
{
    for (std::size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        ::mkdir(path.substr(0, pos).c_str(), 0700);
    }
}

std::string XdgFolder(const char* variable, const char* fallbackBelowHome)
{
    std::string base;
    // The variable counts only when absolute; otherwise HOME plus the fallback, or /tmp when HOME
    // is unset or empty.
    if (const char* v = std::getenv(variable); v && *v == '/') {
        base = v;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + fallbackBelowHome;
    }
    std::string folder = base + "/KESTRUN";
    MakeFolders(folder);
    return folder;
}
}  // namespace

void SetDiagnosticSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

void ReportDiagnostic(const std::string& text)
{
    std::lock_guard lock(g_sinkMutex);
    if (g_sink)
        g_sink(text);
    else
        std::cerr << text << std::endl;
}

std::string ConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }
std::string StateFolder() { return XdgFolder("XDG_STATE_HOME", "/.local/state"); }
std::string CacheFolder() { return XdgFolder("XDG_CACHE_HOME", "/.cache"); }

bool IsWritableFolder(const std::string& path)
{
    struct stat st {};
    // AT_EACCESS checks with the effective ids; write and search permission are both needed to
    // create a file in the folder.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string SystemSettingsFile()
{
    // Tests of a source build on a machine with the package installed must not read the
    // machine's file: KESTRUN_SYSCONF names another one, or (empty) none.
    if (const char* v = std::getenv("KESTRUN_SYSCONF")) return v;
    return KESTRUN_SYSTEM_SETTINGS_FILE;
}
std::string InstalledDataFolder() { return KESTRUN_DATA_FOLDER; }

InstallationSettings::InstallationSettings(const std::string& folder, const std::string& systemFile)
    : m_system(systemFile), m_beside(folder + "/kestrun.conf")
{
}

std::string InstallationSettings::Get(const std::string& section, const std::string& entry,
                                      const std::string& fallback) const
{
    // Has is needed so that an entry written with an empty value beside the executable still
    // overrides the system file.
    if (m_beside.Has(section, entry)) return m_beside.Get(section, entry);
    return m_system.Get(section, entry, fallback);
}

const std::string& InstallationSettings::Source(const std::string& section, const std::string& entry) const
{
    // The system file is named only when it alone has the entry.
    return !m_beside.Has(section, entry) && m_system.Has(section, entry) ? m_system.Path() : m_beside.Path();
}

IniFile::IniFile(std::string path) : m_path(std::move(path)) { Load(); }

void IniFile::Load()
{
    struct stat st {};
    // A missing file is not reported.
    if (::stat(m_path.c_str(), &st) != 0) return;  // no file yet: empty settings
    std::ifstream in(m_path, std::ios::binary);
    // A folder or unreadable file at the path is reported once and gives empty settings.
    if (!in || !S_ISREG(st.st_mode)) {
        ReportDiagnostic("Settings file " + m_path + " cannot be read; using defaults.");
        return;
    }
    std::string line, section;
    int bad = 0;
    while (std::getline(in, line)) {
        std::string t = Trimmed(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[') {
            // A "[" line without a closing "]" counts as malformed, and the current section stays
            // unchanged.
            if (t.back() != ']') {
                ++bad;
                continue;
            }
            section = Trimmed(t.substr(1, t.size() - 2));
            continue;
        }
        auto eq = t.find('=');
        // Entries before any section header count as malformed, as do lines without '='.
        if (eq == std::string::npos || section.empty()) {
            ++bad;
            continue;
        }
        // Values are kept as written (only the line end is dropped), so passwords with blanks survive.
        std::string value = line.substr(line.find('=') + 1);
        if (!value.empty() && value.back() == '\r') value.pop_back();
        // Keys are trimmed; a repeated key keeps the later line's value.
        m_sections[section][Trimmed(t.substr(0, eq))] = value;
    }
    if (bad) ReportDiagnostic("Settings file " + m_path + " has " + std::to_string(bad) + " malformed line(s); they are ignored.");
}

bool IniFile::Has(const std::string& section, const std::string& entry) const
{
    std::lock_guard lock(m_mutex);
    auto s = m_sections.find(section);
    return s != m_sections.end() && s->second.count(entry);
}

std::string IniFile::Get(const std::string& section, const std::string& entry, const std::string& fallback) const
{
    std::lock_guard lock(m_mutex);
    auto s = m_sections.find(section);
    if (s == m_sections.end()) return fallback;
    auto e = s->second.find(entry);
    return e == s->second.end() ? fallback : e->second;
}

bool IniFile::Set(const std::string& section, const std::string& entry, const std::string& value)
{
    if (value.find('\n') != std::string::npos || entry.find('=') != std::string::npos) return false;
    std::lock_guard lock(m_mutex);
    // The whole map is copied so a failed write can restore it; Save runs while the lock is held.
    auto previous = m_sections;
    m_sections[section][entry] = value;
    if (Save()) return true;
    m_sections = std::move(previous);
    return false;
}

bool IniFile::Save() const
{
    std::ostringstream out;
    // The maps are ordered, so the file is written sorted by section and key; comments and
    // malformed lines of the old file are not kept.
    for (const auto& [section, entries] : m_sections) {
        out << '[' << section << "]\n";
        for (const auto& [key, value] : entries) out << key << '=' << value << '\n';
        out << '\n';
    }
    const std::string text = out.str();
    auto slash = m_path.rfind('/');
    // slash > 0 skips a path directly under the root.
    if (slash != std::string::npos && slash > 0) MakeFolders(m_path.substr(0, slash));
    return ReplaceFileWhole(m_path, text, 0600);
}

}  // namespace platform
