// tlc on a source: the whole compiler as the command runs it (scanner,
// directives, parser, code generation, optimiser, TLX writer), in-process.
// Every input must end with one of tlc's exit codes.
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/driver.h"
#include "compiler/settings.h"
#include "fuzz/harness.h"

namespace {

int Compile(const std::string& Source)
{
    std::vector<std::string> Args = {"tlc", "--nobanner", Source};
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    tlc::ResetSettings();
    fuzz::CatchChecks();
    int Code = tlc::TLCMain(int(Args.size()), Argv.data());
    tlc::DoneCompiler();
    return Code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    static const std::string Source = fuzz::WorkDir() + "/fuzz.tlc";
    fuzz::WriteInput("fuzz.tlc", Data, Size);
    int Code = Compile(Source);
    if (Code != tlc::EXIT_OK && Code != tlc::EXIT_ERROR && Code != tlc::EXIT_FATAL) std::abort();
    return 0;
}
