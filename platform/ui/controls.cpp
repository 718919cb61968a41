// The standard controls over toolkit widgets.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextBlock>

#include "platform/ui/app.h"
#include "platform/ui/controls.h"
#include "platform/ui/qt_bridge.h"

namespace platform::ui {
namespace {

// Push buttons; owner-drawn ones ask their parent to draw them.
class ButtonWidget : public QPushButton {
public:
    ButtonWidget(const QString& text, QWidget* parent, std::weak_ptr<WindowImpl> impl)
        : QPushButton(text, parent), m_impl(std::move(impl))
    {
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        auto impl = m_impl.lock();
        if (!impl || (impl->style & BS_TYPEMASK) != BS_OWNERDRAW || !impl->parent) {
            QPushButton::paintEvent(event);
            return;
        }
        QPainter p(this);
        Painter bridge{p};
        CDC dc(&bridge);
        UINT state = (isDown() ? ODS_SELECTED : 0) | (hasFocus() ? ODS_FOCUS : 0) | (isEnabled() ? 0 : ODS_DISABLED);
        DRAWITEMSTRUCT item{ODT_BUTTON, impl->id, 0, ODA_DRAWENTIRE, state,
                            impl->handler ? impl->handler->m_hWnd : nullptr, &dc, RECT{0, 0, width(), height()}, 0};
        Deliver(impl->parent, WM_DRAWITEM, impl->id, reinterpret_cast<LPARAM>(&item));
    }

private:
    std::weak_ptr<WindowImpl> m_impl;
};

void Notify(const std::weak_ptr<WindowImpl>& weak, UINT code)
{
    auto impl = weak.lock();
    if (!impl || !impl->parent) return;
    Deliver(impl->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(impl->id), static_cast<WORD>(code)),
            reinterpret_cast<LPARAM>(impl->handler ? impl->handler->m_hWnd : nullptr));
}

QWidget* MakeWidget(ControlKind kind, QWidget* host, const std::shared_ptr<WindowImpl>& impl, const QString& caption,
                    DWORD style)
{
    std::weak_ptr<WindowImpl> weak = impl;
    switch (kind) {
    case ControlKind::PushButton: {
        auto* b = new ButtonWidget(caption, host, weak);
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, b, [weak] { Notify(weak, BN_CLICKED); });
        return b;
    }
    case ControlKind::CheckBox: {
        auto* b = new QCheckBox(caption, host);
        QObject::connect(b, &QCheckBox::clicked, b, [weak] { Notify(weak, BN_CLICKED); });
        return b;
    }
    case ControlKind::RadioButton: {
        auto* b = new QRadioButton(caption, host);
        b->setAutoExclusive(false);
        QObject::connect(b, &QRadioButton::clicked, b, [weak] { Notify(weak, BN_CLICKED); });
        return b;
    }
    case ControlKind::GroupBox:
        return new QGroupBox(caption, host);
    case ControlKind::Static: {
        auto* l = new QLabel(caption, host);
        l->setAlignment(((style & SS_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        l->setWordWrap(true);
        return l;
    }
    case ControlKind::Edit: {
        auto* e = new QLineEdit(caption, host);
        if (style & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
        e->setReadOnly((style & ES_READONLY) != 0);
        QObject::connect(e, &QLineEdit::textEdited, e, [weak] { Notify(weak, EN_CHANGE); });
        return e;
    }
    case ControlKind::ComboBox: {
        auto* c = new QComboBox(host);
        QObject::connect(c, &QComboBox::activated, c, [weak] { Notify(weak, CBN_SELCHANGE); });
        return c;
    }
    case ControlKind::ListView: {
        auto* t = new QTableWidget(host);
        t->verticalHeader()->hide();
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->setSelectionMode(QAbstractItemView::ExtendedSelection);
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->setShowGrid(false);
        t->setWordWrap(false);
        t->horizontalHeader()->setHighlightSections(false);
        t->verticalHeader()->setDefaultSectionSize(18);
        t->setFrameShape(QFrame::Box);
        return t;
    }
    case ControlKind::Progress: {
        auto* p = new QProgressBar(host);
        p->setRange(0, 100);
        p->setValue(0);
        p->setTextVisible(false);
        return p;
    }
    case ControlKind::ScrollBar: {
        auto* b = new QScrollBar(Qt::Vertical, host);
        b->setRange(0, 0);
        b->setPageStep(1);
        // The parent decides where the thumb goes: report the action and put the thumb back.
        QObject::connect(b, &QAbstractSlider::actionTriggered, b, [weak, b](int action) {
            auto impl = weak.lock();
            if (!impl || !impl->parent) return;
            UINT code = SB_ENDSCROLL;
            switch (action) {
            case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
            case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
            case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
            case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
            case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
            case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
            case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
            default: return;
            }
            const int thumb = b->sliderPosition();
            b->setSliderPosition(b->value());
            Deliver(impl->parent, WM_VSCROLL, MAKEWPARAM(static_cast<WORD>(code), static_cast<WORD>(thumb)),
                    reinterpret_cast<LPARAM>(impl->handler ? impl->handler->m_hWnd : nullptr));
        });
        QObject::connect(b, &QAbstractSlider::sliderReleased, b, [weak, b] {
            auto impl = weak.lock();
            if (!impl || !impl->parent) return;
            Deliver(impl->parent, WM_VSCROLL, MAKEWPARAM(static_cast<WORD>(SB_THUMBPOSITION), static_cast<WORD>(b->sliderPosition())),
                    reinterpret_cast<LPARAM>(impl->handler ? impl->handler->m_hWnd : nullptr));
        });
        return b;
    }
    case ControlKind::RichEdit: {
        auto* t = new QPlainTextEdit(host);
        t->setUndoRedoEnabled(false);
        t->setReadOnly((style & ES_READONLY) != 0);
        t->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
        t->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        t->setFrameShape((style & WS_BORDER) ? QFrame::Box : QFrame::NoFrame);
        return t;
    }
    }
    return new QWidget(host);
}

CWnd* NewControlObject(ControlKind kind)
{
    switch (kind) {
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
    case ControlKind::GroupBox:
        return new CButton;
    case ControlKind::Static:
        return new CStatic;
    case ControlKind::Edit:
        return new CEdit;
    case ControlKind::ComboBox:
        return new CComboBox;
    case ControlKind::ListView:
        return new CListCtrl;
    case ControlKind::Progress:
        return new CProgressCtrl;
    case ControlKind::RichEdit:
        return new CRichEditCtrl;
    case ControlKind::ScrollBar:
        return new CScrollBar;
    }
    return new CWnd;
}

ControlKind ButtonKind(UINT style)
{
    switch (style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
        return ControlKind::CheckBox;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return ControlKind::RadioButton;
    case BS_GROUPBOX:
        return ControlKind::GroupBox;
    default:
        return ControlKind::PushButton;
    }
}

UINT ColourKind(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Edit:
    case ControlKind::RichEdit:
    case ControlKind::ComboBox:
        return CTLCOLOR_EDIT;
    case ControlKind::ListView:
        return CTLCOLOR_LISTBOX;
    case ControlKind::Static:
        return CTLCOLOR_STATIC;
    default:
        return CTLCOLOR_BTN;
    }
}

template <class W>
W* As(const CWnd* wnd)
{
    return wnd->Impl() ? qobject_cast<W*>(wnd->Impl()->widget.data()) : nullptr;
}

}  // namespace

CWnd* CreateControl(CWnd* parent, ControlKind kind, UINT id, const char* caption, DWORD style, const QRect& rect,
                    CWnd* object)
{
    WindowImpl* pimpl = parent ? parent->Impl() : nullptr;
    if (!pimpl || !pimpl->client) return nullptr;
    CWnd* wnd = object;
    if (!wnd) {
        wnd = NewControlObject(kind);
        pimpl->ownedControls.emplace_back(wnd);
    }
    auto impl = std::make_shared<WindowImpl>();
    impl->handler = wnd;
    impl->parent = parent;
    impl->id = id;
    impl->kind = kind;
    impl->style = style;
    impl->self = impl;
    if (auto* pc = parent->Impl()) impl->parentImpl = pc->self;
    QWidget* w = MakeWidget(kind, pimpl->client, impl, ToQt(caption), style);
    w->setGeometry(rect);
    w->setVisible((style & WS_VISIBLE) != 0);
    w->setEnabled((style & WS_DISABLED) == 0);
    impl->widget = w;
    impl->client = w;
    wnd->AttachImpl(impl, true);
    if (!pimpl->controls.count(id)) pimpl->controls[id] = wnd;
    pimpl->children.push_back(wnd);
    return wnd;
}

void ApplyControlColours(CWnd* control)
{
    WindowImpl* impl = control ? control->Impl() : nullptr;
    if (!impl || !impl->widget || !impl->parent || impl->kind == ControlKind::Progress) return;
    CDC dc(nullptr);
    std::pair<CDC*, CWnd*> args{&dc, control};
    auto brush = reinterpret_cast<HBRUSH>(Deliver(impl->parent, WM_CTLCOLOR, ColourKind(impl->kind), reinterpret_cast<LPARAM>(&args)));
    if (!brush) return;
    QWidget* w = impl->widget;
    QPalette pal = w->palette();
    QColor text = ToQColor(dc.GetTextColor());
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::ButtonText, text);
    if (!brush->hollow) pal.setColor(QPalette::Base, ToQColor(brush->color));
    w->setPalette(pal);
}

// Changing a button between push, check and radio kinds puts a new widget in the old one's place.
void RecreateButton(CWnd* wnd, ControlKind kind)
{
    WindowImpl* impl = wnd->Impl();
    QWidget* old = impl->widget;
    if (!old) return;
    std::shared_ptr<WindowImpl> shared = impl->self.lock();
    QString text = ToQt(wnd->GetWindowText().str());
    QWidget* w = MakeWidget(kind, old->parentWidget(), shared, text, impl->style);
    w->setGeometry(old->geometry());
    w->setFont(old->font());
    w->setEnabled(old->isEnabled());
    w->setVisible(!old->isHidden());
    impl->widget = w;
    impl->client = w;
    impl->kind = kind;
    delete old;
    ApplyControlColours(wnd);
}

}  // namespace platform::ui

