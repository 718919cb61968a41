#pragma once
// INI-style settings files: the profile (the design's registry key) and installation settings.
// Writes are atomic (temporary file, fsync, rename), so a crash never leaves half a file.
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace platform {

class IniFile {
public:
    // Loads path if it exists. A file that exists but cannot be read, or has malformed lines,
    // is reported once through the diagnostic sink and read as far as it goes.
    explicit IniFile(std::string path);

    const std::string& Path() const { return m_path; }
    bool Has(const std::string& section, const std::string& entry) const;
    std::string Get(const std::string& section, const std::string& entry, const std::string& fallback = {}) const;
    // Sets the value and writes the file; false (and the file unchanged) when writing fails.
    bool Set(const std::string& section, const std::string& entry, const std::string& value);

private:
    void Load();
    bool Save() const;

    std::string m_path;
    mutable std::mutex m_mutex;
    std::map<std::string, std::map<std::string, std::string>> m_sections;
};

// Where problems with settings files are reported (default: standard error). Tests replace it.
void SetDiagnosticSink(std::function<void(const std::string&)> sink);
void ReportDiagnostic(const std::string& text);

// $XDG_CONFIG_HOME/KESTRUN (default ~/.config/KESTRUN); created on demand.
std::string ConfigFolder();
// $XDG_STATE_HOME/KESTRUN (default ~/.local/state/KESTRUN); created on demand.
std::string StateFolder();
// $XDG_CACHE_HOME/KESTRUN (default ~/.cache/KESTRUN); created on demand. Scratch files go here
// when the program's own folder cannot take them (an installed, read-only program folder).
std::string CacheFolder();

// The folder exists and this process may create files in it.
bool IsWritableFolder(const std::string& path);

// Where an installation keeps its settings file (/etc/kestrun/kestrun.conf) and the folder where
// the maker's printer support images are dropped (/var/lib/kestrun), as the build was configured.
// KESTRUN_SYSCONF, when set, replaces the settings file; set empty, there is none.
std::string SystemSettingsFile();
std::string InstalledDataFolder();

// The installation settings (kestrun.conf): the system file first, then the kestrun.conf in the
// given folder (the executable's), whose entries override the system file's entry by entry. A
// copy of the program run from its own folder (a build tree) so keeps its own settings, while an
// installed program, which has no file beside it, reads the system file alone.
class InstallationSettings {
public:
    explicit InstallationSettings(const std::string& folder, const std::string& systemFile = SystemSettingsFile());

    std::string Get(const std::string& section, const std::string& entry, const std::string& fallback = {}) const;
    // The file the entry comes from (for messages about its value); the folder's file when neither has it.
    const std::string& Source(const std::string& section, const std::string& entry) const;

private:
    IniFile m_system;
    IniFile m_beside;
};

}  // namespace platform
