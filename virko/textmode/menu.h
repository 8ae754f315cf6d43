// Menus: framed pull-down menus, menu bars and the bar on the top line of
// the screen, with plain entries, entries that open submenus and bar entries.
#pragma once

#include <utility>
#include <vector>

#include "virko/datetime.h"
#include "virko/textmode/tmode.h"

namespace tmode {

// Registers the menu classes 52, 53, 54, 112, 113, 114, once.
void RegisterMenus();

// Key code of Alt with the letter or digit C ('A' to 'Z', '0' to '9');
// 0 for any other C.  CharOfAltKey is its inverse.
uint16_t AltKeyOf(uint16_t C);
uint16_t CharOfAltKey(uint16_t Key);

class Menue;

class GenericMenue : public ItemWindow {
public:
    // The key fields start at 0. EndKey is read through GetEndKey once Choose has returned, which
    // is how EditPasswordEntry tells Esc from the other ways of leaving.
    uint16_t PrevKey = 0, NextKey = 0, PrevExitKey = 0, NextExitKey = 0, EndKey = 0;

    GenericMenue(uint16_t PrevKey, uint16_t NextKey, uint16_t WindowFlags, WindowItem* Items);
    explicit GenericMenue(StreamableInitMarker M) : ItemWindow(M) {}

    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    uint16_t Browse() override;

    // These three depend on the shape of the menu, so they are pure virtual: a bar has a fixed
    // height of 1, while Menue counts its entries.
    virtual uint16_t ContentWidth() = 0;
    virtual uint16_t ContentHeight() = 0;
    virtual void SetItemWidths(uint16_t Width) = 0;

    // Gives the ID of the entry chosen, or 0 when a key ended the menu; GetEndKey then holds that
    // key. An entry with ID 0 would look the same as leaving.
    int16_t Choose();
    uint16_t GetEndKey() const { return EndKey; }
    int16_t GetSelectedID() const { return SelectedItem ? SelectedItem->GetID() : 0; }
    void SetExitKeys(uint16_t Prev, uint16_t Next)
    {
        PrevExitKey = Prev;
        NextExitKey = Next;
    }
    void SelectItemWithID(int16_t ItemID);
    void DeselectItemWithID(int16_t ItemID);

    // Typed values of entries by ID: value entries and edit items.
    double GetFloatValue(int16_t ItemID);
    int32_t GetLongValue(int16_t ItemID);
    // Callers test the result for null before they copy from it, and they do not delete it.
    String* GetStringValue(int16_t ItemID);
    uint16_t GetToggleValue(int16_t ItemID);
    void SetToggleValue(int16_t ItemID, uint16_t V);
    Time* GetTimeValue(int16_t ItemID);
    Time* GetDateValue(int16_t ItemID);
    void SetFloatValue(int16_t ItemID, double V);
    void SetLongValue(int16_t ItemID, int32_t V);
    void SetStringValue(int16_t ItemID, const String& V);
    void SetTimeValue(int16_t ItemID, const Time& V);
    void SetTimeValue(int16_t ItemID, uint32_t Seconds);
    void SetDateValue(int16_t ItemID, const Time& V);

protected:
    void Layout(const Point& Origin, const String& Title);
    void PrepareSelection();
    bool OwnEntry(WindowItem* Item) const;
    void SelectEntry(WindowItem* Item);
    void SelectPrevActive();
    void SelectNextActive();

private:
    // Row navigation, valid while Choose runs.
    std::vector<WindowItem*> ItemBuf;
    // ItemBuf above holds plain pointers: emptying it frees no entry, and an entry deleted while
    // Choose runs would leave a dangling pointer in it.
    std::vector<std::pair<int, int>> RowTable;
    void BuildRows();
    int FindItemInBuf(WindowItem* Item);
    void MoveInRow(bool Next);
};

// Adds no Load or Store, so it is stored in the form of GenericMenue; a new field here would be
// lost unless both are overridden.
class MenueBar : public GenericMenue {
public:
    enum { ClassID = 52 };
    MenueBar(const Point& Origin, WindowItem* Items);
    explicit MenueBar(StreamableInitMarker M) : GenericMenue(M) {}
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void PlaceItems() override;
    uint16_t ContentWidth() override;
    uint16_t ContentHeight() override { return 1; }
    void SetItemWidths(uint16_t Width) override;
};

class TopMenueBar : public MenueBar {
public:
    enum { ClassID = 53 };
    explicit TopMenueBar(WindowItem* Items);
    explicit TopMenueBar(StreamableInitMarker M) : MenueBar(M) {}
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void AdjustToScreen(const Point& Saved) override;
    void ScreenSizeChanged(const Rect& NewScreen) override;
};

class Menue : public GenericMenue {
public:
    enum { ClassID = 54 };
    Menue(const Point& Origin, const String& Title, WindowItem* Items);
    explicit Menue(StreamableInitMarker M) : GenericMenue(M) {}
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    uint16_t ContentWidth() override;
    // One row for each entry. The user entry window of the password editor has four entries, so
    // this gives 4, and with the frame the window is 6 rows high.
    uint16_t ContentHeight() override { return ItemCount; }
    void SetItemWidths(uint16_t Width) override;
};

class MenueItem : public WindowItem {
public:
    enum { ClassID = 112 };
    String Line;
    MenueItem(const String& Text, int16_t ID, WindowItem* Next = nullptr);
    explicit MenueItem(StreamableInitMarker M) : WindowItem(M), Line(StreamableInit) {}
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void SetWidth(uint16_t W) override;
    uint16_t MinWidth() const override;
    void Draw() override;
    // The qualified call is not virtual: a subclass that overrides Draw has to override Redraw as
    // well, or Redraw still paints the plain entry.
    void Redraw() override { MenueItem::Draw(); }
    void Help() override;
    virtual void SetRightText(const String& R);
};

class SubMenueItem : public MenueItem {
public:
    enum { ClassID = 113 };
    // Null in an object made by the stream constructor until something is attached, so code that
    // can run before then has to allow for null.
    Menue* SubMenu = nullptr;
    SubMenueItem(const String& Text, int16_t ID, WindowItem* SubItems, WindowItem* Next = nullptr);
    explicit SubMenueItem(StreamableInitMarker M) : MenueItem(M) {}
    ~SubMenueItem() override;
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void SetWidth(uint16_t W) override;
    uint16_t MinWidth() const override;
    int16_t Choose() override;
    // The result is a pointer and not a yes or no, so the entry found need not be this one.
    WindowItem* ItemWithID(int16_t aID) override;
    WindowItem* ItemWithAccelKey(uint16_t Key) override;
    virtual void SetSubMenu(Menue* M);
};

// Is stored as a SubMenueItem under its own class ID; only the widths and the attaching of the
// submenu differ.
class MenueBarItem : public SubMenueItem {
public:
    enum { ClassID = 114 };
    MenueBarItem(const String& Text, int16_t ID, WindowItem* SubItems, WindowItem* Next = nullptr);
    explicit MenueBarItem(StreamableInitMarker M) : SubMenueItem(M) {}
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void SetWidth(uint16_t W) override;
    uint16_t MinWidth() const override;
    // A virtual call made from the SubMenueItem constructor does not reach this override, because
    // the object is not yet a MenueBarItem at that point.
    void SetSubMenu(Menue* M) override;
};

} // namespace tmode
