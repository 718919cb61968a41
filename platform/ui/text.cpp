// Windows-1252 <-> Unicode, at the toolkit boundary only.
#include "platform/ui/qt_bridge.h"
#include "platform/win/codepage.h"
#include "platform/win/utf8_text.h"

namespace platform::ui {

QString ToQt(const std::string& text)
{
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    // A file's name keeps the characters its UTF-8 bytes spell; the design's own text is Windows-1252.
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = platform::Utf8SequenceAt(text, i)) {
            out.append(QString::fromUtf8(text.data() + i, static_cast<qsizetype>(n)));
            i += n;
        } else {
            out.append(QChar(AnsiToWide(static_cast<unsigned char>(text[i++]))));
        }
    }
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
