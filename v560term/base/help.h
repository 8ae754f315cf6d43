// Online help: topic numbers mapped to pages of the manual.
//
// The manual is delivered as a folder of HTML pages beside the program,
// "v560hlpe" in English and "v560hlpd" in German, and shown by the desktop's
// viewer for a file address with the page's anchor.
#pragma once

#include "wlib/string.h"

struct HelpTarget {
    WString Page;     // "handbuch/minh3"
    WString Anchor;   // empty for the first page
};
HelpTarget GetHelpTarget(int topic);

// The manual's folder for a language (1 German, else English) below base.
WString GetHelpFolder(const WString& base, int language);
// "file://<folder>/<page><letter>.html#<anchor>"; the "#" stays when the anchor is empty.
WString GetHelpAddress(const WString& base, int language, int topic);

// Where the manuals are looked for; the program folder unless set.
void SetHelpBaseFolder(const WString& folder);

// Shows a topic with the global settings' help language.
void ShowContextHelp(int topic);
