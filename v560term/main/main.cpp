// v560term: the V560 controller terminal.
#include <cstdio>

#include "v560term/base/pictures.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/signalend.h"
#include "v560term/main/ApplicationClass.h"
#include "virko/stdoutcheck.h"
#include "virko/wholefile.h"

int main(int argc, char** argv)
{
    // No file or socket opened from here on takes the number of a closed standard stream.
    HoldClosedStandardStreams();
    // Asked for its usage, the program answers before anything starts: no
    // window, no display needed, no settings read or written.
    WVector<WString> words;
    for (int i = 1; i < argc; ++i) words.push_back(WString(argv[i]));
    if (CommandLineAsksForHelp(words)) {
        WatchStandardOutput(1);
        std::fputs(TerminalUsage, stdout);
        return 0;
    }
    // A window that waits in the open of a FIFO nobody reads is held for
    // good: every file the terminal writes is a regular one (or new).
    RefuseSpecialTargets(true);
    static ApplicationClass Application;
    WApplication gui(argc, argv);
    // INT, TERM or HUP amid a send: the windows go before the line is kept
    // silent, and the terminal says why it waits and how long.
    HoldEndingSignals();
    RegisterTerminalPictures();
    return Application.Run(gui);
}
