// Small helpers of the terminal base tests.
#pragma once

#include <string>
#include <vector>

// A private temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return P; }
    std::string operator/(const std::string& name) const { return P + "/" + name; }

private:
    std::string P;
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
