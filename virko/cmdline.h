// The command-line layer of the console programs: program name, response
// files ("@file"), long-option tables and option arguments. Every error here
// is fatal (exit code 255) through FatalError.
#pragma once
#include "virko/check.h"  // ProgName, FatalError

// The expanded arguments; ArgVec[ArgCount] is null.
extern char** ArgVec;
extern int ArgCount;

// One entry of a long-option table.
struct LongOpt {
    const char* Name;   // the option exactly as typed, dashes included
    unsigned ArgCount;  // 0, 1 or 2 following words (more counts as 2)
    void (*Handler)(const char* Opt, const char* Arg1, const char* Arg2);
};

// Sets ProgName, expands every "@file" argument into the lines of that file
// and replaces Count and Vector (and ArgCount, ArgVec) by the result.
// A response-file line is one argument, inner blanks included; there is no
// quoting, no comment and no nesting (a line starting with "@" is an ordinary
// argument). A file that cannot be opened is fatal.
void ExpandCmdLine(int& Count, char**& Vector, const char* DefaultName);

// Handles the long option at ArgVec[ArgNum]; afterwards ArgNum indexes the
// last word the option consumed.
void HandleLongOption(unsigned& ArgNum, const LongOpt* Table, unsigned Count);

// The argument of a short option of Len characters: the rest of the word, or
// the next word (ArgNum then advances).
const char* GetOptArg(unsigned& ArgNum, int Len);
// The next word as the argument of Opt; ArgNum advances.
const char* GetLongOptArg(const char* Opt, unsigned& ArgNum);

[[noreturn]] void ErrUnknownOption(const char* Opt);
[[noreturn]] void ErrOptionReqArg(const char* Opt);
[[noreturn]] void ErrInvalidDef(const char* Def);
