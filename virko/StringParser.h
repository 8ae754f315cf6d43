// Reads numbers, tokens, quoted strings, times and dates from a String.
// Every Get operation returns a result code; on any result but prOk the
// position is back where the operation started and the output is not valid.
#pragma once
#include <cstdint>

#include "virko/CharSet.h"
#include "virko/String.h"

class Time;

enum ParserResult {
    prOk = 0,
    prTooLarge = 1,   // value too large
    prTooSmall = 2,   // value too small
    prSyntax = 3,     // no item, wrong separator, or text left over
    prMaxError = 3,
};

// Parser flags.
enum : uint16_t {
    pfSkip = 0x01,        // skip Skip members before an item (and after tokens and strings)
    pfMustEnd = 0x02,     // the item must end the text
    pfDollarHex = 0x04,   // "$" before a decimal number makes it hexadecimal
    pfCHex = 0x08,        // "0x" before a decimal number makes it hexadecimal
    pfOctal = 0x10,       // a leading "0" makes a decimal number octal
    pfDotDecimal = 0x20,  // "." counts as decimal separator besides the national one
};

class StringParser {
public:
    StringParser(const String& S, uint16_t Flags = 0);

    unsigned Pos;
    const String& S;
    uint16_t Flags;
    CharSet Skip;

    void SetPos(unsigned P);
    void SkipChars(const char* Set);
    void SkipSet(const CharSet& Set);

    int GetI32(int32_t& Value, int Base = 10);
    int GetU32(uint32_t& Value, int Base = 10);
    int GetFloat(double& Value);
    int GetToken(String& Text, const char* Delimiters);
    int GetString(String& Text);
    int GetTime(Time& T);
    int GetDate(Time& T);
    static String GetMsg(int Result);
    // The application's text of a result code 1 to prMaxError (message 499 + Result).
    static String GetErrorText(int Result) { return GetMsg(Result); }

private:
    char At(unsigned P) const;
    char Cur() const { return At(Pos); }
    void SkipIfAsked();
    int Finish(unsigned Start);
    int ReadNumber(uint32_t& Magnitude, bool& Negative, int Base, bool Signed, uint32_t Max);
    int GetWhole(uint32_t& Magnitude, bool& Negative, int Base, bool Signed, uint32_t Max);
};
