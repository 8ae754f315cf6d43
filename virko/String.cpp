/*
 * Implements a growable byte string, together with wildcard matching, choice lists and escaping
 * built on it. Str is the buffer, Limit its capacity in bytes and Length the text size; a string
 * with a buffer keeps a NUL at Str[Length], so Length stays below Limit. A null Str stands for an
 * empty string and gets its buffer on the first growth. Appending and inserting go through
 * MakeRoom, which leads to Resize and SetBuffer, so a pointer into the text may dangle after them.
 * MatchChoice takes a list apart with SplitOff and tests each pattern with WildMatch.
 */
#include "virko/String.h"
#include "virko/scramble.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "virko/CharSet.h"
#include "virko/check.h"
#include "virko/stream.h"

namespace {

// Capacity for a text of n characters: the smallest multiple of 16 above n.
inline uint32_t FirstRule(uint32_t n) { return (n + 16) & ~uint32_t(15); }
// Capacity asked of Resize: the smallest multiple of 16 not below n.
inline uint32_t SecondRule(uint32_t n) { return (n + 15) & ~uint32_t(15); }

// Value that the scrambling pair adds to each position.

struct LowerTable {
    unsigned char T[256];
    constexpr LowerTable() : T()
    {
        // Only the ASCII capitals move: 'B' is 66, so its entry becomes 66 - 65 + 97 = 98, 'b'.
        // Bytes from 128 up map to themselves.
        for (int i = 0; i < 256; i++)
            T[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
    }
};
constexpr LowerTable BuiltinLower;

const unsigned char* DefaultLowerTable()
{
    return BuiltinLower.T;
}

// Builds a 256-entry membership table so that each later test is one lookup. A null Chars gives an
// empty set, and NUL can't be a member because it ends the list. The bytes are read as unsigned,
// since a negative char would index before the table.
void MarkChars(unsigned char* InSet, const char* Chars)
{
    std::memset(InSet, 0, 256);
    if (Chars)
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(Chars); *p; p++)
            InSet[*p] = 1;
}

} // namespace

// constinit rules out dynamic initialization, so constructors of static objects in other source
// files can use this string whatever order they run in.
constinit const String EmptyString{StreamableInit};
// While this is null, NLSStrICmp uses the built-in ASCII table. A replacement needs 256 entries
// and must stay alive as long as comparisons are made.
const unsigned char* NLSStrICmpTable = nullptr;

String::String(int Size)
{
    // Size counts characters, and the NUL comes on top: 15 gives 16 bytes, 16 gives 32. A Size
    // from -16 to -1 wraps around to a capacity of 0, which is what the check and the fallback to
    // 16 are for.
    uint32_t cap = FirstRule(static_cast<uint32_t>(Size));
    Check(CheckKindText[ckCheckFailed], "Limit > 0", cap > 0 ? 0 : 1, VIRKO_FILE, __LINE__);
    if (cap == 0)
        cap = 16;
    Str = new char[cap];
    Str[0] = '\0';
    Limit = cap;
}

String::String(const char* S)
{
    uint32_t n = S ? static_cast<uint32_t>(std::strlen(S)) : 0;
    Limit = FirstRule(n);
    Str = new char[Limit];
    if (n)
        std::memcpy(Str, S, n);
    Str[n] = '\0';
    Length = n;
}

// Takes over the source's capacity as well as its text, so a copy of a string with reserved room
// has the same room. A source without a buffer still yields one of 16 bytes. Copying by Length
// keeps NUL characters inside the text.
String::String(const String& S) : Streamable()
{
    Limit = S.Limit ? S.Limit : 16;
    Str = new char[Limit];
    if (S.Length)
        std::memcpy(Str, S.Str, S.Length);
    Str[S.Length] = '\0';
    Length = S.Length;
}

// The source gives up its buffer and ends up as an empty string with a null Str. It can be used
// again, because MakeRoom allocates when it finds no buffer.
String::String(String&& S) noexcept : Streamable(), Str(S.Str), Limit(S.Limit), Length(S.Length)
{
    S.Str = nullptr;
    S.Limit = 0;
    S.Length = 0;
}

void String::FormatInit(const char* Format, ...)
{
    va_list ap;
    va_start(ap, Format);
    InitFormat(Format, ap);
    va_end(ap);
}

String::~String()
{
    delete[] Str;
}

