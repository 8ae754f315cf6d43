// The terminal's command line and the program-wide settings it sets.
#pragma once

#include "wlib/string.h"

extern WString CmdTLCFile;      // "-tlc": TALIX main source whose project opens at start
extern WString CmdTLXFile;      // "-tlx": executable opened at start when no "-tlc" is given
extern WString LibBasePath;     // "-l": base folder of the library folders
extern bool ServiceMode;        // "-WESNU"
extern bool IniInProgramDir;    // "-CD"
extern bool MultiInstance;      // "-m"
extern bool NoFlushOnClose;     // "-u"

// Parses the text after the program name: words split at blanks, tabs, CR
// and LF; double or single quotes enclose parts with separators and are
// removed. Options are read until the first word that is none.
void ParseCommandLine(const WString& cmdLine);
// The same rules applied to words the system has already split (argv).
void ParseCommandLine(const WVector<WString>& words);
// Splits a command line into its words as ParseCommandLine does.
WVector<WString> SplitCommandLine(const WString& cmdLine);
// True when the words ask for the usage: "--help", "-h" or "-?" where the
// parser would take an option (not as the value of -I, -tlc, -tlx or -l, and
// not after the word that ends the options).
bool CommandLineAsksForHelp(const WVector<WString>& words);
// What the program takes, for --help.
extern const char* const TerminalUsage;
// Back to the start values (tests).
void ResetCommandLineSettings();
