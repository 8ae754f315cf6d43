/*
 * Keeps samples in fixed-size rings, each slot pairing a number with its text, and hands them back
 * by age. An Add parses its text if it has one, then a store routine fills the slot at WriteIdx
 * and lets Advance move the indexes; readers use SlotOf to turn an age into a slot. The x-y
 * variant adds rings for x and stores both halves of a sample at the same WriteIdx. CS guards the
 * shared state, and since locking methods call one another, it must let the same thread enter
 * again.
 */
#include "v560term/graphs/xybuffer.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "v560term/base/check.h"

namespace {
const char* const BufferFile = "xybuffer";

// Holds the section for the life of a scope, so the early returns in the methods below leave it
// too. Copying is deleted because a second object would call Exit twice for one Enter.
class Locked {
public:
    explicit Locked(WCriticalSection& cs) : CS(cs) { CS.Enter(); }
    ~Locked() { CS.Exit(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    WCriticalSection& CS;
};

void Require(bool ok, const char* text, int line)
{
    if (!ok) TermCheckFailed(CheckKindText[ckPrecondition], text, 0, BufferFile, line);
}

// Numbers are read in the C locale whatever the user's locale.
locale_t CLocale()
{
    // The static is built on the first call and kept for the rest of the run, so parsing does not
    // create a locale per sample.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

// ---- YBuffer ------------------------------------------------------------------

YBuffer::YBuffer() = default;

YBuffer::YBuffer(uint32_t capacity, bool storeAll) : Size(capacity), StoreAll(storeAll)
{
    Texts = std::make_unique<char[]>(size_t(Size) * TextSlot);   // zero-filled
    Values = std::make_unique<double[]>(Size);
}

YBuffer::YBuffer(const YBuffer& src) : WObject() { Assign(src); }

YBuffer::~YBuffer() = default;

void YBuffer::Assign(const YBuffer& src)
{
    if (&src == this) return;
    Locked lock(CS);
    Size = src.Size;
    Count = src.Count;
    WriteIdx = src.WriteIdx;
    LastIdx = src.LastIdx;
    StoreAll = src.StoreAll;
    HasRef = src.HasRef;
    Texts = std::make_unique<char[]>(size_t(Size) * TextSlot);
    Values = std::make_unique<double[]>(Size);
    if (Size > 0) {
        std::memcpy(Texts.get(), src.Texts.get(), size_t(Size) * TextSlot);
        std::memcpy(Values.get(), src.Values.get(), size_t(Size) * sizeof(double));
    }
}

bool YBuffer::ParseValue(const WString& text, double& value)
{
    // Set before anything can fail, because the Add methods that take text ignore the result: a
    // rejected text is stored as 0.0 beside its own text.
    value = 0.0;
    const char* s = text.c_str();
    const size_t n = text.size();
    if (n == 0) return true;
    size_t i = 0;
    while (i < n && IsSpace(s[i])) ++i;
    const size_t start = i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    bool point = false;
    for (; i < n; ++i) {
        if (IsDigit(s[i])) {
            ++digits;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Digits on either side of the point count, so "5." and ".5" pass, while "-", "." and a text
    // of blanks alone end here.
    if (digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        size_t expDigits = 0;
        while (j < n && IsDigit(s[j])) ++j, ++expDigits;
        if (expDigits == 0) return false;   // "1e" leaves a character unread
        i = j;
    }
    // A second point stops the scan as well: "1.2.3" ends with i = 3 and n = 5.
    if (i != n) return false;   // anything after the number, a blank included
    // The grammar above admits only what strtod reads the same way, so the
    // conversion takes the whole rest; a NUL inside the text ended it above.
    const double v = strtod_l(s + start, nullptr, CLocale());
    // Beyond the range of a double either way: no value a graph can scale.
    if (std::isinf(v)) return false;
    value = v;
    return true;
}

void YBuffer::PutText(char* slot, const WString& text)
{
    // The last byte of the slot is kept for the NUL, so a text of 40 characters is cut to 31.
    const size_t n = std::min(text.size(), size_t(TextSlot - 1));
    std::memcpy(slot, text.c_str(), n);
    slot[n] = '\0';
}

// Runs under the caller's lock and needs Size above 0 for the modulo, which both store routines
// ensure by returning early. With Size 4 and WriteIdx 3, LastIdx becomes 3 and WriteIdx wraps to
// 0.
void YBuffer::Advance()
{
    LastIdx = WriteIdx;
    HasRef = true;
    WriteIdx = (WriteIdx + 1) % Size;
    if (Count < Size) ++Count;
}

void YBuffer::StoreOne(double v, const WString& text)
{
    Locked lock(CS);
    if (Size == 0) return;   // a copy target without rings holds nothing
    // When not storing all, a sample is dropped if its number equals the last one stored; the text
    // plays no part, so "1.0" after "1" is not kept. HasRef stops a first sample of 0.0 from
    // matching the zero-filled slot.
    if (!StoreAll && HasRef && Values[LastIdx] == v) return;
    Values[WriteIdx] = v;
    PutText(&Texts[size_t(WriteIdx) * TextSlot], text);
    Advance();
}

void YBuffer::Add(const WString& text)
{
    double v;
    ParseValue(text, v);
    StoreOne(v, text);
}

void YBuffer::Add(double value) { StoreOne(value, WString()); }

// Until the ring is full the oldest sample lies in slot 0, so index and slot agree. Once it is
// full, WriteIdx names the oldest: with Size 4 and WriteIdx 1, index 0 is slot 1 and index 3 is (1
// + 3) % 4 = 0.
uint32_t YBuffer::SlotOf(uint32_t logicalIdx) const
{
    Require(Count > 0 && logicalIdx < Count, "Count > 0 && LogicalIdx < Count", __LINE__);
    return Count < Size ? logicalIdx : (WriteIdx + logicalIdx) % Size;
}

void YBuffer::GetValue(uint32_t idx, double& value)
{
    Require(Count > 0 && idx < Count, "Count > 0 && Idx < Count", __LINE__);
    // SlotOf repeats the check under the lock, as Count may change between the test above and this
    // point.
    Locked lock(CS);
    value = Values[SlotOf(idx)];
}

void YBuffer::GetText(uint32_t idx, WString& text)
{
    Require(Count > 0 && idx < Count, "Count > 0 && Idx < Count", __LINE__);
    Locked lock(CS);
    text = WString(&Texts[size_t(SlotOf(idx)) * TextSlot]);
}

void YBuffer::GetLastValue(double& value)
{
    Locked lock(CS);
    // On an empty ring Count - 1 wraps to the largest uint32_t, and the check in GetValue reports
    // it. The lock spans both steps so that Count cannot move in between.
    GetValue(Count - 1, value);
}

void YBuffer::GetLastText(WString& text)
{
    Locked lock(CS);
    GetText(Count - 1, text);
}

// Copies the newest n samples to the start of fresh rings, because SlotOf expects a ring that is
// not full to begin at slot 0. With Size 4, Count 4, WriteIdx 1 and n = 2, slots 3 and 0 move to 0
// and 1, and the next sample goes to slot 2.
void YBuffer::KeepNewest(uint32_t n)
{
    if (n >= Count) return;
    Locked lock(CS);
    // Asked again under the lock, since Count may have changed. That n is below Count also keeps
    // the new WriteIdx below Size.
    if (n >= Count) return;
    auto texts = std::make_unique<char[]>(size_t(Size) * TextSlot);
    auto values = std::make_unique<double[]>(Size);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t slot = SlotOf(Count - n + k);
        values[k] = Values[slot];
        std::memcpy(&texts[size_t(k) * TextSlot], &Texts[size_t(slot) * TextSlot], TextSlot);
    }
    Texts = std::move(texts);
    Values = std::move(values);
    Count = n;
    WriteIdx = n;
    LastIdx = n > 0 ? n - 1 : 0;
    HasRef = n > 0;
}

void YBuffer::Clear()
{
    Locked lock(CS);
    Count = 0;
    WriteIdx = 0;
}

// ---- XYBuffer -----------------------------------------------------------------

XYBuffer::XYBuffer(uint32_t capacity, bool storeAll) : YBuffer(capacity, storeAll)
{
    XTexts = std::make_unique<char[]>(size_t(Size) * TextSlot);
    XValues = std::make_unique<double[]>(Size);
}

// The base starts without rings instead of being copied, as Assign brings the base part over
// itself.
XYBuffer::XYBuffer(const XYBuffer& src) : YBuffer() { Assign(src); }

XYBuffer::~XYBuffer() = default;

void XYBuffer::Assign(const XYBuffer& src)
{
    if (&src == this) return;
    Locked lock(CS);
    // Must come first: it sets Size, on which the allocations and copies below rely.
    YBuffer::Assign(src);
    XTexts = std::make_unique<char[]>(size_t(Size) * TextSlot);
    XValues = std::make_unique<double[]>(Size);
    if (Size > 0) {
        std::memcpy(XTexts.get(), src.XTexts.get(), size_t(Size) * TextSlot);
        std::memcpy(XValues.get(), src.XValues.get(), size_t(Size) * sizeof(double));
    }
}

void XYBuffer::Store(double x, const WString* xText, double y, const WString* yText)
{
    Locked lock(CS);
    if (Size == 0) return;
    // A pair is dropped only when both numbers repeat; a change in x or y alone is stored.
    if (!StoreAll && HasRef && XValues[LastIdx] == x && Values[LastIdx] == y) return;
    XValues[WriteIdx] = x;
    Values[WriteIdx] = y;
    // Samples added as plain numbers come with null texts and get empty ones.
    PutText(&XTexts[size_t(WriteIdx) * TextSlot], xText ? *xText : WString());
    PutText(&Texts[size_t(WriteIdx) * TextSlot], yText ? *yText : WString());
    Advance();
}

void XYBuffer::Add(const WString& xText, const WString& yText)
{
    double x, y;
    ParseValue(xText, x);
    ParseValue(yText, y);
    Store(x, &xText, y, &yText);
}

void XYBuffer::Add(double x, double y) { Store(x, nullptr, y, nullptr); }

void XYBuffer::GetValues(uint32_t idx, double& x, double& y)
{
    Require(Count > 0 && idx < Count, "Count > 0 && Idx < Count", __LINE__);
    // One lock covers both reads, so x and y come from the same sample.
    Locked lock(CS);
    const uint32_t slot = SlotOf(idx);
    x = XValues[slot];
    y = Values[slot];
}

void XYBuffer::GetTexts(uint32_t idx, WString& xText, WString& yText)
{
    Require(Count > 0 && idx < Count, "Count > 0 && Idx < Count", __LINE__);
    Locked lock(CS);
    const uint32_t slot = SlotOf(idx);
    xText = WString(&XTexts[size_t(slot) * TextSlot]);
    yText = WString(&Texts[size_t(slot) * TextSlot]);
}

void XYBuffer::GetX(uint32_t idx, double& x)
{
    double y;
    GetValues(idx, x, y);
}

void XYBuffer::GetY(uint32_t idx, double& y)
{
    double x;
    GetValues(idx, x, y);
}
