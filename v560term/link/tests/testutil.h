#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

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
struct TempDir {
    std::string Path;
    TempDir()
    {
        char t[] = "/tmp/v560link-XXXXXX";
        Path = mkdtemp(t);
    }
    ~TempDir() { [[maybe_unused]] int rc = std::system(("rm -rf '" + Path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return Path + "/" + name; }
    std::string Write(const std::string& name, const std::string& data) const
    {
        std::string p = *this / name;
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        return p;
    }
    void MkDir(const std::string& name) const { mkdir((*this / name).c_str(), 0700); }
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
