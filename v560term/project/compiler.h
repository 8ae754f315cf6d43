// One run of the compiler through the bridge.
#pragma once

#include "wlib/WFilePath.h"
#include "wlib/string.h"

class CompilerCall : public WObject {
public:
    CompilerCall(const WFilePath& compiler, const WString& flags, const WFilePath& source);
    ~CompilerCall() override = default;
    // True when the bridge ran: output is the compiler's, exitCode its exit
    // code (any code but 0 is a failure, 255 included) or -1 when the bridge
    // failed. False with the bridge client's failure text and -1.
    bool Run(WString& output, int& exitCode);
    // The command line the bridge receives.
    WString GetCommandLine() const;

private:
    WFilePath Compiler;
    WString Flags;
    WFilePath Source;
};
