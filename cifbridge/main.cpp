// v560cif: runs one command line for the terminal and hands back its output.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cifbridge/bridge.h"
#include "cifbridge/cmdtoken.h"
#include "virko/stdoutcheck.h"

int main(int argc, char** argv)
{
    // No file or socket opened from here on takes the number of a closed standard stream.
    HoldClosedStandardStreams();
    // What it prints (only the notice when it is run by hand) is checked at the end.
    WatchStandardOutput(255);
    std::signal(SIGPIPE, SIG_IGN);
    if (argc == 2 && std::strcmp(argv[1], cif::BridgeSwitch) == 0) {
        const char* path = std::getenv(cif::SocketVariable);
        int code = 255;
        Pipe pipe;
        if (path && pipe.Create(path)) {
            CmdHandler handler;
            code = handler.Run(pipe);
        }
        pipe.Close();
        return code;
    }
    std::printf("V560 command line inteface %s\n\n", "Version 2");
    std::printf("This program is called automatically from the V560 program!\n");
    std::printf("There is no sense in executing this program explicitely.\n\n");
    // Asked what it is, that notice is the whole answer, and no failure.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("Usage: v560cif %s (started by the terminal, which passes the socket in %s)\n",
                    cif::BridgeSwitch, cif::SocketVariable);
        return 0;
    }
    return 255;
}
