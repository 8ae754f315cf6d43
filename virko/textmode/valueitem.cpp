/*
 * Implements menu entries that carry a value: each class formats its value as text for the right
 * end of the entry, lets the user edit it and saves it to a stream. Changes pass through SetValue,
 * which stores the value, calls SetWidth with the current width to rebuild the text, and then
 * draws. In the classes that edit through a field, Choose gives EditWith a new field plus two
 * functions, one to fill the field and one to read it back. The toggle classes step through fixed
 * texts instead. Load reads fields in the order Store wrote them, base class first.
 */
#include "virko/textmode/valueitem.h"

#include <mutex>

#include "virko/check.h"
#include "virko/strcvt.h"
#include "virko/textmode/edititem.h"

namespace tmode {

namespace {

// Text fitted to Width columns: blanks on the left, or Width "!" when longer.
String Fit(const String& S, uint32_t Width)
{
    // With Width 5, "42" becomes three blanks and "42", while "1234567" becomes "!!!!!", since a
    // number cut to five digits would read as a different value.
    String r;
    if (S.GetLength() > Width) {
        r.Fill(0, Width, '!');
        return r;
    }
    r.Fill(0, Width - S.GetLength(), ' ');
    r += S;
    return r;
}

} // namespace

// ---------------------------------------------------------------------------

SeparatorItem::SeparatorItem(int16_t aID, WindowItem* Next) : MenueItem("", aID, Next)
{
    // The flag marks the line as an entry that is not active, like the state ToggleItem::Choose
    // tests through IsActive.
    Flags |= ifInactive;
}

// Like the other Build functions here, this makes an object through the stream constructor; its
// fields get their stored values when Load runs.
Streamable* SeparatorItem::Build()
{
    return new SeparatorItem(StreamableInit);
}

void SeparatorItem::SetRightText(const String&)
{
    // The text passed in is ignored. Line is emptied first, so the fill gives exactly Width
    // characters however often this is called.
    Line = "";
    Line.Fill(0, Width, '\xC4');
}

// ---------------------------------------------------------------------------

ValueItem::ValueItem(const String& Text, int16_t aID, uint16_t aEditID, ItemWindow* W, WindowItem* Next)
    : MenueItem(Text, aID, Next), EditWin(W), EditID(aEditID)
{
}

ValueItem::~ValueItem()
{
    // EditWin belongs to the entry, so a window handed to SetEditWindow must not be deleted by the
    // caller as well.
    delete EditWin;
}

void ValueItem::Store(Stream& S) const
{
    // The base part goes first, then EditID, then the edit window as an object of its own. Load
    // depends on this order, and so do the derived classes that append their fields after it.
    MenueItem::Store(S);
    S << EditID;
    S.Put(EditWin);
}

void ValueItem::Load(Stream& S)
{
    MenueItem::Load(S);
    S >> EditID;
    // The stream may hold an object of another class. Such an object is deleted here, because
    // after the failed cast nothing else would own it, and EditWin stays null.
    Streamable* o = S.Get();
    EditWin = dynamic_cast<ItemWindow*>(o);
    if (o && !EditWin) {
        delete o;
        // An error that is already recorded is kept, so the status shows the first failure and not
        // a later result of it.
        if (S.GetStatus() == stOk)
            S.Error(stLoadError, 0);
    }
}

WindowItem* ValueItem::ItemWithID(int16_t aID)
{
    // The entry's own ID wins over an equal ID inside the edit window. Searching the window too
    // lets a caller reach its fields through the menu.
    if (ID == aID)
        return this;
    return EditWin ? EditWin->ItemWithID(aID) : nullptr;
}

void ValueItem::SetEditWindow(ItemWindow* W, uint16_t aEditID)
{
    // The text states the rule and the third argument is its negation. A window needs a nonzero
    // EditID, because EditWith looks up the field by that number and the Choose methods take 0 as
    // "nothing to edit".
    Check(CheckKindText[ckPrecondition], "Win == NULL || EditID != 0", W != nullptr && aEditID == 0, "valueitem",
          __LINE__);
    EditWin = W;
    EditID = aEditID;
}

void ValueItem::PlaceEditWindow()
{
    // A corner at 0,0 counts as "not placed yet". A window with any other corner stays where it
    // is, so a position chosen earlier survives the next edit.
    if (!EditWin || !Win || EditWin->OBounds.A.X != 0 || EditWin->OBounds.A.Y != 0)
        return;
    // X and Y count from the interior of Win, and Absolute turns them into screen coordinates. For
    // an entry at 2,3 in a window whose interior starts at 10,5, p becomes 12,8 and the edit
    // window moves to 12,9, the row below the entry. MoveRel can take this as a position because
    // the window still starts at 0,0.
    Point p(static_cast<short>(X), static_cast<short>(Y));
    Win->Absolute(p);
    EditWin->MoveRel(Point(p.X, static_cast<short>(p.Y + 1)));
}

// Takes over Field in each case: it is deleted at once when the edit window has its own field or
// when there is no window to put it in, and otherwise it goes into Win for the length of the edit.
// Callers may therefore pass a fresh object and forget it.
template <class F>
int16_t ValueItem::EditWith(F* Field, void (*Give)(ValueItem&, F&), void (*Take)(ValueItem&, F&))
{
    // Starts as aborted, so an Edit that leaves it untouched does not change the value.
    int aborted = 1;
    if (EditWin) {
        delete Field;
        PlaceEditWindow();
        // The field that is edited is the one in the edit window with the number EditID. If its
        // type is not F the edit ends with 0, the same result as an abort.
        auto* f = dynamic_cast<F*>(EditWin->ForcedItemWithID(static_cast<int16_t>(EditID)));
        if (!f)
            return 0;
        // Give runs before each edit, so the field starts from the entry's present value and not
        // from what an earlier, aborted edit left in it.
        Give(*this, *f);
        f->Edit(aborted);
        if (aborted)
            return 0;
        Take(*this, *f);
        return ID;
    }
    ItemWindow* w = Win;
    if (!w) {
        delete Field;
        return 0;
    }
    w->InsertItem(Field);
    // Aligns the right edge of the field with that of the entry: with X 3, Width 20 and a field 6
    // wide it starts at column 17 and ends at column 22, over the value text.
    Field->SetPos(static_cast<uint16_t>(X + Width - Field->Width), Y);
    // The entry gives up its selection while the field is in use; Select below restores it on both
    // the accepted and the aborted path.
    Deselect();
    Give(*this, *Field);
    Field->Edit(aborted);
    int16_t r = 0;
    if (!aborted) {
        // Take has to come before DeleteItem, since it reads the result out of the field.
        Take(*this, *Field);
        r = ID;
    }
    w->DeleteItem(Field);
    Select();
    return r;
}

// ---------------------------------------------------------------------------

LongItem::LongItem(const String& Text, int16_t aID, uint16_t aDigits, int16_t aEditID, int32_t aMin, int32_t aMax,
                   WindowItem* Next)
    : ValueItem(Text, aID, static_cast<uint16_t>(aEditID), nullptr, Next), Value(aMin), Digits(aDigits), Min(aMin),
      Max(aMax)
{
}

// This form sets EditID to 0, so Choose just reports the entry's ID and the value changes through
// SetValue alone.
LongItem::LongItem(const String& Text, int16_t aID, uint16_t aDigits, WindowItem* Next)
    : ValueItem(Text, aID, 0, nullptr, Next), Digits(aDigits)
{
}

Streamable* LongItem::Build()
{
    return new LongItem(StreamableInit);
}

void LongItem::Store(Stream& S) const
{
    ValueItem::Store(S);
    S << Value << Digits << Min << Max;
}

void LongItem::Load(Stream& S)
{
    ValueItem::Load(S);
    S >> Value >> Digits >> Min >> Max;
}

String LongItem::ValueText() const
{
    // The text has exactly Digits columns, the number that MinWidth reserves.
    return Fit(I32Str(Value, 10), Digits);
}

uint16_t LongItem::MinWidth() const
{
    // For "Size" with 5 digits this is 4 + 5 + 2 + 2 = 13. An entry without a label needs 7.
    return static_cast<uint16_t>(ItemText.GetLength() + Digits + 2 + LabelExtra());
}

void LongItem::SetWidth(uint16_t W)
{
    // A width that is too small is ignored, and both Width and the shown text stay as they were.
    if (W < MinWidth())
        return;
    Width = W;
    SetRightText(ValueText());
}

void LongItem::SetValue(int32_t V)
{
    Value = V;
    // Passing the current width again is how the right-hand text is rebuilt from the new value;
    // Draw then shows it.
    SetWidth(Width);
    Draw();
}

void LongItem::SetLimits(int32_t aMin, int32_t aMax)
{
    // Only later edits are affected: Value is neither compared with the new limits nor changed.
    Check(CheckKindText[ckPrecondition], "Min <= Max", aMin > aMax, "valueitem", __LINE__);
    Min = aMin;
    Max = aMax;
}

int16_t LongItem::Choose()
{
    if (EditID == 0)
        return ID;
    // The two functions capture nothing, so they convert to the plain function pointers EditWith
    // expects. EditWith passes them *this, which makes the casts back to LongItem valid.
    return EditWith<LongEditItem>(
        new LongEditItem("", static_cast<int16_t>(EditID), Digits),
        [](ValueItem& V, LongEditItem& F) {
            auto& l = static_cast<LongItem&>(V);
            // Limits go to the temporary field only. A field inside an edit window keeps the
            // limits it was set up with.
            if (!l.EditWin)
                F.SetLimits(l.Min, l.Max);
            F.SetValue(l.Value);
        },
        [](ValueItem& V, LongEditItem& F) { static_cast<LongItem&>(V).SetValue(F.Value); });
}

Streamable* HexItem::Build()
{
    return new HexItem(StreamableInit);
}

String HexItem::ValueText() const
{
    // The cast shows the bit pattern and not a sign: -1 becomes eight F digits, which fill a
    // Digits of 8 and turn into "!!!!" when Digits is 4.
    return Fit(U32Str(static_cast<uint32_t>(Value), 16), Digits);
}

int16_t HexItem::Choose()
{
    if (EditID == 0)
        return ID;
    // Same steps as LongItem::Choose with a hexadecimal field. The value crosses as unsigned and
    // returns through the inherited SetValue, which stores it as int32_t again.
    return EditWith<HexEditItem>(
        new HexEditItem("", static_cast<int16_t>(EditID), Digits),
        [](ValueItem& V, HexEditItem& F) {
            auto& l = static_cast<HexItem&>(V);
            if (!l.EditWin)
                F.SetLimits(l.Min, l.Max);
            F.SetValue(static_cast<uint32_t>(l.Value));
        },
        [](ValueItem& V, HexEditItem& F) { static_cast<HexItem&>(V).SetValue(F.Value); });
}

// ---------------------------------------------------------------------------

StringItem::StringItem(const String& Text, int16_t aID, int16_t aEditID, WindowItem* Next)
    : ValueItem(Text, aID, static_cast<uint16_t>(aEditID), nullptr, Next)
{
    // Starts with all character codes allowed, including 0, which AllowEmpty and ForbidEmpty
    // switch.
    AllowedChars.AddRange(0, 255);
}

StringItem::StringItem(StreamableInitMarker M) : ValueItem(M), Value(StreamableInit)
{
    AllowedChars.AddRange(0, 255);
}

Streamable* StringItem::Build()
{
    return new StringItem(StreamableInit);
}

void StringItem::Store(Stream& S) const
{
    ValueItem::Store(S);
    Value.Store(S);
}

void StringItem::Load(Stream& S)
{
    ValueItem::Load(S);
    Value.Load(S);
    // The character set is not part of this class's stored data, so it is filled anew.
    // LimitedStringItem reads its own set after this call.
    AllowedChars.AddRange(0, 255);
}

uint16_t StringItem::MinWidth() const
{
    // The value's length is not counted; the text gets whatever columns are left over.
    return static_cast<uint16_t>(ItemText.GetLength() + 2 + LabelExtra());
}

void StringItem::SetWidth(uint16_t W)
{
    if (W < MinWidth())
        return;
    Width = W;
    // For "Name", MinWidth is 4 + 2 + 2 = 8, so a width of 20 leaves 12 columns. "abc" gets 9
    // blanks in front, and a value of 15 characters shows its first 12. Value itself keeps its
    // full length.
    uint32_t room = static_cast<uint32_t>(W - MinWidth());
    String v = Value.GetLength() > room ? Value.SubStr(0, room) : Fit(Value, room);
    SetRightText(v);
}

void StringItem::SetValue(const String& S)
{
    Value = S;
    SetWidth(Width);
    Draw();
}

void StringItem::ForbidEmpty()
{
    AllowedChars.Exclude(0);
}

int16_t StringItem::Choose()
{
    if (EditID == 0)
        return ID;
    // The field covers the free columns of the entry; too few of them is
    // the edit item's "MaxLen >= 2".
    int n = Width - MinWidth() - 1;
    // With Width 20 and MinWidth 8, n is 11: the field is 11 columns wide and takes 10 characters.
    return EditWith<CharSetEditItem>(
        new CharSetEditItem("", static_cast<int16_t>(EditID), static_cast<uint16_t>(n > 1 ? n - 1 : 0),
                            static_cast<uint16_t>(n > 0 ? n : 0)),
        [](ValueItem& V, CharSetEditItem& F) {
            auto& s = static_cast<StringItem&>(V);
            if (!s.EditWin)
                F.SetCharSet(s.AllowedChars);
            F.SetText(s.Value);
        },
        [](ValueItem& V, CharSetEditItem& F) { static_cast<StringItem&>(V).SetValue(F.EditText); });
}

LimitedStringItem::LimitedStringItem(const String& Text, int16_t aID, int16_t aEditID, uint16_t aMaxLen,
                                     WindowItem* Next)
    : StringItem(Text, aID, aEditID, Next), MaxLen(aMaxLen)
{
}

Streamable* LimitedStringItem::Build()
{
    return new LimitedStringItem(StreamableInit);
}

void LimitedStringItem::Store(Stream& S) const
{
    // The set follows the string data and precedes MaxLen; Load must read it at the same place.
    StringItem::Store(S);
    AllowedChars.Store(S);
    S << MaxLen;
}

void LimitedStringItem::Load(Stream& S)
{
    StringItem::Load(S);
    AllowedChars.Load(S);
    S >> MaxLen;
}

int16_t LimitedStringItem::Choose()
{
    if (EditID == 0)
        return ID;
    int room = Width - MinWidth() - 1;
    // The field wants one column more than MaxLen but no more than the entry has free. With 11
    // free columns, MaxLen 5 gives width 6 and MaxLen 30 gives width 11. Both length and width are
    // raised to at least 2 in the call below.
    int width = room < MaxLen + 1 ? room : MaxLen + 1;
    return EditWith<CharSetEditItem>(
        new CharSetEditItem("", static_cast<int16_t>(EditID), MaxLen < 2 ? 2 : MaxLen,
                            static_cast<uint16_t>(width > 1 ? width : 2)),
        [](ValueItem& V, CharSetEditItem& F) {
            auto& s = static_cast<LimitedStringItem&>(V);
            if (!s.EditWin)
                F.SetCharSet(s.AllowedChars);
            F.SetText(s.Value);
        },
        [](ValueItem& V, CharSetEditItem& F) { static_cast<LimitedStringItem&>(V).SetValue(F.EditText); });
}

// ---------------------------------------------------------------------------

ToggleItem::ToggleItem(const String& Text, int16_t aID, const String& aTexts, uint16_t aTCount, WindowItem* Next)
    : StringItem(Text, aID, 0, Next), TCount(aTCount), Texts(aTexts)
{
    // Texts holds all choices in one string, each of the same length. "No Yes" with TCount 2 has
    // length 6, so TLen becomes 3 and the choices are "No " and "Yes".
    uint32_t len = Texts.GetLength();
    bool ok = len != 0 && TCount != 0 && len % TCount == 0;
    Check(CheckKindText[ckPrecondition], "Len != 0 && TCount != 0 && (Len % TCount) == 0", !ok, "valueitem",
          __LINE__);
    if (!ok) {
        // Falls back to a single blank choice, which keeps the division below valid and the later
        // SubStr calls inside Texts.
        TCount = 1;
        Texts = " ";
        len = 1;
    }
    TLen = static_cast<uint16_t>(len / TCount);
    // TLen must be set before this, because MinWidth counts it.
    Width = MinWidth();
    Value = Texts.SubStr(0, TLen);
}

Streamable* ToggleItem::Build()
{
    return new ToggleItem(StreamableInit);
}

void ToggleItem::Store(Stream& S) const
{
    StringItem::Store(S);
    S << ToggleValue << TCount << TLen;
    Texts.Store(S);
}

void ToggleItem::Load(Stream& S)
{
    StringItem::Load(S);
    S >> ToggleValue >> TCount >> TLen;
    Texts.Load(S);
    // Stored data is outside data: the choices must fit the texts.
    if (TCount == 0 || TLen == 0 || static_cast<uint32_t>(TCount) * TLen != Texts.GetLength() ||
        ToggleValue >= TCount) {
        if (S.GetStatus() == stOk)
            S.Error(stLoadError, 0);
        // One choice of one character satisfies the same rule as valid data, TCount * TLen equals
        // the length of Texts, so Cycle can go on working and stays at 0.
        TCount = 1;
        TLen = 1;
        Texts = " ";
        ToggleValue = 0;
    }
}

uint16_t ToggleItem::MinWidth() const
{
    return static_cast<uint16_t>(ItemText.GetLength() + TLen + 2 + LabelExtra());
}

void ToggleItem::SetWidth(uint16_t W)
{
    if (W < MinWidth())
        return;
    Width = W;
    String r;
    if (!Value.IsEmpty()) {
        // The blanks push the value to the right end. For "Sound" with TLen 3, MinWidth is 12, so
        // a width of 20 gives 8 + 1 blanks and then the 3 characters of the choice.
        r.Fill(0, static_cast<uint32_t>(W - MinWidth() + (ItemText.IsEmpty() ? 0 : 1)), ' ');
        r += Value;
    }
    SetRightText(r);
}

void ToggleItem::SetValue(uint16_t NewVal)
{
    Check(CheckKindText[ckPrecondition], "NewVal < TCount", NewVal >= TCount, "valueitem", __LINE__);
    if (NewVal >= TCount)
        return;
    ToggleValue = NewVal;
    // The choice starts at NewVal * TLen: choice 1 of "No Yes" is taken from position 3 and gives
    // "Yes". StringItem::SetValue then calls the virtual SetWidth, so the layout of this class is
    // used.
    StringItem::SetValue(Texts.SubStr(static_cast<uint32_t>(NewVal) * TLen, TLen));
}

void ToggleItem::Cycle()
{
    // Goes back to the first choice after the last one; three choices run 0, 1, 2, 0.
    SetValue(static_cast<uint16_t>(ToggleValue + 1 >= TCount ? 0 : ToggleValue + 1));
}

int16_t ToggleItem::Choose()
{
    if (!IsActive())
        return 0;
    Cycle();
    // GetID is read after the step, so the result names the new choice: with ID 50, going from
    // choice 0 to 1 returns 51.
    return GetID();
}

WindowItem* ToggleItem::ItemWithID(int16_t aID)
{
    // The entry answers to one ID per choice: ID 50 with three choices covers 50, 51 and 52.
    return aID >= ID && aID < ID + TCount ? this : nullptr;
}

void ToggleItem::TakeMessageTexts(uint16_t Num)
{
    String t = ::LoadMsg(Num);
    // The message has to split into two halves of equal length. If it is empty or odd in length,
    // the texts already present stay in use.
    if (t.IsEmpty() || t.GetLength() % 2 != 0)
        return;
    Texts = t;
    TLen = static_cast<uint16_t>(t.GetLength() / 2);
    TCount = 2;
    if (ToggleValue >= TCount)
        ToggleValue = 0;
    // Value is cut again from the new texts, since the old string may differ in wording and
    // length.
    Value = Texts.SubStr(static_cast<uint32_t>(ToggleValue) * TLen, TLen);
}

Msg400ToggleItem::Msg400ToggleItem(const String& Text, int16_t aID, WindowItem* Next)
    : ToggleItem(Text, aID, ::LoadMsg(400), 2, Next)
{
}

Streamable* Msg400ToggleItem::Build()
{
    return new Msg400ToggleItem(StreamableInit);
}

void Msg400ToggleItem::Load(Stream& S)
{
    ToggleItem::Load(S);
    // The stored texts are replaced by those of the message, while the stored choice number is
    // kept. This has to follow ToggleItem::Load, which would otherwise overwrite them.
    TakeMessageTexts(400);
}

Msg401ToggleItem::Msg401ToggleItem(const String& Text, int16_t aID, WindowItem* Next)
    : ToggleItem(Text, aID, ::LoadMsg(401), 2, Next)
{
}

Streamable* Msg401ToggleItem::Build()
{
    return new Msg401ToggleItem(StreamableInit);
}

void Msg401ToggleItem::Load(Stream& S)
{
    ToggleItem::Load(S);
    TakeMessageTexts(401);
}

// ---------------------------------------------------------------------------

FloatItem::FloatItem(const String& Text, int16_t aID, uint16_t aDigits, uint16_t aDecimals, int16_t aEditID,
                     double aMin, double aMax, WindowItem* Next)
    : ValueItem(Text, aID, static_cast<uint16_t>(aEditID), nullptr, Next), Value(aMin), Digits(aDigits),
      Decimals(aDecimals), Min(aMin), Max(aMax)
{
}

FloatItem::FloatItem(const String& Text, int16_t aID, uint16_t aDigits, uint16_t aDecimals, WindowItem* Next)
    : ValueItem(Text, aID, 0, nullptr, Next), Digits(aDigits), Decimals(aDecimals)
{
}

Streamable* FloatItem::Build()
{
    return new FloatItem(StreamableInit);
}

void FloatItem::Store(Stream& S) const
{
    ValueItem::Store(S);
    S << Value << Digits << Decimals << Min << Max;
}

void FloatItem::Load(Stream& S)
{
    ValueItem::Load(S);
    S >> Value >> Digits >> Decimals >> Min >> Max;
}

uint16_t FloatItem::MinWidth() const
{
    // Digits counts the places before the point, which itself takes a column if there are
    // decimals: 4 digits and 2 decimals need 7 columns, 4 and 0 need 4. SetWidth fits the text to
    // the same number.
    return static_cast<uint16_t>(ItemText.GetLength() + 2 + Digits + Decimals + (Decimals > 0 ? 1 : 0) +
                                 LabelExtra());
}

void FloatItem::SetWidth(uint16_t W)
{
    if (W < MinWidth())
        return;
    Width = W;
    SetRightText(Fit(FloatStr(Value, Digits, Decimals), Decimals > 0 ? Digits + Decimals + 1u : Digits));
}

void FloatItem::SetValue(double V)
{
    Value = V;
    SetWidth(Width);
    Draw();
}

int16_t FloatItem::Choose()
{
    if (EditID == 0)
        return ID;
    // As in LongItem::Choose, the limits go along only if the entry has no edit window.
    return EditWith<FloatEditItem>(
        new FloatEditItem("", static_cast<int16_t>(EditID), Digits, Decimals),
        [](ValueItem& V, FloatEditItem& F) {
            auto& f = static_cast<FloatItem&>(V);
            if (!f.EditWin)
                F.SetLimits(f.Min, f.Max);
            F.SetValue(f.Value);
        },
        [](ValueItem& V, FloatEditItem& F) { static_cast<FloatItem&>(V).SetValue(F.Value); });
}

// ---------------------------------------------------------------------------

TimeItem::TimeItem(const String& Text, int16_t aID, int16_t aEditID, WindowItem* Next)
    : ValueItem(Text, aID, static_cast<uint16_t>(aEditID), nullptr, Next)
{
}

Streamable* TimeItem::Build()
{
    return new TimeItem(StreamableInit);
}

void TimeItem::Store(Stream& S) const
{
    ValueItem::Store(S);
    Value.Store(S);
}

void TimeItem::Load(Stream& S)
{
    ValueItem::Load(S);
    Value.Load(S);
}

uint16_t TimeItem::MinWidth() const
{
    // The value part is measured on the formatted time itself, so the result follows the current
    // Value and no digit count is stored.
    return static_cast<uint16_t>(ItemText.GetLength() + Value.TimeStr(1).GetLength() + 2 + LabelExtra());
}

void TimeItem::SetWidth(uint16_t W)
{
    if (W < MinWidth())
        return;
    Width = W;
    SetRightText(Value.TimeStr(1));
}

void TimeItem::SetValue(const Time& T)
{
    Value = T;
    SetWidth(Width);
    Draw();
}

void TimeItem::SetTime(unsigned Hour, unsigned Min, unsigned Sec)
{
    Value.SetTime(Hour, Min, Sec);
    SetWidth(Width);
    Draw();
}

void TimeItem::SetSeconds(uint32_t Secs)
{
    // Accepts 0 to 86399, because 86400 / 3600 is already 24. Larger values leave the entry
    // unchanged.
    Check(CheckKindText[ckCheckFailed], "Hour < 24", Secs / 3600 >= 24, "valueitem", __LINE__);
    if (Secs / 3600 >= 24)
        return;
    // 45296 splits into 45296 / 3600 = 12 hours, 754 % 60 = 34 minutes and 45296 % 60 = 56
    // seconds.
    SetTime(Secs / 3600, Secs / 60 % 60, Secs % 60);
}

int16_t TimeItem::Choose()
{
    if (EditID == 0)
        return ID;
    return EditWith<TimeEditItem>(
        new TimeEditItem("", static_cast<int16_t>(EditID)),
        [](ValueItem& V, TimeEditItem& F) { F.SetValue(static_cast<TimeItem&>(V).Value); },
        [](ValueItem& V, TimeEditItem& F) { static_cast<TimeItem&>(V).SetValue(F.Value); });
}

DateItem::DateItem(const String& Text, int16_t aID, int16_t aEditID, WindowItem* Next)
    : ValueItem(Text, aID, static_cast<uint16_t>(aEditID), nullptr, Next)
{
}

Streamable* DateItem::Build()
{
    return new DateItem(StreamableInit);
}

void DateItem::Store(Stream& S) const
{
    ValueItem::Store(S);
    Value.Store(S);
}

void DateItem::Load(Stream& S)
{
    ValueItem::Load(S);
    Value.Load(S);
}

uint16_t DateItem::MinWidth() const
{
    // Measured on the formatted date, in the same way as TimeItem::MinWidth.
    return static_cast<uint16_t>(ItemText.GetLength() + Value.DateStr().GetLength() + 2 + LabelExtra());
}

void DateItem::SetWidth(uint16_t W)
{
    if (W < MinWidth())
        return;
    Width = W;
    SetRightText(Value.DateStr());
}

void DateItem::SetValue(const Time& T)
{
    Value = T;
    SetWidth(Width);
    Draw();
}

void DateItem::SetDate(unsigned Year, unsigned Month, unsigned Day)
{
    Value.SetDate(Year, Month, Day);
    SetWidth(Width);
    Draw();
}

int16_t DateItem::Choose()
{
    if (EditID == 0)
        return ID;
    // There are no limits to hand over, so filling the field is just a copy of the value.
    return EditWith<DateEditItem>(
        new DateEditItem("", static_cast<int16_t>(EditID)),
        [](ValueItem& V, DateEditItem& F) { F.SetValue(static_cast<DateItem&>(V).Value); },
        [](ValueItem& V, DateEditItem& F) { static_cast<DateItem&>(V).SetValue(F.Value); });
}

// ---------------------------------------------------------------------------

void RegisterValueItems()
{
    static std::once_flag once;
    // Several callers, also from different threads, may call this; the table is built by the first
    // and the others wait until it is done.
    std::call_once(once, [] {
        // Constructing the array elements is all that happens here. They are static so that they
        // outlive this function, and each one pairs a class number with the Build function for it.
        static StreamableClass classes[] = {
            {SeparatorItem::Build, SeparatorItem::ClassID},
            {LongItem::Build, LongItem::ClassID},
            {HexItem::Build, HexItem::ClassID},
            {StringItem::Build, StringItem::ClassID},
            {ToggleItem::Build, ToggleItem::ClassID},
            {Msg400ToggleItem::Build, Msg400ToggleItem::ClassID},
            {Msg401ToggleItem::Build, Msg401ToggleItem::ClassID},
            {FloatItem::Build, FloatItem::ClassID},
            {TimeItem::Build, TimeItem::ClassID},
            {DateItem::Build, DateItem::ClassID},
            {LimitedStringItem::Build, LimitedStringItem::ClassID},
        };
        (void)classes;
    });
}

} // namespace tmode
