// The remote settings set through the access layer against the simulated
// controller: an interface-5 controller is never read, a missing
// "sys:ytgraph.ini" passes in silence, another read error cuts the link, and
// "Save settings" puts the active set on the controller.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "simlink.h"
#include "v560term/link/modmgr.h"

namespace {
std::string Golden(const char* name) { return ReadWholeFile(std::string(V560_GRAPHS_TEST_SRC) + "/" + name); }
}  // namespace

struct RemoteSet : LinkedWindow<FormGraphWindow> {
    int Reads()
    {
        int n = 0;
        for (const auto& r : Core.Log()) n += r.Code == 0x18;
        return n;
    }
};

TEST_F(RemoteSet, InterfaceFiveNeverReads)
{
    Core.ClearLog();
    W->SetLinkState(true, 5);
    EXPECT_EQ(Reads(), 0);
    EXPECT_TRUE(W->IsLocalActive());
    EXPECT_FALSE(W->IsRemoteValid());
}

TEST_F(RemoteSet, ReadActivatesTheRemoteSet)
{
    const std::string text = "[YTGRAPH]\r\nTimeTotal = 2.00000000E+01\r\n[YTGRAPH_2]\r\nYData = \"p\"\r\n";
    Core.PutFile("sys:ytgraph.ini", sim::Bytes(text.begin(), text.end()));
    W->SetLinkState(true, 6);
    EXPECT_TRUE(W->IsRemoteValid());
    EXPECT_FALSE(W->IsLocalActive());
    EXPECT_EQ(W->GetModel().BufSize, 200u);
    EXPECT_EQ(W->GetCurveTitle(2), "No title");
    EXPECT_FALSE(std::filesystem::exists(Tmp / "ytgraph.ini"));
}

TEST_F(RemoteSet, MissingFileIsSilentOtherErrorsCutTheLink)
{
    ASSERT_EQ(LinkDeleteFile(Host, "sys:ytgraph.ini", ShowProgress), 0);
    W->SetLinkState(true, 6);   // reply error 29: no box
    EXPECT_FALSE(W->IsRemoteValid());
    EXPECT_TRUE(W->IsLocalActive());
    EXPECT_EQ(Cuts, 0);

    Core.SetFault(0x18, sim::Fault{sim::Fault::ErrorReply, 6, 1});
    Script->ExpectBox("Error", "").Inspect([](const wlib::BoxRequest& b) {
        EXPECT_EQ(b.Text, GetCommErrMsg(COMM_REPLY_ERROR));   // the link's own text of the failure
    });
    W->LoadRemoteSettings(true);
    EXPECT_EQ(Cuts, 1);
    EXPECT_FALSE(W->IsRemoteValid());
}

TEST_F(RemoteSet, SaveWritesTheActiveSet)
{
    W->SaveSettings();   // never read: no question
    EXPECT_EQ(ControllerFile("sys:ytgraph.ini"), Golden("golden_yt_defaults.ini"));
    EXPECT_TRUE(W->IsRemoteValid());
    EXPECT_TRUE(W->IsLocalActive());
    EXPECT_FALSE(std::filesystem::exists(Tmp / "graphdata.ini"));
}
