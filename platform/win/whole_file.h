#pragma once
// Replacing a file whole: the text goes to a temporary file beside it, which is flushed to disk
// and renamed over the file, so a reader finds the old contents or the new, never part of them.
#include <string>

namespace platform {

// False when the file could not be written (the old contents, if any, stay).
bool ReplaceFileWhole(const std::string& path, const std::string& text);

}  // namespace platform
