// National-language data and its tables.
#include "virko/nls.h"

#include <cstdlib>
#include <cstring>

#include "virko/app.h"
#include "virko/Container.h"
#include "virko/env.h"

namespace {

// Keeps one program-wide set of national values: a 32-byte record, three 256-entry tables, and the
// country and language numbers. InitNLS works out the numbers from the locale and the environment,
// then LoadNLS copies a national resource over the record and tables. Until a load succeeds the
// built-in values stand. The case and compare functions look up each byte in the tables, so a load
// or reset changes their results at once.
constexpr NLSRecord BuiltInNLS = {0, 0, 1, {'$', 0, 0, 0, 0}, ',', '.', '/', '.', ';', {}};

int Country = 1;
int Language = 2;

struct CountryLanguage { int Country; int Language; };
constexpr CountryLanguage CountryLanguages[] = {
    {1, 2},  {44, 2}, {33, 3}, {49, 1},  {61, 2},  {99, 2}, {31, 4}, {34, 5},
    {39, 6}, {41, 1}, {2, 3},  {32, 2},  {42, 2},  {45, 2}, {358, 2}, {36, 2},
    {354, 2}, {3, 2}, {47, 2}, {48, 2},  {351, 2}, {46, 2}, {90, 2},
};

// Linux locales name a territory, not a number: the territories of the
// country table above, by their international dialling code (which is what
// the national resources are numbered by).
struct TerritoryCode { const char* Territory; int Country; };
constexpr TerritoryCode Territories[] = {
    {"US", 1},  {"GB", 44}, {"FR", 33}, {"DE", 49}, {"AU", 61}, {"NL", 31},
    {"ES", 34}, {"IT", 39}, {"CH", 41}, {"CA", 2},  {"BE", 32}, {"CZ", 42},
    {"DK", 45}, {"FI", 358}, {"HU", 36}, {"IS", 354}, {"NO", 47}, {"PL", 48},
    {"PT", 351}, {"SE", 46}, {"TR", 90},
};

// Held as one object so that ResetNLS restores all three tables with a single assignment, in
// place, and the public references stay bound to the same arrays.
struct Tables {
    unsigned char Upper[256];
    unsigned char Lower[256];
    unsigned char Collate[256];
};

// Upper case maps a to z, lower case the reverse; the collation is identity.
constexpr Tables BuiltInTables = [] {
    Tables T{};
    for (int C = 0; C < 256; ++C) {
        T.Upper[C] = static_cast<unsigned char>(C >= 'a' && C <= 'z' ? C - 'a' + 'A' : C);
        T.Lower[C] = static_cast<unsigned char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
        T.Collate[C] = static_cast<unsigned char>(C);
    }
    return T;
}();

// Constant-initialised, so the tables are ready before any code runs.
constinit Tables Current = BuiltInTables;

struct TableInit {
    TableInit() { NLSStrICmpTable = Current.Lower; }  // case-insensitive compares follow the national table
} TheTableInit;

}  // namespace

NLSRecord NLSData = BuiltInNLS;
Streamable* (*NLSResourceLoader)(const String& Name, int Flag) = LoadResource;
unsigned char (&NLSUpperTable)[256] = Current.Upper;
unsigned char (&NLSLowerTable)[256] = Current.Lower;
unsigned char (&NLSCollateTable)[256] = Current.Collate;

int NLSCountry() { return Country; }
int NLSLanguage() { return Language; }

void ResetNLS()
{
    NLSData = BuiltInNLS;
    Current = BuiltInTables;
    Country = 1;
    Language = 2;
}

// Country 41 gives language 1; a country outside the table, such as 43, gives 2.
int CountryToLanguage(int C)
{
    for (const auto& Entry : CountryLanguages)
        if (Entry.Country == C)
            return Entry.Language;
    return 2;
}

int SetLanguage(int L)
{
    int Old = Language;
    Language = L;
    return Old;
}