// Formats into a local array first and only then frees the old text, so an argument may point into
// this very string. The result is cut to 4095 characters; a null or empty format, or a formatting
// error, gives an empty string.
void String::InitFormat(const char* Format, va_list Args)
{
    char buf[4096];
    uint32_t n = 0;
    if (Format && *Format) {
        int r = std::vsnprintf(buf, sizeof buf, Format, Args);
        // vsnprintf returns the length the full text would have had, so 5000 here means that only
        // 4095 characters and the NUL are in buf.
        if (r > 0)
            n = r >= int(sizeof buf) ? uint32_t(sizeof buf - 1) : uint32_t(r);
    }
    delete[] Str;
    Limit = FirstRule(n);
    Str = new char[Limit];
    std::memcpy(Str, buf, n);
    Str[n] = '\0';
    Length = n;
}

String& String::operator=(const String& S)
{
    if (&S == this)
        return *this;
    // The new buffer is allocated before the old one is freed, so an allocation that throws leaves
    // this string unchanged.
    char* p = new char[S.Limit ? S.Limit : 16];
    if (S.Length)
        std::memcpy(p, S.Str, S.Length);
    p[S.Length] = '\0';
    delete[] Str;
    Str = p;
    Limit = S.Limit ? S.Limit : 16;
    Length = S.Length;
    return *this;
}

String& String::operator=(String&& S) noexcept
{
    // Without this test a move onto itself would free the buffer and then keep the dangling
    // pointer.
    if (&S != this) {
        delete[] Str;
        Str = S.Str;
        Limit = S.Limit;
        Length = S.Length;
        S.Str = nullptr;
        S.Limit = 0;
        S.Length = 0;
    }
    return *this;
}

// Reuses the buffer when the text and its NUL fit, so capacity never shrinks here. Null and ""
// both empty the text but still leave a buffer behind.
String& String::operator=(const char* S)
{
    if (S == nullptr || *S == '\0') {
        if (Str == nullptr) {
            Str = new char[16];
            Limit = 16;
        }
        Length = 0;
        Str[0] = '\0';
        return *this;
    }
    uint32_t n = static_cast<uint32_t>(std::strlen(S));
    if (Str && Limit >= n + 1) {
        std::memmove(Str, S, n);   // S may lie inside our own buffer
    } else {
        uint32_t cap = FirstRule(n);
        char* p = new char[cap];
        std::memcpy(p, S, n);
        delete[] Str;
        Str = p;
        Limit = cap;
    }
    Str[n] = '\0';
    Length = n;
    return *this;
}

// Moves the text to a buffer of exactly Capacity bytes. Capacity must be at least 1, as the NUL
// needs a byte; Resize passes no less than 16. Text that doesn't fit is cut: 40 characters into 16
// bytes keep the first 15.
void String::SetBuffer(uint32_t Capacity)
{
    char* p = new char[Capacity];
    uint32_t keep = Length < Capacity ? Length : Capacity - 1;
    if (keep && Str)
        std::memcpy(p, Str, keep);
    p[keep] = '\0';
    delete[] Str;
    Str = p;
    Limit = Capacity;
    Length = keep;
}

// NewSize is rounded up to a multiple of 16 and used as the buffer size in bytes: 17 gives 32. It
// can also shrink the buffer, in which case SetBuffer cuts the text.
void String::Resize(uint32_t NewSize)
{
    uint32_t cap = SecondRule(NewSize);
    if (cap == 0)
        cap = 16;   // a buffer always holds at least the NUL
    if (cap == Limit && Str)
        return;
    SetBuffer(cap);
}

void String::Reserve(uint32_t Size)
{
    if (Size >= Limit)
        Resize(Size);
}

// Room for Needed bytes (text and NUL). A growing string at least doubles
// its capacity, so that appending piece by piece costs time in proportion to
// the final length rather than to its square; doubling rather than growing by
// half keeps the copies and the fresh pages of a long string (megabytes built
// a byte at a time by the scanners) to one pass over its final length.
void String::MakeRoom(uint32_t Needed)
{
    if (Str == nullptr) {
        Resize(Needed);
        return;
    }
    if (Needed <= Limit)
        return;
    // The doubled size is used unless Needed is larger still: from a Limit of 16, needing 18 gives
    // 32, while needing 100 gives 112 after Resize rounds up. Beyond 0x7FFFFFF0 the doubling would
    // overflow 32 bits, so only Needed is asked for.
    uint32_t Grown = Limit <= 0x7FFFFFF0u ? SecondRule(Limit * 2) : Needed;
    Resize(Grown > Needed ? Grown : Needed);
}

