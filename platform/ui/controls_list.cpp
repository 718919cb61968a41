// List views in report style: one row per item, one column per sub-item.
#include <QHeaderView>
#include <QTableWidget>

#include <algorithm>

#include "platform/ui/controls_internal.h"

namespace platform::ui {

// Whole rows are selected, several at once. Cells cannot be edited in place, row numbers are
// hidden, and each row is 18 pixels high.
QWidget* MakeListWidget(QWidget* host)
{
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

}  // namespace platform::ui

using namespace platform::ui;

int CListCtrl::InsertColumn(int column, LPCSTR heading, int format, int width, int)
{
    int at = -1;
    QString s = ToQt(heading);
    RunOnWindowThread([&] {
        auto* t = As<QTableWidget>(this);
        if (!t) return;
        // The column is clamped to 0..count: with 5 columns, 9 appends at 5 and -2 inserts at 0.
        // The clamped index is returned.
        at = std::clamp(column, 0, t->columnCount());
        t->insertColumn(at);
        auto* h = new QTableWidgetItem(s);
        // The header item keeps the LVCFMT format so that InsertItem can align each new cell of
        // the column.
        h->setData(Qt::UserRole, format);
        t->setHorizontalHeaderItem(at, h);
        // A negative width keeps the toolkit's default width.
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
        // A negative or past-the-end index appends the row at the bottom.
        at = (index < 0 || index > t->rowCount()) ? t->rowCount() : index;
        t->insertRow(at);
        // Every existing column gets a cell item so that SetItemText can reach any sub-item. Only
        // column 0 gets the text.
        for (int c = 0; c < t->columnCount(); ++c) {
            auto* item = new QTableWidgetItem(c == 0 ? s : QString());
            int format = t->horizontalHeaderItem(c) ? t->horizontalHeaderItem(c)->data(Qt::UserRole).toInt() : 0;
            // LVCFMT_CENTER centres the cell and LVCFMT_RIGHT right-aligns it; any other format
            // aligns left. All cells are vertically centred.
            item->setTextAlignment((format == LVCFMT_CENTER ? Qt::AlignHCenter : format == LVCFMT_RIGHT ? Qt::AlignRight : Qt::AlignLeft) |
                                   Qt::AlignVCenter);
            // Item data starts at 0. SetItemData and GetItemData use only column 0's user data,
            // which is separate from the header item's format.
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
        // A missing widget, or a row or sub-item with no cell, returns FALSE.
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
    // Empty when there is no such cell.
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
        // Removes every row; columns and their headers stay.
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
        // Counts only rows that are selected as a whole.
        if (auto* t = As<QTableWidget>(this)) n = static_cast<UINT>(t->selectionModel()->selectedRows().size());
    });
    return n;
}

namespace {
// Scans rows after the given one for the next selected row; -1 when none is left. Passing -1 finds
// the first.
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
    // Row plus one keeps row 0 from being a null position.
    return row < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<std::uintptr_t>(row + 1));
}

int CListCtrl::GetNextSelectedItem(POSITION& position) const
{
    // Returns the row the position names and moves the position to the next selected row. With
    // rows 2 and 5 selected, the first position is 3. The first call returns 2 and sets 6; the
    // second returns 5 and sets null.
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
        // A missing widget or out-of-range row fails; any other state bits are ignored but still
        // succeed.
        if (!t || index < 0 || index >= t->rowCount()) return;
        if (mask & LVIS_SELECTED) {
            auto flags = (state & LVIS_SELECTED) ? QItemSelectionModel::Select : QItemSelectionModel::Deselect;
            // Selects or deselects the whole row without touching the other rows' selection.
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
    // LVIS_SELECTED is the only state ever reported, masked by the caller's mask.
    return state & mask;
}

BOOL CListCtrl::GetSubItemRect(int index, int subItem, int, RECT& rect) const
{
    BOOL ok = FALSE;
    RunOnWindowThread([&] {
        auto* t = As<QTableWidget>(this);
        if (!t || index < 0 || index >= t->rowCount() || subItem < 0 || subItem >= t->columnCount()) return;
        // visualRect is in viewport coordinates. Adding the viewport's offset makes it relative to
        // the table widget, so the header height is included.
        QRect r = t->visualRect(t->model()->index(index, subItem));
        r.translate(t->viewport()->geometry().topLeft());
        // Right and bottom are left + width and top + height, one past the last pixel.
        rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        ok = TRUE;
    });
    return ok;
}

// The extended style is handed back and not applied.
DWORD CListCtrl::SetExtendedStyle(DWORD style) { return style; }

void CListCtrl::Update(int)
{
    RunOnWindowThread([&] {
        // Repaints the whole viewport; the item argument is ignored.
        if (auto* t = As<QTableWidget>(this)) t->viewport()->update();
    });
}
