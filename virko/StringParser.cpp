// The string parser.
#include "virko/StringParser.h"

#include "virko/app.h"
#include "virko/check.h"
#include "virko/datetime.h"
#include "virko/nls.h"

namespace {

// Maps a character to its digit value, with letters of either case counting on from 10. Z gives 35
// and anything that is no digit gives 99, so a single comparison with the base rejects both kinds.
int DigitValue(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'Z')
        return C - 'A' + 10;
    if (C >= 'a' && C <= 'z')
        return C - 'a' + 10;
    return 99;
}

bool IsDigitOf(char C, int Base) { return DigitValue(C) < Base; }

}  // namespace

// The text is held by reference, not copied: the String must outlive the parser, and changes made
// to it show up in later reads. Skip has an effect only while pfSkip is set.
StringParser::StringParser(const String& Str, uint16_t F) : Pos(0), S(Str), Flags(F), Skip(WhiteSpace) {}

// Reading at or past the end yields NUL, which lets callers look ahead without a length check. NUL
// is neither a digit nor a sign, so number loops stop there unaided.
char StringParser::At(unsigned P) const { return P < S.GetLength() ? S.c_str()[P] : '\0'; }

// A position beyond the text is cut to its length, which means "at the end".
void StringParser::SetPos(unsigned P) { Pos = P < S.GetLength() ? P : S.GetLength(); }

void StringParser::SkipChars(const char* Set) { SkipSet(CharSet(Set)); }

void StringParser::SkipSet(const CharSet& Set)
{
    // The length test is needed besides the set test: at the end Cur() keeps returning NUL, and a
    // set containing NUL would never stop the loop.
    while (Pos < S.GetLength() && Set.Contains(Cur()))
        ++Pos;
}

void StringParser::SkipIfAsked()
{
    if (Flags & pfSkip)
        SkipSet(Skip);
}

// The end-of-text test of flag bit 1; on failure the position goes back.
int StringParser::Finish(unsigned Start)
{
    if ((Flags & pfMustEnd) && Pos < S.GetLength()) {
        Pos = Start;
        return prSyntax;
    }
    return prOk;
}

// Reads sign, prefix and digits at Pos. On failure Pos may be left in the middle of the number;
// GetWhole puts it back.
int StringParser::ReadNumber(uint32_t& Magnitude, bool& Negative, int Base, bool Signed, uint32_t Max)
{
    Negative = false;
    // The prefixes are tried only when no minus sign was taken, so "-$10" is a syntax error even
    // with pfDollarHex. A plus sign is not accepted at all.
    if (Signed && Cur() == '-') {
        Negative = true;
        ++Pos;
    } else if (Base == 10) {
        if ((Flags & pfDollarHex) && Cur() == '$') {
            Base = 16;
            ++Pos;
        } else if ((Flags & pfCHex) && Cur() == '0' && (At(Pos + 1) == 'x')) {
            Base = 16;
            Pos += 2;
        } else if ((Flags & pfOctal) && Cur() == '0') {
            Base = 8;  // the "0" stays as a digit
        }
    }
    // At least one digit must follow the sign or prefix, so "-", "$" and "0x" alone are syntax
    // errors.
    if (!IsDigitOf(Cur(), Base))
        return prSyntax;
    uint64_t Value = 0;
    while (IsDigitOf(Cur(), Base)) {
        Value = Value * static_cast<unsigned>(Base) + static_cast<unsigned>(DigitValue(Cur()));
        // Checking after each digit keeps the 64-bit sum from overflowing: Value is at most Max,
        // thus below 2^32, before the next multiplication by 16 or less.
        if (Value > Max)
            return prTooLarge;
        ++Pos;
    }
    Magnitude = static_cast<uint32_t>(Value);
    return prOk;
}

// A whole number up to Max, with the parser's position restored on any failure.
int StringParser::GetWhole(uint32_t& Magnitude, bool& Negative, int Base, bool Signed, uint32_t Max)
{
    PRECONDITION(Base > 1 && Base <= 16);
    // Taken before skipping, so that a failure also gives back the skipped characters.
    unsigned Start = Pos;
    SkipIfAsked();
    Magnitude = 0;
    Negative = false;
    int Result = ReadNumber(Magnitude, Negative, Base, Signed, Max);
    if (Result != prOk) {
        Pos = Start;
        return Result;
    }
    return Finish(Start);
}

