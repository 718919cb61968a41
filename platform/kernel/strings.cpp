// Counted strings, pool memory and the name helpers of the kernel.
#include <cstdlib>

#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/kernel_types.h"

// Points at the caller's characters without copying them. Lengths are byte counts; for example
// "abc" gives Length 6 and MaximumLength 8, while null gives 0 and 0.
void RtlInitUnicodeString(PUNICODE_STRING target, PCWSTR source)
{
    std::size_t n = 0;
    if (source)
        while (source[n]) ++n;
    target->Buffer = const_cast<PWSTR>(source);
    target->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    target->MaximumLength = static_cast<USHORT>(source ? (n + 1) * sizeof(WCHAR) : 0);
}

// Frees the buffer with std::free, so it suits buffers made by AllocateUnicodeString, not ones set
// by RtlInitUnicodeString.
void RtlFreeUnicodeString(PUNICODE_STRING string)
{
    if (!string) return;
    std::free(string->Buffer);
    string->Buffer = nullptr;
    string->Length = string->MaximumLength = 0;
}

// The pool type and tag are ignored, and a request for zero bytes is given one byte so the result
// is a real allocation.
PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T bytes, ULONG) { return std::malloc(bytes ? bytes : 1); }
void ExFreePool(PVOID p) { std::free(p); }

namespace platform::kernel {

// Only ASCII letters change; every other byte passes through untouched.
std::string Lower(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::u16string Lower(std::u16string s)
{
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

// Names are ASCII; anything else is carried through byte by byte.
std::u16string Widen(const std::string& s)
{
    std::u16string w;
    w.reserve(s.size());
    for (unsigned char c : s) w.push_back(static_cast<char16_t>(c));
    return w;
}

// Code units above 0xFF become '?', so for ASCII names Narrow undoes Widen.
std::string Narrow(const std::u16string& s)
{
    std::string n;
    n.reserve(s.size());
    for (char16_t c : s) n.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    return n;
}

std::u16string FromUnicodeString(PCUNICODE_STRING s)
{
    if (!s || !s->Buffer) return {};
    // Length is in bytes and is halved, so the buffer needs no terminator.
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

void AllocateUnicodeString(PUNICODE_STRING target, const std::u16string& value)
{
    // The buffer gets a terminating zero that MaximumLength counts, and it is to be released with
    // RtlFreeUnicodeString.
    auto* buffer = static_cast<PWSTR>(std::malloc((value.size() + 1) * sizeof(WCHAR)));
    value.copy(buffer, value.size());
    buffer[value.size()] = 0;
    target->Buffer = buffer;
    target->Length = static_cast<USHORT>(value.size() * sizeof(WCHAR));
    target->MaximumLength = static_cast<USHORT>((value.size() + 1) * sizeof(WCHAR));
}

}  // namespace platform::kernel
