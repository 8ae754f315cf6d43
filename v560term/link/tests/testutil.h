#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/TempDir.h"
#include "wlib/testing.h"

// Boxes and dialogs a test script expected but never saw, and those it did
// not expect, fail the running test.
struct ScriptFailuresFailTests : ::testing::Environment {
    void SetUp() override
    {
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
    }
};
inline ::testing::Environment* const ScriptFailuresEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScriptFailuresFailTests);

// A private temporary folder removed with its contents at the end.
struct TempDir : testkit::TempDir {
    TempDir() : testkit::TempDir("v560link") {}
    const std::string Path = testkit::TempDir::Path();
};

inline std::string ReadFile(const std::string& path)
{
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}