void String::CopyFrom(const char* S, uint32_t N)
{
    // Appends N bytes; S may point into our own buffer.
    if (N == 0) {
        // Appending nothing still makes sure that there is a buffer with a NUL in it.
        MakeRoom(Length + 1);
        return;
    }
    // MakeRoom may free the buffer S points into, so the bytes are copied out first. That copy is
    // made as a C string and therefore ends at the first NUL.
    if (Str && S >= Str && S < Str + Limit) {
        String tmp(S);
        tmp.Truncate(N);
        CopyFrom(tmp.Str, N);
        return;
    }
    MakeRoom(Length + N + 1);
    std::memcpy(Str + Length, S, N);
    Length += N;
    Str[Length] = '\0';
}

String& String::operator+=(const char* S)
{
    if (S)
        CopyFrom(S, static_cast<uint32_t>(std::strlen(S)));
    return *this;
}

String& String::operator+=(const String& S)
{
    // A full copy by Length is appended instead of the string itself; the own-buffer path of
    // CopyFrom would stop at a NUL inside the text.
    if (&S == this) {
        String tmp(S);
        return *this += tmp;
    }
    CopyFrom(S.c_str(), S.Length);
    return *this;
}

String& String::operator+=(char C)
{
    MakeRoom(Length + 2);
    Str[Length++] = C;
    Str[Length] = '\0';
    return *this;
}

// Width 0 appends S as it is. Otherwise Pad brings a copy to exactly Width characters, which also
// cuts a longer S.
void String::AppendPadded(const char* S, uint32_t Width, int Mode)
{
    if (Width == 0) {
        *this += S;
        return;
    }
    String t(S);
    t.Pad(Mode, Width, ' ');
    CopyFrom(t.c_str(), t.Length);
}

void String::AppendPadded(const String& S, uint32_t Width, int Mode)
{
    // S may be this string, so it is copied before anything is appended.
    String t(S);
    AppendPadded(t.c_str(), Width, Mode);
}

// Reading at Length gives the NUL. An index past it trips the precondition and, if execution goes
// on, yields '\0' rather than reading outside the text.
char String::operator[](uint32_t Index) const
{
    PRECONDITION(Index <= Length);
    if (Index > Length || Str == nullptr)
        return '\0';
    return Str[Index];
}

// MakeRoom guarantees a buffer, so even an empty string has a byte to refer to. At Index == Length
// the reference is to the terminator, and writing there doesn't lengthen the text. The reference
// is good only until the buffer is next replaced.
char& String::operator[](uint32_t Index)
{
    PRECONDITION(Index <= Length);
    MakeRoom(Length + 1);
    if (Index > Length)
        return Str[Length];
    return Str[Index];
}

// Past the end the text grows and the gap is filled with blanks: SetChar(4, 'x') on "ab" gives "ab
// x" with Length 5. The room asked for is Pos + 2, for the characters up to Pos and the NUL.
void String::SetChar(uint32_t Pos, char C)
{
    if (Pos < Length) {
        Str[Pos] = C;
        return;
    }
    MakeRoom(Pos + 2);
    std::memset(Str + Length, ' ', Pos - Length);
    Str[Pos] = C;
    Length = Pos + 1;
    Str[Length] = '\0';
}

// Overwrites from Pos without shifting anything, and lengthens the text only if S reaches past its
// end. A Pos beyond the end is reached with blanks: Replace(5, "xy") on "abc" gives "abc  xy".
void String::Replace(uint32_t Pos, const char* S)
{
    if (S == nullptr)
        return;
    // Growing could free the buffer S lies in, and the final memcpy mustn't overlap, so such an S
    // is copied first.
    if (Str && S >= Str && S < Str + Limit) {
        String tmp(S);
        Replace(Pos, tmp.c_str());
        return;
    }
    uint32_t n = static_cast<uint32_t>(std::strlen(S));
    uint32_t end = Pos + n;
    if (end > Length || Pos > Length) {
        MakeRoom((end > Pos ? end : Pos) + 1);
        if (Pos > Length)
            std::memset(Str + Length, ' ', Pos - Length);
        uint32_t newLen = end > Pos ? end : Pos;
        if (newLen > Length) {
            Length = newLen;
            Str[Length] = '\0';
        }
    }
    std::memcpy(Str + Pos, S, n);
}

void String::Replace(uint32_t Pos, const String& S)
{
    String tmp(S);
    Replace(Pos, tmp.c_str());
}

