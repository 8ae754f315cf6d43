// Programs that tests start with an environment of their own still need the
// options of a sanitizer build (the suppressions for the uninstrumented Qt,
// above all): without them a report inside Qt ends the child with the
// sanitizer's exit code and the test fails for nothing of ours.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

namespace testkit {

inline void AddSanitizerOptions(std::vector<std::string>& Env)
{
    for (const char* Name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* Value = std::getenv(Name)) Env.push_back(std::string(Name) + "=" + Value);
}

}  // namespace testkit
