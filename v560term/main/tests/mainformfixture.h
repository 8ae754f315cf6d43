// The main form on the build's libraries in a private folder with its ini
// file, made for one test and closed at its end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "testkit/TempDir.h"
#include "v560term/base/check.h"
#include "v560term/base/settings.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/modmgr.h"
#include "v560term/main/FormTerm.h"
#include "wlib/testing.h"

class MainFormFixture : public ::testing::Test {
protected:
    testkit::TempDir Dir{"v560form"};
    std::unique_ptr<FormTerm> Form;
    // Where the program stood and what TMP was before Open moved both into
    // Dir: they are put back, so that no later test in the same program runs
    // in, or makes its temporaries under, a folder that is gone.
    std::string StartDir;
    bool HadTmp = false;
    std::string OldTmp;

    void Open(const std::string& ini = "[LINK]\nLinkUseNet=1\nLinkHost=\"127.0.0.1\"\nLinkTCPPort=1\n\n"
                                       "[MISC]\nDefaultTalixVer=7\n")
    {
        wlib::testing::App();
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
        mkdir((Dir / "tmp").c_str(), 0700);
        if (StartDir.empty()) {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd)) StartDir = cwd;
            const char* tmp = getenv("TMP");
            HadTmp = tmp != nullptr;
            OldTmp = HadTmp ? tmp : "";
        }
        setenv("TMP", (Dir / "tmp").c_str(), 1);
        std::ofstream(Dir / "v560term.ini") << ini;
        ResetCommandLineSettings();
        IniResetForProgramFolder(WString(Dir.Path()) + "/");
        ModMgr::ResetIFVersion();
        ParseCommandLine({"-I", WString(Dir / "v560term.ini"), "-l", V560_TEST_LIBBASE});
        ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
        Form = std::make_unique<FormTerm>();
        ASSERT_TRUE(Form->Create(nullptr));
    }
    void TearDown() override
    {
        if (Form && Form->IsCreated()) Form->Close();
        wlib::testing::Pump(50);
        Form.reset();
        SetTermCheckRoutine(nullptr);
        if (!StartDir.empty()) {
            EXPECT_EQ(chdir(StartDir.c_str()), 0);
            if (HadTmp)
                setenv("TMP", OldTmp.c_str(), 1);
            else
                unsetenv("TMP");
        }
    }
    static std::string ReadAll(const std::string& path)
    {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};
