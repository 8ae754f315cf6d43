// What every fuzz target shares: a failed consistency check ends the run as a
// crash (so the fuzzer keeps the input), and one private work folder per
// process for the targets whose entry points read files.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testkit/TempDir.h"
#include "virko/check.h"

namespace fuzz {

// Outside data must never reach a failed check: when one fails, abort, which
// the fuzzer reports like any other crash.
inline void AbortOnCheck(const char* Kind, const char* Message, int Code, const char* File, int Line)
{
    std::fprintf(stderr, "%s%s (= %d), file %s, line %d\n", Kind ? Kind : "", Message ? Message : "", Code,
                 File ? File : "", Line);
    std::fflush(stderr);
    std::abort();
}

// Installs AbortOnCheck; call again after anything that installs its own routine.
inline void CatchChecks() { CheckFailed = AbortOnCheck; }

// The private folder of this process, removed when it ends normally.
inline const std::string& WorkDir() { return testkit::ProgramDir().Path(); }

// Writes Size bytes to Name inside the work folder and returns the full name.
inline std::string WriteInput(const std::string& Name, const uint8_t* Data, size_t Size)
{
    std::string Path = WorkDir() + "/" + Name;
    std::FILE* F = std::fopen(Path.c_str(), "wb");
    if (F == nullptr) std::abort();   // the harness itself cannot work
    if (Size > 0 && std::fwrite(Data, 1, Size, F) != Size) std::abort();
    if (std::fclose(F) != 0) std::abort();
    return Path;
}

}  // namespace fuzz
