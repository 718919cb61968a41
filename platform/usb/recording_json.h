#pragma once
// The small JSON reader behind the USB recording files: objects, arrays, strings, integers,
// booleans and null; nothing else a recording needs. A recording comes from the field, so the
// reader trusts nothing in it: any fault is an error naming where it is, never a crash, and the
// nesting is bounded.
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
    std::string text;
    std::vector<Value> items;
    std::vector<Field> fields;  // in the file's order

    // The field named 'key' of an object, or null when there is none.
    const Value* Find(const std::string& key) const;
};

struct Field {
    std::string first;  // the key
    Value second;
};

// The whole text as one value; false with 'error' ("offset 1234: ...") on any fault.
bool Parse(std::string_view text, Value& value, std::string& error);

// The same, but each item of the array that the top-level object holds under 'streamKey' goes to
// 'onItem' as soon as it is read, with its number from 0, and is not kept: the value holds that
// array empty. A large document is decoded as it is read, never held whole as values.
bool Parse(std::string_view text, Value& value, std::string& error, const std::string& streamKey,
           const std::function<void(std::size_t, Value&&)>& onItem);

// A text as a JSON string, quotes included, in UTF-8 (platform::JsonString).
std::string Quote(const std::string& text);

}  // namespace platform::usb::json
