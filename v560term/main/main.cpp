// v560term: the V560 controller terminal.
#include "v560term/main/app.h"

int main(int argc, char** argv)
{
    static ApplicationClass Application;
    WApplication gui(argc, argv);
    return Application.Run(gui);
}
