// v560term: the V560 controller terminal.
#include "v560term/main/ApplicationClass.h"
#include "v560term/base/pictures.h"

int main(int argc, char** argv)
{
    static ApplicationClass Application;
    WApplication gui(argc, argv);
    RegisterTerminalPictures();
    return Application.Run(gui);
}
