// The plain-text rich-edit control of the trace.
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "platform/ui/controls_internal.h"

namespace platform::ui {

// Plain text with no undo history, wrapped at the widget's width. WS_VSCROLL keeps the vertical
// bar always shown, and WS_BORDER draws a box frame.
QWidget* MakeRichEditWidget(QWidget* host, DWORD style)
{
    auto* t = new QPlainTextEdit(host);
    t->setUndoRedoEnabled(false);
    t->setReadOnly((style & ES_READONLY) != 0);
    t->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    t->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    t->setFrameShape((style & WS_BORDER) ? QFrame::Box : QFrame::NoFrame);
    return t;
}

}  // namespace platform::ui

using namespace platform::ui;

namespace {
// CRLF becomes a single LF, so each line end counts as one character in the SetSel and
// GetTextLength positions.
QString FromWindowsText(LPCSTR text) { return ToQt(text).replace(QLatin1String("\r\n"), QLatin1String("\n")); }

// Moves the caret to the end and scrolls to the bottom, so the newest text is in view.
void FollowEnd(QPlainTextEdit* t)
{
    QTextCursor c = t->textCursor();
    c.movePosition(QTextCursor::End);
    t->setTextCursor(c);
    t->verticalScrollBar()->setValue(t->verticalScrollBar()->maximum());
}
}  // namespace

BOOL CRichEditCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    BOOL ok = FALSE;
    parent->RunOnWindowThread([&] { ok = CreateControl(parent, ControlKind::RichEdit, id, "", style, ToQRect(rect), this) != nullptr; });
    // Colours are applied only when creation succeeded.
    if (ok) ApplyControlColours(this);
    return ok;
}

// Positions count characters with one per line end; -1 as end means the end of the text.
void CRichEditCtrl::SetSel(long start, long end)
{
    RunOnWindowThread([&] {
        auto* t = As<QPlainTextEdit>(this);
        if (!t) return;
        // characterCount includes the document's final paragraph separator, hence -1: "ab\ncd"
        // counts 6 and gives length 5.
        long length = t->document()->characterCount() - 1;
        QTextCursor c = t->textCursor();
        // A negative start drops the selection and leaves the caret where it is.
        if (start < 0) {
            c.clearSelection();
        } else {
            // With length 5, SetSel(2, -1) selects 2..5 and SetSel(9, 9) puts the caret at 5.
            long to = (end < 0 || end > length) ? length : end;
            // The anchor goes at start and the cursor at end; an end before start gives a backward
            // selection.
            c.setPosition(static_cast<int>(std::min(start, length)));
            c.setPosition(static_cast<int>(to), QTextCursor::KeepAnchor);
        }
        t->setTextCursor(c);
    });
}

void CRichEditCtrl::ReplaceSel(LPCSTR text, BOOL)
{
    QString s = FromWindowsText(text);
    RunOnWindowThread([&] {
        auto* t = As<QPlainTextEdit>(this);
        if (!t) return;
        QTextCursor c = t->textCursor();
        QTextCharFormat format;
        // Uses the colour from the last SetSelectionCharFormat that set CFM_COLOR without
        // CFE_AUTOCOLOR; otherwise the format is empty.
        if (m_hasInsertColour) format.setForeground(ToQColor(m_insertColour));
        // Inserting on a cursor that has a selection replaces the selected text.
        c.insertText(s, format);
        t->setTextCursor(c);
        t->ensureCursorVisible();
    });
}

void CRichEditCtrl::AppendText(const CString& text)
{
    QString s = FromWindowsText(text);
    RunOnWindowThread([&] {
        auto* t = As<QPlainTextEdit>(this);
        if (!t) return;
        QTextCursor c = t->textCursor();
        c.movePosition(QTextCursor::End);
        // No format is given here, so the text takes the cursor's format at the end of the text,
        // not the insert colour.
        c.insertText(s);
        FollowEnd(t);
    });
}

long CRichEditCtrl::GetTextLength() const
{
    long n = 0;
    RunOnWindowThread([&] {
        // Same count, without the final separator, as SetSel uses.
        if (auto* t = As<QPlainTextEdit>(this)) n = t->document()->characterCount() - 1;
    });
    return n;
}

BOOL CRichEditCtrl::SetReadOnly(BOOL readOnly)
{
    RunOnWindowThread([&] {
        if (auto* t = As<QPlainTextEdit>(this)) t->setReadOnly(readOnly != FALSE);
    });
    return TRUE;
}

BOOL CRichEditCtrl::SetDefaultCharFormat(const CHARFORMAT2& format)
{
    QString face = ToQt(format.szFaceName);
    RunOnWindowThread([&] {
        auto* t = As<QPlainTextEdit>(this);
        if (!t) return;
        QFont f = t->font();
        if (format.dwMask & CFM_FACE) f.setFamily(face);
        // yHeight is in twentieths of a point: 200 gives 10 pt. Zero or a negative height keeps
        // the size.
        if ((format.dwMask & CFM_SIZE) && format.yHeight > 0) f.setPointSizeF(format.yHeight / 20.0);
        // A weight of 700 or more is bold; anything lower is normal.
        if (format.dwMask & CFM_WEIGHT) f.setWeight(format.wWeight >= 700 ? QFont::Bold : QFont::Normal);
        // Asks for a fixed-pitch fallback when the face is not available.
        f.setStyleHint(QFont::TypeWriter);
        t->setFont(f);
    });
    return TRUE;
}

