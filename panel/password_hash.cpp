/*
 * Creates and checks the stored form of the Advanced password with OpenSSL: PBKDF2 with
 * HMAC-SHA256 over a random salt, written as prefix, iteration count, base64 salt and base64 hash
 * separated by '$'. Parse checks an entry's shape and limits before any hashing is done.
 * Verification uses the installation default when the entry is empty and a plain-text comparison
 * for entries that do not parse. The back-off schedule for wrong passwords and the
 * default-password setting are kept here as well.
 */
#include "panel/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

#include "platform/win/process.h"
#include "platform/win/profile.h"

namespace kestrun {
namespace {

constexpr const char* kPrefix = "$pbkdf2-sha256$";
constexpr int kHashBytes = 32;
// A crafted entry must not make a password check (on the window thread) run longer than one
// this program writes: more iterations than it uses are no entry of its own.
constexpr long kMaxIterations = kPasswordHashIterations;

std::string Base64(const unsigned char* data, int length)
{
    // EVP_EncodeBlock writes 4 characters per started group of 3 bytes plus a terminating NUL,
    // hence the extra byte; a 16-byte salt needs 24 + 1 and is cut back to the 24 characters it
    // reports.
    std::string out(static_cast<std::size_t>(4 * ((length + 2) / 3)) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, length);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool FromBase64(const std::string& text, std::vector<unsigned char>& out)
{
    // EVP_DecodeBlock takes only whole 4-character groups, so any other length is refused before
    // decoding.
    if (text.empty() || text.size() % 4 != 0) return false;
    out.assign(text.size() / 4 * 3, 0);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    std::size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    // EVP_DecodeBlock also counts the zero bytes that padding stands for: 24 characters ending in
    // "==" decode to 18 bytes, of which 16 are kept.
    out.resize(static_cast<std::size_t>(n) - padding);
    return true;
}

bool Pbkdf2(const std::string& password, const std::vector<unsigned char>& salt, long iterations,
            std::vector<unsigned char>& out)
{
    // The int casts hold because iterations is at most kMaxIterations after Parse and
    // kPasswordHashIterations when writing.
    out.assign(kHashBytes, 0);
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(), kHashBytes,
                             out.data()) == 1;
}

struct ParsedEntry {
    long iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
};

bool Parse(const std::string& entry, ParsedEntry& parsed)
{
    const std::string prefix(kPrefix);
    // compare is non-zero for an entry shorter than the prefix, so short and empty entries fail
    // here too.
    if (entry.compare(0, prefix.size(), prefix) != 0) return false;
    std::string rest = entry.substr(prefix.size());
    auto d1 = rest.find('$');
    if (d1 == std::string::npos) return false;
    // The hash is everything after the second '$'; a further '$' in it is no base64 and fails in
    // FromBase64.
    auto d2 = rest.find('$', d1 + 1);
    if (d2 == std::string::npos) return false;
    std::string iter = rest.substr(0, d1);
    // At most 9 digits keeps strtol in range even where long has 32 bits, and rejects the signs
    // and spaces it would accept.
    if (iter.empty() || iter.size() > 9 || iter.find_first_not_of("0123456789") != std::string::npos) return false;
    parsed.iterations = std::strtol(iter.c_str(), nullptr, 10);
    // A count of 0 or 600001 fails here, so such an entry is later compared as plain text.
    if (parsed.iterations < 1 || parsed.iterations > kMaxIterations) return false;
    return FromBase64(rest.substr(d1 + 1, d2 - d1 - 1), parsed.salt) && !parsed.salt.empty() &&
           FromBase64(rest.substr(d2 + 1), parsed.hash) && parsed.hash.size() == kHashBytes;
}

// Equal-length texts are compared without an early exit; only the length can show.
bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool IsHashedPasswordEntry(const std::string& entry)
{
    ParsedEntry parsed;
    return Parse(entry, parsed);
}

std::string MakePasswordEntry(const std::string& password)
{
    std::vector<unsigned char> salt(kPasswordSaltBytes), hash;
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
    if (!Pbkdf2(password, salt, kPasswordHashIterations, hash)) return {};
    return std::string(kPrefix) + std::to_string(kPasswordHashIterations) + "$" +
           Base64(salt.data(), static_cast<int>(salt.size())) + "$" + Base64(hash.data(), static_cast<int>(hash.size()));
}

bool VerifyPasswordEntry(const std::string& entry, const std::string& text, const std::string& defaultPassword)
{
    // An empty default password matches nothing, not even empty text.
    if (entry.empty()) return !defaultPassword.empty() && SameText(text, defaultPassword);
    ParsedEntry parsed;
    if (Parse(entry, parsed)) {
        std::vector<unsigned char> hash;
        // Parse has made the stored hash kHashBytes long, the same as the fresh one, so the
        // comparison covers both in full.
        return Pbkdf2(text, parsed.salt, parsed.iterations, hash) &&
               CRYPTO_memcmp(hash.data(), parsed.hash.data(), hash.size()) == 0;
    }
    // An entry that is not a valid hashed form, including one with a count above the limit, is
    // compared as the password itself.
    return SameText(text, entry);
}

unsigned WrongPasswordDelayMs(unsigned failures)
{
    // Failures 0 and 1 give 0 ms; 2 gives 1000, 3 gives 2000, doubling up to 16000 at 6.
    if (failures < 2) return 0;
    const unsigned shift = failures - 2 < 5 ? failures - 2 : 5;
    // The shift stops at 5, so 1000 << 5 = 32000 is the largest value and no count overflows; the
    // cap then makes it 30000.
    const unsigned delay = 1000u << shift;
    return delay < kWrongPasswordDelayCapMs ? delay : kWrongPasswordDelayCapMs;
}

std::string DefaultPasswordSetting(const std::string& folder)
{
    return platform::InstallationSettings(folder).Get("Advanced", "DefaultPassword");
}

std::string DefaultPasswordSetting() { return DefaultPasswordSetting(platform::ExecutableFolder()); }

}  // namespace kestrun
