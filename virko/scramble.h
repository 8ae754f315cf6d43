// The addend of String::Scramble: the setting VIRKO_SCRAMBLE (a decimal
// number 0 to 255 in the environment), 0x5A when unset or malformed.  The
// scrambling hides a text from a casual look at a file and protects nothing.
#pragma once

unsigned ScrambleAddend();
