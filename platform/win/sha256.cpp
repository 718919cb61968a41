/*
 * Computes SHA-256 through OpenSSL's EVP interface and renders it as lower-case hex, either from
 * one buffer or from a file read in pieces.
 */
#include "platform/win/sha256.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>

namespace platform {
namespace {

struct DigestContext {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    // ok is sticky: if creating, initialising or any update fails, Final returns nullopt, and
    // Sha256Hex then returns an empty string.
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;

    void Update(const void* data, std::size_t length)
    {
        ok = ok && EVP_DigestUpdate(ctx.get(), data, length) == 1;
    }
    std::optional<std::string> Final()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        for (unsigned i = 0; i < length; ++i) {
            // Each byte gives two hex digits, high nibble first: 0xA5 gives "a5", so a 32-byte
            // digest gives 64 characters.
            hex += kHex[digest[i] >> 4];
            hex += kHex[digest[i] & 0xF];
        }
        return hex;
    }
};

}  // namespace

std::string Sha256Hex(const void* data, std::size_t length)
{
    DigestContext d;
    d.Update(data, length);
    return d.Final().value_or(std::string());
}

std::optional<std::string> Sha256HexOfFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    DigestContext d;
    // A short last read sets failbit but leaves gcount above 0, so the loop still hashes it: a 100
    // KiB file goes in as 65536 then 36864 bytes.
    char buffer[64 * 1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) d.Update(buffer, static_cast<std::size_t>(in.gcount()));
    // bad() tells a read error apart from the end of the file.
    if (in.bad()) return std::nullopt;
    return d.Final();
}

}  // namespace platform