void String::Insert(uint32_t Pos, char C)
{
    PRECONDITION(Pos <= Length);
    if (Pos > Length)
        Pos = Length;
    MakeRoom(Length + 2);
    // The count includes the NUL, so the terminator moves along with the tail and needn't be
    // written again. It has to be memmove, as source and target overlap.
    std::memmove(Str + Pos + 1, Str + Pos, Length - Pos + 1);
    Str[Pos] = C;
    Length++;
}

void String::Insert(uint32_t Pos, const char* S)
{
    PRECONDITION(Pos <= Length);
    if (S == nullptr || *S == '\0')
        return;
    if (Pos > Length)
        Pos = Length;
    String tmp(S);   // S may lie inside our own buffer
    uint32_t n = tmp.Length;
    MakeRoom(Length + n + 1);
    std::memmove(Str + Pos + n, Str + Pos, Length - Pos + 1);
    std::memcpy(Str + Pos, tmp.Str, n);
    Length += n;
}

// Out-of-range requests are cut to the text. Start is tested first so that Length - Start can't
// wrap, and comparing Count with that difference avoids an overflow of Start + Count. The move
// takes the NUL along.
void String::Delete(uint32_t Start, uint32_t Count)
{
    if (Start >= Length)
        return;
    if (Count > Length - Start)
        Count = Length - Start;
    if (Count == 0)
        return;
    std::memmove(Str + Start, Str + Start + Count, Length - Start - Count + 1);
    Length -= Count;
}

// Only shortens; a Pos at or past the end changes nothing. The buffer keeps its capacity.
void String::Truncate(uint32_t Pos)
{
    if (Pos >= Length)
        return;
    Length = Pos;
    Str[Pos] = '\0';
}

// Count is cut to what follows Start, so a huge Count means "the rest". The copy goes straight
// into r's buffer, which the constructor made larger than Count, and so Length has to be set by
// hand.
String String::SubStr(uint32_t Start, uint32_t Count) const
{
    if (Count == 0 || Start >= Length)
        return String();
    if (Count > Length - Start)
        Count = Length - Start;
    String r(static_cast<int>(Count));
    std::memcpy(r.Str, Str + Start, Count);
    r.Str[Count] = '\0';
    r.Length = Count;
    return r;
}

// Overwrites Count characters from Start and lengthens the text when the range runs past its end,
// but never shortens it.
void String::Fill(uint32_t Start, uint32_t Count, char C)
{
    PRECONDITION(Start <= Length);
    if (Start > Length)
        Start = Length;
    uint32_t end = Start + Count;
    if (end > Length) {
        MakeRoom(end + 1);
        Length = end;
        Str[end] = '\0';
    }
    std::memset(Str + Start, C, Count);
}

// Makes the text exactly Width characters long, cutting a longer one at the right. jRight puts all
// the fill in front, jCenter half of it rounded down, and other modes put it behind: "abc"
// centered in 8 has a gap of 5, so 2 in front and 3 behind.
void String::Pad(int Mode, uint32_t Width, char FillChar)
{
    if (Length > Width) {
        Truncate(Width);
        return;
    }
    if (Length == Width)
        return;
    uint32_t gap = Width - Length;
    uint32_t left = Mode == jRight ? gap : (Mode == jCenter ? gap / 2 : 0);
    uint32_t cap = FirstRule(Width);
    char* p = new char[cap];
    std::memset(p, FillChar, Width);
    if (Length)
        std::memcpy(p + left, Str, Length);
    p[Width] = '\0';
    delete[] Str;
    Str = p;
    Limit = cap;
    Length = Width;
}

void String::FitWidth(uint32_t Width, int Mode)
{
    if (Length < Width) {
        Pad(Mode, Width, ' ');
    } else if (Length > Width) {
        // Text too wide for its column is replaced by '!' instead of being cut, so that a
        // shortened number can't pass for a real one: "12345" in width 3 becomes "!!!".
        Length = 0;
        Fill(0, Width, '!');
        Truncate(Width);
    }
}