BOOL CRichEditCtrl::SetSelectionCharFormat(const CHARFORMAT2& format)
{
    if (format.dwMask & CFM_COLOR) {
        // CFE_AUTOCOLOR turns the insert colour off, so ReplaceSel goes back to the default
        // colour.
        m_hasInsertColour = (format.dwEffects & CFE_AUTOCOLOR) == 0;
        m_insertColour = format.crTextColor;
    }
    // Face, size and weight are then applied to the whole control, not only to the selection.
    return SetDefaultCharFormat(format);
}

COLORREF CRichEditCtrl::GetCharColour(long position) const
{
    COLORREF colour = 0;
    RunOnWindowThread([&] {
        auto* t = As<QPlainTextEdit>(this);
        if (!t) return;
        QTextCursor c(t->document());
        c.setPosition(static_cast<int>(position));
        // Selects the single character at position; the format read is that character's.
        c.setPosition(static_cast<int>(position) + 1, QTextCursor::KeepAnchor);
        const QTextCharFormat f = c.charFormat();
        // Text with no foreground of its own reads as the palette's text colour.
        const QColor q = f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color() : t->palette().color(QPalette::Text);
        // Packs red into the low byte, then green, then blue, as a COLORREF does.
        colour = static_cast<COLORREF>(q.red() | (q.green() << 8) | (q.blue() << 16));
    });
    return colour;
}

CString CRichEditCtrl::GetText() const
{
    std::string s;
    RunOnWindowThread([&] {
        if (auto* t = As<QPlainTextEdit>(this)) s = FromQt(t->toPlainText());
    });
    return CString(s);
}

UINT CRichEditCtrl::SetOptions(UINT, UINT options)
{
    // Only ECO_READONLY acts, and it never clears read-only. The options are returned as given.
    if (options & ECO_READONLY) SetReadOnly(TRUE);
    return options;
}

void CRichEditCtrl::HideCaret()
{
    RunOnWindowThread([&] {
        // A zero-width caret draws nothing.
        if (auto* t = As<QPlainTextEdit>(this)) t->setCursorWidth(0);
    });
}

int CRichEditCtrl::GetLineCount() const
{
    int n = 0;
    RunOnWindowThread([&] {
        // Counts logical lines (text blocks), not wrapped display lines.
        if (auto* t = As<QPlainTextEdit>(this)) n = t->document()->blockCount();
    });
    return n;
}

void CRichEditCtrl::GetRect(LPRECT rect) const
{
    RunOnWindowThread([&] {
        *rect = RECT{0, 0, 0, 0};
        auto* t = As<QPlainTextEdit>(this);
        if (!t) return;
        // As the scroll area lays out its viewport, which it does only once shown: inside the
        // frame, less the scroll bars that show, less the document's margin.
        QRect r = t->contentsRect();
        // The bars' size hints stand in for their width and height, since the viewport may not be
        // laid out yet.
        if (t->verticalScrollBar()->isVisibleTo(t)) r.setRight(r.right() - t->verticalScrollBar()->sizeHint().width());
        if (t->horizontalScrollBar()->isVisibleTo(t)) r.setBottom(r.bottom() - t->horizontalScrollBar()->sizeHint().height());
        // The margin is rounded up and taken off every side.
        const int margin = static_cast<int>(std::ceil(t->document()->documentMargin()));
        r.adjust(margin, margin, -margin, -margin);
        *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    });
}

int CRichEditCtrl::GetDisplayLineCount() const
{
    int n = 0;
    RunOnWindowThread([&] {
        auto* t = As<QPlainTextEdit>(this);
        if (!t) return;
        QAbstractTextDocumentLayout* layout = t->document()->documentLayout();
        for (QTextBlock b = t->document()->begin(); b.isValid(); b = b.next()) {
            layout->blockBoundingRect(b);  // lays the block out if it was not yet
            // An empty block still counts as one display line.
            n += std::max(b.layout()->lineCount(), 1);
        }
    });
    return n;
}

int CRichEditCtrl::GetFirstVisibleLine() const
{
    int n = 0;
    RunOnWindowThread([&] {
        // Gives the logical line at the top-left of the view, not a display-line index.
        if (auto* t = As<QPlainTextEdit>(this)) n = t->cursorForPosition(QPoint(0, 0)).blockNumber();
    });
    return n;
}

CString CRichEditCtrl::GetLine(int index) const
{
    std::string s;
    RunOnWindowThread([&] {
        // An index with no line finds an invalid block and yields an empty string.
        if (auto* t = As<QPlainTextEdit>(this)) s = FromQt(t->document()->findBlockByNumber(index).text());
    });
    return CString(s);
}
