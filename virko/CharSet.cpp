// Character sets.
#include "virko/CharSet.h"

#include <cctype>

#include "virko/check.h"
#include "virko/String.h"

namespace {

// Implements a set of byte values as a map of 256 bits, where value C is bit C & 7 of byte C >> 3,
// so 65 is bit 1 of byte 8. Edits from text or a range set or clear one bit at a time, while
// union, difference and complement work on whole bytes of the map. The binary operators copy the
// left side and apply the in-place form to the copy.
Streamable* BuildCharSet() { return new CharSet(StreamableInit); }
StreamableClass CharSetClass(BuildCharSet, 65);

}  // namespace

constinit const CharSet WhiteSpace = CharSet::Range(1, 32);

// Bits has no initialiser here, so Clear must run before Add, which only sets bits.
CharSet::CharSet(const String& S) { Clear(); Add(S); }
CharSet& CharSet::operator=(const String& S) { Clear(); Add(S); return *this; }

void CharSet::Add(const char* S)
{
    if (S == nullptr)
        return;
    // The terminating zero ends the loop, so value 0 cannot enter the set through text.
    for (; *S != '\0'; ++S)
        Include(static_cast<unsigned char>(*S));
}

void CharSet::Add(const String& S) { Add(S.c_str()); }

void CharSet::Remove(const char* S)
{
    if (S == nullptr)
        return;
    for (; *S != '\0'; ++S)
        Exclude(static_cast<unsigned char>(*S));
}

void CharSet::Remove(const String& S) { Remove(S.c_str()); }

void CharSet::AddRange(unsigned char From, unsigned char To)
{
    // C is wider than a byte so that To = 255 ends the loop at 256; a byte counter would wrap to 0
    // and never stop.
    for (unsigned C = From; C <= To; ++C)
        Include(static_cast<unsigned char>(C));
}

void CharSet::Invert()
{
    for (auto& B : Bits)
        B = static_cast<uint8_t>(~B);
}

bool CharSet::IsEmpty() const
{
    for (auto B : Bits)
        if (B != 0)
            return false;
    return true;
}

unsigned CharSet::Count() const
{
    unsigned N = 0;
    for (unsigned C = 0; C < 256; ++C)
        N += Contains(static_cast<unsigned char>(C)) ? 1 : 0;
    return N;
}

CharSet& CharSet::operator+=(const CharSet& S)
{
    for (int I = 0; I < 32; ++I)
        Bits[I] |= S.Bits[I];
    return *this;
}

CharSet& CharSet::operator-=(const CharSet& S)
{
    for (int I = 0; I < 32; ++I)
        Bits[I] &= static_cast<uint8_t>(~S.Bits[I]);
    return *this;
}

CharSet CharSet::operator+(unsigned char C) const { CharSet R(*this); R.Include(C); return R; }
CharSet CharSet::operator-(unsigned char C) const { CharSet R(*this); R.Exclude(C); return R; }
CharSet CharSet::operator+(const CharSet& S) const { CharSet R(*this); R += S; return R; }
CharSet CharSet::operator-(const CharSet& S) const { CharSet R(*this); R -= S; return R; }
CharSet CharSet::operator~() const { CharSet R(*this); R.Invert(); return R; }

int CharSet::Traverse(int Forward, int (*Func)(int, void*), void* UserData) const
{
    for (int I = 0; I < 256; ++I) {
        // Descending, I = 0 tests 255 first. Func is called for members only.
        int C = Forward ? I : 255 - I;
        if (Contains(static_cast<unsigned char>(C)) && Func(C, UserData) != 0)
            return C;
    }
    return -1;
}

void CharSet::Load(Stream& S) { S.Read(Bits, sizeof Bits); }
void CharSet::Store(Stream& S) const { S.Write(Bits, sizeof Bits); }

size_t SpanNotInSet(const char* S, const char* Set) { return std::strcspn(S, Set); }

const char* FindText(const char* S, const char* Text) { return std::strstr(S, Text); }

// isalnum is undefined for negative values other than EOF, hence the cast.
static bool IsAlNum(char C) { return std::isalnum(static_cast<unsigned char>(C)) != 0; }

int HexDigitValue(char C)
{
    PRECONDITION(IsAlNum (C));
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'Z')
        return C - 'A' + 10;
    if (C >= 'a' && C <= 'z')
        return C - 'a' + 10;
    return 0;
}