using namespace platform::ui;

namespace {
QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }
}  // namespace

BOOL CButton::Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    BOOL ok = FALSE;
    parent->RunOnWindowThread([&] { ok = CreateControl(parent, ButtonKind(style), id, caption, style, ToQRect(rect), this) != nullptr; });
    if (ok) ApplyControlColours(this);
    return ok;
}

int CButton::GetCheck() const
{
    int c = BST_UNCHECKED;
    RunOnWindowThread([&] {
        if (auto* b = As<QAbstractButton>(this)) c = b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    });
    return c;
}

void CButton::SetCheck(int check)
{
    RunOnWindowThread([&] {
        if (auto* b = As<QAbstractButton>(this)) {
            if (b->isCheckable()) b->setChecked(check == BST_CHECKED);
        }
    });
}

UINT CButton::GetButtonStyle() const { return m_impl ? (m_impl->style & BS_TYPEMASK) : 0; }

void CButton::SetButtonStyle(UINT style, BOOL redraw)
{
    RunOnWindowThread([&] {
        if (!m_impl) return;
        m_impl->style = (m_impl->style & ~BS_TYPEMASK) | (style & BS_TYPEMASK);
        ControlKind kind = ButtonKind(style);
        if (kind != m_impl->kind) RecreateButton(this, kind);
        if (redraw && m_impl->widget) m_impl->widget->update();
    });
}