// Finds the first and last unmarked characters, then compacts the text in place, with the Mode
// bits deciding about the part before, between and after them. For " a b " with blanks marked,
// first is 1 and last is 3; rmInner alone gives " ab ".
void String::RemoveMarked(const unsigned char* InSet, int Mode)
{
    if (Length == 0)
        return;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(Str);
    uint32_t first = 0;
    while (first < Length && InSet[s[first]])
        first++;
    if (first == Length) {
        // Every character is in the set: the whole text is a leading and a trailing run.
        if (Mode & (rmLeading | rmTrailing))
            Truncate(0);
        return;
    }
    uint32_t last = Length - 1;
    // Needs no lower bound: an unmarked character is known to exist at first, so the loop stops
    // there at the latest.
    while (InSet[s[last]])
        last--;
    uint32_t out = 0;
    for (uint32_t i = 0; i < Length; i++) {
        bool drop;
        if (i < first)
            drop = (Mode & rmLeading) != 0;
        else if (i > last)
            drop = (Mode & rmTrailing) != 0;
        else
            drop = (Mode & rmInner) != 0 && InSet[s[i]];
        if (!drop)
            Str[out++] = Str[i];
    }
    Length = out;
    Str[out] = '\0';
}

void String::Remove(const CharSet& Set, int Mode)
{
    unsigned char inSet[256];
    for (int c = 0; c < 256; c++)
        inSet[c] = Set.Contains(static_cast<unsigned char>(c)) ? 1 : 0;
    RemoveMarked(inSet, Mode);
}

void String::Remove(const char* Chars, int Mode)
{
    unsigned char inSet[256];
    MarkChars(inSet, Chars);
    RemoveMarked(inSet, Mode);
}

void String::Remove(const String& Chars, int Mode)
{
    Remove(Chars.c_str(), Mode);
}

// The result is NUL-terminated even when it has to be cut: 5 characters into a Size of 4 copy 3
// and the NUL.
void String::CopyTo(char* Buf, uint32_t Size) const
{
    if (Buf == nullptr || Size == 0)
        return;
    if (Length < Size) {
        std::memcpy(Buf, c_str(), Length + 1);
    } else {
        std::memcpy(Buf, c_str(), Size - 1);
        Buf[Size - 1] = '\0';
    }
}

int String::FindChar(char C) const
{
    PRECONDITION(C != '\0');
    for (uint32_t i = 0; i < Length; i++)
        if (Str[i] == C)
            return static_cast<int>(i);
    return -1;
}

// Asked for '\0', it returns Length, the position of the terminator.
int String::FindLastChar(char C) const
{
    if (C == '\0')
        return static_cast<int>(Length);
    for (uint32_t i = Length; i-- > 0;)
        if (Str[i] == C)
            return static_cast<int>(i);
    return -1;
}

int String::FindStr(const char* S) const
{
    PRECONDITION(S != 0 && *S != '\0');
    if (S == nullptr || *S == '\0' || Str == nullptr)
        return -1;
    const char* p = std::strstr(Str, S);
    return p ? static_cast<int>(p - Str) : -1;
}

int String::FindLastStr(const char* S) const
{
    if (S == nullptr || *S == '\0' || Str == nullptr)
        return -1;
    int found = -1;
    const char* p = Str;
    while ((p = std::strstr(p, S)) != nullptr) {
        found = static_cast<int>(p - Str);
        // Advancing by one rather than by the length of S finds overlapping occurrences: the last
        // "aa" in "aaa" is at 1.
        p++;
    }
    return found;
}

uint32_t String::LengthWithout(const char* Chars) const
{
    unsigned char inSet[256];
    MarkChars(inSet, Chars);
    uint32_t n = 0;
    for (uint32_t i = 0; i < Length; i++)
        if (!inSet[static_cast<unsigned char>(Str[i])])
            n++;
    return n;
}

// XORs each byte with the low 8 bits of its position plus the addend. The same XOR undoes it,
// which is why Unscramble just calls this, and both calls need the same addend. Bytes may turn
// into NUL, so until it is undone only Length tells where the text ends.
void String::Scramble()
{
    const unsigned addend = ScrambleAddend();
    for (uint32_t i = 0; i < Length; i++)
        Str[i] = static_cast<char>(Str[i] ^ static_cast<char>((i + addend) & 0xFF));
}

void String::Unscramble()
{
    Scramble();
}

// Writes a 16-bit length, then the characters and their NUL, the layout Load reads. A text over
// 65535 characters doesn't fit the length field, and nothing is written for it. A string without a
// buffer is written as length 0 and the NUL alone.
void String::Store(Stream& S) const
{
    CHECK(Length <= 0xFFFF);
    if (Length > 0xFFFF)
        return;
    S << static_cast<unsigned short>(Length);
    if (Str)
        S.Write(Str, Length + 1);
    else
        S << '\0';
}

