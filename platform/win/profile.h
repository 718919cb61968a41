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

}  // namespace platform
