// National-language data: separators, date and time order, and the case and
// collating tables, chosen once from the user's locale and the environment.
#pragma once
#include <cstdint>

// The 32-byte national record. Only the fields named here are read by this
// system; the others are kept so that a national resource copies over it as a
// whole.
struct NLSRecord {
    uint8_t Date;          // 0 month-day-year, 1 day-month-year, 2 year-month-day
    uint8_t Time;          // 0 twelve-hour clock with am/pm, 1 twenty-four-hour clock
    uint8_t Format;        // not read
    char Currency[5];      // not read
    char ThousandsSep;     // not read
    char DecimalSep;       // decimal separator of number parsing and FloatStr
    char DateSep;          // between the parts of a date
    char TimeSep;          // between the parts of a time
    char ListSep;          // not read
    uint8_t Reserved[19];  // zero
};
static_assert(sizeof(NLSRecord) == 32, "the national record is 32 bytes");

extern NLSRecord NLSData;
// The case and collating tables (256 entries each; a national resource
// replaces them).
extern unsigned char (&NLSUpperTable)[256];
extern unsigned char (&NLSLowerTable)[256];
extern unsigned char (&NLSCollateTable)[256];

// Current country and language numbers (built-in 1 and 2).
int NLSCountry();
int NLSLanguage();

// Chooses country and language from the locale, then VIRKO_COUNTRY and
// VIRKO_LANGUAGE, and loads the national data of the country when it exists.
void InitNLS();
// Loads "NATIONAL.%03d" of Country; -1 (nothing changed) when there is none,
// else the previous country.
int LoadNLS(int Country);
int SetLanguage(int Language);
int CountryToLanguage(int Country);
// The dialling-code country number of a locale name such as "de_DE.UTF-8",
// or 0 when the territory is not known.
int LocaleCountry(const char* LocaleName);

char* NLSUpCase(char* S);
char* NLSLoCase(char* S);
inline char NLSUpChar(char C) { return static_cast<char>(NLSUpperTable[static_cast<unsigned char>(C)]); }
inline char NLSLoChar(char C) { return static_cast<char>(NLSLowerTable[static_cast<unsigned char>(C)]); }
// Compares through the collating table: the difference at the first differing
// byte, 0 when both end together.
int NLSCmp(const char* A, const char* B);

class Streamable;
class String;
// Where LoadNLS takes national resources from: the application's
// LoadResource; tests plug in their own.
extern Streamable* (*NLSResourceLoader)(const String& Name, int Flag);

// Puts the built-in national values back (for tests and for a fresh start).
void ResetNLS();
