// A graph window on a plain host form of its own, with a private ini file:
// the set-up the window tests share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testutil.h"
#include "v560term/base/settings.h"
#include "v560term/graphs/FormGraphWindow.h"
#include "wlib/testing.h"

inline const WControlSpec NoHostControls[] = {{1, WKind::Label, "label_none", "", 0, 0, 0, 0, WCS_HIDDEN}};

inline WFormSpec HostSpec(const char* caption)
{
    WFormSpec s;
    s.resource = "ID_Host";
    s.name = "Host";
    s.caption = caption;
    s.w = 420;
    s.h = 290;
    s.controls = NoHostControls;
    return s;
}

template <class Form>
class FramedWindow : public ::testing::Test {
protected:
    explicit FramedWindow(const char* caption) : Caption(caption) {}

    void SetUp() override
    {
        wlib::testing::App();
        wlib::testing::SetFailureReporter([](const WString& m) { ADD_FAILURE() << m.str(); });
        IniResetForProgramFolder(WString(Dir.Path() + "/"));
        IniSetPath(WString(Dir / "v560term.ini"));
        ASSERT_TRUE(IniInit());
    }
    void TearDown() override
    {
        W.reset();
        Frame.reset();
        IniResetForProgramFolder("");
    }
    // Writes the ini file, then opens the window on its host form, shown and laid out.
    void Open(const std::string& ini, GraphWindowHost* host)
    {
        WriteWholeFile(Dir / "v560term.ini", ini);
        Frame = std::make_unique<WForm>(HostSpec(Caption));
        ASSERT_TRUE(Frame->Create(nullptr));
        W = std::make_unique<Form>();
        W->SetHost(host);
        ASSERT_TRUE(W->Create(Frame.get()));
        W->Move(0, 0, 640, 480);
        Frame->Show();
        W->Show();
        W->Layout();
    }

    TempDir Dir;
    std::unique_ptr<WForm> Frame;
    std::unique_ptr<Form> W;

private:
    const char* Caption;
};
