#pragma once
// SHA-256 digests as lower-case hex, for records that name a file by its contents.
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

std::string Sha256Hex(const void* data, std::size_t length);
// The digest of the file's bytes; nullopt when it cannot be read whole.
std::optional<std::string> Sha256HexOfFile(const std::string& path);

}  // namespace platform
