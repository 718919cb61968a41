// Drop-down combo boxes.
#include <QComboBox>

#include "platform/ui/controls_internal.h"

namespace platform::ui {

QWidget* MakeComboWidget(QWidget* host, const std::weak_ptr<WindowImpl>& weak)
{
    auto* c = new QComboBox(host);
    QObject::connect(c, &QComboBox::activated, c, [weak] { NotifyParent(weak, CBN_SELCHANGE); });
    return c;
}

}  // namespace platform::ui

using namespace platform::ui;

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
        // A negative or past-the-end index appends: with 3 entries, both -1 and 7 give at = 3,
        // which is also the value returned.
        at = (index < 0 || index > c->count()) ? c->count() : index;
        c->insertItem(at, s);
        // Inserting into a combo with no selection can make the toolkit select an entry, so the
        // empty selection is put back; an existing selection is left where the toolkit moves it.
        if (current < 0) c->setCurrentIndex(-1);
    });
    // Stays CB_ERR when the window has no combo widget.
    return at;
}

int CComboBox::DeleteString(UINT index)
{
    int left = CB_ERR;
    RunOnWindowThread([&] {
        auto* c = As<QComboBox>(this);
        // An index at or past the count returns CB_ERR and changes nothing.
        if (!c || static_cast<int>(index) >= c->count()) return;
        int current = c->currentIndex();
        c->removeItem(static_cast<int>(index));
        // Deleting the selected entry leaves no selection.
        if (current == static_cast<int>(index)) c->setCurrentIndex(-1);
        // Returns the number of entries left: deleting one of 4 gives 3.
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
    // The toolkit's -1 for no selection becomes CB_ERR, as does a missing widget.
    return n < 0 ? CB_ERR : n;
}

int CComboBox::SetCurSel(int index)
{
    int r = CB_ERR;
    RunOnWindowThread([&] {
        auto* c = As<QComboBox>(this);
        if (!c) return;
        // Any index outside 0..count-1, such as -1, clears the selection and returns CB_ERR; a
        // valid index is returned as given.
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
        // A missing widget or an out-of-range index yields an empty string.
        text = c && index >= 0 && index < c->count() ? CString(FromQt(c->itemText(index))) : CString();
    });
}

int CComboBox::SetItemData(int index, DWORD_PTR data)
{
    int r = CB_ERR;
    RunOnWindowThread([&] {
        auto* c = As<QComboBox>(this);
        if (!c || index < 0 || index >= c->count()) return;
        // Stored as a 64-bit unsigned variant in the entry's data, so the whole DWORD_PTR comes
        // back from GetItemData.
        c->setItemData(index, QVariant::fromValue<qulonglong>(data));
        // Success is 0; a missing widget or bad index leaves CB_ERR.
        r = 0;
    });
    return r;
}

DWORD_PTR CComboBox::GetItemData(int index) const
{
    DWORD_PTR d = 0;
    RunOnWindowThread([&] {
        auto* c = As<QComboBox>(this);
        // A bad index, or an entry never given data, reads as 0, the same as stored 0.
        if (c && index >= 0 && index < c->count()) d = static_cast<DWORD_PTR>(c->itemData(index).toULongLong());
    });
    return d;
}
