// The terminal ended by INT, TERM or HUP. The foundation's handler removes
// the temporaries, gives the serial lines back and, amid a frame going out
// on a line, keeps that line silent until the controller has dropped the
// cut frame (seconds), saying so on standard error. Run on whichever thread
// took the signal, it would leave the window standing frozen, without a
// word, for that time. Here the signal only wakes a thread of the
// terminal's own; the window's thread then hides every window and runs the
// handler. A window's thread that does not come within a second (held in a
// wait) leaves the handler to that thread.
#pragma once

#include <cstdint>

// Takes INT, TERM and HUP over from the foundation's handler (the program's
// start, after the application object exists). end: what ends the program
// in the handler's place (tests); null keeps the foundation's handler.
void HoldEndingSignals(void (*end)(int) = nullptr);
// Tests: gives the signals back to the handlers found before.
void LetGoEndingSignals();

// What the terminal says on standard error should one of those signals end
// it amid a frame of command on a serial line: the frame is cut, and the
// line kept silent first. frameQuiet: how long the controller needs the
// line silent to drop a cut frame at baud (0: not known, no serial link
// open yet). Said once a signal has come, never changed after.
void WordsOnEndingSignal(const char* command, double frameQuiet, uint32_t baud);
