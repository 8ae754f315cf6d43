// Environment settings.
#include "virko/env.h"

#include <cstdlib>

#include "virko/nls.h"
#include "virko/StringParser.h"

// Reads environment variables as text, as one of a list of choices, as a number or as a yes/no
// value. The typed reads all start from this function, which turns an unset variable into an empty
// string, so unset and empty count alike.
String GetEnvVar(const char* Name)
{
    const char* Value = std::getenv(Name);
    return String(Value != nullptr ? Value : "");
}

String GetEnvVar(const String& Name) { return GetEnvVar(Name.c_str()); }

namespace {

String UpperCase(String S)
{
    for (uint32_t I = 0; I < S.GetLength(); ++I)
        S[I] = NLSUpChar(S[I]);
    return S;
}

}  // namespace

int GetEnvChoice(const char* Name, const char* Choices)
{
    String Value = UpperCase(GetEnvVar(Name));
    String List = UpperCase(String(Choices));
    return static_cast<int>(MatchChoice(Value, List));
}

int GetEnvChoice(const String& Name, const char* Choices) { return GetEnvChoice(Name.c_str(), Choices); }

int GetEnvNum(const char* Name, int Default)
{
    String Value = GetEnvVar(Name);
    if (Value.GetLength() == 0)
        return Default;
    int32_t Number = 0;
    // pfMustEnd asks for the number to fill the whole value, so "12x" gives Default.
    StringParser Parser(Value, pfMustEnd);
    return Parser.GetI32(Number, 10) == prOk ? Number : Default;
}

int GetEnvNum(const String& Name, int Default) { return GetEnvNum(Name.c_str(), Default); }

int GetEnvBool(const char* Name, int Default)
{
    // The first entry serves as the fallback, so each list starts with the number Default stands
    // for.
    return GetEnvChoice(Name, Default ? "1^YES|0^NO|1^ON|0^OFF|1^1|0^0|" : "0^NO|1^YES|0^OFF|1^ON|0^0|1^1|");
}

int GetEnvBool(const String& Name, int Default) { return GetEnvBool(Name.c_str(), Default); }