int StringParser::GetI32(int32_t& Value, int Base)
{
    uint32_t Magnitude;
    bool Negative;
    // The limit applies to the magnitude before the sign is put on, so the accepted range is
    // -2147483647 to 2147483647.
    int Result = GetWhole(Magnitude, Negative, Base, true, 2147483647u);
    if (Result == prOk)
        Value = Negative ? -static_cast<int32_t>(Magnitude) : static_cast<int32_t>(Magnitude);
    return Result;
}

int StringParser::GetU32(uint32_t& Value, int Base)
{
    uint32_t Magnitude;
    bool Negative;
    int Result = GetWhole(Magnitude, Negative, Base, false, 4294967295u);
    if (Result == prOk)
        Value = Magnitude;
    return Result;
}

// Collects all digits as one whole number and scales it afterwards. Exponents are not read: "1e5"
// stops at the "e", which is a syntax error under pfMustEnd.
int StringParser::GetFloat(double& Value)
{
    unsigned Start = Pos;
    SkipIfAsked();
    auto IsSeparator = [this](char C) {
        // The NUL test keeps the end of the text from passing as a separator should DecimalSep be
        // NUL.
        return C != '\0' && (C == NLSData.DecimalSep || ((Flags & pfDotDecimal) && C == '.'));
    };
    bool Negative = false;
    if (Cur() == '+' || Cur() == '-') {
        Negative = Cur() == '-';
        ++Pos;
    }
    bool InFraction = false;
    if (IsSeparator(Cur())) {
        InFraction = true;
        ++Pos;
    }
    // A digit must follow the sign or leading separator: ".5" is read, "." is not. A separator
    // after the digits needs none behind it, so "5." gives 5.
    if (Cur() < '0' || Cur() > '9') {
        Pos = Start;
        return prSyntax;
    }
    double V = 0;
    int FractionDigits = 0;
    for (;;) {
        char C = Cur();
        if (C >= '0' && C <= '9') {
            V = V * 10 + (C - '0');
            if (InFraction)
                ++FractionDigits;
            ++Pos;
        } else if (!InFraction && IsSeparator(C)) {
            InFraction = true;
            ++Pos;
        } else {
            break;
        }
    }
    // "12.34" arrives here as V = 1234 with FractionDigits = 2 and is multiplied by 0.1 twice.
    for (int I = 0; I < FractionDigits; ++I)
        V *= 0.1;
    int Result = Finish(Start);
    if (Result == prOk)
        Value = Negative ? -V : V;
    return Result;
}

// The delimiter itself is not consumed, so the caller must step over it before the next token. If
// it stands right at the start, the result is prOk with an empty Text.
int StringParser::GetToken(String& Text, const char* Delimiters)
{
    unsigned Start = Pos;
    SkipIfAsked();
    if (Pos >= S.GetLength()) {
        Pos = Start;
        return prSyntax;
    }
    CharSet Delims(Delimiters);
    unsigned First = Pos;
    while (Pos < S.GetLength() && !Delims.Contains(Cur()))
        ++Pos;
    String Token = S.SubStr(First, Pos - First);
    // Skipping before the end test lets blanks after the token pass under pfMustEnd when pfSkip is
    // set.
    SkipIfAsked();
    int Result = Finish(Start);
    if (Result == prOk)
        Text = Token;
    return Result;
}

// The text runs to the next quote, with no escape for a quote inside. Two quotes in a row give an
// empty string; a missing closing quote is a syntax error.
int StringParser::GetString(String& Text)
{
    unsigned Start = Pos;
    SkipIfAsked();
    if (Cur() != '"') {
        Pos = Start;
        return prSyntax;
    }
    unsigned First = Pos + 1;
    unsigned End = First;
    while (End < S.GetLength() && At(End) != '"')
        ++End;
    if (End >= S.GetLength()) {
        Pos = Start;
        return prSyntax;
    }
    Pos = End + 1;
    String Quoted = S.SubStr(First, End - First);
    SkipIfAsked();
    int Result = Finish(Start);
    if (Result == prOk)
        Text = Quoted;
    return Result;
}

