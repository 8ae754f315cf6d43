// Menu entries that show a value at their right end and let the user change
// it, and the separator line between groups of entries.
#pragma once

#include "virko/CharSet.h"
#include "virko/datetime.h"
#include "virko/textmode/menu.h"

namespace tmode {

// Registers the eleven value entry classes (115 to 125), once.
void RegisterValueItems();

// A menu line that shows no label or value of its own; any right-hand text is replaced by a line
// of Width characters.
class SeparatorItem : public MenueItem {
public:
    // The number is what ties stored data to Build through the table in RegisterValueItems, so
    // changing it makes existing streams unreadable for this class.
    enum { ClassID = 115 };
    explicit SeparatorItem(int16_t ID, WindowItem* Next = nullptr);
    explicit SeparatorItem(StreamableInitMarker M) : MenueItem(M) {}
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    // Zero, so the separator does not force a menu to be wider than its other entries need.
    uint16_t MinWidth() const override { return 0; }
    void SetRightText(const String& R) override;
};

// Common part of the entries with a value: it owns the optional edit window, finds and places it,
// and runs the edit. Derived classes add the value, its text and its limits.
class ValueItem : public MenueItem {
public:
    ItemWindow* EditWin = nullptr;   // the entry's own edit window, owned
    // With 0, the Choose methods that edit through a field return the entry's ID without an edit.
    // Otherwise it is the number of the field to use in EditWin, or the number given to the
    // temporary field.
    uint16_t EditID = 0;

    ValueItem(const String& Text, int16_t ID, uint16_t EditID, ItemWindow* Win, WindowItem* Next);
    explicit ValueItem(StreamableInitMarker M) : MenueItem(M) {}
    ~ValueItem() override;
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    WindowItem* ItemWithID(int16_t aID) override;
    int16_t Choose() override = 0;

