// What the terminal hands to the programs it starts: the editor's argument
// vector made from the EditFormat setting, and the check of a host name that
// goes to the remote display program. No shell ever sees these arguments.
#pragma once

#include "wlib/string.h"

// Splits format into arguments at blanks (double quotes group and are
// removed), then puts the file's path in place of the first "%FILE" and the
// line number in place of the first "%LINE", each inside its own argument:
// a path with blanks, quotes or ';' stays one argument. False, and args
// untouched, when format has no "%FILE".
bool BuildEditorArguments(const WString& format, const WString& file, int line, WVector<WString>& args);

// A plain host name (letters, digits, '-' and '.', labels of 1 to 63
// characters not starting or ending with '-') or a numeric IPv4 or IPv6
// address; nothing that a program could take for an option or a path.
bool IsPlainHost(const WString& host);
