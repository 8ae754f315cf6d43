// v560term: the V560 controller terminal.
#include "v560term/main/ApplicationClass.h"
#include "v560term/base/pictures.h"
#include "virko/stdoutcheck.h"

int main(int argc, char** argv)
{
    // No file or socket opened from here on takes the number of a closed standard stream.
    HoldClosedStandardStreams();
    static ApplicationClass Application;
    WApplication gui(argc, argv);
    RegisterTerminalPictures();
    return Application.Run(gui);
}
