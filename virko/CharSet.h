// A set of the 256 byte values, and the byte-text helpers that lean on it.
#pragma once
#include <cstdint>
#include <cstring>

#include "virko/stream.h"

class String;

class CharSet : public Streamable {
public:
    constexpr CharSet() : Bits{} {}
    CharSet(const char* S) : Bits{} { Add(S); }
    CharSet(const String& S);
    constexpr CharSet(const CharSet& S) : Streamable(), Bits{}
    {
        for (int I = 0; I < 32; ++I)
            Bits[I] = S.Bits[I];
    }
    explicit constexpr CharSet(StreamableInitMarker) : Bits{} {}
    constexpr ~CharSet() override {}
    // The values From to To (nothing when From > To); usable in constant
    // initialisation, so that sets built at start are ready before any use.
    static constexpr CharSet Range(unsigned char From, unsigned char To);

    CharSet& operator=(const CharSet& S) { std::memcpy(Bits, S.Bits, sizeof Bits); return *this; }
    CharSet& operator=(const char* S) { Clear(); Add(S); return *this; }
    CharSet& operator=(const String& S);

    bool Contains(unsigned char C) const { return (Bits[C >> 3] >> (C & 7)) & 1; }
    bool Contains(char C) const { return Contains(static_cast<unsigned char>(C)); }
    constexpr void Include(unsigned char C) { Bits[C >> 3] |= static_cast<uint8_t>(1u << (C & 7)); }
    void Exclude(unsigned char C) { Bits[C >> 3] &= static_cast<uint8_t>(~(1u << (C & 7))); }
    void Clear() { std::memset(Bits, 0, sizeof Bits); }

    void Add(const char* S);
    void Add(const String& S);
    void Remove(const char* S);
    void Remove(const String& S);
    void AddRange(unsigned char From, unsigned char To);
    void Invert();
    bool IsEmpty() const;
    unsigned Count() const;

    CharSet& operator+=(const CharSet& S);
    CharSet& operator-=(const CharSet& S);
    CharSet operator+(unsigned char C) const;
    CharSet operator-(unsigned char C) const;
    CharSet operator+(const CharSet& S) const;
    CharSet operator-(const CharSet& S) const;
    CharSet operator~() const;
    bool operator==(const CharSet& S) const { return std::memcmp(Bits, S.Bits, sizeof Bits) == 0; }

    // The first member, ascending when Forward, else descending, for which
    // Func answers non-zero; -1 when there is none.
    int Traverse(int Forward, int (*Func)(int Member, void* UserData), void* UserData) const;

    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    uint16_t GetClassID() const override { return 65; }

private:
    uint8_t Bits[32];
};

constexpr CharSet CharSet::Range(unsigned char From, unsigned char To)
{
    CharSet R;
    for (unsigned C = From; C <= To; ++C)
        R.Include(static_cast<unsigned char>(C));
    return R;
}

// The control characters and the blank (1 to 32).
extern const CharSet WhiteSpace;

// The number of leading bytes of S that are not among the bytes of Set.
size_t SpanNotInSet(const char* S, const char* Set);
// The first occurrence of Text in S, S itself for an empty Text, null when absent.
const char* FindText(const char* S, const char* Text);
// The digit value of an alphanumeric character: 0-9, then 10-35 for letters.
int HexDigitValue(char C);
