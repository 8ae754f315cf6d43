// The simulated controller on loopback with a host form linked to it and a
// private ini file, and on top of it a graph window whose host is the link:
// the set-up the link tests of the graph windows share.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "hostform.h"
#include "sim/Server.h"
#include "testutil.h"
#include "v560term/base/settings.h"
#include "v560term/graphs/LinkGraphHost.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/commthread.h"
#include "wlib/testing.h"

struct SimLink : ::testing::Test {
    sim::Controller Core;
    std::unique_ptr<sim::Server> Srv;
    HostForm* Host = nullptr;
    TempDir Tmp;

    // The terminal's ini file as the test starts.
    virtual std::string StartIni() const { return ""; }
    // Runs once the ini file is in place, before the link is made.
    virtual void BeforeLink() {}

    void SetUp() override
    {
        wlib::testing::App();
        wlib::testing::SetFailureReporter([](const WString& m) { ADD_FAILURE() << m.str(); });
        std::signal(SIGPIPE, SIG_IGN);
        IniResetForProgramFolder(WString(Tmp.Path() + "/"));
        WriteWholeFile(Tmp / "v560term.ini", StartIni());
        IniSetPath(WString(Tmp / "v560term.ini"));
        ASSERT_TRUE(IniInit());
        BeforeLink();
        LibBasePath = TestLibBase();
        Srv = std::make_unique<sim::Server>(Core);
        const uint16_t port = Srv->StartTcp(0);
        ASSERT_NE(port, 0);
        Host = new HostForm();
        Host->Create(nullptr);
        Host->Start(10, WString(Tmp.Path()));
        ASSERT_EQ(LinkConnect(Host, "link:127.0.0.1", port, ShowProgress), 0);
    }
    void TearDown() override
    {
        Host->Shutdown();
        delete Host;
        Srv->Stop();
        IniResetForProgramFolder("");
    }
    // A controller file's bytes, "(none)" when it has no such file.
    std::string ControllerFile(const char* name)
    {
        sim::SimFile f;
        if (!Core.GetFile(name, f)) return "(none)";
        return std::string(f.Data->begin(), f.Data->end());
    }
};

// A graph window on the linked host form; the main form's link state and cuts are stand-ins.
template <class Form>
struct LinkedWindow : SimLink {
    std::unique_ptr<wlib::testing::DialogScript> Script;
    std::unique_ptr<Form> W;
    std::unique_ptr<LinkGraphHost> Link;
    bool Connected = true;
    int Cuts = 0;

    void BeforeLink() override { Script = std::make_unique<wlib::testing::DialogScript>(); }
    void SetUp() override
    {
        SimLink::SetUp();
        if (HasFatalFailure()) return;
        Link = std::make_unique<LinkGraphHost>(Host);
        Link->Connected = [this] { return Connected; };
        Link->Cut = [this] { ++Cuts; };
        Link->TempFolder = WString(Tmp.Path() + "/");
        W = std::make_unique<Form>();
        W->SetHost(Link.get());
        ASSERT_TRUE(W->Create(Host));
    }
    void TearDown() override
    {
        W.reset();
        SimLink::TearDown();
        Script.reset();
    }
};
