#pragma once
// The small JSON reader behind the USB recording files: objects, arrays, strings, integers,
// booleans and null; nothing else a recording needs. A recording comes from the field, so the
// reader trusts nothing in it: any fault is an error naming where it is, never a crash, and the
// nesting is bounded.
#include <cstdint>
#include <string>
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
bool Parse(const std::string& text, Value& value, std::string& error);

// A text as a JSON string, quotes included, in UTF-8 (platform::JsonString).
std::string Quote(const std::string& text);

}  // namespace platform::usb::json
