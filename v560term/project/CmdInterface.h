// Runs one command line through the bridge v560cif and hands back what the
// command wrote and its exit code.
#pragma once

#include "wlib/WFilePath.h"
#include "wlib/string.h"

class CmdInterface : public WObject {
public:
    // workingFolder: where the command runs; empty for the terminal's current
    // folder. The terminal's own current folder never changes.
    CmdInterface(const WString& command, const WFilePath& workingFolder);
    ~CmdInterface() override = default;

    // True when the exchange with the bridge completed: output is the reply,
    // exitCode the command's (0..255), or -1 when the bridge itself failed
    // (no command, a program that cannot start); output then says why.
    // False with a failure text and -1 when the bridge could not be reached.
    bool Run(WString& output, int& exitCode);

    // Where v560cif is looked for; empty (the default) for the running
    // program's own folder.
    static void SetBridgeFolder(const WString& folder);

private:
    WString Command;
    WFilePath WorkingFolder;
};