BOOL CStatic::Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    BOOL ok = FALSE;
    parent->RunOnWindowThread([&] { ok = CreateControl(parent, ControlKind::Static, id, text, style, ToQRect(rect), this) != nullptr; });
    return ok;
}

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    BOOL ok = FALSE;
    parent->RunOnWindowThread([&] { ok = CreateControl(parent, ControlKind::Edit, id, "", style, ToQRect(rect), this) != nullptr; });
    return ok;
}

BOOL CEdit::SetReadOnly(BOOL readOnly)
{
    RunOnWindowThread([&] {
        if (auto* e = As<QLineEdit>(this)) e->setReadOnly(readOnly != FALSE);
    });
    return TRUE;
}

void CEdit::LimitText(int max)
{
    RunOnWindowThread([&] {
        if (auto* e = As<QLineEdit>(this)) e->setMaxLength(max > 0 ? max : 32767);
    });
}

// Adding entries never selects one (the toolkit would select the first).
int CComboBox::AddString(LPCSTR text) { return InsertString(-1, text); }

int CComboBox::InsertString(int index, LPCSTR text)
{
    int at = CB_ERR;
    QString s = ToQt(text);
    RunOnWindowThread([&] {
        auto* c = As<QComboBox>(this);
        if (!c) return;
        int current = c->currentIndex();
        at = (index < 0 || index > c->count()) ? c->count() : index;
        c->insertItem(at, s);
        if (current < 0) c->setCurrentIndex(-1);
    });
    return at;
}

