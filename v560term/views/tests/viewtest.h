// What the controller-view tests share: the GUI, the libraries of interface
// 10, a private folder, and small TLX executables built here byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libtlx/tests/tlx_builder.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/modmgr.h"
#include "wlib/testing.h"

namespace viewtest {

// A box or dialog the test did not expect is a failure of that test.
struct Failures : ::testing::Environment {
    void SetUp() override
    {
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
    }
};
inline ::testing::Environment* const FailuresEnv = ::testing::AddGlobalTestEnvironment(new Failures);

inline void StartLibraries()
{
    wlib::testing::App();
    if (ModMgr::GetIFVersion() == 0) {
        LibBasePath = V560_TEST_LIBBASE;
        ModMgr::SetIFVersion(10);
    }
}

inline std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One file of an executable: its recorded name, its text, its recorded time,
// and for a package module the package's name.
struct ExeFile {
    ExeFile(std::string name, std::string text, uint32_t time = 1700000000, std::string package = "")
        : Name(std::move(name)), Text(std::move(text)), Time(time), Package(std::move(package))
    {
    }
    std::string Name;
    std::string Text;
    uint32_t Time;
    std::string Package;   // non-empty: a module of this compiled package
};

// An executable whose file table records Files in order, with the line
// table Lines ({address, line, file index}); Packed: the texts go inside.
inline tlxtest::Bytes BuildExe(const std::vector<ExeFile>& files, const std::vector<tlxtest::LineRec>& lines,
                               bool packed)
{
    using namespace tlxtest;
    std::vector<std::string> strings;
    std::vector<FileRec> recs;
    Bytes sources;
    for (const ExeFile& f : files) {
        FileRec r;
        r.Time = f.Time;
        r.Size = r.OrigSize = uint32_t(f.Text.size());
        r.Name = uint32_t(strings.size());
        strings.push_back(f.Name);
        if (!f.Package.empty()) {
            r.Flags = 1;
            r.Package = uint32_t(strings.size());
            strings.push_back(f.Package);
            r.StartAddr = r.EndAddr = -1;
        } else if (packed) {
            r.Offset = uint32_t(sources.size());
            sources.insert(sources.end(), f.Text.begin(), f.Text.end());
        }
        recs.push_back(r);
    }
    Bytes str = StringPoolBytes(strings);
    while (str.size() % 4) str.push_back(0);
    while (sources.size() % 4) sources.push_back(' ');
    auto plain = [](const Bytes& b) {
        Section s;
        s.Size = uint32_t(b.size());
        s.Stored = b;
        return s;
    };
    TLXImage t;
    t.Data = {1, 0, 0, 0};
    t.Code = {7, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0};
    t.Strings = plain(str);
    t.Lines = plain(LineTableBytes(lines));
    t.Files = plain(FileTableBytes(recs));
    if (packed) t.Sources = plain(sources);
    else t.NoSources = true;
    return t.Build();
}

}  // namespace viewtest
