// String conversions.
#include "virko/strcvt.h"

#include <clocale>
#include <cstdio>
#include <cstring>

#include "virko/check.h"
#include "virko/nls.h"

namespace {

// Fills the buffer from its end, lowest digit first, so no reversal is needed. I32Str(-255, 16)
// arrives as 255 with Negative set: 255 % 16 gives F, the remaining 15 gives F again, then comes
// the sign, hence "-FF".
String Digits(uint32_t Value, int Base, bool Negative)
{
    PRECONDITION(Base >= 2 && Base <= 36);
    // Base 2 is the longest case: 32 digits, a sign and the NUL take 34 bytes.
    char Buf[40];
    char* P = Buf + sizeof Buf;
    *--P = '\0';
    // The test comes last so that 0 still yields one digit.
    do {
        *--P = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[Value % static_cast<unsigned>(Base)];
        Value /= static_cast<unsigned>(Base);
    } while (Value != 0);
    if (Negative)
        *--P = '-';
    return String(P);
}

}  // namespace

String I32Str(int32_t Value, int Base)
{
    // The magnitude is taken unsigned, so the most negative value works too.
    uint32_t Magnitude = Value < 0 ? 0u - static_cast<uint32_t>(Value) : static_cast<uint32_t>(Value);
    return Digits(Magnitude, Base, Value < 0);
}

String U32Str(uint32_t Value, int Base) { return Digits(Value, Base, false); }

String FloatStr(double Value, unsigned Width, unsigned Decimals)
{
    char Buf[256];
    unsigned W = Decimals != 0 ? Width + Decimals + 1 : Width;
    // W, the whole field, must fit the work buffer.
    Check(CheckKindText[ckCheckFailed], "Width < sizeof (Buf)", W < sizeof Buf ? 0 : 1, VIRKO_FILE, __LINE__);
    if (W >= sizeof Buf)
        return String();
    int N = std::snprintf(Buf, sizeof Buf, "%.*f", static_cast<int>(Decimals), Value);
    // N is the length of the full text even when snprintf had to cut it. With Width 3 and Decimals
    // 2, W is 6: 1234.5 prints as "1234.50", 7 characters, and becomes "!!!!!!".
    if (N < 0 || static_cast<unsigned>(N) > W) {
        std::memset(Buf, '!', W);
        Buf[W] = '\0';
        return String(Buf);
    }
    // The C library writes its own locale's point; the national one replaces it.
    char Point = *std::localeconv()->decimal_point;
    if (char* Dot = std::strchr(Buf, Point))
        *Dot = NLSData.DecimalSep;
    return String(Buf);
}

String TimeStr(uint32_t TimeInSec)
{
    PRECONDITION(TimeInSec <= 23*3600 + 59*60 + 59);
    // 5025 gives H 1, M 83 % 60 = 23 and S 45.
    unsigned H = TimeInSec / 3600, M = TimeInSec / 60 % 60, S = TimeInSec % 60;
    char Sep = NLSData.TimeSep;
    switch (NLSData.Time) {
    case 0: return String("%02d%c%02d%c%02d %s", H % 12, Sep, M, Sep, S, H < 12 ? "am" : "pm");
    case 1: return String("%02d%c%02d%c%02d", H, Sep, M, Sep, S);
    }
    INTERNAL_ERROR("Unknown value for NLSData.Time");
    return String();
}
