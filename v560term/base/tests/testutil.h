// Small helpers of the terminal base tests.
#pragma once

#include <string>
#include <vector>
#include "testkit/TempDir.h"

// A private temporary folder, removed with its contents at the end.
class TempDir : public testkit::TempDir {
public:
    TempDir() : testkit::TempDir("v560term-test") {}
};

// Sets, clears and restores environment variables.
class EnvGuard {
public:
    EnvGuard();
    ~EnvGuard();
    void Set(const char* name, const std::string& value);
    void Unset(const char* name);

private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> Saved;
    void Remember(const char* name);
};

// Collects what the terminal reports instead of failing a check.
struct ReportCapture {
    ReportCapture();
    ~ReportCapture();
    static std::vector<std::string>& Messages();
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& text);

// When set, flock fails with this error number, as on a file system that
// keeps no locks (the stand-in is in IniFileTest.cpp).
extern int FlockRefusal;
