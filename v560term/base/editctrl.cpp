/*
 * Filters keys and converts text for three edit boxes and one free key filter. SetData stores the
 * limits or display options and writes the text; the key handlers then look at single characters,
 * so text such as "1-2" can still arise. GetData is where the whole text is judged: on success it
 * updates Value and the caller's variable, on failure it takes the focus, fills ErrMsg and leaves
 * both as they were.
 */
#include "v560term/base/editctrl.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "v560term/base/format.h"

namespace {
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
// 8 is backspace and 13 is Enter; swallowing them would block correcting the text or confirming
// the dialog.
bool AlwaysPasses(int c) { return IsDigit(c) || c == 8 || c == 13; }
}  // namespace

// ---- NumEdit ----------------------------------------------------------------

NumEdit::NumEdit() { CharacterPressEvent.Bind(this, &NumEdit::OnChar); }
NumEdit::~NumEdit() = default;

bool NumEdit::OnChar(WObject*, WCharacterPressEventData* e)
{
    int c = e->GetCharacter();
    // For these handlers false lets the character through and true swallows it. A minus is of use
    // just when the range reaches below zero.
    if (AlwaysPasses(c) || (c == '-' && Min < 0)) return false;
    return true;
}

void NumEdit::SetValue(long value)
{
    Value = value;
    SetText(FormatStr("%ld", value));
}

void NumEdit::SetData(long value, long min, long max)
{
    Min = min;
    Max = max;
    // The longer bound sets the limit, since a negative minimum may need more room than the
    // maximum: -100 to 50 allows four characters.
    int a = FormatStr("%ld", min).GetLength(), b = FormatStr("%ld", max).GetLength();
    SetTextLimit(a > b ? a : b);
    SetValue(value);
}

bool NumEdit::GetData(long& value)
{
    ErrMsg = WString();
    WString text = GetText();
    long v = 0;
    char after;
    // The extra %c catches trailing characters: "12" converts one item and passes, "12x" converts
    // two and fails.
    bool number = !text.IsEmpty() && std::sscanf(text.c_str(), "%ld%c", &v, &after) == 1;
    if (number && v >= Min && v <= Max) {
        Value = v;
        value = v;
        return true;
    }
    SetFocus();
    if (!number) ErrMsg = FormatStr("\"%s\" is not a valid number\r\n", text.c_str());
    else ErrMsg = FormatStr("%s is out of range\r\nValid range is: %ld to %ld\r\n", text.c_str(), Min, Max);
    return false;
}

// ---- FloatEdit --------------------------------------------------------------

FloatEdit::FloatEdit() { CharacterPressEvent.Bind(this, &FloatEdit::OnChar); }
FloatEdit::~FloatEdit() = default;

bool FloatEdit::OnChar(WObject*, WCharacterPressEventData* e)
{
    int c = e->GetCharacter();
    if (AlwaysPasses(c) || c == '+' || c == '-' || c == '.') return false;
    if (ExpFormat && (c == 'E' || c == 'e')) return false;
    return true;
}

WString FloatEdit::Format(double v) const
{
    // In exponent form Decimals counts significant digits, hence the minus one: with 3, the value
    // 1234 becomes 1.23E+03.
    if (ExpFormat) return Decimals > 0 ? FormatStr("%1.*E", Decimals - 1, v) : FormatStr("%1.8E", v);
    // The 2 leaves room for a sign and the point. Digits 3 and Decimals 2 give width 7, so 1.5 is
    // padded with three blanks, which strtod skips again in GetData.
    if (Digits != 0) return FormatStr("%*.*f", Digits + Decimals + 2, Decimals, v);
    if (Decimals != 0) return FormatStr("%.*f", Decimals, v);
    return FormatStr("%f", v);
}

void FloatEdit::SetValue(double value)
{
    Value = value;
    SetText(Format(value));
}

