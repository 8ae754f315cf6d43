// Item windows: windows that hold a ring of selectable, labelled items.
#include "virko/check.h"
#include "virko/nls.h"
#include "virko/textmode/tmode.h"

namespace tmode {

namespace {
void ItemCheck(const char* Kind, const char* Expr, bool Failed, int Line)
{
    if (Failed)
        Check(Kind, Expr, 1, "window", Line);
}
} // namespace

// ---------------------------------------------------------------------------
// Window items

WindowItem::WindowItem(const String& Text, int16_t aID, WindowItem* Next) : Node(this), ID(aID), ItemText(Text)
{
    ItemCheck(CheckKindText[ckPrecondition], "aID <= MaxUserID && aID > 0", !(aID <= MaxUserID && aID > 0),
              __LINE__);
    int at = ItemText.FindChar('@');
    if (at >= 0) {
        ItemText.Delete(static_cast<uint32_t>(at), 1);
        HotPos = static_cast<int16_t>(at);
        if (static_cast<uint32_t>(at) < ItemText.GetLength())
            HotKey = static_cast<uint8_t>(NLSUpChar(ItemText[static_cast<uint32_t>(at)]));
        else
            HotPos = -1;
    }
    Width = MinWidth();
    if (Next)
        Node.InsertBefore(&Next->Node);
}

WindowItem::WindowItem(StreamableInitMarker) : Node(this), ItemText(StreamableInit), HelpText(StreamableInit) {}

Streamable* WindowItem::Build()
{
    return new WindowItem(StreamableInit);
}

void WindowItem::Store(Stream& S) const
{
    S << X << Y << Width << ID << static_cast<uint16_t>(Flags) << HotKey << HotPos << AccelKey;
    ItemText.Store(S);
    HelpText.Store(S);
}

void WindowItem::Load(Stream& S)
{
    uint16_t flags = 0;
    S >> X >> Y >> Width >> ID >> flags >> HotKey >> HotPos >> AccelKey;
    Flags = static_cast<uint8_t>(flags);
    ItemText.Load(S);
    HelpText.Load(S);
    if (HotPos >= static_cast<int16_t>(ItemText.GetLength()) || HotPos < -1)
        HotPos = -1;
}

void WindowItem::MoveSelectionTo(WindowItem* To)
{
    ItemCheck(CheckKindText[ckPrecondition], "IsSelected ()", !IsSelected(), __LINE__);
    if (To != this) {
        Deselect();
        To->Select();
    }
}

WindowItem* WindowItem::SelectNext()
{
    WindowItem* it = NextItem();
    while (!it->IsActive() && it != this)
        it = it->NextItem();
    MoveSelectionTo(it);
    return it;
}

WindowItem* WindowItem::SelectPrev()
{
    WindowItem* it = PrevItem();
    while (!it->IsActive() && it != this)
        it = it->PrevItem();
    MoveSelectionTo(it);
    return it;
}

void WindowItem::DrawBase()
{
    if (ItemText.IsEmpty() || !Win)
        return;
    uint8_t text, hot;
    if (IsActive()) {
        text = IsSelected() ? 5 : 3;
        hot = 6;
    } else if (Flags & ifGrayed) {
        text = hot = 8;
    } else {
        text = hot = 3;
    }
    Win->LockCount++;
    Win->Write(X, Y, ItemText, text);
    if (HotPos != -1)
        Win->Write(X + HotPos, Y, ItemText[static_cast<uint32_t>(HotPos)], hot);
    Win->Unlock();
}

void WindowItem::Draw()
{
    DrawBase();
}

void WindowItem::Redraw()
{
    DrawBase();
}

void WindowItem::Clear()
{
    if (Width == 0 || !Win)
        return;
    String blank;
    blank.Fill(0, Width, ' ');
    Win->Write(X, Y, blank, 3);
}

void WindowItem::ClearText()
{
    if (ItemText.IsEmpty() || !Win)
        return;
    String blank;
    blank.Fill(0, ItemText.GetLength(), ' ');
    Win->Write(X, Y, blank, 3);
}

void WindowItem::Activate()
{
    Flags &= static_cast<uint8_t>(~(ifInactive | ifGrayed));
    Redraw();
}

void WindowItem::Deactivate()
{
    Flags |= ifInactive;
    Flags &= static_cast<uint8_t>(~ifSelected);
    Redraw();
}

void WindowItem::Gray()
{
    Flags |= ifInactive | ifGrayed;
    Flags &= static_cast<uint8_t>(~ifSelected);
    Redraw();
}

void WindowItem::Select()
{
    Flags |= ifSelected;
    Redraw();
}

void WindowItem::Deselect()
{
    Flags &= static_cast<uint8_t>(~ifSelected);
    Redraw();
}

void WindowItem::Help()
{
    if (!HelpText.IsEmpty())
        ShowNoHelp();
}

int16_t WindowItem::Choose()
{
    ItemCheck(CheckKindText[ckPrecondition], "IsActive ()", !IsActive(), __LINE__);
    return ID;
}

WindowItem* WindowItem::ItemWithID(int16_t aID)
{
    return ID == aID ? this : nullptr;
}

WindowItem* WindowItem::ItemWithAccelKey(uint16_t Key)
{
    return IsActive() && AccelKey == Key ? this : nullptr;
}

WindowItem* WindowItem::ItemWithHotKey(uint16_t Key)
{
    return IsActive() && HotKey == Key ? this : nullptr;
}

void WindowItem::SetText(const String& Text)
{
    ItemText = Text;
    SetWidth(GetWidth());
    Draw();
}

ItemWindow* WindowItem::GetRootWindow() const
{
    ItemWindow* w = Win;
    while (w && w->OwnerItem)
        w = w->OwnerItem->Win;
    ItemCheck(CheckKindText[ckCheckFailed], "Win != NULL", w == nullptr, __LINE__);
    return w;
}

void WindowItem::RegisterKey()
{
    if (IsActive() && AccelKey != 0 && CurThread)
        CurThread->RegisterKey(AccelKey);
}

void WindowItem::UnregisterKey()
{
    if (IsActive() && AccelKey != 0 && CurThread)
        CurThread->UnregisterKey(AccelKey);
}

// ---------------------------------------------------------------------------
// Item windows

void ItemWindow::Adopt(WindowItem* Items)
{
    FirstItem = Items;
    ItemCount = 0;
    if (!Items)
        return;
    WindowItem* it = Items;
    do {
        it->Win = this;
        ItemCount++;
        it = it->NextItem();
    } while (it != Items);
}

ItemWindow::ItemWindow(const Rect& Bounds, uint16_t aFlags, WindowItem* Items) : Window(Bounds, aFlags, 1, 0, 1)
{
    Adopt(Items);
}

ItemWindow::ItemWindow(const Rect& Bounds, uint16_t aFlags, uint16_t aPaletteNum, uint16_t aNumber,
                       WindowItem* Items)
    : Window(Bounds, aFlags, aPaletteNum, aNumber, 1)
{
    Adopt(Items);
    ItemWindow::PlaceItems();
    ValidateSelection();
    DrawItems();
    Unlock();
}

ItemWindow::~ItemWindow()
{
    while (FirstItem) {
        WindowItem* it = FirstItem;
        FirstItem = it->NextItem() == it ? nullptr : it->NextItem();
        it->Node.Unlink();
        delete it;
    }
}

Streamable* ItemWindow::Build()
{
    return new ItemWindow(StreamableInit);
}

void ItemWindow::DrawInterior()
{
    LockCount++;
    Clear();
    DrawItems();
    Unlock();
}

void ItemWindow::Activate()
{
    Window::Activate();
    if (SelectedItem)
        SelectedItem->Select();
}

void ItemWindow::Deactivate()
{
    Window::Deactivate();
    if (SelectedItem)
        SelectedItem->Deselect();
}

void ItemWindow::PlaceItems()
{
    if (!FirstItem)
        return;
    WindowItem* it = FirstItem;
    uint16_t n = 0;
    do {
        it->SetPos(0, n++);
        it = it->NextItem();
    } while (it != FirstItem);
}

uint32_t ItemWindow::StatusEntries()
{
    uint32_t e = 1u << 2;
    if (Flags & (wfMovable | wfResizable))
        e |= 1u << 20;
    return e;
}

void ItemWindow::HandleKey(uint16_t& Key)
{
    if (Key == vkCtrlF5) {
        MoveResize();
        Key = 0;
    }
}

uint16_t ItemWindow::Browse()
{
    uint8_t cursor = CursorType;
    uint16_t state = Flags;
    bool status = App && App->StatLine;
    if (status)
        PushStatusLine(StatusEntries());
    Activate();
    uint16_t k;
    for (;;) {
        k = tmode::GetKey();
        HandleKey(k);
        if (k == vkEsc || (k != 0 && KeyIsRegistered(k)) || !CurThread)
            break;
    }
    if (status)
        PopStatusLine();
    SetState(state & 6);
    if (SelectedItem)
        SelectedItem->Deselect();
    SetCursorType(cursor);
    return k;
}

namespace {
template <class F> WindowItem* FirstOf(WindowItem* First, F Test)
{
    if (!First)
        return nullptr;
    WindowItem* it = First;
    do {
        if (WindowItem* r = Test(it))
            return r;
        it = it->NextItem();
    } while (it != First);
    return nullptr;
}
} // namespace

WindowItem* ItemWindow::ItemWithAccelKey(uint16_t Key)
{
    return FirstOf(FirstItem, [&](WindowItem* it) { return it->ItemWithAccelKey(Key); });
}

WindowItem* ItemWindow::ItemWithHotKey(uint16_t aHotKey)
{
    ItemCheck(CheckKindText[ckPrecondition], "aHotKey != kbNoKey", aHotKey == kbNoKey, __LINE__);
    return FirstOf(FirstItem, [&](WindowItem* it) { return it->ItemWithHotKey(aHotKey); });
}

WindowItem* ItemWindow::ItemWithID(int16_t aID)
{
    ItemCheck(CheckKindText[ckPrecondition], "aID > 0 && aID <= MaxUserID",
              !(aID > 0 && aID <= WindowItem::MaxUserID), __LINE__);
    return FirstOf(FirstItem, [&](WindowItem* it) { return it->ItemWithID(aID); });
}

WindowItem* ItemWindow::ForcedItemWithID(int16_t aID)
{
    WindowItem* it = ItemWithID(aID);
    ItemCheck(CheckKindText[ckCheckFailed], "Item != NULL", it == nullptr, __LINE__);
    return it;
}

void ItemWindow::InsertItem(WindowItem* Item)
{
    Item->Node.Unlink();
    if (FirstItem)
        Item->Node.InsertBefore(&FirstItem->Node);
    else
        FirstItem = Item;
    Item->Win = this;
    ItemCount++;
    ValidateSelection();
}

void ItemWindow::DeleteItem(WindowItem* Item)
{
    bool found = FirstOf(FirstItem, [&](WindowItem* it) { return it == Item ? it : nullptr; }) != nullptr;
    if (!found) {
        INTERNAL_ERROR("ItemWindow::DeleteItem: Item not found");
        return;
    }
    Item->Clear();
    if (Item == FirstItem)
        FirstItem = Item->NextItem() == Item ? nullptr : Item->NextItem();
    Item->Node.Unlink();
    ItemCount--;
    if (Item == SelectedItem) {
        SelectedItem = nullptr;
        ValidateSelection();
    }
    delete Item;
}

void ItemWindow::ValidateSelection()
{
    if (!FirstItem) {
        SelectedItem = nullptr;
        return;
    }
    if (!SelectedItem || !SelectedItem->IsActive())
        SelectedItem = FirstOf(FirstItem, [](WindowItem* it) { return it->IsActive() ? it : nullptr; });
    if (SelectedItem && IsActive())
        SelectedItem->Select();
}

void ItemWindow::SelectNextItem()
{
    if (SelectedItem)
        SelectedItem = SelectedItem->SelectNext();
}

void ItemWindow::SelectPrevItem()
{
    if (SelectedItem)
        SelectedItem = SelectedItem->SelectPrev();
}

void ItemWindow::SetSelected(WindowItem* Item)
{
    if (SelectedItem)
        SelectedItem->MoveSelectionTo(Item);
    else
        Item->Select();
    SelectedItem = Item;
}

void ItemWindow::SelectItemWithID(int16_t aID)
{
    if (WindowItem* it = ForcedItemWithID(aID))
        SetSelected(it);
}

WindowItem* ItemWindow::ForEachItem(int (*Func)(WindowItem*, void*), void* Data)
{
    return FirstOf(FirstItem, [&](WindowItem* it) { return Func(it, Data) ? it : nullptr; });
}

void ItemWindow::DrawItems()
{
    if (!FirstItem)
        return;
    LockCount++;
    FirstOf(FirstItem, [](WindowItem* it) -> WindowItem* {
        it->Draw();
        return nullptr;
    });
    Unlock();
}

void ItemWindow::RegisterItemKeys()
{
    FirstOf(FirstItem, [](WindowItem* it) -> WindowItem* {
        it->RegisterKey();
        return nullptr;
    });
}

void ItemWindow::UnregisterItemKeys()
{
    FirstOf(FirstItem, [](WindowItem* it) -> WindowItem* {
        it->UnregisterKey();
        return nullptr;
    });
}

void ItemWindow::SetAccelKey(int16_t aID, uint16_t Key)
{
    if (WindowItem* it = ForcedItemWithID(aID))
        it->AccelKey = Key;
}

uint16_t ItemWindow::GetAccelKey(int16_t aID)
{
    WindowItem* it = ForcedItemWithID(aID);
    return it ? it->AccelKey : 0;
}

uint16_t ItemWindow::GetHotKey(int16_t aID)
{
    WindowItem* it = ForcedItemWithID(aID);
    return it ? it->HotKey : 0;
}

void ItemWindow::SetHelpText(int16_t aID, const String& Text)
{
    if (WindowItem* it = ForcedItemWithID(aID))
        it->HelpText = Text;
}

void ItemWindow::DrawItem(int16_t aID)
{
    if (WindowItem* it = ForcedItemWithID(aID))
        it->Draw();
}

void ItemWindow::ActivateItem(int16_t aID)
{
    if (WindowItem* it = ForcedItemWithID(aID)) {
        it->Activate();
        ValidateSelection();
    }
}

void ItemWindow::DeactivateItem(int16_t aID)
{
    if (WindowItem* it = ForcedItemWithID(aID)) {
        it->Deactivate();
        ValidateSelection();
    }
}

void ItemWindow::GrayItem(int16_t aID)
{
    if (WindowItem* it = ForcedItemWithID(aID)) {
        it->Gray();
        ValidateSelection();
    }
}

void ItemWindow::PlaceNear(const Point& P)
{
    Rect screen = Background ? Background->OBounds : Rect(0, 0, 80, 25);
    int x = P.X, y = P.Y + 1;
    if (y + YSize(OBounds) > screen.B.Y)
        y = P.Y - YSize(OBounds) + 1;
    if (x + XSize(OBounds) > screen.B.X)
        x -= x + XSize(OBounds) - screen.B.X;
    MoveAbs(Point(static_cast<short>(x), static_cast<short>(y)));
}

void ItemWindow::PlaceBelowItem(WindowItem* Item)
{
    Point p(static_cast<short>(Item->X), static_cast<short>(Item->Y));
    Item->Win->Absolute(p);
    PlaceNear(p);
}

void ItemWindow::Store(Stream& S) const
{
    Window::Store(S);
    int16_t sel = -1;
    if (SelectedItem) {
        ItemCheck(CheckKindText[ckCheckFailed], "FirstItem != NULL", FirstItem == nullptr, __LINE__);
        sel = static_cast<int16_t>(Distance(&FirstItem->Node, &SelectedItem->Node));
    }
    S << sel << ItemCount;
    if (FirstItem) {
        WindowItem* it = FirstItem;
        do {
            S.Put(it);
            it = it->NextItem();
        } while (it != FirstItem);
    }
}

void ItemWindow::Load(Stream& S)
{
    Window::Load(S);
    int16_t sel = -1;
    uint16_t count = 0;
    S >> sel >> count;
    OwnerItem = nullptr;
    for (uint16_t i = 0; i < count && S.GetStatus() == stOk; i++) {
        // Stored data is outside data: anything but an item ends the load.
        Streamable* o = S.Get();
        auto* it = dynamic_cast<WindowItem*>(o);
        if (!it || S.GetStatus() != stOk) {
            delete o;
            if (S.GetStatus() == stOk)
                S.Error(stLoadError, 0);
            break;
        }
        if (FirstItem)
            it->Node.InsertBefore(&FirstItem->Node);
        else
            FirstItem = it;
        it->Win = this;
        ItemCount++;
    }
    SelectedItem = nullptr;
    if (sel >= 0 && FirstItem && sel < ItemCount)
        SelectedItem = static_cast<WindowItem*>(Walk(&FirstItem->Node, static_cast<unsigned>(sel))->Contents);
    if (FirstItem) {
        FirstOf(FirstItem, [](WindowItem* it) -> WindowItem* {
            it->SetWidth(it->GetWidth());
            return nullptr;
        });
        DrawItems();
    }
}

} // namespace tmode
