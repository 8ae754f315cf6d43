// Typed reads of environment variables. None of them fails: an unusable
// value gives the default.
#pragma once
#include "virko/String.h"

String GetEnvVar(const char* Name);
String GetEnvVar(const String& Name);
// The number of the first entry of Choices ("n^PATTERN|...") whose pattern
// matches the value (both upper-cased); the first entry's number when none
// matches or the variable is unset or empty.
int GetEnvChoice(const char* Name, const char* Choices);
int GetEnvChoice(const String& Name, const char* Choices);
// The value as a whole signed decimal number, else Default.
int GetEnvNum(const char* Name, int Default);
int GetEnvNum(const String& Name, int Default);
// YES, ON and 1 give 1, NO, OFF and 0 give 0 (any case); anything else Default.
int GetEnvBool(const char* Name, int Default);
int GetEnvBool(const String& Name, int Default);