int CComboBox::DeleteString(UINT index)
{
    int left = CB_ERR;
    RunOnWindowThread([&] {
        auto* c = As<QComboBox>(this);
        if (!c || static_cast<int>(index) >= c->count()) return;
        int current = c->currentIndex();
        c->removeItem(static_cast<int>(index));
        // Deleting the selected entry leaves no selection.
        if (current == static_cast<int>(index)) c->setCurrentIndex(-1);
        left = c->count();
    });
    return left;
}

void CComboBox::ResetContent()
{
    RunOnWindowThread([&] {
        if (auto* c = As<QComboBox>(this)) c->clear();
    });
}

int CComboBox::GetCount() const
{
    int n = 0;
    RunOnWindowThread([&] {
        if (auto* c = As<QComboBox>(this)) n = c->count();
    });
    return n;
}

int CComboBox::GetCurSel() const
{
    int n = CB_ERR;
    RunOnWindowThread([&] {
        if (auto* c = As<QComboBox>(this)) n = c->currentIndex();
    });
    return n < 0 ? CB_ERR : n;
}

int CComboBox::SetCurSel(int index)
{
    int r = CB_ERR;
    RunOnWindowThread([&] {
        auto* c = As<QComboBox>(this);
        if (!c) return;
        if (index >= 0 && index < c->count()) {
            c->setCurrentIndex(index);
            r = index;
        } else {
            c->setCurrentIndex(-1);
        }
    });
    return r;
}

void CComboBox::GetLBText(int index, CString& text) const
{
    RunOnWindowThread([&] {
        auto* c = As<QComboBox>(this);
        text = c && index >= 0 && index < c->count() ? CString(FromQt(c->itemText(index))) : CString();
    });
}

int CComboBox::SetItemData(int index, DWORD_PTR data)
{
    int r = CB_ERR;
    RunOnWindowThread([&] {
        auto* c = As<QComboBox>(this);
        if (!c || index < 0 || index >= c->count()) return;
        c->setItemData(index, QVariant::fromValue<qulonglong>(data));
        r = 0;
    });
    return r;
}

DWORD_PTR CComboBox::GetItemData(int index) const
{
    DWORD_PTR d = 0;
    RunOnWindowThread([&] {
        auto* c = As<QComboBox>(this);
        if (c && index >= 0 && index < c->count()) d = static_cast<DWORD_PTR>(c->itemData(index).toULongLong());
    });
    return d;
}

int CListCtrl::InsertColumn(int column, LPCSTR heading, int format, int width, int)
{
    int at = -1;
    QString s = ToQt(heading);
    RunOnWindowThread([&] {
        auto* t = As<QTableWidget>(this);
        if (!t) return;
        at = std::clamp(column, 0, t->columnCount());
        t->insertColumn(at);
        auto* h = new QTableWidgetItem(s);
        h->setData(Qt::UserRole, format);
        t->setHorizontalHeaderItem(at, h);
        if (width >= 0) t->setColumnWidth(at, width);
    });
    return at;
}

