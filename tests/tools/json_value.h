/*
 * Reads JSON text into a tree of Value nodes, so tests can index parsed tool output by key and
 * position. Parser walks the text with one index, m_i, in recursive descent: ParseValue picks a
 * branch from the first non-blank character, and objects and arrays call it again for each member.
 * Any problem throws std::runtime_error naming the offset it was found at. Value's indexers also
 * throw, on a missing key or index or on the wrong kind.
 */
#pragma once
// A small JSON reader for the tools' output: objects, arrays, strings, numbers, booleans, null.
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace jsontest {

// One struct serves every kind, and only the member that matches kind carries data. A JSON null
// keeps the default kind Null.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<Value> items;
    std::map<std::string, Value> fields;

    const Value& operator[](const std::string& key) const
    {
        const auto it = fields.find(key);
        // An absent field throws rather than giving an empty Value, so a test that reads a missing
        // key fails loudly.
        if (kind != Object || it == fields.end()) throw std::runtime_error("no field " + key);
        return it->second;
    }
    const Value& operator[](std::size_t i) const
    {
        if (kind != Array || i >= items.size()) throw std::runtime_error("no item " + std::to_string(i));
        return items[i];
    }
    // Any kind that is not an array counts its fields, so a string, number or null reports 0.
    std::size_t size() const { return kind == Array ? items.size() : fields.size(); }
};

class Parser {
public:
    explicit Parser(const std::string& text) : m_t(text) {}
    // The whole text as one value; throws on anything else.
    Value Parse()
    {
        Value v = ParseValue();
        Blanks();
        // Text after the first value is rejected: for "1 2" the error names offset 2.
        if (m_i != m_t.size()) Fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void Fail(const std::string& why) { throw std::runtime_error(why + " at " + std::to_string(m_i)); }
    void Blanks()
    {
        while (m_i < m_t.size() && (m_t[m_i] == ' ' || m_t[m_i] == '\n' || m_t[m_i] == '\r' || m_t[m_i] == '\t')) ++m_i;
    }
    // Skips blanks before it compares, so callers can match punctuation without skipping
    // whitespace first.
    bool Take(char c)
    {
        Blanks();
        if (m_i < m_t.size() && m_t[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    long Hex4()
    {
        if (m_i + 4 > m_t.size()) Fail("cut \\u");
        const long code = std::strtol(m_t.substr(m_i, 4).c_str(), nullptr, 16);
        m_i += 4;
        return code;
    }
    // Encodes one code point as UTF-8. For example, 0xE9 gives 0xC0|(0xE9>>6) = 0xC3, then
    // 0x80|(0xE9&0x3F) = 0xA9.
    static void AppendUtf8(std::string& out, long code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    std::string ParseString()
    {
        if (!Take('"')) Fail("expected a string");
        std::string out;
        while (m_i < m_t.size() && m_t[m_i] != '"') {
            char c = m_t[m_i++];
            if (c == '\\') {
                if (m_i >= m_t.size()) Fail("cut escape");
                c = m_t[m_i++];
                if (c == 'n') c = '\n';
                else if (c == 't') c = '\t';
                else if (c == 'r') c = '\r';
                else if (c == 'u') {
                    // As any JSON reader: the code point in UTF-8, a surrogate pair as one.
                    long code = Hex4();
                    if (code >= 0xD800 && code < 0xDC00 && m_t.compare(m_i, 2, "\\u") == 0) {
                        m_i += 2;
                        code = 0x10000 + ((code - 0xD800) << 10) + (Hex4() - 0xDC00);
                    }
                    AppendUtf8(out, code);
                    // Skips the append below, which would otherwise add the letter 'u' after the
                    // encoded bytes.
                    continue;
                }
            }
            // Escapes other than n, t, r and u (for example \" or \\) leave c as the escaped
            // character itself.
            out += c;
        }
        if (m_i >= m_t.size()) Fail("unterminated string");
        // Steps past the closing quote.
        ++m_i;
        return out;
    }
    Value ParseValue()
    {
        Blanks();
        if (m_i >= m_t.size()) Fail("expected a value");
        Value v;
        const char c = m_t[m_i];
        if (c == '{') {
            ++m_i;
            v.kind = Value::Object;
            // An empty object returns here, because the loop below expects a key before anything
            // else.
            if (Take('}')) return v;
            do {
                Blanks();
                const std::string key = ParseString();
                if (!Take(':')) Fail("expected ':'");
                // For a repeated key, the later value replaces the earlier one.
                v.fields[key] = ParseValue();
            } while (Take(','));
            if (!Take('}')) Fail("expected '}'");
        } else if (c == '[') {
            ++m_i;
            v.kind = Value::Array;
            if (Take(']')) return v;
            do v.items.push_back(ParseValue());
            while (Take(','));
            if (!Take(']')) Fail("expected ']'");
        } else if (c == '"') {
            v.kind = Value::String;
            v.s = ParseString();
        } else if (m_t.compare(m_i, 4, "true") == 0 || m_t.compare(m_i, 5, "false") == 0) {
            v.kind = Value::Bool;
            v.b = c == 't';
            m_i += v.b ? 4 : 5;
        } else if (m_t.compare(m_i, 4, "null") == 0) {
            m_i += 4;
        } else {
            char* end = nullptr;
            v.kind = Value::Number;
            v.n = std::strtod(m_t.c_str() + m_i, &end);
            // If strtod consumed no characters, no value starts here.
            if (end == m_t.c_str() + m_i) Fail("expected a value");
            m_i = static_cast<std::size_t>(end - m_t.c_str());
        }
        return v;
    }
    // Only a reference is held, so the text must outlive the Parser.
    const std::string& m_t;
    std::size_t m_i = 0;
};

// A fresh Parser for each call starts at offset 0 and ends before the call returns, while the text
// is still alive.
inline Value Parse(const std::string& text) { return Parser(text).Parse(); }

}  // namespace jsontest
