// What a console program prints as its result is the user's data: the end of
// the program checks that standard output took every byte (the last buffer
// flushed, any earlier write and the close included), and otherwise says so
// on standard error with the system's reason and ends as a failure.
#pragma once

// Called first thing in main, before anything is opened: each of the
// descriptors 0, 1 and 2 that the program was started without is held on
// /dev/null, opened so that a read from standard input, or a write to
// standard output or error, still fails with EBADF as on the closed one.
// Without it the first file or socket opened would take that number, and
// what is printed would go into it. Ends the process with 127 in the
// unlikely case that nothing can be opened. Lives in a unit of its own
// (virko_stdstreams), which programs that use nothing else of VIRKO link.
void HoldClosedStandardStreams();

// Called first thing in main, before anything is printed and before the
// buffering of stdout is set: from here on the reason of the first failed
// write to standard output is kept (stdout becomes a stream that records it),
// and an end through exit() (a return from main included) is checked as
// CheckStandardOutput does. FailureCode is the program's exit code for a
// failure.
void WatchStandardOutput(int FailureCode);

// Checks standard output now, once: Code when every byte went out; else the
// loss is reported on standard error with its reason, and the result is the
// failure code given to WatchStandardOutput (1 without it) when Code was 0,
// Code otherwise (a failure keeps its own code). For a program that ends by
// _exit.
int CheckStandardOutput(int Code);