int CListCtrl::GetColumnWidth(int column) const
{
    int w = 0;
    RunOnWindowThread([&] {
        if (auto* t = As<QTableWidget>(this)) w = t->columnWidth(column);
    });
    return w;
}

BOOL CListCtrl::SetColumnWidth(int column, int width)
{
    RunOnWindowThread([&] {
        if (auto* t = As<QTableWidget>(this)) t->setColumnWidth(column, width);
    });
    return TRUE;
}

int CListCtrl::InsertItem(int index, LPCSTR text)
{
    int at = -1;
    QString s = ToQt(text);
    RunOnWindowThread([&] {
        auto* t = As<QTableWidget>(this);
        if (!t) return;
        at = (index < 0 || index > t->rowCount()) ? t->rowCount() : index;
        t->insertRow(at);
        for (int c = 0; c < t->columnCount(); ++c) {
            auto* item = new QTableWidgetItem(c == 0 ? s : QString());
            int format = t->horizontalHeaderItem(c) ? t->horizontalHeaderItem(c)->data(Qt::UserRole).toInt() : 0;
            item->setTextAlignment((format == LVCFMT_CENTER ? Qt::AlignHCenter : format == LVCFMT_RIGHT ? Qt::AlignRight : Qt::AlignLeft) |
                                   Qt::AlignVCenter);
            item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(0));
            t->setItem(at, c, item);
        }
    });
    return at;
}

BOOL CListCtrl::SetItemText(int index, int subItem, LPCSTR text)
{
    BOOL ok = FALSE;
    QString s = ToQt(text);
    RunOnWindowThread([&] {
        auto* t = As<QTableWidget>(this);
        if (auto* item = t ? t->item(index, subItem) : nullptr) {
            item->setText(s);
            ok = TRUE;
        }
    });
    return ok;
}

CString CListCtrl::GetItemText(int index, int subItem) const
{
    std::string s;
    RunOnWindowThread([&] {
        auto* t = As<QTableWidget>(this);
        if (auto* item = t ? t->item(index, subItem) : nullptr) s = FromQt(item->text());
    });
    return CString(s);
}

BOOL CListCtrl::SetItemData(int index, DWORD_PTR data)
{
    BOOL ok = FALSE;
    RunOnWindowThread([&] {
        auto* t = As<QTableWidget>(this);
        if (auto* item = t ? t->item(index, 0) : nullptr) {
            item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(data));
            ok = TRUE;
        }
    });
    return ok;
}

DWORD_PTR CListCtrl::GetItemData(int index) const
{
    DWORD_PTR d = 0;
    RunOnWindowThread([&] {
        auto* t = As<QTableWidget>(this);
        if (auto* item = t ? t->item(index, 0) : nullptr) d = static_cast<DWORD_PTR>(item->data(Qt::UserRole).toULongLong());
    });
    return d;
}

BOOL CListCtrl::DeleteItem(int index)
{
    BOOL ok = FALSE;
    RunOnWindowThread([&] {
        auto* t = As<QTableWidget>(this);
        if (t && index >= 0 && index < t->rowCount()) {
            t->removeRow(index);
            ok = TRUE;
        }
    });
    return ok;
}

BOOL CListCtrl::DeleteAllItems()
{
    RunOnWindowThread([&] {
        if (auto* t = As<QTableWidget>(this)) t->setRowCount(0);
    });
    return TRUE;
}

int CListCtrl::GetItemCount() const
{
    int n = 0;
    RunOnWindowThread([&] {
        if (auto* t = As<QTableWidget>(this)) n = t->rowCount();
    });
    return n;
}

UINT CListCtrl::GetSelectedCount() const
{
    UINT n = 0;
    RunOnWindowThread([&] {
        if (auto* t = As<QTableWidget>(this)) n = static_cast<UINT>(t->selectionModel()->selectedRows().size());
    });
    return n;
}

