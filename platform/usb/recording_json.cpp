#include "platform/usb/recording_json.h"

#include <algorithm>
#include <array>
#include <cstring>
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
    // A text held whole by the caller.
    explicit Reader(std::string_view text) : m_t(text), m_ended(true), m_stable(true) {}
    // A text taken in pieces from 'source'.
    Reader(const Source& source, std::size_t piece, const std::string& streamKey,
           const std::function<void(std::size_t, Value&&)>& onItem)
        : m_source(&source), m_piece(std::max<std::size_t>(piece, 1)), m_streamKey(&streamKey), m_onItem(&onItem)
    {
    }

    bool Whole(Value& v, std::string& error)
    {
        bool ok = ParseValue(v, 0);
        Blanks();
        if (ok && Have())
            ok = Fail("text after the end of the document");
        if (!ok) {
            error = "offset " + std::to_string(m_at) + ": " + m_why;
            return false;
        }
        return true;
    }

private:
    // Whatever was expected, a text that has ended is a file cut short. Inside an item whose
    // text has not all been read yet, that is only the end of the piece: the item is read again
    // with more (StreamArray). Elsewhere the end of the piece is not the end of the text: what
    // follows is read before the fault is named.
    bool Fail(const char* why)
    {
        if (m_why.empty()) {
            m_why = Have() ? why : kCutShort;
            m_at = m_base + m_i;
        }
        return false;
    }
    // True when 'n' more characters are there, reading on when the text allows it: not inside an
    // item, whose strings may show into the piece read.
    bool Have(std::size_t n = 1)
    {
        while (m_t.size() - m_i < n)
            if (m_ended || m_inItem || !More(m_i, m_piece))
                return false;
        return true;
    }
    // Lets go of the text before 'keep' and reads at least 'want' more bytes (fewer at the end).
    bool More(std::size_t keep, std::size_t want)
    {
        const std::size_t kept = m_t.size() - keep;
        if (keep)
            std::memmove(m_buffer.data(), m_buffer.data() + keep, kept);
        m_base += keep;
        m_i -= keep;
        if (m_buffer.size() < kept + want)
            m_buffer.resize(kept + want);
        std::size_t got = 0;
        while (got < want) {
            const std::size_t n = (*m_source)(m_buffer.data() + kept + got, want - got);
            if (n == 0) {
                m_ended = true;
                break;
            }
            got += n;
        }
        m_t = std::string_view(m_buffer.data(), kept + got);
        return got > 0;
    }
    void Blanks()
    {
        while (Have() && (m_t[m_i] == ' ' || m_t[m_i] == '\n' || m_t[m_i] == '\r' || m_t[m_i] == '\t'))
            ++m_i;
    }
    bool Take(char c)
    {
        Blanks();
        if (Have() && m_t[m_i] == c) {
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
        Have(n);
        if (m_t.compare(m_i, n, w) != 0) {
            if (m_t.size() - m_i < n && std::string_view(w).compare(0, m_t.size() - m_i, m_t.substr(m_i)) == 0)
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
        if (!Have())
            return Fail(kCutShort);
        const char c = m_t[m_i];
        if (c == '{')
            return ParseObject(v, depth);
        if (c == '[')
            return ParseArray(v, depth);
        if (c == '"') {
            v.kind = Value::Kind::String;
            return ParseString(v.text, &v);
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
        v.fields.reserve(16);  // an event has up to twelve
        ++m_i;
        if (Take('}'))
            return true;
        do {
            Blanks();
            std::string key;
            if (!Have() || m_t[m_i] != '"')
                return Fail("expected a key");
            if (!ParseString(key, nullptr))
                return false;
            if (!Take(':'))
                return Fail("expected ':'");
            for (const auto& f : v.fields)
                if (f.first == key)
                    return Fail("a key given twice");
            const bool stream = depth == 0 && m_streamKey && key == *m_streamKey;
            v.fields.push_back(Field{std::move(key), Value{}});
            Value& item = v.fields.back().second;
            if (stream && (Blanks(), Have() && m_t[m_i] == '[')) {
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

    // An array whose items are handed over one by one as they are read. An item is read from the
    // piece in hand; one that runs past its end is read again once the piece holds more.
    bool StreamArray(Value& v, int depth)
    {
        v.kind = Value::Kind::Array;
        ++m_i;
        if (Take(']'))
            return true;
        std::size_t n = 0;
        do {
            Blanks();
            Have();  // the item starts in the piece in hand
            for (;;) {
                const std::size_t start = m_i;
                Value item;
                m_inItem = true;
                const bool ok = ParseValue(item, depth + 1);
                m_inItem = false;
                if (ok) {
                    (*m_onItem)(n++, std::move(item));
                    break;
                }
                if (m_ended || m_why != kCutShort || m_at != m_base + m_t.size())
                    return false;
                m_why.clear();
                m_i = start;
                More(start, std::max(m_piece, m_t.size() - start));  // as much again: long items are read once or twice, not piece by piece
            }
        } while (Take(','));
        return Take(']') || Fail("expected ',' or ']'");
    }

    // Where the plain run of a string that starts at 'from' ends (at the end of the text in hand
    // when it does not end there). Eight characters a step: most of a recording is long strings.
    std::size_t PlainUpTo(std::size_t from) const
    {
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        std::size_t at = from;
        for (; at + 8 <= m_t.size(); at += 8) {
            std::uint64_t w;
            std::memcpy(&w, m_t.data() + at, 8);
            // A byte below 0x20, or equal to '"' or '\\', makes its high bit show (bytes of 0x80 and
            // more may too: the step is then looked at byte by byte).
            const std::uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
            if (((w - ones * 0x20) | (quote - ones) | (backslash - ones) | w) & highs)
                break;
        }
        while (at < m_t.size() && !kEndsPlain[static_cast<unsigned char>(m_t[at])])
            ++at;
        return at;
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

    // A string's text into 'out'; when 'view' is given and the string needs no unescaping and
    // lies in text that stays, 'view' shows it where it stands instead.
    bool ParseString(std::string& out, Value* view)
    {
        ++m_i;  // the opening quote
        if (view && (m_stable || m_inItem)) {
            const std::size_t plain = PlainUpTo(m_i);
            if (plain < m_t.size() && m_t[plain] == '"') {
                view->raw = m_t.substr(m_i, plain - m_i);
                view->isRaw = true;
                view->at = m_base + m_i;
                m_i = plain + 1;
                return true;
            }
        }
        while (Have()) {
            // Plain characters go over in one piece: a recording's strings are mostly long data.
            std::size_t plain = m_i;
            while (plain < m_t.size() && !kEndsPlain[static_cast<unsigned char>(m_t[plain])])
                ++plain;
            out.append(m_t, m_i, plain - m_i);
            m_i = plain;
            if (!Have())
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
            if (!Have())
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
                    const int d = Have() ? HexDigit(m_t[m_i]) : -1;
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
        if (!Have() || m_t[m_i] < '0' || m_t[m_i] > '9')
            return Fail("expected a digit");
        std::uint64_t n = 0;
        while (Have() && m_t[m_i] >= '0' && m_t[m_i] <= '9') {
            const unsigned d = static_cast<unsigned>(m_t[m_i] - '0');
            if (n > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - d) / 10)
                return Fail("a number too large");
            n = n * 10 + d;
            ++m_i;
        }
        // Digits up to the end of a piece may go on in the next: the item is read again with more.
        if (m_inItem && !m_ended && m_i >= m_t.size())
            return Fail(kCutShort);
        if (Have() && (m_t[m_i] == '.' || m_t[m_i] == 'e' || m_t[m_i] == 'E'))
            return Fail("a number that is not a whole number");
        v.integer = negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
        return true;
    }

    std::string_view m_t;  // the text in hand: m_t[0] is the document's byte m_base
    std::size_t m_base = 0;
    std::vector<char> m_buffer;  // holds m_t when the text comes in pieces
    const Source* m_source = nullptr;
    std::size_t m_piece = 0;
    bool m_ended = false;   // nothing more to read
    bool m_stable = false;  // m_t is the whole text and stays
    bool m_inItem = false;  // reading an item of the streamed array
    const std::string* m_streamKey = nullptr;
    const std::function<void(std::size_t, Value&&)>* m_onItem = nullptr;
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

bool Parse(const Source& source, Value& value, std::string& error, const std::string& streamKey,
           const std::function<void(std::size_t, Value&&)>& onItem, std::size_t piece)
{
    value = Value{};
    return Reader(source, piece, streamKey, onItem).Whole(value, error);
}

std::string Quote(const std::string& text)
{
    return platform::JsonString(text);
}

}  // namespace platform::usb::json
