/*
 * Lets the user edit one line of text in a window and turns it into a checked value. Choose calls
 * Edit, whose key loop passes text keys to Type and ends on Esc or once Validate agrees. The
 * derived items mainly override AcceptKey, which filters or changes a key, and Validate, which for
 * numbers, times and dates parses the text and puts the result back through SetValue. The cursor,
 * the scroll position and the Fresh flag are shared by all of this, so Scroll has to run after a
 * cursor change and before DrawEdit.
 */
#include "virko/textmode/edititem.h"

#include <cctype>
#include <cstring>
#include <mutex>

#include "virko/check.h"
#include "virko/filepath.h"
#include "virko/nls.h"
#include "virko/pathmore.h"
#include "virko/strcvt.h"
#include "virko/StringParser.h"

namespace tmode {

namespace {

bool IsDigit(uint16_t K)
{
    return K >= '0' && K <= '9';
}

// The whole text of S as a parser result: 0 or the parser's error, shown.
bool ParserOk(int Result)
{
    if (Result == prOk)
        return true;
    ErrorBox(StringParser::GetMsg(Result));
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// EditItem

EditItem::EditItem(const String& Text, int16_t aID, uint16_t aMaxLen, uint16_t aEditWidth, WindowItem* Next)
    : WindowItem(Text, aID, Next), EditWidth(aEditWidth), MaxLen(aMaxLen)
{
    Check(CheckKindText[ckPrecondition], "MaxLen >= 2", aMaxLen < 2, "edititem", __LINE__);
    if (MaxLen < 2)
        MaxLen = 2;
    EditText.Reserve(MaxLen);
    SetWidth(MinWidth());
}

// Makes a bare object for Build; Load has to fill in the fields before it is used.
EditItem::EditItem(StreamableInitMarker M) : WindowItem(M), EditText(StreamableInit) {}

Streamable* EditItem::Build()
{
    return new EditItem(StreamableInit);
}

void EditItem::Store(Stream& S) const
{
    WindowItem::Store(S);
    EditText.Store(S);
    S << EditWidth << EditX << LeftMarkX << RightMarkX << InsertMode << MaxLen;
}

void EditItem::Load(Stream& S)
{
    WindowItem::Load(S);
    EditText.Load(S);
    S >> EditWidth >> EditX >> LeftMarkX >> RightMarkX >> InsertMode >> MaxLen;
    if (MaxLen < 2)
        MaxLen = 2;
    // The cursor and scroll position are not stored, so a loaded item starts at the beginning of
    // its text.
    CursorPos = FirstVisible = CursorX = 0;
    Fresh = 0;
}

// Label and two columns behind it, if there is a label, then the two scroll marks and the field. A
// label of 4 and a field of 10 need 18.
uint16_t EditItem::MinWidth() const
{
    uint16_t l = static_cast<uint16_t>(ItemText.GetLength());
    return static_cast<uint16_t>(l + (l > 0 ? 2 : 0) + 2 + EditWidth);
}

// Spare width goes between label and field, which keeps the field at the right end. With X 5, a
// label of 4, a field of 10 and W 20, two columns are spare: EditX is 14 and the marks are at 13
// and 24, the last column. A W below the minimum is ignored, and without a label there is nothing
// to stretch.
void EditItem::SetWidth(uint16_t W)
{
    uint16_t min = MinWidth();
    if (W < min)
        return;
    uint16_t l = static_cast<uint16_t>(ItemText.GetLength());
    if (l == 0 && W > min)
        W = min;
    uint16_t extra = static_cast<uint16_t>(W - min);
    EditX = static_cast<uint16_t>(X + 1 + extra + (l > 0 ? l + 2 : 0));
    LeftMarkX = static_cast<uint16_t>(EditX - 1);
    RightMarkX = static_cast<uint16_t>(EditX + EditWidth);
    Width = W;
}

void EditItem::SetPos(uint16_t aX, uint16_t aY)
{
    X = aX;
    Y = aY;
    // The edit and mark columns include X, so they must be worked out again.
    SetWidth(Width);
}

void EditItem::Draw()
{
    WindowItem::Draw();
    DrawEdit();
}

void EditItem::DrawEdit()
{
    if (!Win)
        return;
    // Padding to the full width wipes characters left from a longer text. The marks show hidden
    // text on either side: from position 3, a field of 10 reaches 13, so a text of 14 gets the
    // right mark.
    String s = EditText.SubStr(FirstVisible, EditWidth);
    s.Pad(String::jLeft, EditWidth);
    Win->LockCount++;
    Win->Write(EditX, Y, s, Fresh ? 11 : 10);
    Win->Write(LeftMarkX, Y, FirstVisible > 0 ? '\x11' : ' ', 11);
    Win->Write(RightMarkX, Y, FirstVisible + EditWidth < EditText.GetLength() ? '\x10' : ' ', 11);
    Win->Unlock();
    Win->GotoXY(Point(static_cast<short>(CursorX), static_cast<short>(Y)));
}

void EditItem::SetText(const String& S)
{
    // A text that is too long is shown as a row of '!' and not cut, since a cut number would look
    // like a different value.
    if (S.GetLength() > MaxLen) {
        EditText = "";
        EditText.Fill(0, MaxLen, '!');
    } else {
        EditText = S;
    }
    Draw();
}

bool EditItem::AcceptKey(uint16_t& Key)
{
    return Key < 256;
}

// Moves the visible part just far enough to hold the cursor. In a field of 10 showing the text
// from 0, cursor position 10 makes FirstVisible 1 and puts the cursor in the last column.
void EditItem::Scroll()
{
    if (CursorPos < FirstVisible)
        FirstVisible = CursorPos;
    else if (CursorPos >= FirstVisible + EditWidth)
        FirstVisible = static_cast<uint16_t>(CursorPos - EditWidth + 1);
    CursorX = static_cast<uint16_t>(EditX + CursorPos - FirstVisible);
}

// Fresh means that the text is untouched since Edit began and that the next accepted character
// will replace it. Keys that change nothing else still end that state.
void EditItem::EndFresh()
{
    if (Fresh) {
        Fresh = 0;
        DrawEdit();
    }
}

// AcceptKey may change Key and looks at Fresh, so it runs before the old text is cleared; a
// refused key thus leaves the text alone. A full field drops characters in insert mode and at its
// end, but can still be overwritten. The cursor advances only if the character was stored.
void EditItem::Type(uint16_t Key)
{
    if (!AcceptKey(Key))
        return;
    if (Fresh) {
        EditText = "";
        CursorPos = FirstVisible = 0;
        Fresh = 0;
    }
    uint32_t n = EditText.GetLength();
    char c = static_cast<char>(Key);
    bool stored = false;
    if (CursorPos < n) {
        if (InsertMode) {
            if (n < MaxLen) {
                EditText.Insert(CursorPos, c);
                stored = true;
            }
        } else {
            EditText.SetChar(CursorPos, c);
            stored = true;
        }
    } else if (n < MaxLen) {
        EditText += c;
        stored = true;
    }
    if (stored)
        CursorPos++;
    Scroll();
    DrawEdit();
}

// Runs until the input is accepted (Aborted 0) or given up (Aborted 1). Esc brings back the text
// saved at the start. Window state, cursor shape and status line are put back at the end;
// InsertMode keeps its new setting.
void EditItem::Edit(int& Aborted)
{
    if (!IsActive() || !Win) {
        Aborted = 1;
        return;
    }
    uint16_t state = Win->Flags & (wfActive | wfVisible);
    uint8_t cursor = Win->CursorType;
    bool status = App && App->StatLine;
    if (status)
        PushStatusLine(App->LoadMsg(HelpText.IsEmpty() ? 34 : 35));
    Win->Activate();
    String copy(EditText);
    CursorPos = static_cast<uint16_t>(EditText.GetLength());
    // Leaves room for the cursor behind the last character: a text of 12 in a field of 10 is shown
    // from 3.
    FirstVisible = static_cast<uint16_t>(CursorPos < EditWidth ? 0 : CursorPos - EditWidth + 1);
    Scroll();
    Fresh = 1;
    DrawEdit();
    auto shape = [&] {
        if (InsertMode)
            Win->FatCursor();
        else
            Win->NormalCursor();
    };
    shape();
    for (bool done = false; !done;) {
        uint16_t k = tmode::GetKey();
        uint32_t len = EditText.GetLength();
        auto moveTo = [&](uint32_t Pos) {
            CursorPos = static_cast<uint16_t>(Pos);
            Scroll();
            Fresh = 0;
            DrawEdit();
        };
        switch (k) {
        case vkEsc:
            EditText = copy;
            Aborted = 1;
            done = true;
            break;
        case vkF10:
        case kbEnter:
            if (Validate()) {
                Aborted = 0;
                done = true;
            }
            break;
        case vkF1:
            Help();
            break;
        case vkCtrlF5:
            Win->MoveResize();
            break;
        case vkIns:
            InsertMode = InsertMode ? 0 : 1;
            shape();
            EndFresh();
            break;
        case vkLeft:
            if (CursorPos > 0)
                moveTo(CursorPos - 1u);
            else
                EndFresh();
            break;
        case vkRight:
            if (CursorPos < len)
                moveTo(CursorPos + 1u);
            else
                EndFresh();
            break;
        case vkHome:
            if (CursorPos > 0)
                moveTo(0);
            else
                EndFresh();
            break;
        case vkEnd:
            if (CursorPos < len)
                moveTo(len);
            else
                EndFresh();
            break;
        case 8:
            if (CursorPos > 0) {
                CursorPos--;
                EditText.Delete(CursorPos, 1);
                Scroll();
                // Scroll alone would let the cursor run to the left edge while text is still
                // hidden there. Deleting the last of 12 characters in a field of 10 moves the
                // cursor from 12 to 11; FirstVisible goes from 3 to 2 with it, and the cursor
                // stays in the last column.
                if ((CursorPos == EditText.GetLength() || CursorX == EditX) && FirstVisible > 0) {
                    FirstVisible--;
                    CursorX++;
                }
                Fresh = 0;
                DrawEdit();
            } else {
                EndFresh();
            }
            break;
        case vkDel:
            if (CursorPos < len) {
                EditText.Delete(CursorPos, 1);
                Fresh = 0;
                DrawEdit();
            } else {
                EndFresh();
            }
            break;
        case 16: {
            // The next key is taken as text even if the switch would act on it, though AcceptKey
            // can still refuse it. Codes from 256 up are dropped.
            EndFresh();
            uint16_t next = tmode::GetKey();
            if (next < 256)
                Type(next);
            break;
        }
        default:
            // The item's own accelerator counts as text here. Any other registered key ends the
            // edit as if confirmed and is put back with PutKey for the code that handles it; if
            // Validate refuses, the key is lost and editing goes on.
            if (AccelKey != 0 && k == AccelKey) {
                Type(k);
            } else if (k != 0 && KeyIsRegistered(k)) {
                if (Validate()) {
                    tmode::PutKey(k);
                    Aborted = 0;
                    done = true;
                }
            } else {
                Type(k);
            }
            break;
        }
    }
    // Shows the text from its beginning again once the edit is over.
    CursorX = FirstVisible = 0;
    Fresh = 0;
    DrawEdit();
    Win->SetState(state);
    Win->SetCursorType(cursor);
    if (status)
        PopStatusLine();
}

int16_t EditItem::Choose()
{
    // The result 0 stands for an aborted edit, so an item needs a nonzero ID to be told apart from
    // it.
    int aborted = 1;
    Edit(aborted);
    return aborted ? 0 : ID;
}

// ---------------------------------------------------------------------------
// Numbers

FloatEditItem::FloatEditItem(const String& Text, int16_t aID, uint16_t aDigits, uint16_t aDecimals, WindowItem* Next)
    : FloatEditItem(Text, aID, aDigits, aDecimals, 0, 0, Next)
{
}

// MaxLen has room for the separator only if there are decimals, and the field is one column wider
// for the cursor behind the last character. 5 digits and 2 decimals give a MaxLen of 8 and a field
// of 9. A minus sign uses up one of these places.
FloatEditItem::FloatEditItem(const String& Text, int16_t aID, uint16_t aDigits, uint16_t aDecimals, double aMin,
                             double aMax, WindowItem* Next)
    : EditItem(Text, aID, static_cast<uint16_t>(aDecimals > 0 ? aDigits + aDecimals + 1 : aDigits),
               static_cast<uint16_t>(aDecimals > 0 ? aDigits + aDecimals + 2 : aDigits + 1), Next),
      Value(aMin), Digits(aDigits), Decimals(aDecimals), Min(aMin), Max(aMax)
{
    EditText = FloatStr(Value, Digits, Decimals);
}

Streamable* FloatEditItem::Build()
{
    return new FloatEditItem(StreamableInit);
}

void FloatEditItem::Store(Stream& S) const
{
    EditItem::Store(S);
    S << Value << Digits << Decimals << Min << Max;
}

void FloatEditItem::Load(Stream& S)
{
    EditItem::Load(S);
    S >> Value >> Digits >> Decimals >> Min >> Max;
}

bool FloatEditItem::AcceptKey(uint16_t& Key)
{
    if (IsDigit(Key))
        return true;
    char sep = NLSData.DecimalSep;
    if ((Key == static_cast<uint8_t>(sep) || Key == '.') && (Fresh || EditText.FindChar(sep) < 0))
        return true;
    // When Fresh, the cursor stands at the end but the text is about to be replaced, so a minus is
    // taken there too.
    return Key == '-' && Min < 0 && (CursorPos == 0 || Fresh);
}

bool FloatEditItem::Validate()
{
    StringParser p(EditText, pfMustEnd | pfDotDecimal);
    double v = 0;
    if (!ParserOk(p.GetFloat(v)))
        return false;
    int at = EditText.FindChar(NLSData.DecimalSep);
    if (at < 0)
        at = EditText.FindChar('.');
    // Counts the characters behind the separator: in "1.234" it is at 1, and 5 - 1 - 1 gives 3,
    // too many for 2 decimals.
    if (at >= 0 && EditText.GetLength() - static_cast<uint32_t>(at) - 1 > Decimals) {
        ErrorBox(::LoadMsg(301));
        return false;
    }
    if (v < Min) {
        ErrorBox(302, FloatStr(Min, Digits, Decimals).c_str());
        return false;
    }
    if (v > Max) {
        ErrorBox(303, FloatStr(Max, Digits, Decimals).c_str());
        return false;
    }
    SetValue(v);
    return true;
}

void FloatEditItem::SetValue(double V)
{
    Value = V;
    SetText(FloatStr(V, Digits, Decimals));
}

void FloatEditItem::SetLimits(double aMin, double aMax)
{
    // Written as a negation so that a NaN limit is reported too. The current Value is not compared
    // with the new limits.
    Check(CheckKindText[ckPrecondition], "Min <= Max", !(aMin <= aMax), "edititem", __LINE__);
    Min = aMin;
    Max = aMax;
}

LongEditItem::LongEditItem(const String& Text, int16_t aID, uint16_t aDigits, WindowItem* Next)
    : EditItem(Text, aID, aDigits, static_cast<uint16_t>(aDigits + 1), Next), Digits(aDigits)
{
    EditText = I32Str(0, 10);
}

LongEditItem::LongEditItem(const String& Text, int16_t aID, uint16_t aDigits, int32_t aMin, int32_t aMax,
                           WindowItem* Next)
    : EditItem(Text, aID, aDigits, static_cast<uint16_t>(aDigits + 1), Next), Value(aMin), Min(aMin), Max(aMax),
      Digits(aDigits)
{
    Check(CheckKindText[ckPrecondition], "Min <= Max", aMin > aMax, "edititem", __LINE__);
    EditText = I32Str(Value, 10);
}

Streamable* LongEditItem::Build()
{
    return new LongEditItem(StreamableInit);
}

void LongEditItem::Store(Stream& S) const
{
    EditItem::Store(S);
    S << Value << Min << Max << Digits;
}

void LongEditItem::Load(Stream& S)
{
    EditItem::Load(S);
    S >> Value >> Min >> Max >> Digits;
}

bool LongEditItem::AcceptKey(uint16_t& Key)
{
    return IsDigit(Key) || (Key == '-' && Min < 0 && CursorPos == 0);
}

bool LongEditItem::Validate()
{
    StringParser p(EditText, pfMustEnd);
    int32_t v = 0;
    if (!ParserOk(p.GetI32(v, 10)))
        return false;
    if (v < Min) {
        ErrorBox(304, I32Str(Min, 10).c_str());
        return false;
    }
    if (v > Max) {
        ErrorBox(305, I32Str(Max, 10).c_str());
        return false;
    }
    SetValue(v);
    return true;
}

void LongEditItem::SetValue(int32_t V)
{
    Value = V;
    SetText(I32Str(V, 10));
}

void LongEditItem::SetLimits(int32_t aMin, int32_t aMax)
{
    Check(CheckKindText[ckPrecondition], "Min <= Max", aMin > aMax, "edititem", __LINE__);
    Min = aMin;
    Max = aMax;
}

Streamable* HexEditItem::Build()
{
    return new HexEditItem(StreamableInit);
}

bool HexEditItem::AcceptKey(uint16_t& Key)
{
    // The range test comes first because isxdigit is not defined for key codes beyond a byte. A
    // minus is refused, as the value is unsigned.
    if (Key >= 128 || !isxdigit(Key))
        return false;
    Key = NLSUpperTable[Key];
    return true;
}

bool HexEditItem::Validate()
{
    StringParser p(EditText, pfMustEnd);
    uint32_t v = 0;
    if (!ParserOk(p.GetU32(v, 16)))
        return false;
    // The limits are kept as signed numbers but compared unsigned, so a stored -1 counts as
    // 0xFFFFFFFF. SetValue likewise keeps FFFFFFFF as -1 and shows it from the unsigned number.
    if (v < static_cast<uint32_t>(Min)) {
        ErrorBox(304, U32Str(static_cast<uint32_t>(Min), 16).c_str());
        return false;
    }
    if (v > static_cast<uint32_t>(Max)) {
        ErrorBox(305, U32Str(static_cast<uint32_t>(Max), 16).c_str());
        return false;
    }
    SetValue(v);
    return true;
}

void HexEditItem::SetValue(uint32_t V)
{
    Value = static_cast<int32_t>(V);
    SetText(U32Str(V, 16));
}

// ---------------------------------------------------------------------------
// Restricted text, times, dates, passwords, file names

CharSetEditItem::CharSetEditItem(const String& Text, int16_t aID, uint16_t aMaxLen, uint16_t aEditWidth,
                                 WindowItem* Next)
    : EditItem(Text, aID, aMaxLen, aEditWidth, Next)
{
    AllowedChars.AddRange(32, 255);
}

Streamable* CharSetEditItem::Build()
{
    return new CharSetEditItem(StreamableInit);
}

void CharSetEditItem::Store(Stream& S) const
{
    EditItem::Store(S);
    AllowedChars.Store(S);
}

void CharSetEditItem::Load(Stream& S)
{
    EditItem::Load(S);
    AllowedChars.Load(S);
}

bool CharSetEditItem::AcceptKey(uint16_t& Key)
{
    // Without the range test the cast would turn key 0x141 into 0x41 and let it pass.
    return Key < 256 && AllowedChars.Contains(static_cast<unsigned char>(Key));
}

bool CharSetEditItem::Validate()
{
    // Character 0 in the set means that an empty text is allowed. The constructor starts the set
    // at 32, so by default an empty text is refused.
    if (AllowedChars.Contains(static_cast<unsigned char>(0)))
        return true;
    if (EditText.IsEmpty()) {
        ErrorBox(::LoadMsg(306));
        return false;
    }
    return true;
}

TimeEditItem::TimeEditItem(const String& Text, int16_t aID, WindowItem* Next) : EditItem(Text, aID, 8, 9, Next)
{
    EditText = Value.TimeStr(1);
    // Does the same as SetText for a time that does not fit in 8 characters, but without drawing.
    if (EditText.GetLength() > MaxLen) {
        EditText = "";
        EditText.Fill(0, MaxLen, '!');
    }
}

Streamable* TimeEditItem::Build()
{
    return new TimeEditItem(StreamableInit);
}

void TimeEditItem::Store(Stream& S) const
{
    EditItem::Store(S);
    Value.Store(S);
}

void TimeEditItem::Load(Stream& S)
{
    EditItem::Load(S);
    Value.Load(S);
}

bool TimeEditItem::AcceptKey(uint16_t& Key)
{
    // The cast matters where char is signed: a separator above 127 would be negative and match no
    // key.
    return IsDigit(Key) || Key == static_cast<uint8_t>(NLSData.TimeSep);
}

bool TimeEditItem::Validate()
{
    Time t;
    StringParser p(EditText, pfMustEnd);
    if (!ParserOk(p.GetTime(t)))
        return false;
    SetValue(t);
    return true;
}

void TimeEditItem::SetValue(const Time& T)
{
    Value = T;
    SetText(Value.TimeStr(1));
}

void TimeEditItem::SetTime(unsigned Hour, unsigned Min, unsigned Sec)
{
    Value.SetTime(Hour, Min, Sec);
    SetText(Value.TimeStr(1));
}

void TimeEditItem::SetSeconds(uint32_t Secs)
{
    Check(CheckKindText[ckCheckFailed], "Hour < 24", Secs / 3600 >= 24, "edititem", __LINE__);
    // A full day or more is refused and the old value stays. 3725 seconds become 1:02:05, as 3725
    // / 60 is 62 and 62 % 60 is 2.
    if (Secs / 3600 >= 24)
        return;
    SetTime(Secs / 3600, Secs / 60 % 60, Secs % 60);
}

DateEditItem::DateEditItem(const String& Text, int16_t aID, WindowItem* Next) : EditItem(Text, aID, 10, 11, Next)
{
    EditText = Value.DateStr();
}

Streamable* DateEditItem::Build()
{
    return new DateEditItem(StreamableInit);
}

void DateEditItem::Store(Stream& S) const
{
    EditItem::Store(S);
    Value.Store(S);
}

void DateEditItem::Load(Stream& S)
{
    EditItem::Load(S);
    Value.Load(S);
}

bool DateEditItem::AcceptKey(uint16_t& Key)
{
    return IsDigit(Key) || Key == static_cast<uint8_t>(NLSData.DateSep);
}

bool DateEditItem::Validate()
{
    // The parser refuses years the time class cannot hold with its own
    // message; nothing typed here reaches a failed check.
    Time t;
    StringParser p(EditText, pfMustEnd);
    if (!ParserOk(p.GetDate(t)))
        return false;
    SetValue(t);
    return true;
}

void DateEditItem::SetValue(const Time& T)
{
    Value = T;
    SetText(Value.DateStr());
}

void DateEditItem::SetDate(unsigned Year, unsigned Month, unsigned Day)
{
    Value.SetDate(Year, Month, Day);
    SetText(Value.DateStr());
}

PasswordEditItem::~PasswordEditItem()
{
    // The text is wiped before its memory is given back.
    for (uint32_t i = 0; i < EditText.GetLength(); i++)
        EditText.SetChar(i, 0);
}

Streamable* PasswordEditItem::Build()
{
    return new PasswordEditItem(StreamableInit);
}

void PasswordEditItem::DrawEdit()
{
    if (!Win)
        return;
    // The lengths are unsigned, so a text shorter than FirstVisible has to give 0 here and not a
    // huge count. Only the number of stars reaches the window.
    uint32_t n = EditText.GetLength() > FirstVisible ? EditText.GetLength() - FirstVisible : 0;
    if (n > EditWidth)
        n = EditWidth;
    String s;
    s.Fill(0, n, '*');
    s.Pad(String::jLeft, EditWidth);
    Win->LockCount++;
    Win->Write(EditX, Y, s, Fresh ? 11 : 10);
    Win->Write(LeftMarkX, Y, FirstVisible > 0 ? '\x11' : ' ', 11);
    Win->Write(RightMarkX, Y, FirstVisible + EditWidth < EditText.GetLength() ? '\x10' : ' ', 11);
    Win->Unlock();
    Win->GotoXY(Point(static_cast<short>(CursorX), static_cast<short>(Y)));
}

// In Flags, 1 allows path separators and one colon, 2 allows wildcard characters and 4 lets
// Validate accept an extension.
FileNameEditItem::FileNameEditItem(const String& Text, int16_t aID, uint16_t aMaxLen, uint16_t aEditWidth,
                                   uint16_t Flags, WindowItem* Next)
    : EditItem(Text, aID, aMaxLen, aEditWidth, Next), FileFlags(Flags)
{
}

Streamable* FileNameEditItem::Build()
{
    return new FileNameEditItem(StreamableInit);
}

void FileNameEditItem::Store(Stream& S) const
{
    EditItem::Store(S);
    S << FileFlags;
}

void FileNameEditItem::Load(Stream& S)
{
    EditItem::Load(S);
    S >> FileFlags;
}

void FileNameEditItem::Draw()
{
    // Swaps in a shortened path just for the drawing and must put the full one back afterwards. A
    // field of 20 shortens texts of more than 17 characters. Edit redraws through DrawEdit, so the
    // real text shows while typing. The test for more than 3 keeps the subtraction from going
    // negative.
    if (EditWidth > 3 && EditText.GetLength() > static_cast<uint32_t>(EditWidth - 3)) {
        String full(EditText);
        EditText = ShortenPath(full, static_cast<unsigned>(EditWidth - 3));
        EditItem::Draw();
        EditText = full;
        return;
    }
    EditItem::Draw();
}

bool FileNameEditItem::AcceptKey(uint16_t& Key)
{
    // Also keeps 0 away from strchr below, which would find the string's terminator.
    if (Key >= 256 || Key < 32)
        return false;
    if (IsFileNameChar(Key))
        return true;
    if (strchr("*?[]{,}", Key))
        return FileFlags & 2;
    if (Key == '/' || Key == '\\')
        return FileFlags & 1;
    if (Key == ':')
        return (FileFlags & 1) && EditText.FindChar(':') < 0;
    return false;
}

bool FileNameEditItem::Validate()
{
    if (FileFlags & 4)
        return true;
    String dir, name, ext;
    SplitPath(EditText, dir, name, ext);
    if (!ext.IsEmpty()) {
        ErrorBox(::LoadMsg(307));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

void RegisterEditItems()
{
    // RegisterClasses does not cover these items, so a program that loads them has to call this as
    // well; repeated calls do nothing.
    static std::once_flag once;
    std::call_once(once, [] {
        static StreamableClass classes[] = {
            {EditItem::Build, EditItem::ClassID},
            {FloatEditItem::Build, FloatEditItem::ClassID},
            {LongEditItem::Build, LongEditItem::ClassID},
            {HexEditItem::Build, HexEditItem::ClassID},
            {CharSetEditItem::Build, CharSetEditItem::ClassID},
            {TimeEditItem::Build, TimeEditItem::ClassID},
            {DateEditItem::Build, DateEditItem::ClassID},
            {PasswordEditItem::Build, PasswordEditItem::ClassID},
            {FileNameEditItem::Build, FileNameEditItem::ClassID},
        };
        (void)classes;
    });
}

} // namespace tmode