namespace {
int NextSelectedRow(const QTableWidget* t, int after)
{
    for (int r = after + 1; r < t->rowCount(); ++r)
        if (t->selectionModel()->isRowSelected(r, QModelIndex())) return r;
    return -1;
}
}  // namespace

// A position is the row index plus one; null ends the walk.
POSITION CListCtrl::GetFirstSelectedItemPosition() const
{
    int row = -1;
    RunOnWindowThread([&] {
        if (auto* t = As<QTableWidget>(this)) row = NextSelectedRow(t, -1);
    });
    return row < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<std::uintptr_t>(row + 1));
}

int CListCtrl::GetNextSelectedItem(POSITION& position) const
{
    int row = static_cast<int>(reinterpret_cast<std::uintptr_t>(position)) - 1;
    int next = -1;
    RunOnWindowThread([&] {
        if (auto* t = As<QTableWidget>(this)) next = NextSelectedRow(t, row);
    });
    position = next < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<std::uintptr_t>(next + 1));
    return row;
}

BOOL CListCtrl::SetItemState(int index, UINT state, UINT mask)
{
    BOOL ok = FALSE;
    RunOnWindowThread([&] {
        auto* t = As<QTableWidget>(this);
        if (!t || index < 0 || index >= t->rowCount()) return;
        if (mask & LVIS_SELECTED) {
            auto flags = (state & LVIS_SELECTED) ? QItemSelectionModel::Select : QItemSelectionModel::Deselect;
            t->selectionModel()->select(t->model()->index(index, 0), flags | QItemSelectionModel::Rows);
        }
        ok = TRUE;
    });
    return ok;
}

UINT CListCtrl::GetItemState(int index, UINT mask) const
{
    UINT state = 0;
    RunOnWindowThread([&] {
        auto* t = As<QTableWidget>(this);
        if (t && index >= 0 && index < t->rowCount() && t->selectionModel()->isRowSelected(index, QModelIndex()))
            state |= LVIS_SELECTED;
    });
    return state & mask;
}

BOOL CListCtrl::GetSubItemRect(int index, int subItem, int, RECT& rect) const
{
    BOOL ok = FALSE;
    RunOnWindowThread([&] {
        auto* t = As<QTableWidget>(this);
        if (!t || index < 0 || index >= t->rowCount() || subItem < 0 || subItem >= t->columnCount()) return;
        QRect r = t->visualRect(t->model()->index(index, subItem));
        r.translate(t->viewport()->geometry().topLeft());
        rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        ok = TRUE;
    });
    return ok;
}

DWORD CListCtrl::SetExtendedStyle(DWORD style) { return style; }

void CListCtrl::Update(int)
{
    RunOnWindowThread([&] {
        if (auto* t = As<QTableWidget>(this)) t->viewport()->update();
    });
}

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    BOOL ok = FALSE;
    parent->RunOnWindowThread([&] { ok = CreateControl(parent, ControlKind::Progress, id, "", style, ToQRect(rect), this) != nullptr; });
    return ok;
}

void CProgressCtrl::SetRange32(int lower, int upper)
{
    RunOnWindowThread([&] {
        if (auto* p = As<QProgressBar>(this)) p->setRange(lower, upper);
    });
}

int CProgressCtrl::SetPos(int position)
{
    int old = 0;
    RunOnWindowThread([&] {
        if (auto* p = As<QProgressBar>(this)) {
            old = p->value();
            p->setValue(position);
        }
    });
    return old;
}

int CProgressCtrl::GetPos() const
{
    int v = 0;
    RunOnWindowThread([&] {
        if (auto* p = As<QProgressBar>(this)) v = p->value();
    });
    return v;
}

namespace {
QString FromWindowsText(LPCSTR text) { return ToQt(text).replace(QLatin1String("\r\n"), QLatin1String("\n")); }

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
    if (ok) ApplyControlColours(this);
    return ok;
}

