#pragma once
// The stored form of the Advanced password.
//
// An entry is either the salted-hash form "$pbkdf2-sha256$ITERATIONS$SALT$HASH" (salt and hash in
// base64, ITERATIONS at most the count this program writes) or, as earlier versions wrote it, the
// password itself in plain text. Comparisons are exact, case-sensitive and constant-time.
#include <string>

namespace kestrun {

constexpr int kPasswordHashIterations = 600000;
constexpr int kPasswordSaltBytes = 16;

bool IsHashedPasswordEntry(const std::string& entry);

// A fresh random salt and the hash of password; empty string if the system's random
// generator fails (the caller then stores nothing).
std::string MakePasswordEntry(const std::string& password);

// Empty entry: text must equal defaultPassword (an empty default matches nothing).
// Hashed entry: the hash of text with the stored salt must equal the stored hash.
// Otherwise: text must equal the plain entry.
bool VerifyPasswordEntry(const std::string& entry, const std::string& text, const std::string& defaultPassword);

// How long the password dialog refuses another try after `failures` wrong passwords in a row:
// nothing after the first (a typing slip), then 1 s, doubling to at most 30 s.
constexpr unsigned kWrongPasswordDelayCapMs = 30000;
unsigned WrongPasswordDelayMs(unsigned failures);

// The default-password installation setting: [Advanced] DefaultPassword of kestrun.conf in
// folder (default: the executable's folder) over the system file (platform::InstallationSettings).
// Empty when neither file has the setting.
std::string DefaultPasswordSetting();
std::string DefaultPasswordSetting(const std::string& folder);

}  // namespace kestrun
