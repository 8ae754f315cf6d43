// The x-y window's settings sets through the access layer against the
// simulated controller: the four states (local; local, remote known; remote;
// remote, not read) with the graph stop before every switch, a missing and a
// hostile "sys:xygraph.ini", and a failed write.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "simlink.h"
#include "v560term/graphs/FormPlotWindow.h"

struct XYRemoteSet : LinkedWindow<FormPlotWindow> {
    std::string StartIni() const override { return "[XYGRAPH_0]\nTitle = \"Local\"\nXData = \"lx\"\nYData = \"ly\"\n"; }
    void PutRemote(const std::string& text) { Core.PutFile("sys:xygraph.ini", sim::Bytes(text.begin(), text.end())); }
    std::string Remote() { return ControllerFile("sys:xygraph.ini"); }
    // Requests of a code since the log was cleared; for 0x20 only the graph stops.
    int Count(uint8_t code)
    {
        int n = 0;
        for (const auto& r : Core.Log()) {
            if (r.Code != code) continue;
            if (code == 0x20 && !(r.Payload.size() >= 5 && r.Payload[0] == 0xF8 && r.Payload[1] == 0x2A && r.Payload[4] == 0))
                continue;
            ++n;
        }
        return n;
    }
    bool IsRemoteShown() const { return W->optb_SRemote->GetChecked() && !W->optb_SLocal->GetChecked(); }
};

TEST_F(XYRemoteSet, StatesOfTheTwoSets)
{
    PutRemote("[XYGRAPH]\r\nXYBufSize_0 = 50\r\n[XYGRAPH_0]\r\nTitle = \"Remote\"\r\nXData = \"rx\"\r\nYData = \"ry\"\r\n");
    enum Set { Local, Remote };
    struct Step {
        const char* what;
        std::function<void(XYRemoteSet&)> act;
        Set shown;
        bool valid;
        int reads, stops;   // file reads and graph stops the step sent
        const char* title;
    } steps[] = {
        {"interface 5", [](XYRemoteSet& t) { t.W->SetLinkState(true, 5); }, Local, false, 0, 1, "Local"},
        {"connect", [](XYRemoteSet& t) { t.W->SetLinkState(true, 6); }, Remote, true, 1, 1, "Remote"},
        {"Local clicked", [](XYRemoteSet& t) { t.W->optb_SLocal->SetChecked(true); WEventData e; t.W->optb_SLocal->ClickEvent.Fire(t.W.get(), &e); }, Local, true, 0, 1, "Local"},
        {"Remote clicked", [](XYRemoteSet& t) { WEventData e; t.W->optb_SRemote->ClickEvent.Fire(t.W.get(), &e); }, Remote, true, 0, 1, "Remote"},
        // The main form marks the link as cut before it passes the state on: no stop.
        {"link cut", [](XYRemoteSet& t) { t.Connected = false; t.W->SetLinkState(false, 10); }, Local, false, 0, 0, "Local"},
        {"Remote, not read", [](XYRemoteSet& t) { WEventData e; t.W->optb_SRemote->ClickEvent.Fire(t.W.get(), &e); }, Remote, false, 0, 0, "Remote"},
        {"reconnect, load", [](XYRemoteSet& t) { t.Connected = true; t.W->LoadRemote(true); }, Remote, true, 1, 1, "Remote"},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.what);
        Core.ClearLog();
        s.act(*this);
        EXPECT_EQ(W->IsLocalActive(), s.shown == Local);
        EXPECT_EQ(IsRemoteShown(), s.shown == Remote);
        EXPECT_EQ(W->IsRemoteValid(), s.valid);
        EXPECT_EQ(Count(0x18), s.reads);
        EXPECT_EQ(Count(0x20), s.stops);
        EXPECT_EQ(W->textb[0]->GetText(), s.title);
        EXPECT_EQ(W->GetBuffer(0)->GetSize(), s.shown == Remote ? 50u : 500u);
    }
    EXPECT_FALSE(std::filesystem::exists(Tmp / "xygraph.ini"));
}

TEST_F(XYRemoteSet, MissingFileThenSavedWithoutQuestionAndReadBack)
{
    ASSERT_EQ(LinkDeleteFile(Host, "sys:xygraph.ini", ShowProgress), 0);
    W->SetLinkState(true, 6);   // reply error 29: no box
    EXPECT_FALSE(W->IsRemoteValid());
    EXPECT_TRUE(W->IsLocalActive());
    EXPECT_EQ(Cuts, 0);

    W->SaveRemote();   // not valid: no question
    EXPECT_NE(Remote().find("XData = \"lx\""), std::string::npos);
    EXPECT_TRUE(W->IsRemoteValid());
    EXPECT_TRUE(W->IsLocalActive());
    EXPECT_EQ(W->GetRemoteData()->Desc[0]->Title, "Local");
    EXPECT_FALSE(std::filesystem::exists(Tmp / "xygraph.ini"));

    // Valid now: asked, and No writes nothing.
    Script->ExpectBox("Save settings", "Overwrite remote settings with local settings?").Answer(WIDNO);
    Core.ClearLog();
    W->SaveRemote();
    EXPECT_EQ(Count(0x17), 0);
}

TEST_F(XYRemoteSet, FailedWriteKeepsRemoteValidAsItWas)
{
    ASSERT_EQ(LinkDeleteFile(Host, "sys:xygraph.ini", ShowProgress), 0);
    W->SetLinkState(true, 6);
    Core.SetFault(0x17, sim::Fault{sim::Fault::ErrorReply, 2, 1});
    Script->ExpectBox("Error", "");   // the link layer's error box
    W->SaveRemote();
    EXPECT_FALSE(W->IsRemoteValid());
    EXPECT_FALSE(std::filesystem::exists(Tmp / "xygraph.ini"));
}

TEST_F(XYRemoteSet, HostileRemoteSetTakesTheDefaults)
{
    const char* sets[] = {
        "[XYGRAPH]\r\nXYBufSize_0 = 0\r\n[XYGRAPH_0]\r\nXData = \"x\"\r\nYData = \"y\"\r\nXMin = 1\r\nXMax = 1\r\n",
        "[XYGRAPH]\r\nXYBufSize_0 = -5\r\n[XYGRAPH_0]\r\nXData = \"x\"\r\nYData = \"y\"\r\nYMin = 5\r\nYMax = -5\r\nXDiv = 0\r\n",
        "[XYGRAPH]\r\nXYBufSize_0 = 99999999999\r\n[XYGRAPH_0]\r\nXData = \"x\"\r\nYData = \"y\"\r\nXMax = 1e308\r\nYDiv = -3\r\n",
    };
    for (const char* s : sets) {
        SCOPED_TRACE(s);
        PutRemote(s);
        W->LoadRemote(true);
        ASSERT_TRUE(W->IsRemoteValid());
        const XYGraphDesc& d = *W->GetActiveData()->Desc[0];
        EXPECT_EQ(W->GetBuffer(0)->GetSize(), 500u);
        EXPECT_LT(d.XMin, d.XMax);
        EXPECT_LT(d.YMin, d.YMax);
        EXPECT_GE(d.XDiv, 1);
        EXPECT_GE(d.YDiv, 1);
        for (int i = 0; i < 20; ++i) W->AddDataLine(WString::Sprintf("%d;1e300;", i));
        WBitmap b(300, 200);
        W->RenderPlot(b);
        W->RenderXScale(b);
        W->RenderYScale(b);
    }
}
