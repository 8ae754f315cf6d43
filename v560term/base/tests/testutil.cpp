/*
 * Changes process-wide state for a test and puts it back when a guard object goes out of scope.
 * EnvGuard does so for environment variables, ReportCapture for the report routine, and two
 * helpers read and write whole files as raw bytes.
 */
#include "testutil.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "v560term/base/check.h"

EnvGuard::EnvGuard() = default;

EnvGuard::~EnvGuard()
{
    for (auto it = Saved.rbegin(); it != Saved.rend(); ++it) {
        if (it->second.first) setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else unsetenv(it->first.c_str());
    }
}

void EnvGuard::Remember(const char* name)
{
    // Only the first value seen is kept, so setting a variable twice still restores what was there
    // before the guard.
    for (auto& s : Saved)
        if (s.first == name) return;
    const char* v = std::getenv(name);
    // The flag tells an unset variable from one set to empty text.
    Saved.push_back({name, {v != nullptr, v ? v : ""}});
}

void EnvGuard::Set(const char* name, const std::string& value)
{
    Remember(name);
    setenv(name, value.c_str(), 1);
}

void EnvGuard::Unset(const char* name)
{
    Remember(name);
    unsetenv(name);
}

namespace {
void Capture(const char* kind, const char* message, int code, const char* file, int line)
{
    ReportCapture::Messages().push_back(std::string(kind) + message + " (" + std::to_string(code) + ", " + file + ":" +
                                        std::to_string(line) + ")");
}
// One slot for the replaced routine, so captures must not be nested.
TermCheckRoutine SavedReport = nullptr;
}  // namespace

ReportCapture::ReportCapture()
{
    Messages().clear();
    SavedReport = SetTermReportRoutine(Capture);
}

ReportCapture::~ReportCapture() { SetTermReportRoutine(SavedReport); }

std::vector<std::string>& ReportCapture::Messages()
{
    // Static, because the plain function Capture has no object to reach.
    static std::vector<std::string> m;
    return m;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteWholeFile(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}
