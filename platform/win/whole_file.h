#pragma once
// Replacing a file whole: the text goes to a temporary file made new beside it, which is flushed
// to disk and renamed over the file, so a reader finds the old contents or the new, never part
// of them, and no link planted beside the file is written through.
#include <string>
#include <sys/types.h>

namespace platform {

// False when the file could not be written (the old contents, if any, stay). The new file gets
// `mode` less the umask.
bool ReplaceFileWhole(const std::string& path, const std::string& text, mode_t mode = 0644);

}  // namespace platform
