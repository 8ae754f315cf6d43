// The application object of programs without a GUI: start, run and end
// chains around the program's work, its arguments and its path.
#pragma once

#include "wlib/event.h"
#include "wlib/string.h"

// Handed along the start, run and end chains; a start handler may abort.
class WAppEventData : public WEventData {
public:
    bool Abort = false;
    int ExitCode = 0;
};

class WConsoleApplication {
public:
    WConsoleApplication(int argc, char** argv);
    // Start chain; unless aborted the run chain; then the end chain. The
    // result is the exit code the chains left (-1 when the start aborted
    // without setting one).
    int Run();
    const WVector<WString>& GetArguments() const { return Arguments; }   // without the program name
    WString GetProgramPath() const;
    WEventSlot<WAppEventData> StartEvent;
    WEventSlot<WAppEventData> RunEvent;
    WEventSlot<WAppEventData> EndEvent;

private:
    WVector<WString> Arguments;
};