    // Takes ownership of W. The entry's destructor deletes it.
    void SetEditWindow(ItemWindow* W, uint16_t aEditID);
    void PlaceEditWindow();

protected:
    // Two more columns if the entry has a label. The MinWidth methods of the value classes add it,
    // so a change here shifts the layout of them all.
    uint16_t LabelExtra() const { return ItemText.IsEmpty() ? 0 : 2; }
    // Runs an edit of F: in the edit window when there is one, else laid over
    // the right end of the entry.  Give is called before, Take after an
    // accepted edit.  Returns the entry's ID, or 0 when aborted.
    template <class F> int16_t EditWith(F* Field, void (*Give)(ValueItem&, F&), void (*Take)(ValueItem&, F&));
};

// Entry for a signed 32-bit number, right-aligned in a fixed number of columns.
class LongItem : public ValueItem {
public:
    enum { ClassID = 116 };
    int32_t Value = 0;
    // Columns for the number, a minus sign included: -1234 needs 5. The editing field gets the
    // same size.
    uint16_t Digits = 0;
    // Passed to the temporary field for an edit. SetValue does not compare its argument with them.
    int32_t Min = INT32_MIN, Max = INT32_MAX;
    LongItem(const String& Text, int16_t ID, uint16_t Digits, int16_t EditID, int32_t Min, int32_t Max,
             WindowItem* Next = nullptr);
    LongItem(const String& Text, int16_t ID, uint16_t Digits, WindowItem* Next = nullptr);
    explicit LongItem(StreamableInitMarker M) : ValueItem(M) {}
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void SetWidth(uint16_t W) override;
    uint16_t MinWidth() const override;
    int16_t Choose() override;
    void SetValue(int32_t V);
    void SetLimits(int32_t aMin, int32_t aMax);

protected:
    // The one point where the text form differs: SetWidth is inherited by HexItem and calls this
    // to get base 10 or base 16.
    virtual String ValueText() const;
};

// Shows and edits the same stored number in base 16. Load, Store, widths and limits come from
// LongItem, so the stored fields are identical and only the class number differs.
class HexItem : public LongItem {
public:
    enum { ClassID = 118 };
    using LongItem::LongItem;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    int16_t Choose() override;

protected:
    String ValueText() const override;
};

// Entry for a text, which takes the columns left beside the label and is cut on display when it is
// longer.
class StringItem : public ValueItem {
public:
    enum { ClassID = 117 };
    String Value;
    // The characters the temporary field accepts. A field in an edit window does not receive this
    // set.
    CharSet AllowedChars;
    StringItem(const String& Text, int16_t ID, int16_t EditID, WindowItem* Next = nullptr);
    explicit StringItem(StreamableInitMarker M);
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void SetWidth(uint16_t W) override;
    uint16_t MinWidth() const override;
    int16_t Choose() override;
    void SetValue(const String& S);
    // Code 0 in the set stands for the empty string; ForbidEmpty takes it out again.
    void AllowEmpty() { AllowedChars.Include(0); }
    void ForbidEmpty();
};

// Text entry with a maximum length for editing. Unlike its base it stores the character set, so a
// restricted set survives Store and Load.
class LimitedStringItem : public StringItem {
public:
    enum { ClassID = 125 };
    // Limits what can be typed, not what SetValue accepts.
    uint16_t MaxLen = 0;
    LimitedStringItem(const String& Text, int16_t ID, int16_t EditID, uint16_t MaxLen, WindowItem* Next = nullptr);
    explicit LimitedStringItem(StreamableInitMarker M) : StringItem(M) {}
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    int16_t Choose() override;
};

// Entry that switches to the next of several fixed texts each time it is chosen, without an edit
// field. Value holds the text of the current choice.
class ToggleItem : public StringItem {
public:
    enum { ClassID = 119 };
    // The rules between them are ToggleValue < TCount and TCount * TLen == length of Texts. SubStr
    // calls rely on both, so change these fields together.
    uint16_t ToggleValue = 0, TCount = 0, TLen = 0;
    String Texts;
    ToggleItem(const String& Text, int16_t ID, const String& Texts, uint16_t TCount, WindowItem* Next = nullptr);
    explicit ToggleItem(StreamableInitMarker M) : StringItem(M) {}
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void SetWidth(uint16_t W) override;
    uint16_t MinWidth() const override;
    // The reported ID depends on the choice, so the IDs from ID to ID + TCount - 1 must be left
    // free for this entry.
    int16_t GetID() const override { return static_cast<int16_t>(ID + ToggleValue); }
    int16_t Choose() override;
    WindowItem* ItemWithID(int16_t aID) override;
    // Takes the number of a choice and hides StringItem::SetValue, which takes a text. Calling the
    // base version directly would change the text but not ToggleValue.
    void SetValue(uint16_t NewVal);
    void Cycle();

protected:
    void TakeMessageTexts(uint16_t Num);
};

// Two-way toggle whose texts come from message 400, both when constructed and again after loading.
class Msg400ToggleItem : public ToggleItem {
public:
    enum { ClassID = 120 };
    Msg400ToggleItem(const String& Text, int16_t ID, WindowItem* Next = nullptr);
    explicit Msg400ToggleItem(StreamableInitMarker M) : ToggleItem(M) {}
    void Load(Stream& S) override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
};

// The same as Msg400ToggleItem, with message 401.
class Msg401ToggleItem : public ToggleItem {
public:
    enum { ClassID = 121 };
    Msg401ToggleItem(const String& Text, int16_t ID, WindowItem* Next = nullptr);
    explicit Msg401ToggleItem(StreamableInitMarker M) : ToggleItem(M) {}
    void Load(Stream& S) override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
};

// Entry for a floating-point number with a fixed number of decimals.
class FloatItem : public ValueItem {
public:
    enum { ClassID = 122 };
    double Value = 0;
    uint16_t Digits = 0, Decimals = 0;
    // Used for an edit when the constructor without limits was chosen and SetLimits has set no
    // others.
    double Min = -100000.0, Max = 100000.0;
    FloatItem(const String& Text, int16_t ID, uint16_t Digits, uint16_t Decimals, int16_t EditID, double Min,
              double Max, WindowItem* Next = nullptr);
    FloatItem(const String& Text, int16_t ID, uint16_t Digits, uint16_t Decimals, WindowItem* Next = nullptr);
    explicit FloatItem(StreamableInitMarker M) : ValueItem(M) {}
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void SetWidth(uint16_t W) override;
    uint16_t MinWidth() const override;
    int16_t Choose() override;
    void SetValue(double V);
    void SetLimits(double aMin, double aMax)
    {
        Min = aMin;
        Max = aMax;
    }
};

// Entry for a time of day. Its width follows the formatted text, so there is no digit count to
// keep.
class TimeItem : public ValueItem {
public:
    enum { ClassID = 123 };
    Time Value;
    TimeItem(const String& Text, int16_t ID, int16_t EditID, WindowItem* Next = nullptr);
    // Passes 0 as EditID, so choosing the entry returns its ID and starts no edit.
    TimeItem(const String& Text, int16_t ID, WindowItem* Next = nullptr) : TimeItem(Text, ID, 0, Next) {}
    explicit TimeItem(StreamableInitMarker M) : ValueItem(M), Value(StreamableInit) {}
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void SetWidth(uint16_t W) override;
    uint16_t MinWidth() const override;
    int16_t Choose() override;
    void SetValue(const Time& T);
    void SetTime(unsigned Hour, unsigned Min, unsigned Sec);
    void SetSeconds(uint32_t Secs);
};

// Entry for a date. It holds a Time like TimeItem but shows and sets the date part.
class DateItem : public ValueItem {
public:
    enum { ClassID = 124 };
    Time Value;
    DateItem(const String& Text, int16_t ID, int16_t EditID, WindowItem* Next = nullptr);
    DateItem(const String& Text, int16_t ID, WindowItem* Next = nullptr) : DateItem(Text, ID, 0, Next) {}
    explicit DateItem(StreamableInitMarker M) : ValueItem(M), Value(StreamableInit) {}
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void SetWidth(uint16_t W) override;
    uint16_t MinWidth() const override;
    int16_t Choose() override;
    void SetValue(const Time& T);
    void SetDate(unsigned Year, unsigned Month, unsigned Day);
};

} // namespace tmode
