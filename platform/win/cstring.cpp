/*
 * Provides the out-of-line CString operations, each working directly on the single std::string it
 * wraps. Formatting measures the output with one vsnprintf pass, then writes it with a second.
 * Searches map std::string::npos to -1. Substring calls clamp their int arguments into the
 * string's range, so they never throw.
 */
#include "platform/win/cstring.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

void CString::FormatV(const char* format, va_list args)
{
    // The first vsnprintf consumes its va_list, so it measures on a copy and leaves args intact
    // for the second pass.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative count is a formatting error; the result is then empty rather than stale.
    if (n < 0) {
        m_s.clear();
        return;
    }
    // Example: "%d" with 42 gives n = 2, a 3-byte buffer, and 2 characters kept without the
    // terminator.
    std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    m_s.assign(buffer.data(), static_cast<std::size_t>(n));
}

void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(const char* format, ...)
{
    // Formatting into a temporary means a failed format appends nothing, because FormatV empties
    // only the temporary.
    CString tail;
    va_list args;
    va_start(args, format);
    tail.FormatV(format, args);
    va_end(args);
    m_s += tail.m_s;
}

int CString::CompareNoCase(const char* s) const
{
    // Both sides are lowered on copies, byte by byte with tolower, so neither this string nor s
    // changes.
    CString a(*this), b(s);
    return a.MakeLower().Compare(b.MakeLower());
}

int CString::Find(const char* sub, int start) const
{
    // A start equal to the length is allowed, so a null or empty sub found there returns the
    // length.
    if (start < 0 || static_cast<std::size_t>(start) > m_s.size()) return -1;
    auto pos = m_s.find(sub ? sub : "", static_cast<std::size_t>(start));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(char c, int start) const
{
    if (start < 0 || static_cast<std::size_t>(start) > m_s.size()) return -1;
    auto pos = m_s.find(c, static_cast<std::size_t>(start));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(char c) const
{
    auto pos = m_s.rfind(c);
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

CString CString::Left(int count) const
{
    // Out-of-range counts clamp: Left(-3) of "abc" is "", Left(100) is "abc".
    count = std::clamp(count, 0, GetLength());
    return CString(m_s.substr(0, static_cast<std::size_t>(count)));
}

CString CString::Mid(int first, int count) const
{
    first = std::clamp(first, 0, GetLength());
    int avail = GetLength() - first;
    // Example: Mid("hello", 2) gives first 2, avail 3, count -1 becomes 3, result "llo";
    // Mid("hello", 9, 2) gives first 5, avail 0, result "".
    if (count < 0 || count > avail) count = avail;
    return CString(m_s.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

CString CString::Right(int count) const
{
    count = std::clamp(count, 0, GetLength());
    // Example: Right("hello", 2) starts at 5 - 2 = 3, result "lo".
    return CString(m_s.substr(m_s.size() - static_cast<std::size_t>(count)));
}

CString& CString::MakeLower()
{
    for (char& c : m_s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *this;
}

CString& CString::MakeUpper()
{
    for (char& c : m_s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}

CString& CString::Trim()
{
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    m_s.erase(m_s.begin(), std::find_if(m_s.begin(), m_s.end(), notSpace));
    // base() of the last non-space reverse iterator points just past it; an all-space string is
    // already empty after the first erase.
    m_s.erase(std::find_if(m_s.rbegin(), m_s.rend(), notSpace).base(), m_s.end());
    return *this;
}

int CString::Replace(const char* oldText, const char* newText)
{
    std::string from(oldText ? oldText : ""), to(newText ? newText : "");
    // An empty pattern would match at every position and never advance, so it replaces nothing.
    if (from.empty()) return 0;
    int n = 0;
    // Skipping past the inserted text stops it from being rescanned: replacing "a" with "aa" in
    // "aa" counts 2 and gives "aaaa".
    for (std::size_t pos = 0; (pos = m_s.find(from, pos)) != std::string::npos; pos += to.size(), ++n)
        m_s.replace(pos, from.size(), to);
    return n;
}
