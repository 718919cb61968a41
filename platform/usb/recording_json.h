#pragma once
// The small JSON reader behind the USB recording files: objects, arrays, strings, integers,
// booleans and null; nothing else a recording needs. A recording comes from the field, so the
// reader trusts nothing in it: any fault is an error naming where it is, never a crash, and the
// nesting is bounded. A large recording is taken in pieces and decoded as it is read: neither its
// text nor a document of it is ever held whole.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::usb::json {

struct Field;

struct Value {
    enum class Kind { Null, Bool, Integer, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    // A string's text: Str(). One without escapes is not copied: 'raw' shows it where it stands
    // in the text read, valid while that text is (for an item handed to 'onItem', during the call).
    std::string text;
    std::string_view raw;
    bool isRaw = false;
    std::uint64_t at = 0;  // where a raw string's text starts in the document
    std::string_view Str() const { return isRaw ? raw : std::string_view(text); }
    std::vector<Value> items;
    std::vector<Field> fields;  // in the file's order

    // The field named 'key' of an object, or null when there is none.
    const Value* Find(const std::string& key) const;
};

struct Field {
    std::string first;  // the key
    Value second;
};

// The whole text as one value; false with 'error' ("offset 1234: ...") on any fault. The value's
// strings may show into 'text'.
bool Parse(std::string_view text, Value& value, std::string& error);

// Where a document comes from, piece by piece: up to 'most' bytes into 'into', 0 at its end.
using Source = std::function<std::size_t(char* into, std::size_t most)>;
inline constexpr std::size_t kPieceBytes = 256 * 1024;

// A document read from 'source' in pieces of about 'piece' bytes (more when one item of the array
// below needs it). Each item of the array that the top-level object holds under 'streamKey' goes
// to 'onItem' as soon as it is read, with its number from 0, and is not kept: the value holds
// that array empty. The read text is let go item by item.
bool Parse(const Source& source, Value& value, std::string& error, const std::string& streamKey,
           const std::function<void(std::size_t, Value&&)>& onItem, std::size_t piece = kPieceBytes);

// A text as a JSON string, quotes included, in UTF-8 (platform::JsonString).
std::string Quote(const std::string& text);

}  // namespace platform::usb::json
