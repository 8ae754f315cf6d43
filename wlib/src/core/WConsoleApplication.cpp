/*
 * Runs a command-line program as up to three events fired in order, with one shared data object
 * carrying the abort flag and exit code between them.
 */
#include "wlib/WConsoleApplication.h"

#include "wlib/WFilePath.h"

WConsoleApplication::WConsoleApplication(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) Arguments.push_back(argv[i]);
}

WString WConsoleApplication::GetProgramPath() const { return wlib::GetProgramPath(); }

int WConsoleApplication::Run()
{
    WAppEventData d;
    StartEvent.Fire(nullptr, &d);
    // An abort that left the exit code at 0 returns -1, so it cannot pass for success.
    if (d.Abort) return d.ExitCode != 0 ? d.ExitCode : -1;
    RunEvent.Fire(nullptr, &d);
    EndEvent.Fire(nullptr, &d);
    return d.ExitCode;
}