void String::Load(Stream& S)
{
    unsigned short n = 0;
    S >> n;
    delete[] Str;
    // FirstRule leaves room for the NUL at every stored length: 65535 gives 65536 bytes. The
    // string is made valid and empty before the status is looked at, so a failed read leaves an
    // empty string.
    Limit = FirstRule(n);
    Str = new char[Limit];
    Str[0] = '\0';
    Length = 0;
    if (S.GetStatus() != stOk)
        return;
    S.Read(Str, uint32_t(n) + 1);
    if (S.GetStatus() != stOk) {
        Str[0] = '\0';
        return;
    }
    Str[n] = '\0';   // the stored NUL, whatever the stream held
    Length = n;
}

Streamable* String::Build()
{
    return new String(StreamableInit);
}

// Compares by Length, so characters after an embedded NUL count. The overload for a C string and
// operator< use strcmp and stop at the first NUL.
bool String::operator==(const String& S) const
{
    return Length == S.Length && std::memcmp(c_str(), S.c_str(), Length) == 0;
}

bool String::operator==(const char* S) const
{
    return std::strcmp(c_str(), S ? S : "") == 0;
}

bool String::operator<(const String& S) const
{
    return std::strcmp(c_str(), S.c_str()) < 0;
}

String operator+(const String& A, const char* B)
{
    uint32_t nb = B ? static_cast<uint32_t>(std::strlen(B)) : 0;
    // The result is created with room for both parts, so the appends below don't reallocate. The
    // other operator+ overloads do the same.
    String r(static_cast<int>(A.GetLength() + nb));
    r += A;
    if (nb)
        r += B;
    return r;
}

String operator+(const String& A, char B)
{
    String r(static_cast<int>(A.GetLength() + 1));
    r += A;
    r += B;
    return r;
}

String operator+(const String& A, const String& B)
{
    String r(static_cast<int>(A.GetLength() + B.GetLength()));
    r += A;
    r += B;
    return r;
}

String operator+(const char* A, const String& B)
{
    uint32_t na = A ? static_cast<uint32_t>(std::strlen(A)) : 0;
    String r(static_cast<int>(na + B.GetLength()));
    if (na)
        r += A;
    r += B;
    return r;
}

String operator+(char A, const String& B)
{
    String r(static_cast<int>(B.GetLength() + 1));
    r += A;
    r += B;
    return r;
}

// Cuts the text before the first Delim off S and returns it; S loses the delimiter too, so "12^ab"
// split at '^' returns "12" and leaves "ab". A missing delimiter, or one at position 0, fails the
// check and returns an empty string with S untouched, which callers can detect by its unchanged
// length.
String SplitOff(String& S, char Delim)
{
    int DelimPos = Delim ? S.FindChar(Delim) : -1;
    CHECK(DelimPos > 0);
    if (DelimPos <= 0)
        return String();
    String head = S.SubStr(0, static_cast<uint32_t>(DelimPos));
    S.Delete(0, static_cast<uint32_t>(DelimPos) + 1);
    return head;
}

