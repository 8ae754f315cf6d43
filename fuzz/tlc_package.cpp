// tlc reading a compiled package (".tlp"): a fixed program takes two modules
// from the package under test, so the header, the stored directory and the
// zlib data of each module are read as the compiler reads them.
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/driver.h"
#include "compiler/settings.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    static const std::string Source = [] {
        static const char Program[] =
            "PROGRAM p;\n"
            "INCLUDE \"mod\" FROM \"pk\";\n"
            "INCLUDE \"other.tli\" FROM \"pk.tlp\";\n"
            "BEGIN\n"
            "END.\n";
        return fuzz::WriteInput("p.tlc", reinterpret_cast<const uint8_t*>(Program), sizeof Program - 1);
    }();
    fuzz::WriteInput("pk.tlp", Data, Size);
    std::vector<std::string> Args = {"tlc", "--nobanner", Source};
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    tlc::ResetSettings();
    fuzz::CatchChecks();
    int Code = tlc::TLCMain(int(Args.size()), Argv.data());
    tlc::DoneCompiler();
    if (Code != tlc::EXIT_OK && Code != tlc::EXIT_ERROR && Code != tlc::EXIT_FATAL) std::abort();
    return 0;
}
