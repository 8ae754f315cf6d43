// String: a counted, NUL-terminated, heap-held text that owns its buffer,
// grows in steps of 16 bytes and is a persistent object (class ID 81).
// Characters are single bytes.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "virko/object.h"

class CharSet;

class String : public Streamable {
public:
    enum { ClassID = 81 };

    // Justification modes of Pad, FitWidth and AppendPadded.
    enum { jRight = 0, jCenter = 1, jLeft = 2 };
    // Removal modes of Remove (bits).
    enum { rmLeading = 1, rmTrailing = 2, rmInner = 4, rmAll = 7 };
    // Escape flags of EscapeStr (bits).
    enum { escOctal = 1, escCtrlA = 2, escC = 4 };

    // Empty string with room for Size characters.
    explicit String(int Size = 0);
    String(const char* S);
    String(const String& S);
    String(String&& S) noexcept;
    // printf-style formatting (at most 4095 characters): String(Format, args...).
    template <class A, class... Args> String(const char* Format, A First, Args... Rest)
    {
        FormatInit(Format, First, Rest...);
    }
    // Empty shell without a buffer, filled by Load.
    constexpr explicit String(StreamableInitMarker) {}
    ~String() override;

    void InitFormat(const char* Format, va_list Args) __attribute__((format(printf, 2, 0)));
    void FormatInit(const char* Format, ...) __attribute__((format(printf, 2, 3)));

    String& operator=(const String& S);
    String& operator=(String&& S) noexcept;
    String& operator=(const char* S);

    void Resize(uint32_t NewSize);
    void Reserve(uint32_t Size);

    String& operator+=(const char* S);
    String& operator+=(const String& S);
    String& operator+=(char C);
    void AppendPadded(const String& S, uint32_t Width, int Mode);
    void AppendPadded(const char* S, uint32_t Width, int Mode);

    // Inline accessors.
    const char* c_str() const { return Str ? Str : ""; }
    uint32_t GetLength() const { return Length; }
    uint32_t GetLimit() const { return Limit; }
    bool IsEmpty() const { return Length == 0; }
    char operator[](uint32_t Index) const;
    char& operator[](uint32_t Index);

    void SetChar(uint32_t Pos, char C);
    void Replace(uint32_t Pos, const char* S);
    void Replace(uint32_t Pos, const String& S);
    void Insert(uint32_t Pos, char C);
    void Insert(uint32_t Pos, const char* S);
    void Delete(uint32_t Start, uint32_t Count);
    void Truncate(uint32_t Pos);
    String SubStr(uint32_t Start, uint32_t Count) const;
    void Fill(uint32_t Start, uint32_t Count, char C);
    void Pad(int Mode, uint32_t Width, char FillChar = ' ');
    void FitWidth(uint32_t Width, int Mode);
    void Remove(const CharSet& Set, int Mode);
    void Remove(const char* Chars, int Mode);
    void Remove(const String& Chars, int Mode);
    void CopyTo(char* Buf, uint32_t Size) const;

    int FindChar(char C) const;
    int FindLastChar(char C) const;
    int FindStr(const char* S) const;
    int FindLastStr(const char* S) const;
    uint32_t LengthWithout(const char* Chars) const;

    // Exclusive-or of each character with a value made from its position;
    // applying it twice restores the text.
    void Scramble();
    void Unscramble();

    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }

    static Streamable* Build();

    bool operator==(const String& S) const;
    bool operator==(const char* S) const;
    bool operator<(const String& S) const;

protected:
    char* Str = nullptr;     // text followed by a NUL at Str[Length]
    uint32_t Limit = 0;      // capacity in bytes, a multiple of 16, > Length
    uint32_t Length = 0;

    void MakeRoom(uint32_t Needed);          // capacity for Needed bytes (text + NUL)
    void SetBuffer(uint32_t Capacity);       // replace the buffer, keep the text (cut to fit)
    void RemoveMarked(const unsigned char* InSet, int Mode);
    void CopyFrom(const char* S, uint32_t N);
};

// The process-wide constant empty string.
extern const String EmptyString;

String operator+(const String& A, char B);
String operator+(const String& A, const char* B);
String operator+(const String& A, const String& B);
String operator+(const char* A, const String& B);
String operator+(char A, const String& B);

// The text of S before its first Delim; S loses that text and the delimiter.
String SplitOff(String& S, char Delim);

// Wildcard matching ("*", "?", "[...]", "[!...]", backslash): 1 on a match.
int WildMatch(const char* Source, const char* Pattern);
int WildMatch(const String& Source, const char* Pattern);
int WildMatch(const char* Source, const String& Pattern);
int WildMatch(const String& Source, const String& Pattern);

// Value of the entry of a choice list ("1^YES|0^NO|") whose pattern matches
// Input; the first entry's value when none does or Input is empty.
uint32_t MatchChoice(const String& Input, const String& Choices);
uint32_t MatchChoice(const String& Input, const char* Choices);
// Works on Choices itself, consuming it.
uint32_t MatchChoice(const String& Input, String& Choices);

// Case-insensitive comparison through the national lower-case table.
int NLSStrICmp(const char* A, const char* B);
// The lower-case table NLSStrICmp maps through (256 entries); the
// national-language set-up may point it at its own table.
extern const unsigned char* NLSStrICmpTable;

String EscapeStr(const String& S, int Flags);
String UnescapeStr(const String& S);
