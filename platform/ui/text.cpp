// Windows-1252 <-> Unicode, at the toolkit boundary only.
#include "platform/ui/qt_bridge.h"
#include "platform/win/codepage.h"

namespace platform::ui {

QString ToQt(const std::string& text)
{
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (unsigned char c : text) out.append(QChar(AnsiToWide(c)));
    return out;
}

QString ToQt(const char* text) { return ToQt(std::string(text ? text : "")); }

std::string FromQt(const QString& text)
{
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (QChar ch : text) {
        char mapped = '?';
        WideToAnsi(ch.unicode(), mapped);
        out += mapped;
    }
    return out;
}

QColor ToQColor(COLORREF color) { return QColor(GetRValue(color), GetGValue(color), GetBValue(color)); }

}  // namespace platform::ui
