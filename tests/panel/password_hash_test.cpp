/*
 * Tests the kestrun password entry helpers. MakePasswordEntry turns a password into a salted
 * hashed entry, IsHashedPasswordEntry tells whether an entry has that form, and
 * VerifyPasswordEntry checks typed text against a stored entry, using the given default when the
 * entry is empty. DefaultPasswordSetting reads that default from a kestrun.conf file in a given
 * directory. The cases cover exact matching, plain entries, malformed hash entries taken as plain
 * text, and an empty default that opens nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "panel/password_hash.h"

namespace {

using kestrun::IsHashedPasswordEntry;
using kestrun::MakePasswordEntry;
using kestrun::VerifyPasswordEntry;

// Default password passed to every VerifyPasswordEntry call; the settings test writes this same
// text into kestrun.conf and expects it back.
const std::string kDefault = "harbour?74";

TEST(PasswordEntry, DefaultPlainAndHashedFormsAreExact)
{
    struct Case {
        const char* name;
        std::string entry;
        std::string typed;
        bool accepted;
    };
    // Made once, so every hashed case checks against the same salt and hash.
    const std::string hashed = MakePasswordEntry("secret6");
    // An empty entry means the default applies, a plain entry takes its place, and matching is
    // byte-exact: no case folding, no trimming.
    const Case cases[] = {
        {"default accepted", "", kDefault, true},
        {"default differs in case", "", "HARBOUR?74", false},
        {"default with trailing blank", "", kDefault + " ", false},
        {"earlier plain entry", "oldpass", "oldpass", true},
        {"plain entry is not the default any more", "oldpass", kDefault, false},
        {"hashed new password", hashed, "secret6", true},
        {"hashed refuses other case", hashed, "Secret6", false},
        {"hashed refuses the default", hashed, kDefault, false},
    };
    // The case name is streamed so a failure says which row broke.
    for (const auto& c : cases) EXPECT_EQ(VerifyPasswordEntry(c.entry, c.typed, kDefault), c.accepted) << c.name;
}

TEST(PasswordEntry, HashedFormHoldsNoPasswordAndUsesAFreshSalt)
{
    std::string a = MakePasswordEntry("secret6");
    std::string b = MakePasswordEntry("secret6");
    ASSERT_TRUE(IsHashedPasswordEntry(a));
    // rfind at position 0 is a prefix test: the entry starts with the scheme tag and the count
    // 600000.
    EXPECT_EQ(a.rfind("$pbkdf2-sha256$600000$", 0), 0u);
    EXPECT_EQ(a.find("secret6"), std::string::npos);
    // Two entries for one password differ, so each call draws its own salt.
    EXPECT_NE(a, b);  // salts differ
    EXPECT_FALSE(IsHashedPasswordEntry("secret6"));
}

TEST(PasswordEntry, MalformedHashEntriesAreTakenAsPlainText)
{
    // A damaged or hostile entry never verifies against anything but itself, and never runs
    // an unbounded number of iterations.
    const std::string entries[] = {
        "$pbkdf2-sha256$",
        "$pbkdf2-sha256$abc$c2FsdA==$aGFzaA==",
        "$pbkdf2-sha256$999999999$c2FsdHNhbHRzYWx0c2FsdA==$" + std::string(44, 'A'),
        // More iterations than this program writes: a crafted entry that would freeze the window.
        "$pbkdf2-sha256$9999999$c2FsdHNhbHRzYWx0c2FsdA==$" + std::string(43, 'A') + "=",
        "$pbkdf2-sha256$600001$c2FsdHNhbHRzYWx0c2FsdA==$" + std::string(43, 'A') + "=",
        "$pbkdf2-sha256$1000$!!!!$aGFzaA==",
    };
    // Each malformed entry is refused as a hash, refuses the default, and verifies only when the
    // typed text is the whole entry, as a plain entry would.
    for (const auto& e : entries) {
        EXPECT_FALSE(IsHashedPasswordEntry(e)) << e;
        EXPECT_FALSE(VerifyPasswordEntry(e, kDefault, kDefault)) << e;
        EXPECT_TRUE(VerifyPasswordEntry(e, e, kDefault)) << e;
    }
}

TEST(PasswordEntry, EmptyDefaultSettingOpensNothing)
{
    // With an empty default and an empty entry, even empty typed text is refused.
    EXPECT_FALSE(VerifyPasswordEntry("", "", ""));
    EXPECT_FALSE(VerifyPasswordEntry("", kDefault, ""));
}

TEST(PasswordEntry, DefaultComesFromTheInstallationSettings)
{
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
    // literal.
    char tmpl[] = "/tmp/kestrun-conf-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // No kestrun.conf exists yet, so the setting reads as empty.
    EXPECT_EQ(kestrun::DefaultPasswordSetting(dir), "");
    // The temporary stream is flushed and closed at the end of this statement, before the next
    // read.
    std::ofstream(dir + "/kestrun.conf") << "[Advanced]\nDefaultPassword=harbour?74\n";
    EXPECT_EQ(kestrun::DefaultPasswordSetting(dir), kDefault);
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
