/*
 * Converts USB recordings between JSON text and UsbRecording: each event is one JSON object,
 * binary data is base64, and the head and tail wrap the event list. Reading streams the "events"
 * array through a parser one element at a time; EventReader checks each event's fields, types and
 * ranges, then the head is checked and CheckOrder checks numbering and device presence across the
 * list. With leaveData, long base64 payloads are only validated and their place in the file kept,
 * and KeptBytes rereads them later through RecordingFile's shared window. RedactRecording blanks
 * serial-number strings and swaps download data for a digest.
 */
#include "platform/usb/recording_format.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "platform/usb/recording_json.h"
#include "platform/win/sha256.h"

namespace platform::usb {

// A recording file held open for the data left in it. The requests of a replay come in the
// file's order, so it is read ahead a window at a time rather than a request at a time; devices
// compare on their own threads.
class RecordingFile {
public:
    explicit RecordingFile(int fd) : m_fd(fd) {}
    ~RecordingFile() { ::close(m_fd); }
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Serves [at, at + length) from the window when it lies wholly inside; otherwise refills the
    // window starting at 'at' with the larger of 'length' and 256 KiB. Example: with 262144 bytes
    // at 0, a 1000-byte read at 262000 ends at 263000, past the window, so it reloads from 262000.
    bool Read(std::uint64_t at, std::size_t length, std::string& text) const
    {
        std::lock_guard lock(m_lock);
        if (at < m_windowAt || at + length > m_windowAt + m_window.size()) {
            m_window.resize(std::max<std::size_t>(length, kWindow));
            std::size_t got = 0;
            while (got < m_window.size()) {
                // pread leaves the descriptor's own offset alone; EINTR is retried, and end of
                // file or an error stops the loop with the window cut down to what was read.
                const ssize_t n = ::pread(m_fd, m_window.data() + got, m_window.size() - got, static_cast<off_t>(at + got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            m_window.resize(got);
            m_windowAt = at;
            // Too few bytes for this request: it fails, and the shorter window stays as the cache.
            if (got < length)
                return false;
        }
        text.assign(m_window, at - m_windowAt, length);
        return true;
    }

private:
    static constexpr std::size_t kWindow = 256 * 1024;
    const int m_fd;
    // The window fields are mutable and guarded by this lock because Read is const and called from
    // the threads of several devices.
    mutable std::mutex m_lock;
    mutable std::string m_window;
    mutable std::uint64_t m_windowAt = 0;
};

namespace {

using json::Value;

constexpr const char* kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends 'n' bytes as base64, written in place: a recording's data goes through here.
void AppendBase64(std::string& out, const std::uint8_t* data, std::size_t n)
{
    // The output is sized once at four characters per started group of three bytes: n = 5 gives (5
    // + 2) / 3 * 4 = 8.
    const std::size_t at = out.size();
    out.resize(at + (n + 2) / 3 * 4);
    char* o = out.data() + at;
    std::size_t i = 0;
    for (; i + 2 < n; i += 3, o += 4) {
        const unsigned v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
        o[0] = kBase64[v >> 18];
        o[1] = kBase64[(v >> 12) & 63];
        o[2] = kBase64[(v >> 6) & 63];
        o[3] = kBase64[v & 63];
    }
    // One or two bytes remain: one byte yields two characters and "==", two yield three characters
    // and "=".
    if (i < n) {
        const unsigned v = data[i] << 16 | (i + 1 < n ? data[i + 1] << 8 : 0);
        o[0] = kBase64[v >> 18];
        o[1] = kBase64[(v >> 12) & 63];
        o[2] = i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
}

// The value of each base64 character; 64 for '=', 255 for what is no part of base64.
constexpr std::array<std::uint8_t, 256> Base64Values()
{
    std::array<std::uint8_t, 256> values{};
    for (auto& v : values)
        v = 255;
    for (int k = 0; k < 64; ++k)
        values[static_cast<unsigned char>(kBase64[k])] = static_cast<std::uint8_t>(k);
    values['='] = 64;
    return values;
}
// Built at compile time from kBase64, so encoder and decoder always share one alphabet.
constexpr std::array<std::uint8_t, 256> kBase64Values = Base64Values();

// The value of each base64 character shifted to its place in a group of four (the first
// character's six bits highest), kBad for what is no part of base64 (the padding '=' too).
constexpr std::uint32_t kBad = 0x80000000u;
constexpr std::array<std::uint32_t, 256> Base64Places(int shift)
{
    std::array<std::uint32_t, 256> places{};
    for (std::size_t c = 0; c < 256; ++c)
        places[c] = kBase64Values[c] < 64 ? static_cast<std::uint32_t>(kBase64Values[c]) << shift : kBad;
    return places;
}
// One table per place in a group, so a group decodes with four lookups ORed together; kBad, bit
// 31, lies above any 24-bit group value and survives the OR, so one test catches a bad character
// in any place.
constexpr std::array<std::uint32_t, 256> kPlace0 = Base64Places(18), kPlace1 = Base64Places(12),
                                         kPlace2 = Base64Places(6), kPlace3 = Base64Places(0);

// Decodes base64 into 'out' (room for text.size() / 4 * 3 bytes), or only checks it when 'out' is
// null; 'n' is how many bytes it makes.
bool DecodeBase64(std::string_view text, std::uint8_t* out, std::size_t& n)
{
    n = 0;
    // A length that is not a multiple of four is refused before anything is written.
    if (text.size() % 4)
        return false;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    // Every group but the last is four plain characters: a recording's data goes through here.
    const std::size_t groups = text.empty() ? 0 : text.size() / 4 - 1;
    if (out) {
        for (std::size_t g = 0; g < groups; ++g, t += 4) {
            const std::uint32_t v = kPlace0[t[0]] | kPlace1[t[1]] | kPlace2[t[2]] | kPlace3[t[3]];
            if (v & kBad)
                return false;
            out[n] = static_cast<std::uint8_t>(v >> 16);
            out[n + 1] = static_cast<std::uint8_t>(v >> 8);
            out[n + 2] = static_cast<std::uint8_t>(v);
            n += 3;
        }
    } else {
        // Check-only mode ORs every group together and tests once, counting three bytes per full
        // group.
        std::uint32_t bad = 0;
        for (std::size_t g = 0; g < groups; ++g, t += 4)
            bad |= kPlace0[t[0]] | kPlace1[t[1]] | kPlace2[t[2]] | kPlace3[t[3]];
        if (bad & kBad)
            return false;
        n = groups * 3;
    }
    if (text.empty())
        return true;
    // The last group, which may end in padding: in its last one or two places, nothing after it.
    const unsigned a = kBase64Values[t[0]], b = kBase64Values[t[1]], c = kBase64Values[t[2]], d = kBase64Values[t[3]];
    // Padding is allowed only in the last two places, and a '=' in the third place must be
    // followed by another: "xx==" makes 1 byte, "xxx=" 2, "xxxx" 3, while "xx=x" is refused.
    if (a >= 64 || b >= 64 || c > 64 || d > 64 || (c == 64 && d != 64))
        return false;
    const unsigned v = a << 18 | b << 12 | (c == 64 ? 0 : c << 6) | (d == 64 ? 0 : d);
    const std::size_t last = c == 64 ? 1 : d == 64 ? 2 : 3;
    // In check-only mode only 'n' advances.
    for (std::size_t k = 0; k < last; ++k)
        if (out)
            out[n + k] = static_cast<std::uint8_t>(v >> (16 - 8 * k));
    n += last;
    return true;
}

bool FromBase64(std::string_view text, std::vector<std::uint8_t>& out)
{
    // Sized for the most the text can make, then trimmed to the decoded count; on failure the
    // vector is left empty.
    out.resize(text.size() / 4 * 3);
    std::size_t n = 0;
    if (!DecodeBase64(text, out.data(), n)) {
        out.clear();
        return false;
    }
    out.resize(n);
    return true;
}

// Kept data this long or longer (as base64 text) is left in the file by a load for a replay;
// shorter data (commands, setup requests) is decoded at once.
constexpr std::size_t kLeftInFileText = 1024;

std::string Hex32(std::uint32_t v)
{
    // Always "0x" and eight lower-case hex digits, the only form EventReader::Status accepts back.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", v);
    return text;
}

std::string SetupHex(const USB_DEFAULT_PIPE_SETUP_PACKET& s)
{
    // The eight setup bytes in wire order, each word low byte first: wValue 0x0302 is written
    // "0203", giving the 16 lower-case hex digits Read expects.
    char text[24];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x%02x%02x%02x%02x", s.bmRequestType, s.bRequest, s.wValue & 0xFF,
                  s.wValue >> 8, s.wIndex & 0xFF, s.wIndex >> 8, s.wLength & 0xFF, s.wLength >> 8);
    return text;
}

struct KindName {
    RecordedKind kind;
    const char* name;
};
// The one name table for writer and reader; RecordedKindName and EventReader::Read search it in
// turn.
constexpr KindName kKinds[] = {
    {RecordedKind::Arrived, "arrived"},
    {RecordedKind::Left, "left"},
    {RecordedKind::End, "end"},
    {RecordedKind::Control, "control"},
    {RecordedKind::Bulk, "bulk"},
    {RecordedKind::Iso, "iso"},
    {RecordedKind::Abort, "abort"},
    {RecordedKind::ResetEndpoint, "resetEndpoint"},
    {RecordedKind::SetConfiguration, "setConfiguration"},
    {RecordedKind::SetInterface, "setInterface"},
    {RecordedKind::ResetPort, "resetPort"},
    {RecordedKind::CyclePort, "cyclePort"},
};

bool IsOut(const RecordedEvent& e)
{
    // A control request sends data only when bit 0x80 (device to host) of bmRequestType is clear
    // and wLength is not zero; a bulk request when bit 0x80 of the endpoint is clear. Every other
    // kind counts as not sending.
    if (e.kind == RecordedKind::Control)
        return !(e.setup.bmRequestType & 0x80) && e.setup.wLength;
    return e.kind == RecordedKind::Bulk && !(e.endpoint & 0x80);
}

void AppendData(std::string& s, const RecordedData& d)
{
    std::vector<std::uint8_t> buffer;
    // Data its file no longer holds is written empty: the document is refused when read back,
    // never passed off with other data.
    const auto* bytes = d.kept ? KeptBytes(d, buffer) : nullptr;
    // Kept data is written as "out" in base64, reread from its file when it was left there; data
    // not kept is written as its length and SHA-256 only.
    if (d.kept) {
        s += ",\"out\":\"";
        if (bytes)
            AppendBase64(s, bytes->data(), bytes->size());
        s += '"';
    }
    else
        s += ",\"outLength\":" + std::to_string(d.length) + ",\"outSha256\":\"" + d.sha256 + "\"";
}

// ---- reading ----

class EventReader {
public:
    // 'file': large kept data is checked and left in this file (nullptr: decoded now).
    EventReader(const Value& v, std::string& error, const std::shared_ptr<const RecordingFile>* file = nullptr)
        : m_v(v), m_error(error), m_file(file)
    {
    }

    // Keeps only the first reason and always returns false, so chained checks report the earliest
    // problem and callers can write return Fail(...).
    bool Fail(const std::string& why)
    {
        if (m_error.empty())
            m_error = why;
        return false;
    }
    const Value* Field(const char* key, Value::Kind kind)
    {
        const Value* f = m_v.Find(key);
        if (!f) {
            Fail(std::string("\"") + key + "\" is missing");
            return nullptr;
        }
        if (f->kind != kind) {
            Fail(std::string("\"") + key + "\" has the wrong type");
            return nullptr;
        }
        return f;
    }
    // Negative values and values above 'max' are refused, e.g. with max 0xFF the value 256 fails.
    bool Integer(const char* key, std::uint64_t max, std::uint64_t& out)
    {
        const Value* f = Field(key, Value::Kind::Integer);
        if (!f)
            return false;
        if (f->integer < 0 || static_cast<std::uint64_t>(f->integer) > max)
            return Fail(std::string("\"") + key + "\" is out of range");
        out = static_cast<std::uint64_t>(f->integer);
        return true;
    }
    // Callers pass a 'max' that fits T, so the narrowing cast keeps the value.
    template <typename T>
    bool Number(const char* key, T& out, std::uint64_t max)
    {
        std::uint64_t v = 0;
        if (!Integer(key, max, v))
            return false;
        out = static_cast<T>(v);
        return true;
    }
    bool Text(const char* key, std::string& out)
    {
        const Value* f = Field(key, Value::Kind::String);
        if (f)
            out = f->Str();
        return f != nullptr;
    }
    bool Bytes(const char* key, std::vector<std::uint8_t>& out)
    {
        const Value* f = Field(key, Value::Kind::String);
        if (!f)
            return false;
        return FromBase64(f->Str(), out) || Fail(std::string("\"") + key + "\" is not base64");
    }
    // Version 2 has it on every bulk and isochronous event; whether the file is version 2 may be
    // known only once the whole document is read.
    bool AfterOut(RecordedEvent& e)
    {
        // Absent, e.afterOut is left as it was and only the flag is set.
        if (!m_v.Find("afterOut")) {
            m_missingAfterOut = true;
            return true;
        }
        return Number("afterOut", e.afterOut, ~0ull);
    }
    bool MissingAfterOut() const { return m_missingAfterOut; }
    bool Status(USBD_STATUS& out)
    {
        std::string text;
        if (!Text("status", text))
            return false;
        // Exactly "0x" and eight hex digits of either case, which also keeps stoul within range.
        if (text.size() != 10 || text.compare(0, 2, "0x") != 0 ||
            text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
            return Fail("\"status\" is not a status code (0x and eight hex digits)");
        out = static_cast<USBD_STATUS>(std::stoul(text.substr(2), nullptr, 16));
        return true;
    }
    bool Sha256(std::string& out)
    {
        if (!Text("outSha256", out))
            return false;
        // Only lower-case digits are accepted.
        return (out.size() == 64 && out.find_first_not_of("0123456789abcdef") == std::string::npos) ||
               Fail("\"outSha256\" is not a SHA-256 digest (64 lower-case hex digits)");
    }
    // Three forms: long raw base64 with a file is only validated and remembered by its place and
    // length in the file; any other "out" is decoded now; without "out", length and digest stand
    // for data not kept. In each form the length must equal the request's, e.g. a 64-byte bulk
    // request needs 64 bytes or outLength 64.
    bool Out(RecordedData& d, std::uint32_t expected)
    {
        if (const Value* f = m_v.Find("out")) {
            d.kept = true;
            // Only a raw string of 1024 to 0xFFFFFFFF characters is left in the file, found again
            // through its offset f->at; shorter text, or no file, is decoded into memory.
            if (m_file && f->kind == Value::Kind::String && f->isRaw && f->raw.size() >= kLeftInFileText &&
                f->raw.size() <= 0xFFFFFFFFu) {
                std::size_t n = 0;
                if (!DecodeBase64(f->raw, nullptr, n))
                    return Fail("\"out\" is not base64");
                // The decoded count is capped to 32 bits to fit d.length.
                d.length = static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xFFFFFFFFu));
                d.file = *m_file;
                d.textAt = f->at;
                d.textLength = static_cast<std::uint32_t>(f->raw.size());
            } else {
                if (!Bytes("out", d.bytes))
                    return false;
                d.length = static_cast<std::uint32_t>(d.bytes.size());
            }
        } else {
            d.kept = false;
            if (!Number("outLength", d.length, 0xFFFFFFFFu) || !Sha256(d.sha256))
                return false;
        }
        return d.length == expected || Fail("the data sent is not as long as the request says");
    }
    bool In(RecordedEvent& e, std::uint32_t most)
    {
        // 'transferred' may not exceed 'most'; with no "in" only 0 transferred is accepted, and
        // otherwise the decoded bytes must number exactly 'transferred'.
        if (!Number("transferred", e.transferred, most))
            return false;
        if (!m_v.Find("in")) {
            e.in.clear();
            return e.transferred == 0 || Fail("\"in\" is missing");
        }
        if (!Bytes("in", e.in))
            return false;
        return e.in.size() == e.transferred || Fail("\"in\" does not hold \"transferred\" bytes");
    }

    // The common fields come first (device up to 2^20, dtUs up to 2^50), then the kind decides
    // which fields follow; each case matches a case of AppendRecordedEventJson.
    bool Read(RecordedEvent& e)
    {
        std::string kind;
        if (m_v.kind != Value::Kind::Object)
            return Fail("an event is not an object");
        if (!Number("n", e.number, ~0ull) || !Text("event", kind) || !Number("device", e.device, 1u << 20) ||
            !Number("dtUs", e.delayUs, 1ull << 50))
            return false;
        bool known = false;
        for (const auto& k : kKinds)
            if (kind == k.name) {
                e.kind = k.kind;
                known = true;
            }
        if (!known)
            return Fail("unknown event \"" + kind + "\"");
        switch (e.kind) {
        case RecordedKind::Arrived:
            return Number("printer", e.printer, 1u << 20) && Text("location", e.location) &&
                   Number("vid", e.vendorId, 0xFFFF) && Number("pid", e.productId, 0xFFFF);
        case RecordedKind::Left:
        case RecordedKind::End:
            return true;
        case RecordedKind::Control: {
            std::string setup;
            std::vector<std::uint8_t> raw;
            if (!Text("setup", setup) || !Status(e.status))
                return false;
            if (setup.size() != 16 || setup.find_first_not_of("0123456789abcdef") != std::string::npos)
                return Fail("\"setup\" is not eight bytes in hex");
            for (std::size_t i = 0; i < 16; i += 2)
                raw.push_back(static_cast<std::uint8_t>(std::stoul(setup.substr(i, 2), nullptr, 16)));
            // The hex pairs are bytes in wire order, so each 16-bit field is built low byte first:
            // "0203" gives 0x0302.
            e.setup = {raw[0], raw[1], static_cast<USHORT>(raw[2] | raw[3] << 8), static_cast<USHORT>(raw[4] | raw[5] << 8),
                       static_cast<USHORT>(raw[6] | raw[7] << 8)};
            // The direction comes from the decoded setup, which decides whether "out" or "in" is
            // required.
            if (IsOut(e))
                return Out(e.out, e.setup.wLength) && Number("transferred", e.transferred, e.setup.wLength);
            return In(e, e.setup.wLength);
        }
        case RecordedKind::Bulk:
            if (!Number("endpoint", e.endpoint, 0xFF) || !Number("length", e.length, 0xFFFFFFFFu) ||
                !Status(e.status) || !Number("after", e.after, ~0ull) || !AfterOut(e))
                return false;
            if (IsOut(e))
                return Out(e.out, e.length) && Number("transferred", e.transferred, e.length);
            return In(e, e.length);
        case RecordedKind::Iso: {
            if (!Number("endpoint", e.endpoint, 0xFF) || !Status(e.status) || !Number("after", e.after, ~0ull) ||
                !AfterOut(e))
                return false;
            // "in" is read before the packets so each packet can be checked against its length.
            const Value* packets = Field("packets", Value::Kind::Array);
            if (!packets || !In(e, 0xFFFFFFFFu))
                return false;
            // Between 1 and 1024 packets are accepted.
            if (packets->items.empty() || packets->items.size() > 1024)
                return Fail("\"packets\" holds no packet or too many");
            for (const auto& p : packets->items) {
                if (p.kind != Value::Kind::Array || p.items.size() != 3)
                    return Fail("a packet is not [offset, length, status]");
                for (const auto& f : p.items)
                    if (f.kind != Value::Kind::Integer || f.integer < 0 || f.integer > 0xFFFFFFFFll)
                        return Fail("a packet is not [offset, length, status]");
                IsoPacket ip{static_cast<ULONG>(p.items[0].integer), static_cast<ULONG>(p.items[1].integer),
                             static_cast<USBD_STATUS>(static_cast<std::uint32_t>(p.items[2].integer))};
                // Added in 64 bits so a large offset cannot wrap: with 100 bytes in, the packet
                // [96, 8, 0] reaches 104 and is refused.
                if (static_cast<std::uint64_t>(ip.offset) + ip.length > e.in.size())
                    return Fail("a packet lies beyond the data");
                e.packets.push_back(ip);
            }
            return true;
        }
        case RecordedKind::Abort:
            return Number("endpoint", e.endpoint, 0xFF);
        case RecordedKind::ResetEndpoint:
            return Number("endpoint", e.endpoint, 0xFF) && Status(e.status);
        case RecordedKind::SetConfiguration:
            // SetConfiguration and SetInterface keep the configuration value and the interface
            // number in 'endpoint', as the writer does.
            return Number("value", e.endpoint, 0xFF) && Status(e.status);
        case RecordedKind::SetInterface:
            return Number("interface", e.endpoint, 0xFF) && Number("alternate", e.alternate, 0xFF) && Status(e.status);
        case RecordedKind::ResetPort:
        case RecordedKind::CyclePort:
            return Status(e.status);
        }
        return false;
    }

private:
    const Value& m_v;
    std::string& m_error;
    const std::shared_ptr<const RecordingFile>* m_file;
    bool m_missingAfterOut = false;
};

// Events that contradict each other: a request of a device that never arrived or already left.
bool CheckOrder(const UsbRecording& r, std::string& error)
{
    enum class Presence { Here, Gone };
    std::map<unsigned, Presence> devices;
    unsigned printers = 0;
    for (std::size_t i = 0; i < r.events.size(); ++i) {
        const auto& e = r.events[i];
        const std::string where = "event " + std::to_string(i + 1) + ": ";
        // Events must be numbered 1, 2, 3 and so on, with no gap or repeat.
        if (e.number != i + 1) {
            error = where + "numbered " + std::to_string(e.number) + " (events are numbered from 1 in turn)";
            return false;
        }
        auto it = devices.find(e.device);
        if (e.kind == RecordedKind::Arrived) {
            // Devices arrive once each, numbered 1, 2, 3 in turn; a printer number may repeat, but
            // a new one must be the next: with printers 1 and 2 seen, 3 is accepted and 4 refused.
            if (it != devices.end() || e.device != devices.size() + 1) {
                error = where + "device " + std::to_string(e.device) + " arrives out of turn";
                return false;
            }
            if (e.printer < 1 || e.printer > printers + 1) {
                error = where + "printer " + std::to_string(e.printer) + " out of turn";
                return false;
            }
            printers = std::max(printers, e.printer);
            devices[e.device] = Presence::Here;
            continue;
        }
        // Every other event needs a device that has arrived and has not left or ended; after
        // "left" or "end" nothing more may name it.
        if (it == devices.end() || it->second == Presence::Gone) {
            error = where + "device " + std::to_string(e.device) + (it == devices.end() ? " never arrived" : " has left");
            return false;
        }
        if (e.kind == RecordedKind::Left || e.kind == RecordedKind::End)
            it->second = Presence::Gone;
    }
    return true;
}

}  // namespace

const char* RecordedKindName(RecordedKind kind)
{
    for (const auto& k : kKinds)
        if (k.kind == kind)
            return k.name;
    // Returned for a value not in kKinds.
    return "?";
}

std::string RecordedEventJson(const RecordedEvent& e)
{
    std::string s;
    AppendRecordedEventJson(s, e);
    return s;
}

// Field names and order match what EventReader::Read expects; counts are decimal, statuses are
// Hex32 text, data is base64.
void AppendRecordedEventJson(std::string& s, const RecordedEvent& e)
{
    s += "{\"n\":" + std::to_string(e.number) + ",\"event\":\"" + RecordedKindName(e.kind) +
         "\",\"device\":" + std::to_string(e.device) + ",\"dtUs\":" + std::to_string(e.delayUs);
    const auto in = [&] {
        s += ",\"transferred\":" + std::to_string(e.transferred);
        // An empty "in" is left out, which Read accepts only when transferred is 0.
        if (!e.in.empty()) {
            s += ",\"in\":\"";
            AppendBase64(s, e.in.data(), e.in.size());
            s += '"';
        }
    };
    switch (e.kind) {
    case RecordedKind::Arrived:
        s += ",\"printer\":" + std::to_string(e.printer) + ",\"location\":" + json::Quote(e.location) +
             ",\"vid\":" + std::to_string(e.vendorId) + ",\"pid\":" + std::to_string(e.productId);
        break;
    case RecordedKind::Left:
    case RecordedKind::End:
        break;
    case RecordedKind::Control:
        s += ",\"setup\":\"" + SetupHex(e.setup) + "\",\"status\":\"" + Hex32(e.status) + "\"";
        if (IsOut(e)) {
            AppendData(s, e.out);
            s += ",\"transferred\":" + std::to_string(e.transferred);
        } else {
            in();
        }
        break;
    case RecordedKind::Bulk:
        s += ",\"endpoint\":" + std::to_string(e.endpoint) + ",\"length\":" + std::to_string(e.length) +
             ",\"status\":\"" + Hex32(e.status) + "\",\"after\":" + std::to_string(e.after) +
             ",\"afterOut\":" + std::to_string(e.afterOut);
        if (IsOut(e)) {
            AppendData(s, e.out);
            s += ",\"transferred\":" + std::to_string(e.transferred);
        } else {
            in();
        }
        break;
    case RecordedKind::Iso:
        s += ",\"endpoint\":" + std::to_string(e.endpoint) + ",\"status\":\"" + Hex32(e.status) +
             "\",\"after\":" + std::to_string(e.after) + ",\"afterOut\":" + std::to_string(e.afterOut) +
             ",\"packets\":[";
        // A packet's status is a decimal integer, unlike the event's hex status, as the packet
        // reader expects.
        for (std::size_t i = 0; i < e.packets.size(); ++i)
            s += (i ? ",[" : "[") + std::to_string(e.packets[i].offset) + "," + std::to_string(e.packets[i].length) +
                 "," + std::to_string(static_cast<std::uint32_t>(e.packets[i].status)) + "]";
        s += "]";
        in();
        break;
    case RecordedKind::Abort:
        s += ",\"endpoint\":" + std::to_string(e.endpoint);
        break;
    case RecordedKind::ResetEndpoint:
        s += ",\"endpoint\":" + std::to_string(e.endpoint) + ",\"status\":\"" + Hex32(e.status) + "\"";
        break;
    case RecordedKind::SetConfiguration:
        s += ",\"value\":" + std::to_string(e.endpoint) + ",\"status\":\"" + Hex32(e.status) + "\"";
        break;
    case RecordedKind::SetInterface:
        s += ",\"interface\":" + std::to_string(e.endpoint) + ",\"alternate\":" + std::to_string(e.alternate) +
             ",\"status\":\"" + Hex32(e.status) + "\"";
        break;
    case RecordedKind::ResetPort:
    case RecordedKind::CyclePort:
        s += ",\"status\":\"" + Hex32(e.status) + "\"";
        break;
    }
    s += '}';
}

std::string RecordingHead(const UsbRecording& r)
{
    // Head and tail are separate so a recorder can write events between them as they happen: head,
    // events joined by ",\n", then the tail.
    return std::string("{\"format\":\"") + kRecordingFormat + "\",\"version\":" + std::to_string(kRecordingVersion) +
           ",\"program\":" + json::Quote(r.program) + ",\"keptLimit\":" + std::to_string(r.keptLimit) +
           ",\"redacted\":" + (r.redacted ? "true" : "false") + ",\n\"events\":[\n";
}

std::string RecordingTail(bool complete)
{
    return std::string("],\n\"complete\":") + (complete ? "true" : "false") + "}\n";
}

std::string RecordingJson(const UsbRecording& r)
{
    std::string s = RecordingHead(r);
    for (std::size_t i = 0; i < r.events.size(); ++i) {
        if (i)
            s += ",\n";
        AppendRecordedEventJson(s, r.events[i]);
    }
    // A newline follows the last event only when there is one, so an empty list reads "[\n],".
    return s + (r.events.empty() ? "" : "\n") + RecordingTail(r.complete);
}

namespace {

// Each event is decoded as the reader reaches it and its text let go, so a large recording is
// never held as a document. What the events say is judged only once the whole file has been
// read, so a file that is cut short or is no recording says so first.
bool ParseRecordingText(const json::Source& source, std::size_t piece, UsbRecording& recording, std::string& error,
                        const std::shared_ptr<const RecordingFile>& file = nullptr)
{
    recording = UsbRecording{};
    error.clear();
    std::string eventError;           // the first event that could not be read
    std::size_t missingAfterOut = 0;  // the first bulk or isochronous event without "afterOut"
    // After the first bad event the rest are skipped; that error is held back until the head has
    // been checked.
    const auto onEvent = [&](std::size_t i, Value&& v) {
        if (!eventError.empty())
            return;
        RecordedEvent e;
        std::string why;
        // Each event gets its own 'why' so the event number can be put in front of it.
        EventReader reader(v, why, file ? &file : nullptr);
        if (!reader.Read(e)) {
            eventError = "event " + std::to_string(i + 1) + ": " + why;
            return;
        }
        if (reader.MissingAfterOut() && !missingAfterOut)
            missingAfterOut = i + 1;
        recording.events.push_back(std::move(e));
    };
    Value doc;
    if (!json::Parse(source, doc, error, "events", onEvent, piece)) {
        error = "not a readable recording (" + error + ")";
        return false;
    }
    const Value* format = doc.Find("format");
    if (doc.kind != Value::Kind::Object || !format || format->kind != Value::Kind::String ||
        format->Str() != kRecordingFormat) {
        error = std::string("not a recording (its \"format\" is not \"") + kRecordingFormat + "\")";
        return false;
    }
    EventReader top(doc, error);
    std::uint64_t version = 0;
    // A version of 0 passes Integer but not this test, so its message is set here when Integer
    // left none.
    if (!top.Integer("version", 1u << 30, version) || version < 1)
        return error.empty() ? (error = "\"version\" is out of range", false) : false;
    if (version > static_cast<std::uint64_t>(kRecordingVersion)) {
        error = "recording version " + std::to_string(version) + " is newer than this program reads (" +
                std::to_string(kRecordingVersion) + ")";
        return false;
    }
    recording.version = static_cast<int>(version);
    const Value* events = top.Field("events", Value::Kind::Array);
    const Value* complete = top.Field("complete", Value::Kind::Bool);
    if (!events || !complete || !top.Number("keptLimit", recording.keptLimit, 0xFFFFFFFFu) ||
        !top.Text("program", recording.program))
        return false;
    recording.complete = complete->boolean;
    // Optional; anything but the literal true counts as not redacted.
    if (const Value* redacted = doc.Find("redacted"))
        recording.redacted = redacted->kind == Value::Kind::Bool && redacted->boolean;
    if (!eventError.empty()) {
        error = eventError;
        return false;
    }
    // Version 1 files may lack "afterOut"; from version 2 the first event without it is named.
    if (version >= 2 && missingAfterOut) {
        error = "event " + std::to_string(missingAfterOut) + ": \"afterOut\" is missing";
        return false;
    }
    return CheckOrder(recording, error);
}

}  // namespace

bool ParseRecording(const std::string& text, UsbRecording& recording, std::string& error, std::size_t piece)
{
    std::size_t at = 0;
    // Hands the parser at most 'most' bytes per call from where the last call stopped, and 0 once
    // the string is used up.
    const json::Source source = [&](char* into, std::size_t most) {
        const std::size_t n = std::min(most, text.size() - at);
        std::memcpy(into, text.data() + at, n);
        at += n;
        return n;
    };
    return ParseRecordingText(source, piece, recording, error);
}

bool LoadRecording(const std::string& path, UsbRecording& recording, std::string& error, bool leaveData)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot be read";
        return false;
    }
    // The RecordingFile owns the descriptor from here and closes it when the last holder goes:
    // this call, or the RecordedData left pointing into the file.
    auto file = std::make_shared<const RecordingFile>(fd);
    // Taken in pieces as the reader needs them: the text is never held whole.
    bool failed = false;
    // An error other than EINTR ends the input and sets 'failed', which overrides whatever the
    // parser concluded.
    const json::Source source = [&](char* into, std::size_t most) -> std::size_t {
        for (;;) {
            const ssize_t n = ::read(fd, into, most);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EINTR) {
                failed = true;
                return 0;
            }
        }
    };
    const bool read = ParseRecordingText(source, json::kPieceBytes, recording, error, leaveData ? file : nullptr);
    if (failed) {
        recording = UsbRecording{};
        error = path + ": cannot be read";
        return false;
    }
    if (!read) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

const std::vector<std::uint8_t>* KeptBytes(const RecordedData& d, std::vector<std::uint8_t>& buffer)
{
    // Data held in memory is returned as it is; data left in the file is reread and must decode to
    // exactly d.length bytes, otherwise null. The pointer lives as long as 'd' or 'buffer'.
    if (!d.file)
        return &d.bytes;
    std::string text;
    std::size_t n = 0;
    if (!d.file->Read(d.textAt, d.textLength, text))
        return nullptr;
    buffer.resize(text.size() / 4 * 3);
    if (!DecodeBase64(text, buffer.data(), n) || n != d.length)
        return nullptr;
    buffer.resize(n);
    return &buffer;
}

void RedactRecording(UsbRecording& r)
{
    // Byte 16 of a device descriptor is its iSerialNumber index; a later string descriptor request
    // with that index, not 0, has each UTF-16 character after the 2-byte header replaced with 'X',
    // keeping its length.
    std::map<unsigned, std::uint8_t> serialIndex;  // per device, from its device descriptor
    for (auto& e : r.events) {
        if (e.kind != RecordedKind::Control && e.kind != RecordedKind::Bulk)
            continue;
        const bool getDescriptor = e.kind == RecordedKind::Control && e.setup.bmRequestType == 0x80 &&
                                   e.setup.bRequest == USB_REQUEST_GET_DESCRIPTOR;
        if (getDescriptor && (e.setup.wValue >> 8) == USB_DEVICE_DESCRIPTOR_TYPE && e.in.size() > 16)
            serialIndex[e.device] = e.in[16];
        const auto serial = serialIndex.find(e.device);
        if (getDescriptor && (e.setup.wValue >> 8) == USB_STRING_DESCRIPTOR_TYPE && serial != serialIndex.end() &&
            serial->second != 0 && (e.setup.wValue & 0xFF) == serial->second) {
            for (std::size_t i = 2; i + 1 < e.in.size(); i += 2) {
                e.in[i] = 'X';
                e.in[i + 1] = 0;
            }
        }
        // Every bulk transfer counts as a download, and so does a class request with bRequest 1.
        const bool download = e.kind == RecordedKind::Bulk ||
                              ((e.setup.bmRequestType & 0x60) == 0x20 && e.setup.bRequest == 1 /* DFU_DNLOAD */);
        std::vector<std::uint8_t> buffer;
        const std::vector<std::uint8_t>* bytes = nullptr;
        // Only data still at hand is replaced by its length and SHA-256, the form written for data
        // not kept; data not kept, or unreadable from its file, stays as it is.
        if (download && IsOut(e) && e.out.kept && (bytes = KeptBytes(e.out, buffer))) {
            e.out.sha256 = Sha256Hex(bytes->data(), bytes->size());
            e.out = RecordedData{false, {}, e.out.length, e.out.sha256, nullptr, 0, 0};
        }
    }
    r.redacted = true;
}

// Non-request kinds such as abort or arrival fall back to the kind's name.
std::string DescribeRequest(const RecordedEvent& e)
{
    char text[96];
    switch (e.kind) {
    case RecordedKind::Control:
        std::snprintf(text, sizeof(text), "control %02x %02x %04x %04x %04x", e.setup.bmRequestType, e.setup.bRequest,
                      e.setup.wValue, e.setup.wIndex, e.setup.wLength);
        break;
    case RecordedKind::Bulk:
        std::snprintf(text, sizeof(text), "bulk 0x%02x %u bytes %s", e.endpoint, e.length,
                      (e.endpoint & 0x80) ? "in" : "out");
        break;
    case RecordedKind::Iso:
        std::snprintf(text, sizeof(text), "isochronous 0x%02x %zu packets", e.endpoint, e.packets.size());
        break;
    case RecordedKind::ResetEndpoint:
        std::snprintf(text, sizeof(text), "reset endpoint 0x%02x", e.endpoint);
        break;
    case RecordedKind::SetConfiguration:
        std::snprintf(text, sizeof(text), "set configuration %u", e.endpoint);
        break;
    case RecordedKind::SetInterface:
        std::snprintf(text, sizeof(text), "set interface %u alternate %u", e.endpoint, e.alternate);
        break;
    case RecordedKind::ResetPort:
        return "reset port";
    case RecordedKind::CyclePort:
        return "cycle port";
    default:
        return RecordedKindName(e.kind);
    }
    return text;
}

}  // namespace platform::usb
