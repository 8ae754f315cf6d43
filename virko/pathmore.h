// Path helpers for display and for checking typed file names.
#pragma once

#include "virko/String.h"

// Path when it is not longer than MaxLen or has no separator; otherwise the
// text between the first separator and the nearest later separator for which
// the result fits is replaced by "..."; Path unchanged when none fits.
String ShortenPath(const String& Path, unsigned MaxLen);

// 1 for a character that may stand in a file name typed by a user: a code
// above 32 that is none of < > | + = : ; , " / \ [ ].
int IsFileNameChar(int C);