namespace {

// Reads one set item character (a character, or a backslash and the
// character it stands for).  False at the end of the pattern.
bool SetItemChar(const unsigned char*& p, unsigned char& c)
{
    if (*p == '\0')
        return false;
    if (*p == '\\') {
        p++;
        if (*p == '\0')
            return false;
    }
    c = *p++;
    return true;
}

// Pairs of positions (source, pattern) already known not to match: with
// several "*" in a pattern the tries would otherwise grow exponentially.
struct MatchMemo {
    const unsigned char* S0 = nullptr;
    const unsigned char* P0 = nullptr;
    size_t Cols = 0;
    std::vector<unsigned char> Failed;
    bool Known(const unsigned char* s, const unsigned char* p) const
    {
        return !Failed.empty() && Failed[size_t(s - S0) * Cols + size_t(p - P0)];
    }
    void Mark(const unsigned char* s, const unsigned char* p)
    {
        if (!Failed.empty())
            Failed[size_t(s - S0) * Cols + size_t(p - P0)] = 1;
    }
};

// Walks source and pattern together, recursing only at a '*'. Whether a pair of positions matches
// depends on nothing else, so a failure noted once in memo holds for the whole search. Returns 1
// only if both end together or the pattern ends in '*'.
int Match(const unsigned char* s, const unsigned char* p, MatchMemo& memo)
{
    while (*p) {
        if (*p == '*') {
            // A final '*' takes whatever is left, including nothing.
            if (p[1] == '\0')
                return 1;
            for (; *s; s++) {
                if (memo.Known(s, p + 1))
                    continue;
                if (Match(s, p + 1, memo))
                    return 1;
                memo.Mark(s, p + 1);
            }
            // The tries above covered the whole rest of the pattern from each remaining position,
            // so there is nothing left to go on with.
            return 0;
        }
        if (*s == '\0')
            return 0;
        unsigned char c = *s;
        if (*p == '?') {
            p++;
        } else if (*p == '\\') {
            if (p[1] == '\0' || p[1] != c)
                return 0;
            p += 2;
        } else if (*p == '[') {
            p++;
            if (*p == '\0')
                return 0;
            bool negate = false;
            if (*p == '!') {
                negate = true;
                p++;
                if (*p == '\0')
                    return 0;
            }
            bool in = false;
            // Reads on to the closing ']' even after a hit, because p has to end up behind the
            // set. In "[a-cx]" the items are a to c and x to x. An unclosed set, or a '-' right
            // before ']', makes the match fail; a literal ']' is written with a backslash.
            for (;;) {
                if (*p == '\0')
                    return 0;
                if (*p == ']') {
                    p++;
                    break;
                }
                unsigned char from, to;
                if (!SetItemChar(p, from))
                    return 0;
                to = from;
                if (*p == '-') {
                    p++;
                    if (*p == '\0' || *p == ']')
                        return 0;
                    if (!SetItemChar(p, to))
                        return 0;
                }
                if (c >= from && c <= to)
                    in = true;
            }
            if (negate)
                in = !in;
            if (!in)
                return 0;
        } else {
            if (*p != c)
                return 0;
            p++;
        }
        s++;
    }
    return *s == '\0';
}

// Reads a choice list's value: an unsigned decimal number.  True on success.
bool ParseChoiceValue(const String& Text, uint32_t& Value)
{
    const char* p = Text.c_str();
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p < '0' || *p > '9')
        return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + uint64_t(*p++ - '0');
        // Checked after every digit, so v is at most 0xFFFFFFFF before the next multiplication and
        // can't overflow 64 bits. "4294967296" is refused.
        if (v > 0xFFFFFFFFu)
            return false;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p)
        return false;
    Value = static_cast<uint32_t>(v);
    return true;
}

// Takes the number up to '^' off the front of List. Text that isn't a number is reported through
// Check and counts as 0.
uint32_t TakeChoiceValue(String& List)
{
    String text = SplitOff(List, '^');
    uint32_t Value = 0;
    bool ok = ParseChoiceValue(text, Value);
    Check(CheckKindText[ckCheckFailed], "SP.GetU32 (Value) == 0", ok ? 0 : 1, VIRKO_FILE, __LINE__);
    return Value;
}

} // namespace

int WildMatch(const char* Source, const char* Pattern)
{
    if (Pattern == nullptr || *Pattern == '\0')
        return (Source == nullptr || *Source == '\0') ? 1 : 0;
    const unsigned char* src = reinterpret_cast<const unsigned char*>(Source ? Source : "");
    const unsigned char* pat = reinterpret_cast<const unsigned char*>(Pattern);
    MatchMemo memo;
    // First and last '*' differ only if there are at least two. With one or none no pair is tried
    // twice, so the table, source length + 1 times pattern length + 1 bytes, isn't allocated.
    if (std::strchr(Pattern, '*') != std::strrchr(Pattern, '*')) {
        memo.S0 = src;
        memo.P0 = pat;
        memo.Cols = std::strlen(Pattern) + 1;
        memo.Failed.assign((std::strlen(Source ? Source : "") + 1) * memo.Cols, 0);
    }
    return Match(src, pat, memo);
}

int WildMatch(const String& Source, const char* Pattern) { return WildMatch(Source.c_str(), Pattern); }
int WildMatch(const char* Source, const String& Pattern) { return WildMatch(Source, Pattern.c_str()); }
int WildMatch(const String& Source, const String& Pattern) { return WildMatch(Source.c_str(), Pattern.c_str()); }