int StringParser::GetTime(Time& T)
{
    unsigned Start = Pos;
    SkipIfAsked();
    uint16_t SavedFlags = Flags;
    // Both flags would act on each part: pfMustEnd would fail the hours of "12:30" because text
    // follows, and pfSkip would allow blanks inside the time. They are restored before Finish
    // tests the whole item.
    Flags = static_cast<uint16_t>(Flags & ~(pfSkip | pfMustEnd));
    uint32_t Part[3] = {0, 0, 0};
    const uint32_t Limit[3] = {24, 60, 60};
    int Result = prOk;
    // States: 0 hours, 1 separator, 2 minutes, 3 optional separator, 4 seconds, 5 done.
    int State = 0;
    int Index = 0;
    while (Result == prOk && State != 5) {
        switch (State) {
        case 0:
        case 2:
        case 4:
            Result = GetU32(Part[Index], 10);
            if (Result == prOk && Part[Index] >= Limit[Index])
                Result = prTooLarge;
            ++Index;
            State = State == 4 ? 5 : State + 1;
            break;
        case 1:
            if (Cur() != NLSData.TimeSep)
                Result = prSyntax;
            else
                ++Pos;
            State = 2;
            break;
        // Seconds are optional and stay 0 when absent, but once a second separator is taken they
        // must follow.
        case 3:
            if (Cur() == NLSData.TimeSep) {
                ++Pos;
                State = 4;
            } else {
                State = 5;
            }
            break;
        default:
            INTERNAL_ERROR("Illegal state machine value in StringParser::GetTime");
            Result = prSyntax;
            break;
        }
    }
    Flags = SavedFlags;
    if (Result == prOk)
        Result = Finish(Start);
    if (Result != prOk) {
        Pos = Start;
        return Result;
    }
    // T is touched only after all parts and the end test have succeeded.
    T.SetTime(Part[0], Part[1], Part[2]);
    return prOk;
}

int StringParser::GetDate(Time& T)
{
    unsigned Start = Pos;
    SkipIfAsked();
    uint16_t SavedFlags = Flags;
    Flags = static_cast<uint16_t>(Flags & ~(pfSkip | pfMustEnd));
    enum { Month, Day, Year };
    static const int Orders[3][3] = {{Month, Day, Year}, {Day, Month, Year}, {Year, Month, Day}};
    // Each row lists which part comes first, second and third; a national setting outside the
    // table falls back to month, day, year.
    const int* Order = Orders[NLSData.Date <= 2 ? NLSData.Date : 0];
    uint32_t Value[3] = {0, 0, 0};
    int Result = prOk;
    // States: 0, 2, 4 read the parts in national order; 1 and 3 the separators.
    for (int State = 0; Result == prOk && State < 5; ++State) {
        switch (State) {
        case 0:
        case 2:
        case 4: {
            // States 0, 2 and 4 give columns 0, 1 and 2. Value is indexed by meaning rather than
            // by place in the text, so the checks and SetDate do not depend on the national order.
            int Which = Order[State / 2];
            uint32_t V = 0;
            Result = GetU32(V, 10);
            if (Result != prOk)
                break;
            if (Which == Year) {
                // Short years are completed before the range check: 99 becomes 1999 and 30 becomes
                // 2030, while 31 to 69 stay as they are.
                if (V >= 70 && V <= 99)
                    V += 1900;
                else if (V < 31)
                    V += 2000;
                if (V < TimeMinYear)
                    Result = prTooSmall;
                else if (V > TimeMaxYear)
                    Result = prTooLarge;
            } else {
                uint32_t Max = Which == Month ? 12 : 31;
                if (V == 0)
                    Result = prTooSmall;
                else if (V > Max)
                    Result = prTooLarge;
            }
            Value[Which] = V;
            break;
        }
        case 1:
        case 3:
            if (Cur() != NLSData.DateSep)
                Result = prSyntax;
            else
                ++Pos;
            break;
        default:
            INTERNAL_ERROR("Illegal state machine value in StringParser::GetDate");
            Result = prSyntax;
            break;
        }
    }
    Flags = SavedFlags;
    if (Result == prOk)
        Result = Finish(Start);
    if (Result != prOk) {
        Pos = Start;
        return Result;
    }
    T.SetDate(Value[Year], Value[Month], Value[Day]);
    return prOk;
}

String StringParser::GetMsg(int Res)
{
    // prOk has no message, so callers must test for it first. Codes 1 to 3 load messages 500 to
    // 502.
    PRECONDITION(Res > 0 && Res <= prMaxError);
    return LoadMsg(static_cast<uint16_t>(499 + Res));
}
