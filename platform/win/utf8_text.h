#pragma once
// Text leaving the program as UTF-8: JSON, the update history, the session log, --trace-stdout.
// Inside, text is bytes: the design's own words are Windows-1252 (the CString code page) and
// names from the file system or the command line are whatever bytes they are, normally UTF-8.
// So a valid UTF-8 sequence is kept as it is, and what decides the rest is where the text came from.
#include <string>
#include <string_view>

namespace platform {

enum class NonUtf8 {
    Escape,       // a name: a byte that is not part of valid UTF-8 shows as "\xHH", never reinterpreted
    Windows1252,  // the design's text: such a byte is its Windows-1252 character ("\xA9" is "©")
};

// Whether the bytes at text[i...] start a valid UTF-8 sequence of two to four bytes (no overlong
// forms, no surrogates, nothing beyond U+10FFFF); its length, or 0.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i);

std::string ToUtf8(std::string_view text, NonUtf8 other);

// The text as a JSON string in UTF-8, quotes included. '"', '\\' and the controls are escaped
// ("\n", "\r", "\t", "\u00XX" for the rest); other bytes as ToUtf8 gives them, so a name's
// invalid byte 0xFF reads "\\xff" in the JSON (the four characters \xff once decoded).
std::string JsonString(std::string_view text, NonUtf8 other = NonUtf8::Escape);

}  // namespace platform