// Positions count characters with one per line end; -1 as end means the end of the text.
void CRichEditCtrl::SetSel(long start, long end)
{
    RunOnWindowThread([&] {
        auto* t = As<QPlainTextEdit>(this);
        if (!t) return;
        long length = t->document()->characterCount() - 1;
        QTextCursor c = t->textCursor();
        if (start < 0) {
            c.clearSelection();
        } else {
            long to = (end < 0 || end > length) ? length : end;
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
        if (m_hasInsertColour) format.setForeground(ToQColor(m_insertColour));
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
        c.insertText(s);
        FollowEnd(t);
    });
}

long CRichEditCtrl::GetTextLength() const
{
    long n = 0;
    RunOnWindowThread([&] {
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
        if ((format.dwMask & CFM_SIZE) && format.yHeight > 0) f.setPointSizeF(format.yHeight / 20.0);
        if (format.dwMask & CFM_WEIGHT) f.setWeight(format.wWeight >= 700 ? QFont::Bold : QFont::Normal);
        f.setStyleHint(QFont::TypeWriter);
        t->setFont(f);
    });
    return TRUE;
}

BOOL CRichEditCtrl::SetSelectionCharFormat(const CHARFORMAT2& format)
{
    if (format.dwMask & CFM_COLOR) {
        m_hasInsertColour = (format.dwEffects & CFE_AUTOCOLOR) == 0;
        m_insertColour = format.crTextColor;
    }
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
        c.setPosition(static_cast<int>(position) + 1, QTextCursor::KeepAnchor);
        const QTextCharFormat f = c.charFormat();
        const QColor q = f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color() : t->palette().color(QPalette::Text);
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

BOOL CScrollBar::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    BOOL ok = FALSE;
    parent->RunOnWindowThread([&] { ok = CreateControl(parent, ControlKind::ScrollBar, id, "", style, ToQRect(rect), this) != nullptr; });
    return ok;
}

void CScrollBar::SetScrollRange(int minimum, int maximum, BOOL)
{
    RunOnWindowThread([&] {
        if (auto* b = As<QScrollBar>(this)) b->setRange(minimum, std::max(minimum, maximum));
    });
}

int CScrollBar::SetScrollPos(int position, BOOL)
{
    int previous = 0;
    RunOnWindowThread([&] {
        auto* b = As<QScrollBar>(this);
        if (!b) return;
        previous = b->value();
        b->setValue(position);
    });
    return previous;
}

int CScrollBar::GetScrollPos() const
{
    int v = 0;
    RunOnWindowThread([&] {
        if (auto* b = As<QScrollBar>(this)) v = b->value();
    });
    return v;
}

int CScrollBar::GetScrollLimit() const
{
    int v = 0;
    RunOnWindowThread([&] {
        if (auto* b = As<QScrollBar>(this)) v = b->maximum();
    });
    return v;
}

UINT CRichEditCtrl::SetOptions(UINT, UINT options)
{
    if (options & ECO_READONLY) SetReadOnly(TRUE);
    return options;
}

void CRichEditCtrl::HideCaret()
{
    RunOnWindowThread([&] {
        if (auto* t = As<QPlainTextEdit>(this)) t->setCursorWidth(0);
    });
}

int CRichEditCtrl::GetLineCount() const
{
    int n = 0;
    RunOnWindowThread([&] {
        if (auto* t = As<QPlainTextEdit>(this)) n = t->document()->blockCount();
    });
    return n;
}

int CRichEditCtrl::GetFirstVisibleLine() const
{
    int n = 0;
    RunOnWindowThread([&] {
        if (auto* t = As<QPlainTextEdit>(this)) n = t->cursorForPosition(QPoint(0, 0)).blockNumber();
    });
    return n;
}

CString CRichEditCtrl::GetLine(int index) const
{
    std::string s;
    RunOnWindowThread([&] {
        if (auto* t = As<QPlainTextEdit>(this)) s = FromQt(t->document()->findBlockByNumber(index).text());
    });
    return CString(s);
}
