/*
 * Runs keyboard menus whose entries form a ring inside a window. Layout sizes the window and its
 * entries, and Choose then reads keys, moves SelectedItem and calls Choose on the entry picked. A
 * submenu entry runs its own menu the same way, so menus nest as recursive calls and talk to their
 * owner through the returned number: an ID, 0, a negated ID or one of two codes for moving to a
 * neighbour. Callers read and set the values of entries by ID. The menus and their entries can
 * also be stored in a stream and rebuilt from it.
 */
#include "virko/textmode/menu.h"

#include <algorithm>
#include <mutex>

#include "virko/check.h"
#include "virko/nls.h"
#include "virko/textmode/edititem.h"
#include "virko/textmode/valueitem.h"

namespace tmode {

// Digits and capital letters have virtual-key codes equal to their character codes, so C can serve
// as VK directly. Anything else, lower case included, gives 0.
uint16_t AltKeyOf(uint16_t C)
{
    if (!((C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9')))
        return 0;
    KeyEvent ev;
    ev.VK = static_cast<uint8_t>(C);
    ev.Mods = kmAlt;
    return KeyEventCode(ev);
}

uint16_t CharOfAltKey(uint16_t Key)
{
    // Inverts AltKeyOf by trying the characters. Those between '9' and 'A' give 0, and the test
    // against 0 keeps them from matching a Key of 0.
    for (uint16_t c = '0'; c <= 'Z'; c++)
        if (AltKeyOf(c) != 0 && AltKeyOf(c) == Key)
            return c;
    return 0;
}

// ---------------------------------------------------------------------------
// GenericMenue

GenericMenue::GenericMenue(uint16_t aPrevKey, uint16_t aNextKey, uint16_t WindowFlags, WindowItem* Items)
    : ItemWindow(Rect(0, 0, 10, 10), WindowFlags, Items), PrevKey(aPrevKey), NextKey(aNextKey)
{
}

void GenericMenue::Store(Stream& S) const
{
    ItemWindow::Store(S);
    // NextKey goes before PrevKey, and Load must read the fields in this same order.
    S << NextKey << PrevKey << NextExitKey << PrevExitKey << EndKey;
}

void GenericMenue::Load(Stream& S)
{
    ItemWindow::Load(S);
    S >> NextKey >> PrevKey >> NextExitKey >> PrevExitKey >> EndKey;
}

// Called by the constructors of MenueBar and Menue rather than by that of GenericMenue, since it
// needs their measuring and placing methods. The header is set first because Menue::ContentWidth
// reads it. A frame adds one cell on each side, so content of 20 by 5 gives a window of 22 by 7.
void GenericMenue::Layout(const Point& Origin, const String& Title)
{
    SetHeader(Title);
    int w = ContentWidth(), h = ContentHeight();
    int ow = w + (IsFramed() ? 2 : 0), oh = h + (IsFramed() ? 2 : 0);
    PlaceItems();
    SetItemWidths(static_cast<uint16_t>(w));
    PrepareSelection();
    Resize(Rect(Origin, Point(static_cast<short>(Origin.X + ow), static_cast<short>(Origin.Y + oh))));
    Unlock();
}

// Keeps a selected entry that is still active, otherwise picks the first active one, or null if
// there is none. It sets the pointer without calling Select; Choose does that afterwards.
void GenericMenue::PrepareSelection()
{
    if (!FirstItem) {
        SelectedItem = nullptr;
        return;
    }
    if (!SelectedItem || !SelectedItem->IsActive()) {
        SelectedItem = nullptr;
        WindowItem* it = FirstItem;
        do {
            if (it->IsActive()) {
                SelectedItem = it;
                break;
            }
            it = it->NextItem();
        } while (it != FirstItem);
    }
}

bool GenericMenue::OwnEntry(WindowItem* Item) const
{
    // A search by ID or accelerator can also find an entry inside a submenu. Such an entry has
    // another window and must not become SelectedItem here.
    return Item && Item->Win == this;
}

void GenericMenue::SelectEntry(WindowItem* Item)
{
    if (Item == SelectedItem) {
        // The entry may be remembered but not marked, as after Choose, which deselects it on
        // leaving and keeps the pointer.
        if (Item && !Item->IsSelected())
            Item->Select();
        return;
    }
    if (SelectedItem)
        SelectedItem->Deselect();
    SelectedItem = Item;
    if (Item)
        Item->Select();
}

void GenericMenue::SelectPrevActive()
{
    if (!SelectedItem)
        return;
    WindowItem* it = SelectedItem->PrevItem();
    // The ring ends the search at the starting entry, so a single active entry stays selected and
    // a menu without active ones does not loop forever.
    while (!it->IsActive() && it != SelectedItem)
        it = it->PrevItem();
    SelectEntry(it);
}

void GenericMenue::SelectNextActive()
{
    if (!SelectedItem)
        return;
    WindowItem* it = SelectedItem->NextItem();
    while (!it->IsActive() && it != SelectedItem)
        it = it->NextItem();
    SelectEntry(it);
}

// Prepares moving left and right. ItemBuf holds the active entries sorted by row, then column, and
// RowTable holds for each row the index of its first entry and their number. Two entries in row 0
// and one in row 2 give {0, 2}, {-1, 0}, {2, 1}.
void GenericMenue::BuildRows()
{
    ItemBuf.clear();
    RowTable.assign(static_cast<size_t>(std::max(0, YSize(IBounds))), {-1, 0});
    if (FirstItem) {
        WindowItem* it = FirstItem;
        do {
            if (it->IsActive())
                ItemBuf.push_back(it);
            it = it->NextItem();
        } while (it != FirstItem);
    }
    std::stable_sort(ItemBuf.begin(), ItemBuf.end(), [](WindowItem* A, WindowItem* B) {
        return A->Y != B->Y ? A->Y < B->Y : A->X < B->X;
    });
    for (size_t j = 0; j < ItemBuf.size(); j++) {
        uint16_t row = ItemBuf[j]->Y;
        // Rows outside the inner window have no place in the table; their entries stay in ItemBuf
        // but MoveInRow ignores them.
        if (row >= RowTable.size())
            continue;
        auto& p = RowTable[row];
        if (p.first == -1)
            p.first = static_cast<int>(j);
        p.second++;
    }
}

int GenericMenue::FindItemInBuf(WindowItem* Item)
{
    // The row's first index lets the search skip the entries of the rows above.
    if (Item->Y < RowTable.size() && RowTable[Item->Y].first >= 0)
        for (size_t j = static_cast<size_t>(RowTable[Item->Y].first); j < ItemBuf.size(); j++)
            if (ItemBuf[j] == Item)
                return static_cast<int>(j);
    INTERNAL_ERROR("GenericMenue::FindItemInBuf: Item not found");
    return 0;
}

void GenericMenue::MoveInRow(bool Next)
{
    if (!SelectedItem || SelectedItem->Y >= RowTable.size())
        return;
    auto p = RowTable[SelectedItem->Y];
    if (p.second < 2)
        return;
    int a = FindItemInBuf(SelectedItem);
    int last = p.first + p.second - 1;
    // Wraps around within the row. With first 3 and three entries, last is 5: going right from 5
    // leads to 3, and going left from 3 leads to 5.
    int target = Next ? (a < last ? a + 1 : p.first) : (a > p.first ? a - 1 : last);
    SelectEntry(ItemBuf[static_cast<size_t>(target)]);
}

// Returns the ID of the chosen entry, or 0 when the menu was left without one; EndKey then tells
// which key ended it, if any. The values 0x7FFF and 0x7FFE ask the owner to open the previous or
// next entry, and a negative value asks the outermost menu to choose the entry with that ID. Item
// IDs must therefore be positive and below 0x7FFE.
int16_t GenericMenue::Choose()
{
    // Kept so that SetState can put the window back at the end as it was, shown or hidden, active
    // or not.
    uint16_t saved = Flags & (wfActive | wfVisible);
    bool rows = Flags & 0x0080;
    if (rows)
        BuildRows();
    PrepareSelection();
    if (SelectedItem)
        SelectedItem->Select();
    Activate();
    EndKey = 0;
    int16_t r = 0;
    bool leave = false;
    // Works off the result of an entry until it is final. Choosing an entry can itself give
    // another code, hence the loop. It ends with r 0, which keeps this menu open, or with a value
    // that makes it leave.
    auto settle = [&] {
        for (;;) {
            // A submenu was left by one of its exit keys. Moving on and choosing the neighbour at
            // once opens the next submenu directly, as when Right is pressed in a pulled-down
            // menu.
            if (r == 0x7FFF || r == 0x7FFE) {
                if (r == 0x7FFF)
                    SelectPrevActive();
                else
                    SelectNextActive();
                r = SelectedItem ? SelectedItem->Choose() : 0;
                continue;
            }
            // Only a menu without an owner resolves a negated ID. A nested one falls through to
            // the test below and hands the value up by leaving.
            if (r < 0 && !OwnerItem) {
                WindowItem* e = ForcedItemWithID(static_cast<int16_t>(-r));
                if (!e) {
                    r = 0;
                    return;
                }
                if (OwnEntry(e))
                    SelectEntry(e);
                r = e->Choose();
                continue;
            }
            if (r != 0)
                leave = true;
            return;
        }
    };
    while (!leave) {
        uint16_t key = tmode::GetKey();
        // Without a current thread the loop ends rather than asking for keys again; r is still 0
        // here.
        if (!CurThread)
            break;
        if (key == PrevKey) {
            SelectPrevActive();
            continue;
        }
        if (key == NextKey) {
            SelectNextActive();
            continue;
        }
        // The test for 0 keeps an exit key that is not set from matching when GetKey returns 0.
        if (key != 0 && key == PrevExitKey) {
            r = 0x7FFF;
            break;
        }
        if (key != 0 && key == NextExitKey) {
            r = 0x7FFE;
            break;
        }
        if (rows && (key == vkLeft || key == vkRight)) {
            MoveInRow(key == vkRight);
            continue;
        }
        if (key == vkF1) {
            if (SelectedItem)
                SelectedItem->Help();
        } else if (key == vkF10) {
            // With this flag set F10 does not end the menu and is dropped.
            if (!(Flags & 0x0020)) {
                EndKey = vkF10;
                r = 0;
                break;
            }
        } else if (key == vkCtrlF5) {
            // An entry that has this key as its accelerator takes precedence over moving and
            // resizing the window.
            WindowItem* e = ItemWithAccelKey(vkCtrlF5);
            if (e) {
                if (OwnEntry(e))
                    SelectEntry(e);
                r = e->Choose();
                settle();
            } else {
                MoveResize();
            }
        } else if (key == kbEnter) {
            if (SelectedItem) {
                r = SelectedItem->Choose();
                settle();
            }
        } else if (key == vkEsc) {
            // In a submenu this closes one level: the owner receives 0 and goes on reading keys.
            EndKey = vkEsc;
            r = 0;
            break;
        } else {
            WindowItem* e = nullptr;
            // Plain characters are tried as hot letters first, in upper case. Accelerators of this
            // menu follow, then those of the whole menu tree, and last the registered keys.
            if (key < 256 && key != 0)
                e = ItemWithHotKey(NLSUpperTable[key]);
            if (e) {
                SelectEntry(e);
                r = e->Choose();
                settle();
                continue;
            }
            e = key ? ItemWithAccelKey(key) : nullptr;
            if (e) {
                if (OwnEntry(e))
                    SelectEntry(e);
                r = e->Choose();
                settle();
                continue;
            }
            if (OwnerItem && key) {
                ItemWindow* root = OwnerItem->GetRootWindow();
                e = root ? root->ItemWithAccelKey(key) : nullptr;
                if (e) {
                    // The entry belongs to another branch of the tree, so it is not chosen from
                    // here. If its ID is 12, settle sees -12 and leaves, and each owner passes it
                    // on until the outermost menu closes in on entry 12 and chooses it.
                    r = static_cast<int16_t>(-e->GetID());
                    settle();
                    continue;
                }
            }
            // The key goes back into the input for whoever reads next. After a submenu that is the
            // loop of its owner, which may know the key as its own.
            if (key && !(Flags & 0x0010) && KeyIsRegistered(key)) {
                tmode::PutKey(key);
                EndKey = key;
                r = 0;
                break;
            }
        }
    }
    SetState(saved);
    if (SelectedItem)
        SelectedItem->Deselect();
    // These hold plain pointers to entries and are valid during one call only. SelectedItem stays
    // set, so the next call starts at the same entry.
    ItemBuf.clear();
    RowTable.clear();
    return r;
}

uint16_t GenericMenue::Browse()
{
    Choose();
    // Choose has put a registered key back; it is read off here so that the caller gets it as the
    // result and not a second time as input.
    if (EndKey && KeyIsRegistered(EndKey))
        tmode::GetKey();
    return EndKey;
}

void GenericMenue::SelectItemWithID(int16_t ItemID)
{
    if (SelectedItem)
        SelectedItem->Deselect();
    // The entry may be missing, in which case nothing is selected afterwards.
    SelectedItem = ForcedItemWithID(ItemID);
    if (SelectedItem)
        SelectedItem->Select();
}

void GenericMenue::DeselectItemWithID(int16_t ItemID)
{
    // The entry named must be the selected one; otherwise the selection is left alone after the
    // check.
    bool ok = SelectedItem && SelectedItem == ForcedItemWithID(ItemID);
    Check(CheckKindText[ckPrecondition], "SelectedItem && SelectedItem == ForcedItemWithID (ItemID)", !ok, "menu",
          __LINE__);
    if (!ok)
        return;
    SelectedItem->Deselect();
    SelectedItem = nullptr;
}

namespace {
void UnknownType(const char* Text)
{
    INTERNAL_ERROR(Text);
}
} // namespace

// This and the accessors below compare exact class IDs before casting, so a new item class has to
// be added here even if it derives from a known one. A missing item gives 0 or null without
// UnknownType; a wrong type is reported through it.
double GenericMenue::GetFloatValue(int16_t ItemID)
{
    WindowItem* e = ForcedItemWithID(ItemID);
    if (e && e->GetClassID() == FloatEditItem::ClassID)
        return static_cast<FloatEditItem*>(e)->Value;
    if (e && e->GetClassID() == FloatItem::ClassID)
        return static_cast<FloatItem*>(e)->Value;
    if (e)
        UnknownType("GenericMenue::GetFloatValue: Unknown item type");
    return 0;
}

int32_t GenericMenue::GetLongValue(int16_t ItemID)
{
    WindowItem* e = ForcedItemWithID(ItemID);
    if (e && (e->GetClassID() == LongEditItem::ClassID || e->GetClassID() == HexEditItem::ClassID))
        return static_cast<LongEditItem*>(e)->Value;
    if (e && (e->GetClassID() == LongItem::ClassID || e->GetClassID() == HexItem::ClassID))
        return static_cast<LongItem*>(e)->Value;
    if (e)
        UnknownType("GenericMenue::GetLongValue: Unknown item type");
    return 0;
}

// The pointer leads into the item itself and lasts no longer than the item. Changing the string
// through it bypasses SetText and SetValue.
String* GenericMenue::GetStringValue(int16_t ItemID)
{
    WindowItem* e = ForcedItemWithID(ItemID);
    if (!e)
        return nullptr;
    switch (e->GetClassID()) {
    case EditItem::ClassID:
    case CharSetEditItem::ClassID:
    case PasswordEditItem::ClassID:
    case FileNameEditItem::ClassID:
        return &static_cast<EditItem*>(e)->EditText;
    case StringItem::ClassID:
    case LimitedStringItem::ClassID:
        return &static_cast<StringItem*>(e)->Value;
    default:
        UnknownType("GenericMenue::GetStringValue: Unknown item type");
        return nullptr;
    }
}

Time* GenericMenue::GetTimeValue(int16_t ItemID)
{
    WindowItem* e = ForcedItemWithID(ItemID);
    if (e && e->GetClassID() == TimeEditItem::ClassID)
        return &static_cast<TimeEditItem*>(e)->Value;
    if (e && e->GetClassID() == TimeItem::ClassID)
        return &static_cast<TimeItem*>(e)->Value;
    if (e)
        UnknownType("GenericMenue::GetTimeValue: Unknown item type");
    return nullptr;
}

Time* GenericMenue::GetDateValue(int16_t ItemID)
{
    WindowItem* e = ForcedItemWithID(ItemID);
    if (e && e->GetClassID() == DateEditItem::ClassID)
        return &static_cast<DateEditItem*>(e)->Value;
    if (e && e->GetClassID() == DateItem::ClassID)
        return &static_cast<DateItem*>(e)->Value;
    if (e)
        UnknownType("GenericMenue::GetDateValue: Unknown item type");
    return nullptr;
}

uint16_t GenericMenue::GetToggleValue(int16_t ItemID)
{
    WindowItem* e = ForcedItemWithID(ItemID);
    // Class ID 0 stands for a missing item, so e is used only after its class has matched.
    uint16_t c = e ? e->GetClassID() : 0;
    if (c == ToggleItem::ClassID || c == Msg400ToggleItem::ClassID || c == Msg401ToggleItem::ClassID)
        return static_cast<ToggleItem*>(e)->ToggleValue;
    if (e)
        UnknownType("GenericMenue::GetToggleValue: Unknown item type");
    return 0;
}

void GenericMenue::SetToggleValue(int16_t ItemID, uint16_t V)
{
    WindowItem* e = ForcedItemWithID(ItemID);
    uint16_t c = e ? e->GetClassID() : 0;
    if (c == ToggleItem::ClassID || c == Msg400ToggleItem::ClassID || c == Msg401ToggleItem::ClassID)
        static_cast<ToggleItem*>(e)->SetValue(V);
    else if (e)
        UnknownType("GenericMenue::SetToggleValue: Unknown item type");
}

void GenericMenue::SetFloatValue(int16_t ItemID, double V)
{
    WindowItem* e = ForcedItemWithID(ItemID);
    if (e && e->GetClassID() == FloatEditItem::ClassID)
        static_cast<FloatEditItem*>(e)->SetValue(V);
    else if (e && e->GetClassID() == FloatItem::ClassID)
        static_cast<FloatItem*>(e)->SetValue(V);
    else if (e)
        UnknownType("GenericMenue::SetFloatValue: Unknown item type");
}

void GenericMenue::SetLongValue(int16_t ItemID, int32_t V)
{
    WindowItem* e = ForcedItemWithID(ItemID);
    if (e && e->GetClassID() == LongEditItem::ClassID)
        static_cast<LongEditItem*>(e)->SetValue(V);
    else if (e && e->GetClassID() == HexEditItem::ClassID)
        static_cast<HexEditItem*>(e)->SetValue(static_cast<uint32_t>(V));
    else if (e && (e->GetClassID() == LongItem::ClassID || e->GetClassID() == HexItem::ClassID))
        static_cast<LongItem*>(e)->SetValue(V);
    else if (e)
        UnknownType("GenericMenue::SetLongValue: Unknown item type");
}

void GenericMenue::SetStringValue(int16_t ItemID, const String& V)
{
    WindowItem* e = ForcedItemWithID(ItemID);
    if (!e)
        return;
    switch (e->GetClassID()) {
    case EditItem::ClassID:
    case CharSetEditItem::ClassID:
    case PasswordEditItem::ClassID:
    case FileNameEditItem::ClassID:
        static_cast<EditItem*>(e)->SetText(V);
        break;
    case StringItem::ClassID:
    case LimitedStringItem::ClassID:
        static_cast<StringItem*>(e)->SetValue(V);
        break;
    default:
        UnknownType("GenericMenue::SetStringValue: Unknown item type");
    }
}

void GenericMenue::SetTimeValue(int16_t ItemID, const Time& V)
{
    WindowItem* e = ForcedItemWithID(ItemID);
    if (e && e->GetClassID() == TimeEditItem::ClassID)
        static_cast<TimeEditItem*>(e)->SetValue(V);
    else if (e && e->GetClassID() == TimeItem::ClassID)
        static_cast<TimeItem*>(e)->SetValue(V);
    else if (e)
        UnknownType("GenericMenue::SetTimeValue: Unknown item type");
}

void GenericMenue::SetTimeValue(int16_t ItemID, uint32_t Seconds)
{
    WindowItem* e = ForcedItemWithID(ItemID);
    if (e && e->GetClassID() == TimeEditItem::ClassID)
        static_cast<TimeEditItem*>(e)->SetSeconds(Seconds);
    else if (e && e->GetClassID() == TimeItem::ClassID)
        static_cast<TimeItem*>(e)->SetSeconds(Seconds);
    else if (e)
        UnknownType("GenericMenue::SetTimeValue: Unknown item type");
}

void GenericMenue::SetDateValue(int16_t ItemID, const Time& V)
{
    WindowItem* e = ForcedItemWithID(ItemID);
    if (e && e->GetClassID() == DateEditItem::ClassID)
        static_cast<DateEditItem*>(e)->SetValue(V);
    else if (e && e->GetClassID() == DateItem::ClassID)
        static_cast<DateItem*>(e)->SetValue(V);
    else if (e)
        UnknownType("GenericMenue::SetDateValue: Unknown item type");
}

// ---------------------------------------------------------------------------
// The three menus

MenueBar::MenueBar(const Point& Origin, WindowItem* Items) : GenericMenue(vkLeft, vkRight, 0, Items)
{
    Layout(Origin, "");
}

Streamable* MenueBar::Build()
{
    return new MenueBar(StreamableInit);
}

// Sets the entries side by side in row 0, starting at column 1. Two entries of width 6 land at
// columns 1 and 7, and ContentWidth gives 2 + 12 = 14, which leaves a free column at either end.
void MenueBar::PlaceItems()
{
    if (!FirstItem)
        return;
    uint16_t x = 1;
    WindowItem* it = FirstItem;
    do {
        it->SetPos(x, 0);
        x = static_cast<uint16_t>(x + it->MinWidth());
        it = it->NextItem();
    } while (it != FirstItem);
}

uint16_t MenueBar::ContentWidth()
{
    uint16_t w = 2;
    if (FirstItem) {
        WindowItem* it = FirstItem;
        do {
            w = static_cast<uint16_t>(w + it->MinWidth());
            it = it->NextItem();
        } while (it != FirstItem);
    }
    return w;
}

// The common width is ignored: on a bar an entry takes just what it needs, or it would cover its
// neighbour.
void MenueBar::SetItemWidths(uint16_t)
{
    if (!FirstItem)
        return;
    WindowItem* it = FirstItem;
    do {
        it->SetWidth(it->MinWidth());
        it = it->NextItem();
    } while (it != FirstItem);
}

TopMenueBar::TopMenueBar(WindowItem* Items) : MenueBar(Point(0, 0), Items)
{
    Check(CheckKindText[ckPrecondition], "Scr != 0", Scr == nullptr, "menu", __LINE__);
    // The base constructor has sized the bar to its entries; here it is stretched over the full
    // screen width.
    if (Scr)
        Resize(Rect(0, 0, static_cast<short>(Scr->XSize), 1));
}

Streamable* TopMenueBar::Build()
{
    return new TopMenueBar(StreamableInit);
}

void TopMenueBar::AdjustToScreen(const Point&)
{
    if (Background)
        Resize(Rect(Background->OBounds.A.X, Background->OBounds.A.Y, Background->OBounds.B.X, 1));
}

void TopMenueBar::ScreenSizeChanged(const Rect& NewScreen)
{
    Resize(Rect(0, 0, static_cast<short>(XSize(NewScreen)), 1));
}

Menue::Menue(const Point& Origin, const String& Title, WindowItem* Items) : GenericMenue(vkUp, vkDown, wfFramed, Items)
{
    Layout(Origin, Title);
}

Streamable* Menue::Build()
{
    return new Menue(StreamableInit);
}

uint16_t Menue::ContentWidth()
{
    // The title plus two cells is the least width, and the widest entry can raise it: a title of 8
    // and an entry of 14 give 14.
    uint16_t w = static_cast<uint16_t>(Header.GetLength() + 2);
    if (FirstItem) {
        WindowItem* it = FirstItem;
        do {
            w = std::max(w, it->MinWidth());
            it = it->NextItem();
        } while (it != FirstItem);
    }
    return w;
}

void Menue::SetItemWidths(uint16_t Width)
{
    if (!FirstItem)
        return;
    WindowItem* it = FirstItem;
    do {
        // Equal widths put the accelerator names and submenu marks of all entries flush at the
        // right edge.
        it->SetWidth(Width);
        it = it->NextItem();
    } while (it != FirstItem);
}

// ---------------------------------------------------------------------------
// Entries

MenueItem::MenueItem(const String& Text, int16_t aID, WindowItem* Next) : WindowItem(Text, aID, Next) {}

Streamable* MenueItem::Build()
{
    // Makes an empty object for the stream to fill through Load; the other Build methods do the
    // same for their classes.
    return new MenueItem(StreamableInit);
}

void MenueItem::Store(Stream& S) const
{
    WindowItem::Store(S);
    Line.Store(S);
}

void MenueItem::Load(Stream& S)
{
    WindowItem::Load(S);
    Line.Load(S);
}

// One blank on each side of the text and, with an accelerator, its name and two blanks in between.
// A text of 4 and a name of 2 need 10.
uint16_t MenueItem::MinWidth() const
{
    uint16_t w = static_cast<uint16_t>(ItemText.GetLength() + 2);
    if (AccelKey) {
        String name;
        KeyToName(name, AccelKey);
        w = static_cast<uint16_t>(w + name.GetLength() + 2);
    }
    return w;
}

void MenueItem::SetWidth(uint16_t W)
{
    if (W < MinWidth())
        return;
    Width = W;
    String name;
    if (AccelKey)
        KeyToName(name, AccelKey);
    SetRightText(name);
}

void MenueItem::SetRightText(const String& R)
{
    // Line comes out exactly Width long. With Width 14, a text of 4 and a right text of 2, fill is
    // 6 and the line is 1 + 4 + 6 + 2 + 1. If the parts do not fit, the former Line stays.
    int fill = static_cast<int>(Width) - 2 - static_cast<int>(ItemText.GetLength()) - static_cast<int>(R.GetLength());
    Check(CheckKindText[ckCheckFailed], "FillWidth >= 0", fill < 0, "menu", __LINE__);
    if (fill < 0)
        return;
    String line(" ");
    line += ItemText;
    for (int i = 0; i < fill; i++)
        line += ' ';
    line += R;
    line += ' ';
    Line = line;
}

void MenueItem::Draw()
{
    if (Line.IsEmpty() || !Win)
        return;
    bool grayed = Flags & ifGrayed, selected = IsSelected();
    uint8_t line = grayed ? (selected ? 9 : 8) : (selected ? 4 : 3);
    // A grayed entry shows its hot letter like the rest of the line.
    uint8_t hot = grayed ? line : (selected ? 7 : 6);
    Win->LockCount++;
    Win->Write(X, Y, Line, line);
    // The letter is written over the finished line, one column further right because Line begins
    // with a blank.
    if (HotPos >= 0 && static_cast<uint32_t>(HotPos) < ItemText.GetLength())
        Win->Write(X + HotPos + 1, Y, ItemText[static_cast<uint32_t>(HotPos)], hot);
    Win->Unlock();
}

void MenueItem::Help()
{
    if (IsActive())
        WindowItem::Help();
}

SubMenueItem::SubMenueItem(const String& Text, int16_t aID, WindowItem* SubItems, WindowItem* Next)
    : MenueItem(Text, aID, Next)
{
    if (SubItems) {
        SubMenu = new Menue(Point(0, 0), "", SubItems);
        // The link back lets the submenu search the accelerators of the whole tree and pass codes
        // up instead of resolving them.
        SubMenu->OwnerItem = this;
        SubMenu->SetExitKeys(vkUp, vkDown);
    }
}

SubMenueItem::~SubMenueItem()
{
    delete SubMenu;
}

Streamable* SubMenueItem::Build()
{
    return new SubMenueItem(StreamableInit);
}

void SubMenueItem::Store(Stream& S) const
{
    MenueItem::Store(S);
    S.Put(SubMenu);
}

void SubMenueItem::Load(Stream& S)
{
    MenueItem::Load(S);
    Streamable* o = S.Get();
    // An object of another class is deleted and reported as a load error, unless the stream
    // already has an error, which is kept. A null object simply means no submenu.
    SubMenu = o && o->GetClassID() == Menue::ClassID ? static_cast<Menue*>(o) : nullptr;
    if (o && !SubMenu) {
        delete o;
        if (S.GetStatus() == stOk)
            S.Error(stLoadError, 0);
    }
}

uint16_t SubMenueItem::MinWidth() const
{
    return static_cast<uint16_t>(ItemText.GetLength() + 4);
}

void SubMenueItem::SetWidth(uint16_t W)
{
    if (W < MinWidth())
        return;
    Width = W;
    // The right text brings its own blank, so at the least width, text plus 4, the fill is 0 and
    // the mark still stands apart.
    SetRightText(" \x10");
}

int16_t SubMenueItem::Choose()
{
    if (!IsActive())
        return 0;
    // Without a submenu, or with this flag set, the entry acts like a plain one and returns its
    // ID.
    if (!SubMenu || (Flags & 0x10))
        return ID;
    SubMenu->PlaceBelowItem(this);
    // The result goes up unchanged, so the owner's loop sees the codes for neighbours and negated
    // IDs as well.
    return SubMenu->Choose();
}

WindowItem* SubMenueItem::ItemWithID(int16_t aID)
{
    if (ID == aID)
        return this;
    return SubMenu ? SubMenu->ItemWindow::ItemWithID(aID) : nullptr;
}

WindowItem* SubMenueItem::ItemWithAccelKey(uint16_t Key)
{
    // An inactive entry hides its whole submenu from accelerators, whereas ItemWithID above still
    // finds entries there.
    if (!IsActive())
        return nullptr;
    if (AccelKey == Key)
        return this;
    return SubMenu ? SubMenu->ItemWindow::ItemWithAccelKey(Key) : nullptr;
}

void SubMenueItem::SetSubMenu(Menue* M)
{
    // The entry owns its submenu, so the former one is destroyed first; M must be a different menu
    // or null.
    delete SubMenu;
    SubMenu = M;
    if (M) {
        M->OwnerItem = this;
        M->SetExitKeys(vkUp, vkDown);
    }
}

MenueBarItem::MenueBarItem(const String& Text, int16_t aID, WindowItem* SubItems, WindowItem* Next)
    : SubMenueItem(Text, aID, SubItems, Next)
{
    // Replaces the Up and Down set by the base constructor, so that Left and Right lead from one
    // pulled-down menu to the next.
    if (SubMenu)
        SubMenu->SetExitKeys(vkLeft, vkRight);
    // Alt with the hot letter opens the entry; a hot key that is neither digit nor capital letter
    // gives 0, no accelerator.
    AccelKey = AltKeyOf(HotKey);
}

Streamable* MenueBarItem::Build()
{
    return new MenueBarItem(StreamableInit);
}

uint16_t MenueBarItem::MinWidth() const
{
    return static_cast<uint16_t>(ItemText.GetLength() + 2);
}

void MenueBarItem::SetWidth(uint16_t W)
{
    if (W < MinWidth())
        return;
    Width = W;
    // The accelerator is not shown on the bar, which is why MinWidth leaves no room for its name.
    SetRightText("");
}

void MenueBarItem::SetSubMenu(Menue* M)
{
    SubMenueItem::SetSubMenu(M);
    // Must follow the base call, which sets Up and Down.
    if (M)
        M->SetExitKeys(vkLeft, vkRight);
}

void RegisterMenus()
{
    static std::once_flag once;
    // Constructing the static array is the whole effect. call_once lets repeated or concurrent
    // calls do it a single time, and being static the objects last until the program ends.
    std::call_once(once, [] {
        static StreamableClass classes[] = {
            {MenueBar::Build, MenueBar::ClassID},       {TopMenueBar::Build, TopMenueBar::ClassID},
            {Menue::Build, Menue::ClassID},             {MenueItem::Build, MenueItem::ClassID},
            {SubMenueItem::Build, SubMenueItem::ClassID}, {MenueBarItem::Build, MenueBarItem::ClassID},
        };
        (void)classes;
    });
}

} // namespace tmode
