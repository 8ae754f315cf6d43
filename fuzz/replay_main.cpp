// Replays saved inputs through a fuzz target's entry point without the fuzzer:
// every file named, and every file below every folder named, in name order.
// A crash, a sanitizer report or a failed check ends the program with an
// error; a folder that does not exist is skipped, but at least one input must
// be found so that a lost corpus does not pass unnoticed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "virko/stdoutcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* Argc, char*** Argv);

int main(int argc, char** argv)
{
    // No file or socket opened from here on takes the number of a closed standard stream.
    HoldClosedStandardStreams();
    namespace fs = std::filesystem;
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> Inputs;
    for (int I = 1; I < argc; ++I) {
        fs::path P = argv[I];
        std::error_code Ec;
        if (fs::is_directory(P, Ec)) {
            for (const auto& E : fs::recursive_directory_iterator(P))
                if (E.is_regular_file()) Inputs.push_back(E.path());
        } else if (fs::is_regular_file(P, Ec)) {
            Inputs.push_back(P);
        }
    }
    std::sort(Inputs.begin(), Inputs.end());
    if (Inputs.empty()) {
        std::fprintf(stderr, "no inputs found\n");
        return 1;
    }
    for (const fs::path& P : Inputs) {
        std::ifstream In(P, std::ios::binary);
        std::vector<uint8_t> Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s (%zu bytes)\n", P.c_str(), Data.size());
        // An empty vector's data() may be null; the fuzzer never passes null.
        static const uint8_t None = 0;
        LLVMFuzzerTestOneInput(Data.empty() ? &None : Data.data(), Data.size());
    }
    std::fprintf(stderr, "%zu inputs replayed\n", Inputs.size());
    return 0;
}
