/*
 * Declares CString, a thin value wrapper around one std::string that exposes int-based lengths and
 * indices. Null char pointers are treated as the empty string by every constructor, assignment,
 * append, concatenation and comparison that takes one. Indexed access goes through
 * std::string::at. Formatting is printf-style and checked at compile time. Search and slicing are
 * defined in the .cpp.
 */
#pragma once
// CString: the framework's 8-bit (Windows-1252) string, over std::string.
#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/win/types.h"

class CString {
public:
    CString() = default;
    CString(const char* s) : m_s(s ? s : "") {}
    CString(const std::string& s) : m_s(s) {}
    CString(std::string&& s) : m_s(std::move(s)) {}
    CString(std::string_view s) : m_s(s) {}
    // A count of zero or less gives an empty string.
    CString(char c, int count = 1) : m_s(count > 0 ? static_cast<std::size_t>(count) : 0, c) {}
    // The length is not checked against s; a null s gives an empty string whatever the length.
    CString(const char* s, int length) : m_s(s ? std::string(s, static_cast<std::size_t>(length)) : std::string()) {}

    // The pointer stays valid only until the string is next changed or destroyed.
    operator const char*() const { return m_s.c_str(); }
    const char* GetString() const { return m_s.c_str(); }
    const std::string& str() const { return m_s; }

    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    // at() throws std::out_of_range when i is at or past the length; a negative i becomes a huge
    // size_t and also throws.
    char GetAt(int i) const { return m_s.at(static_cast<std::size_t>(i)); }
    void SetAt(int i, char c) { m_s.at(static_cast<std::size_t>(i)) = c; }
    char operator[](int i) const { return GetAt(i); }

    // Indices 2 and 3 count the implicit this as argument 1.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

    CString& operator=(const char* s)
    {
        m_s = s ? s : "";
        return *this;
    }
    CString& operator+=(const CString& s)
    {
        m_s += s.m_s;
        return *this;
    }
    CString& operator+=(const char* s)
    {
        if (s) m_s += s;
        return *this;
    }
    CString& operator+=(char c)
    {
        m_s += c;
        return *this;
    }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.m_s + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.m_s); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
    // A null b compares equal to an empty string.
    friend bool operator==(const CString& a, const char* b) { return a.m_s == (b ? b : ""); }
    friend bool operator<(const CString& a, const CString& b) { return a.m_s < b.m_s; }

    int Compare(const char* s) const { return m_s.compare(s ? s : ""); }
    int CompareNoCase(const char* s) const;
    int Find(const char* sub, int start = 0) const;
    int Find(char c, int start = 0) const;
    int ReverseFind(char c) const;
    CString Left(int count) const;
    // The default of -1 takes everything from first to the end.
    CString Mid(int first, int count = -1) const;
    CString Right(int count) const;
    CString& MakeLower();
    CString& MakeUpper();
    CString& Trim();
    int Replace(const char* oldText, const char* newText);

private:
    std::string m_s;
};