void FloatEdit::SetData(double value, double min, double max, int digits, int decimals)
{
    Min = min;
    Max = max;
    if (digits < 0) {
        ExpFormat = true;
        Digits = 1;
    } else {
        ExpFormat = false;
        Digits = digits;
    }
    Decimals = decimals < 0 ? 0 : decimals;
    SetValue(value);
}

bool FloatEdit::GetData(double& value)
{
    WString text = GetText();
    const char* s = text.c_str();
    char* end = nullptr;
    double v = text.IsEmpty() ? 0 : std::strtod(s, &end);
    // The whole text must be the number; "nan" would slip through every range test.
    bool number = !text.IsEmpty() && end != s && *end == '\0' && !std::isnan(v);
    if (number && v >= Min && v <= Max) {
        Value = v;
        value = v;
        return true;
    }
    SetFocus();
    if (!number) ErrMsg = FormatStr("\"%s\" is not a valid number\r\n", text.c_str());
    else
        ErrMsg = FormatStr("%s is out of range\r\nValid range is: %s to %s\r\n", text.c_str(), Format(Min).c_str(),
                           Format(Max).c_str());
    return false;
}

// ---- IPEdit -------------------------------------------------------------------

IPEdit::IPEdit() { CharacterPressEvent.Bind(this, &IPEdit::CharacterPressHandler); }
IPEdit::~IPEdit() = default;

bool IPEdit::CharacterPressHandler(WObject*, WCharacterPressEventData* e)
{
    int c = e->GetCharacter();
    if (AlwaysPasses(c)) return false;
    if (c == '.') {
        int dots = 0;
        const WString text = GetText();
        for (char ch : text.str())
            if (ch == '.') ++dots;
        // An address has three dots, so a fourth is swallowed.
        return dots >= 3;
    }
    return true;
}

WString IPEdit::IPToStr(unsigned long a) const
{
    // A hidden zero appears as an empty box, and ValidateIP reads an empty box back as 0, so the
    // value survives the round trip.
    if (a == 0 && !ShowZero) return WString();
    return IPToDotted(a);
}

void IPEdit::SetData(unsigned long address, bool showZero)
{
    Value = address;
    ShowZero = showZero;
    SetText(IPToStr(address));
}

bool IPEdit::ValidateIP(const WString& text, unsigned long& address) const
{
    if (text.IsEmpty()) {
        address = 0;
        return true;
    }
    // Digits and dots only: the scan would take a sign and negate a number
    // that is far too large into range.
    for (const char* p = text.c_str(); *p; ++p)
        if (*p != '.' && (*p < '0' || *p > '9')) return false;
    unsigned long b[4];
    char after;
    // Four converted items mean a complete address: "1.2.3" yields three, and "1.2.3.4." yields
    // five because of its last dot.
    if (std::sscanf(text.c_str(), "%lu.%lu.%lu.%lu%c", &b[0], &b[1], &b[2], &b[3], &after) != 4) return false;
    for (unsigned long x : b)
        if (x >= 256) return false;
    address = (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    return true;
}

bool IPEdit::CheckInput()
{
    ErrMsg = WString();
    WString text = GetText();
    // ValidateIP writes its result just on success, so Value keeps the last good address when the
    // text is refused.
    if (ValidateIP(text, Value)) return true;
    SetFocus();
    ErrMsg = text + " is not a valid IP address or netmask\r\n";
    return false;
}

bool IPEdit::GetData(unsigned long& address)
{
    if (!CheckInput()) return false;
    address = Value;
    return true;
}

// ---- AcceptDecimalKey -------------------------------------------------------------

bool AcceptDecimalKey(int c, const WString& text)
{
    // Here true accepts the key, the reverse of the OnChar handlers above.
    if (AlwaysPasses(c) || c == '-') return true;
    if (c == '.' && text.Position(".") < 0) return true;
    wlib::Beep(wlib::BeepKind::Error);
    return false;
}