// Choices is a run of value^pattern| entries, each closed by its own '|', and is used up as it is
// read. The value of the first matching pattern is returned, or the first value if none matches:
// with "1^a*|2^b|" the input "b" gives 2 and "zz" gives 1. An empty Input takes the first value
// without trying a pattern.
uint32_t MatchChoice(const String& Input, String& Choices)
{
    uint32_t first = 0;
    bool haveFirst = false;
    while (haveFirst ? !Choices.IsEmpty() : true) {
        uint32_t before = Choices.GetLength();
        uint32_t value = TakeChoiceValue(Choices);
        if (!haveFirst) {
            first = value;
            haveFirst = true;
            if (Input.IsEmpty())
                return first;
        }
        String pattern = SplitOff(Choices, '|');
        // Both splits leave a list without delimiters as it was; without this test the loop would
        // never end.
        if (Choices.GetLength() == before)
            break;   // a malformed list (reported by SplitOff) ends the search
        if (WildMatch(Input, pattern))
            return value;
    }
    return first;
}

uint32_t MatchChoice(const String& Input, const String& Choices)
{
    String list(Choices);
    // list isn't const, so this picks the overload that consumes its argument, and the caller's
    // list stays intact.
    return MatchChoice(Input, list);
}

uint32_t MatchChoice(const String& Input, const char* Choices)
{
    String list(Choices);
    return MatchChoice(Input, list);
}

// The result is the difference of the first two table values that differ, so its sign gives the
// order; null counts as "". The end is tested on A alone, which relies on the table giving NUL a
// value that no other byte has.
int NLSStrICmp(const char* A, const char* B)
{
    const unsigned char* t = NLSStrICmpTable ? NLSStrICmpTable : DefaultLowerTable();
    const unsigned char* a = reinterpret_cast<const unsigned char*>(A ? A : "");
    const unsigned char* b = reinterpret_cast<const unsigned char*>(B ? B : "");
    for (;; a++, b++) {
        int d = int(t[*a]) - int(t[*b]);
        if (d != 0)
            return d;
        if (*a == '\0')
            return 0;
    }
}

// The tests run from the most specific form to the general one, and their order matters: byte 1
// becomes \c under escCtrlA, 7 to 13 become letters under escC, and a backslash is doubled under
// escC. Other control characters, 127 and a remaining backslash are written as numbers, for
// example 27 as \x1B or, with escOctal, \033.
String EscapeStr(const String& S, int Flags)
{
    String r(static_cast<int>(S.GetLength() * 11 / 10));
    static const char cEsc[] = "abtnvfr";   // characters 7 to 13
    const char* src = S.c_str();
    for (uint32_t i = 0; i < S.GetLength(); i++) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        char buf[8];
        if (c == 1 && (Flags & String::escCtrlA)) {
            r += "\\c";
            continue;
        }
        if ((Flags & String::escC) && c >= 7 && c <= 13) {
            buf[0] = '\\';
            buf[1] = cEsc[c - 7];
            buf[2] = '\0';
            r += buf;
            continue;
        }
        if ((Flags & String::escC) && c == '\\') {
            r += "\\\\";
            continue;
        }
        if (c < 32 || c == 127 || c == '\\') {
            if (Flags & String::escOctal)
                std::snprintf(buf, sizeof buf, "\\%03o", c);
            else
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
            r += buf;
            continue;
        }
        r += static_cast<char>(c);
    }
    return r;
}

namespace {
int HexVal(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

// Turns the letter, doubled-backslash and two-digit hex forms back into bytes; \c becomes byte 1.
String UnescapeStr(const String& S)
{
    String r(static_cast<int>(S.GetLength()));
    const char* s = S.c_str();
    uint32_t n = S.GetLength();
    for (uint32_t i = 0; i < n; i++) {
        char c = s[i];
        if (c != '\\') {
            r += c;
            continue;
        }
        if (i + 1 >= n) {
            r += c;   // a backslash at the end stays
            break;
        }
        char e = s[++i];
        switch (e) {
        case '\\': r += '\\'; break;
        case 'a': r += '\a'; break;
        case 'b': r += '\b'; break;
        case 'c': r += '\x01'; break;
        case 'f': r += '\f'; break;
        case 'n': r += '\n'; break;
        case 't': r += '\t'; break;
        case 'v': r += '\v'; break;
        case 'x':
        case 'X':
            // Both digits must lie inside the text: "\x41" gives 'A' (4 * 16 + 1 = 65). Otherwise
            // the backslash and the x are kept, and the loop copies what follows as ordinary text,
            // so "\x4" stays as it is.
            if (i + 2 < n && HexVal(s[i + 1]) >= 0 && HexVal(s[i + 2]) >= 0) {
                r += static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2]));
                i += 2;
            } else {
                r += '\\';
                r += e;
            }
            break;
        default:
            break;   // dropped together with the backslash
        }
    }
    return r;
}
