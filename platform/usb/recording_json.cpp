#include "platform/usb/recording_json.h"

#include <array>
#include <limits>

#include "platform/win/utf8_text.h"

namespace platform::usb::json {
namespace {

constexpr int kMaxDepth = 32;  // a recording nests four deep; more is damage, not data
// The characters that end a plain run inside a string: the quote, the backslash, control characters.
constexpr std::array<bool, 256> EndsPlain()
{
    std::array<bool, 256> ends{};
    for (int c = 0; c < 0x20; ++c)
        ends[c] = true;
    ends['"'] = ends['\\'] = true;
    return ends;
}
constexpr std::array<bool, 256> kEndsPlain = EndsPlain();
constexpr const char* kCutShort = "the document ends early (the file is cut short)";

class Reader {
public:
    explicit Reader(std::string_view text, const std::string* streamKey = nullptr,
                    const std::function<void(std::size_t, Value&&)>* onItem = nullptr)
        : m_t(text), m_streamKey(streamKey), m_onItem(onItem)
    {
    }

    bool Whole(Value& v, std::string& error)
    {
        bool ok = ParseValue(v, 0);
        Blanks();
        if (ok && m_i != m_t.size())
            ok = Fail("text after the end of the document");
        if (!ok) {
            error = "offset " + std::to_string(m_at) + ": " + m_why;
            return false;
        }
        return true;
    }

private:
    // Whatever was expected, a text that has ended is a file cut short.
    bool Fail(const char* why)
    {
        if (m_why.empty()) {
            m_why = m_i >= m_t.size() ? kCutShort : why;
            m_at = m_i;
        }
        return false;
    }
    void Blanks()
    {
        while (m_i < m_t.size() && (m_t[m_i] == ' ' || m_t[m_i] == '\n' || m_t[m_i] == '\r' || m_t[m_i] == '\t'))
            ++m_i;
    }
    bool Take(char c)
    {
        Blanks();
        if (m_i < m_t.size() && m_t[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    bool Word(const char* w)
    {
        std::size_t n = 0;
        while (w[n])
            ++n;
        if (m_t.compare(m_i, n, w) != 0) {
            if (m_t.size() - m_i < n && std::string(w).compare(0, m_t.size() - m_i, m_t, m_i) == 0)
                m_i = m_t.size();  // the word was cut
            return Fail("unknown word");
        }
        m_i += n;
        return true;
    }

    bool ParseValue(Value& v, int depth)
    {
        if (depth > kMaxDepth)
            return Fail("nested too deep");
        Blanks();
        if (m_i >= m_t.size())
            return Fail(kCutShort);
        const char c = m_t[m_i];
        if (c == '{')
            return ParseObject(v, depth);
        if (c == '[')
            return ParseArray(v, depth);
        if (c == '"') {
            v.kind = Value::Kind::String;
            return ParseString(v.text);
        }
        if (c == 't' || c == 'f') {
            v.kind = Value::Kind::Bool;
            v.boolean = c == 't';
            return Word(v.boolean ? "true" : "false");
        }
        if (c == 'n') {
            v.kind = Value::Kind::Null;
            return Word("null");
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return ParseInteger(v);
        return Fail("unexpected character");
    }

    bool ParseObject(Value& v, int depth)
    {
        v.kind = Value::Kind::Object;
        ++m_i;
        if (Take('}'))
            return true;
        do {
            Blanks();
            std::string key;
            if (m_i >= m_t.size() || m_t[m_i] != '"')
                return Fail("expected a key");
            if (!ParseString(key))
                return false;
            if (!Take(':'))
                return Fail("expected ':'");
            for (const auto& f : v.fields)
                if (f.first == key)
                    return Fail("a key given twice");
            const bool stream = depth == 0 && m_streamKey && key == *m_streamKey;
            v.fields.push_back(Field{std::move(key), Value{}});
            Value& item = v.fields.back().second;
            if (stream && (Blanks(), m_i < m_t.size() && m_t[m_i] == '[')) {
                if (!StreamArray(item, depth + 1))
                    return false;
            } else if (!ParseValue(item, depth + 1)) {
                return false;
            }
        } while (Take(','));
        return Take('}') || Fail("expected ',' or '}'");
    }

    bool ParseArray(Value& v, int depth)
    {
        v.kind = Value::Kind::Array;
        ++m_i;
        if (Take(']'))
            return true;
        do {
            v.items.emplace_back();
            if (!ParseValue(v.items.back(), depth + 1))
                return false;
        } while (Take(','));
        return Take(']') || Fail("expected ',' or ']'");
    }

    // An array whose items are handed over one by one as they are read.
    bool StreamArray(Value& v, int depth)
    {
        v.kind = Value::Kind::Array;
        ++m_i;
        if (Take(']'))
            return true;
        std::size_t n = 0;
        do {
            Value item;
            if (!ParseValue(item, depth + 1))
                return false;
            (*m_onItem)(n++, std::move(item));
        } while (Take(','));
        return Take(']') || Fail("expected ',' or ']'");
    }

    static int HexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool ParseString(std::string& out)
    {
        ++m_i;  // the opening quote
        while (m_i < m_t.size()) {
            // Plain characters go over in one piece: a recording's strings are mostly long data.
            std::size_t plain = m_i;
            while (plain < m_t.size() && !kEndsPlain[static_cast<unsigned char>(m_t[plain])])
                ++plain;
            out.append(m_t, m_i, plain - m_i);
            m_i = plain;
            if (m_i >= m_t.size())
                break;
            const char c = m_t[m_i++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_i >= m_t.size())
                break;
            const char e = m_t[m_i++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned code = 0;
                for (int k = 0; k < 4; ++k) {
                    const int d = m_i < m_t.size() ? HexDigit(m_t[m_i]) : -1;
                    if (d < 0)
                        return Fail("a bad \\u escape");
                    code = code * 16 + static_cast<unsigned>(d);
                    ++m_i;
                }
                // Recordings write ASCII only; a wider character is kept as its low byte.
                out += static_cast<char>(code & 0xFF);
                break;
            }
            default:
                return Fail("a bad escape");
            }
        }
        return Fail(kCutShort);
    }

    bool ParseInteger(Value& v)
    {
        v.kind = Value::Kind::Integer;
        const bool negative = m_t[m_i] == '-';
        if (negative)
            ++m_i;
        if (m_i >= m_t.size() || m_t[m_i] < '0' || m_t[m_i] > '9')
            return Fail("expected a digit");
        std::uint64_t n = 0;
        while (m_i < m_t.size() && m_t[m_i] >= '0' && m_t[m_i] <= '9') {
            const unsigned d = static_cast<unsigned>(m_t[m_i] - '0');
            if (n > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - d) / 10)
                return Fail("a number too large");
            n = n * 10 + d;
            ++m_i;
        }
        if (m_i < m_t.size() && (m_t[m_i] == '.' || m_t[m_i] == 'e' || m_t[m_i] == 'E'))
            return Fail("a number that is not a whole number");
        v.integer = negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
        return true;
    }

    std::string_view m_t;
    const std::string* m_streamKey;
    const std::function<void(std::size_t, Value&&)>* m_onItem;
    std::size_t m_i = 0;
    std::size_t m_at = 0;
    std::string m_why;
};

}  // namespace

const Value* Value::Find(const std::string& key) const
{
    for (const auto& f : fields)
        if (f.first == key)
            return &f.second;
    return nullptr;
}

bool Parse(std::string_view text, Value& value, std::string& error)
{
    value = Value{};
    return Reader(text).Whole(value, error);
}

bool Parse(std::string_view text, Value& value, std::string& error, const std::string& streamKey,
           const std::function<void(std::size_t, Value&&)>& onItem)
{
    value = Value{};
    return Reader(text, &streamKey, &onItem).Whole(value, error);
}

std::string Quote(const std::string& text)
{
    return platform::JsonString(text);
}

}  // namespace platform::usb::json