int LocaleCountry(const char* Name)
{
    if (Name == nullptr)
        return 0;
    // "language_TERRITORY.codeset@modifier"
    const char* Underscore = std::strchr(Name, '_');
    if (Underscore == nullptr)
        return 0;
    char Territory[3] = {0, 0, 0};
    // The terminating zero also fails the range test, so a name that ends early is never read past
    // its end, and Underscore[3] below is within the string.
    for (int I = 0; I < 2; ++I) {
        char C = Underscore[1 + I];
        if (C < 'A' || C > 'Z')
            return 0;
        Territory[I] = C;
    }
    char After = Underscore[3];
    // Rejects longer territories: "en_USA" gives 0, while "de_DE.UTF-8" goes on with "DE" and
    // gives 49.
    if (After != '\0' && After != '.' && After != '@')
        return 0;
    for (const auto& Entry : Territories)
        if (std::strcmp(Entry.Territory, Territory) == 0)
            return Entry.Country;
    return 0;
}

int LoadNLS(int NewCountry)
{
    Streamable* Object = NLSResourceLoader(String("NATIONAL.%03d", NewCountry), 0);
    Container* Data = dynamic_cast<Container*>(Object);
    // 800 is 32 bytes of record plus three tables of 256. The test comes before any copying, so a
    // null, foreign or short object leaves the current values whole.
    if (Data == nullptr || Data->GetSize() < 800) {
        delete Object;
        return -1;
    }
    const unsigned char* Bytes = static_cast<const unsigned char*>(Data->GetData());
    std::memcpy(&NLSData, Bytes, 32);
    std::memcpy(NLSUpperTable, Bytes + 32, 256);
    std::memcpy(NLSLowerTable, Bytes + 32 + 256, 256);
    std::memcpy(NLSCollateTable, Bytes + 32 + 512, 256);
    delete Object;
    int Old = Country;
    Country = NewCountry;
    return Old;
}

void InitNLS()
{
    int C = Country;
    int L = Language;
    const char* Names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    // The first variable that is not empty decides, even without a known territory: LC_ALL=C hides
    // LANG=de_DE and keeps the current numbers.
    for (const char* Var : Names) {
        const char* Value = std::getenv(Var);
        if (Value == nullptr || *Value == '\0')
            continue;
        int FromLocale = LocaleCountry(Value);
        if (FromLocale != 0) {
            C = FromLocale;
            L = CountryToLanguage(C);
        }
        break;
    }
    C = GetEnvNum("VIRKO_COUNTRY", C);
    // L is not derived again from a country set through VIRKO_COUNTRY; it still comes from the
    // locale unless VIRKO_LANGUAGE sets it.
    L = GetEnvNum("VIRKO_LANGUAGE", L);
    Country = C;  // the chosen country stands even when it has no national data
    LoadNLS(C);
    SetLanguage(L);
}

char* NLSUpCase(char* S)
{
    // Works in place, byte by byte; the built-in tables leave bytes above 127 as they are.
    for (char* P = S; *P != '\0'; ++P)
        *P = NLSUpChar(*P);
    return S;
}

char* NLSLoCase(char* S)
{
    for (char* P = S; *P != '\0'; ++P)
        *P = NLSLoChar(*P);
    return S;
}

int NLSCmp(const char* A, const char* B)
{
    // Unsigned bytes keep the table index within 0 to 255 where plain char is signed.
    const unsigned char* X = reinterpret_cast<const unsigned char*>(A);
    const unsigned char* Y = reinterpret_cast<const unsigned char*>(B);
    for (;; ++X, ++Y) {
        int D = NLSCollateTable[*X] - NLSCollateTable[*Y];
        // Different bytes of equal weight do not end the loop. With the built-in table "ab"
        // against "a" returns 98 - 0 = 98.
        if (D != 0 || *X == 0)
            return D;
    }
}
