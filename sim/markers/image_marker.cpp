/*
 * Encodes and finds the text markers that tell a simulated printer what a received image does.
 * Encoding checks the fields and builds the text from the action table; decoding scans raw bytes
 * for each opening sequence, parses at most one marker's length after it, and resumes one byte
 * later when that fails. The one action table maps actions to words and back.
 */
#include "sim/markers/image_marker.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace sim {
namespace {

constexpr std::string_view kOpen = "<KMK1|";
constexpr char kSeparator = '|';
constexpr char kClose = '>';

struct ActionEntry {
    ImageAction action;
    const char* text;
};
// Both lookups search this table linearly; each action and each word appears once.
constexpr ActionEntry kActions[] = {
    {ImageAction::SwitchSpcToDfu, "spc-to-dfu"},
    {ImageAction::SwitchDfuToSpc, "dfu-to-spc"},
    {ImageAction::FlushBsp, "flush-bsp"},
    {ImageAction::BootLoader, "boot"},
    {ImageAction::Bsp, "bsp"},
    {ImageAction::EraseUserSettings, "erase-user-settings"},
    {ImageAction::Application, "app"},
};

// The separator and both brackets are excluded so a field can neither end the body early nor start
// another marker.
bool IsFieldChar(char c) { return c >= 0x20 && c <= 0x7E && c != kSeparator && c != '<' && c != kClose; }

bool IsValidVersion(std::string_view v)
{
    return v.size() <= IMAGE_MARKER_MAX_VERSION && std::all_of(v.begin(), v.end(), IsFieldChar);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsValidDate(std::string_view d)
{
    if (d.empty()) return true;
    // Only the shape is checked; the digits are not held to calendar ranges.
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!IsDigit(d[i])) return false;
    return true;
}

// Parses "action|version|date>" at the start of `rest` (the text after the opening).
std::optional<ImageMarker> ParseBody(std::string_view rest)
{
    // The first '>' ends the body, which is sound because no field may contain one.
    const std::size_t close = rest.find(kClose);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view body = rest.substr(0, close);
    const std::size_t s1 = body.find(kSeparator);
    if (s1 == std::string_view::npos) return std::nullopt;
    const std::size_t s2 = body.find(kSeparator, s1 + 1);
    // Exactly two separators are required; a body such as "app|1|2|" with a third is rejected.
    if (s2 == std::string_view::npos || body.find(kSeparator, s2 + 1) != std::string_view::npos) return std::nullopt;

    const auto action = ImageActionFromText(std::string(body.substr(0, s1)));
    const std::string_view version = body.substr(s1 + 1, s2 - s1 - 1);
    const std::string_view date = body.substr(s2 + 1);
    if (!action || !IsValidVersion(version) || !IsValidDate(date)) return std::nullopt;
    return ImageMarker{*action, std::string(version), std::string(date)};
}

}  // namespace

const char* ImageActionText(ImageAction action)
{
    for (const auto& a : kActions)
        if (a.action == action) return a.text;
    return "";
}

std::optional<ImageAction> ImageActionFromText(const std::string& text)
{
    for (const auto& a : kActions)
        if (text == a.text) return a.action;
    return std::nullopt;
}

std::optional<std::string> EncodeImageMarker(const ImageMarker& marker)
{
    // The longest marker is 6 + 19 ("erase-user-settings") + 1 + 64 + 1 + 10 + 1 = 102 characters,
    // inside IMAGE_MARKER_MAX_LENGTH, so every marker encoded here fits the window the decoder
    // searches.
    if (!IsValidVersion(marker.version) || !IsValidDate(marker.date)) return std::nullopt;
    std::string text(kOpen);
    text += ImageActionText(marker.action);
    text += kSeparator;
    text += marker.version;
    text += kSeparator;
    text += marker.date;
    text += kClose;
    return text;
}

std::optional<ImageMarker> DecodeImageMarker(const std::uint8_t* data, std::size_t size)
{
    if (!data) return std::nullopt;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::size_t from = 0;
    while (true) {
        const std::size_t at = all.find(kOpen, from);
        if (at == std::string_view::npos) return std::nullopt;
        // Look no further than the longest marker can reach, so a stray opening costs little.
        const std::size_t start = at + kOpen.size();
        // The window is 128 - 6 = 122 characters after the opening; substr clamps it at the end of
        // the data.
        const std::string_view rest = all.substr(start, IMAGE_MARKER_MAX_LENGTH - kOpen.size());
        if (auto marker = ParseBody(rest)) return marker;
        // Resuming one byte on finds an opening inside a malformed one: in "<KMK1|<KMK1|bsp|2.0|>"
        // the first body has three separators and fails, and the second opening yields bsp, "2.0"
        // and an empty date.
        from = at + 1;
    }
}

}  // namespace sim
