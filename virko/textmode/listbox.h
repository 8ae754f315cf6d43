// A window item that shows the items of a collection one per line, with a
// current line that the cursor keys move and a list that scrolls to keep it
// visible.  A derived class draws the lines and names the persistent class.
#pragma once

#include "virko/check.h"
#include "virko/textmode/tmode.h"

namespace tmode {

// Owns Coll and keeps two positions into it: Current, the marked line or -1 for none, and Top, the
// index shown in the first list row. Goto changes both together so that the marked line stays in
// view, and the cursor key methods go through it. Size.Y counts the title row, so list rows must
// be computed with Visible and RowOf.
template <class T> class ListBox : public WindowItem {
public:
    Collection<T>* Coll = nullptr;
    Point Size;
    int16_t Top = 0;
    int16_t Current = -1;
    uint16_t NormalAttr = 3, CurrentAttr = 4, InactiveCurrentAttr = 6;

    ListBox(const String& Title, int16_t aID, const Point& aSize, WindowItem* Next = nullptr)
        : WindowItem(Title, aID, Next), Size(aSize)
    {
        if (Width < Size.X)
            Width = static_cast<uint16_t>(Size.X);
    }
    ListBox(const String& Title, int16_t aID, const Point& aSize, uint16_t aNormal, uint16_t aCurrent,
            uint16_t aInactiveCurrent, WindowItem* Next = nullptr)
        : WindowItem(Title, aID, Next), Size(aSize), NormalAttr(aNormal), CurrentAttr(aCurrent),
          InactiveCurrentAttr(aInactiveCurrent)
    {
        if (Width < Size.X)
            Width = static_cast<uint16_t>(Size.X);
    }
    explicit ListBox(StreamableInitMarker M) : WindowItem(M) {}
    ~ListBox() override
    {
        delete Coll;
        Coll = nullptr;
    }

    int GetCount() const { return Coll ? Coll->GetCount() : 0; }
    // Takes over C, which the destructor deletes later. Reset moves to its first line but draws
    // nothing, so the caller has to draw.
    void SetCollection(Collection<T>* C)
    {
        Coll = C;
        Reset();
    }
    void ClearCollection()
    {
        delete Coll;
        Coll = nullptr;
        Reset();
    }
    // Gives null for an empty list or when no line is current; the item still belongs to the
    // collection.
    T* GetCurrentItem() const { return Current < 0 || Current >= GetCount() ? nullptr : Coll->At(Current); }

    void Insert(T* Item)
    {
        Check(CheckKindText[ckCheckFailed], "Coll != NULL", Coll == nullptr, "listbox.h", __LINE__);
        if (!Coll)
            return;
        Coll->Insert(Item);
        // The first item put into an empty list becomes the current one, since Current was -1
        // until then.
        if (Current == -1)
            Current = 0;
        Draw();
    }
    void Delete(int Index)
    {
        if (Index < 0 || Index >= GetCount())
            return;
        Coll->AtDelete(Index);
        if (GetCount() == 0)
            Current = -1;
        else if (Index > 0)
            Current--;
        if (Current >= GetCount())
            Current = static_cast<int16_t>(GetCount() - 1);
        Draw();
    }
    void Replace(int Index, T* Item)
    {
        Check(CheckKindText[ckCheckFailed], "Coll != NULL", Coll == nullptr, "listbox.h", __LINE__);
        bool ok = Index >= 0 && Index < GetCount();
        Check(CheckKindText[ckCheckFailed], "Index >= 0 && Index < GetCount ()", !ok, "listbox.h", __LINE__);
        if (!Coll || !ok)
            return;
        Coll->AtReplace(Index, Item);
        // A single line changed, so a full Draw is not needed, and a line scrolled out of view
        // needs no drawing at all.
        if (Index >= Top && Index < Top + Visible())
            DrawLine(Index, X, RowOf(Index), GetLineAttr(Index));
    }
    void ScrollCurrentToTop()
    {
        if (Current >= 0 && Top != Current) {
            Top = Current;
            Draw();
        }
    }
    void SetHeight(int N)
    {
        // With a title the least height is 2, which leaves one row for the list; smaller values
        // are ignored.
        if (N >= (HasTitle() ? 2 : 1))
            Size.Y = static_cast<short>(N);
    }
    void DrawCurrent(uint16_t Attr)
    {
        if (Current != -1)
            DrawLine(Current, X, RowOf(Current), Attr);
    }

    void SetWidth(uint16_t W) override
    {
        if (W >= MinWidth()) {
            Width = W;
            // Size.X must follow Width, because Draw takes the length of its blank lines from
            // Size.X.
            Size.X = static_cast<short>(W);
        }
    }
    void Draw() override
    {
        WindowItem::Draw();
        if (!Win)
            return;
        String blank;
        if (Size.X > 0)
            blank.Fill(0, static_cast<uint32_t>(Size.X), ' ');
        // The raised LockCount is paired with the Unlock below, so code added between them must
        // not return early.
        Win->LockCount++;
        int i = Top;
        // Rows past the last item are overwritten with blanks, otherwise lines of a longer list
        // would remain on screen after a deletion.
        for (int r = Y + (HasTitle() ? 1 : 0); r < Y + Size.Y; r++, i++) {
            if (i < GetCount())
                DrawLine(i, X, r, GetLineAttr(i));
            else
                Win->Write(X, r, blank, static_cast<uint8_t>(NormalAttr));
        }
        Win->Unlock();
    }
    void Activate() override
    {
        WindowItem::Activate();
        // The base call comes first because GetLineAttr asks IsSelected, so the line has to be
        // drawn after the state has changed. The four methods below keep the same order.
        DrawCurrent(GetLineAttr(Current));
    }
    void Deactivate() override
    {
        WindowItem::Deactivate();
        DrawCurrent(GetLineAttr(Current));
    }
    void Gray() override
    {
        WindowItem::Gray();
        DrawCurrent(GetLineAttr(Current));
    }
    void Select() override
    {
        WindowItem::Select();
        DrawCurrent(GetLineAttr(Current));
    }
    void Deselect() override
    {
        WindowItem::Deselect();
        DrawCurrent(GetLineAttr(Current));
    }
    int16_t Choose() override
    {
        // HandleKey sets the keys it used to 0, and those just continue the loop. Enter and F10
        // return the ID and Esc returns 0. The list's own accelerator is ignored, as the list is
        // already open. Another registered key is put back for the next reader before leaving with
        // 0.
        for (;;) {
            uint16_t key = tmode::GetKey();
            HandleKey(key);
            if (key == kbEnter || key == vkF10)
                return ID;
            if (key == vkEsc)
                return 0;
            if (key == 0 || (AccelKey != 0 && key == AccelKey))
                continue;
            if (KeyIsRegistered(key)) {
                tmode::PutKey(key);
                return 0;
            }
        }
    }

    virtual void Up() { Goto(Current - 1); }
    virtual void Down() { Goto(Current + 1); }
    virtual void PageUp()
    {
        if (Current > 0)
            Goto(Current - Size.Y + 1 > 0 ? Current - Size.Y + 1 : 0);
    }
    virtual void PageDown()
    {
        if (Current != GetCount() - 1)
            Goto(Current + Size.Y - 1 < GetCount() - 1 ? Current + Size.Y - 1 : GetCount() - 1);
    }
    virtual void Home() { Goto(0); }
    virtual void End() { Goto(GetCount() - 1); }
    virtual void DrawLine(int Index, int X, int Y, uint16_t Attr) = 0;
    virtual uint16_t GetLineAttr(int Index) const
    {
        if (Index >= 0 && Index < GetCount() && Index == Current)
            return IsSelected() ? CurrentAttr : InactiveCurrentAttr;
        return NormalAttr;
    }
    virtual void Reset()
    {
        Top = 0;
        Current = static_cast<int16_t>(GetCount() > 0 ? 0 : -1);
    }
    // Scrolls no further than needed. With 5 visible rows, Top 0 and 20 items, last is 4; Goto(5)
    // sets Top to 5 - 5 + 1 = 1, so the new line appears at the bottom. An index outside the list
    // is ignored, which lets Up, Down, Home and End pass theirs unchecked.
    virtual void Goto(int Index)
    {
        if (Index < 0 || Index >= GetCount())
            return;
        int last = Top + Visible() - 1;
        if (last > GetCount() - 1)
            last = GetCount() - 1;
        if (Index < Top) {
            Top = Current = static_cast<int16_t>(Index);
            Draw();
        } else if (Index > last) {
            Current = static_cast<int16_t>(Index);
            Top = static_cast<int16_t>(Index - Visible() + 1);
            Draw();
        } else {
            // No scrolling here, so two lines are redrawn. The old one must be drawn before
            // Current changes, because DrawCurrent works on Current.
            DrawCurrent(NormalAttr);
            Current = static_cast<int16_t>(Index);
            DrawCurrent(GetLineAttr(Current));
        }
    }
    virtual void HandleKey(uint16_t& Key)
    {
        switch (Key) {
        case vkUp: Up(); break;
        case vkDown: Down(); break;
        case vkPgUp: PageUp(); break;
        case vkPgDn: PageDown(); break;
        case vkHome: Home(); break;
        case vkEnd: End(); break;
        case vkF1: Help(); break;
        default: return;
        }
        // Tells Choose that the key is used up; the default branch returns earlier and leaves Key
        // as it was.
        Key = 0;
    }

    // Persistent record: the item, the collection (as an object), the size,
    // Top and Current, the three attributes.
    void Store(Stream& S) const override
    {
        WindowItem::Store(S);
        S.Put(Coll);
        StorePoint(S, Size);
        S << Top << Current << NormalAttr << CurrentAttr << InactiveCurrentAttr;
    }
    void Load(Stream& S) override
    {
        WindowItem::Load(S);
        Streamable* o = S.Get();
        Coll = dynamic_cast<Collection<T>*>(o);
        // An object that is not a collection of T is deleted here, and the list goes on without a
        // collection.
        if (o && !Coll)
            delete o;
        LoadPoint(S, Size);
        S >> Top >> Current >> NormalAttr >> CurrentAttr >> InactiveCurrentAttr;
        // Checked against the collection just loaded, so stored positions cannot point past its
        // end. Without items Top becomes 0 and Current -1.
        if (Top < 0 || Top >= GetCount())
            Top = 0;
        if (Current < -1 || Current >= GetCount())
            Current = static_cast<int16_t>(GetCount() > 0 ? 0 : -1);
    }
    unsigned short GetClassID() const override
    {
        ABSTRACT_METHOD();
        return 0;
    }

protected:
    bool HasTitle() const { return !ItemText.IsEmpty(); }
    int Visible() const { return Size.Y - (HasTitle() ? 1 : 0); }
    int RowOf(int Index) const { return Y + (HasTitle() ? 1 : 0) + (Index - Top); }
};

} // namespace tmode
