// The y-t graph window as a whole: the scroll figures of the defaults, a real
// paint probed on screen, the export lines, and the settings sets against a
// stand-in of the graph tab and the link.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "framedwindow.h"
#include "testutil.h"
#include "v560term/base/settings.h"
#include "v560term/graphs/FormGraphWindow.h"
#include "wlib/clipboard.h"
#include "wlib/testing.h"

using wlib::testing::DialogScript;

namespace {
// The graph tab and the link as the window sees them; controller files live in a map.
class FakeHost : public GraphWindowHost {
public:
    // The folder is passed without a trailing slash; GetTempFolder adds it. The paths the tests
    // expect, such as temp.Path() + "/ytgraph.ini", depend on that.
    explicit FakeHost(std::string temp) : Temp(std::move(temp)) {}
    bool IsLinkConnected() override { return Connected; }
    // The call is counted before the result is chosen, so Stops also includes the stops that fail
    // when StopWorks is false.
    bool SendGraphStop() override
    {
        ++Stops;
        return StopWorks;
    }
    void SendGraphRequest() override { ++Requests; }
    WString GetTempFolder() override { return WString(Temp + "/"); }
    void LinkCut() override { ++Cuts; }
    // Every attempt is logged, including a failing one. A nonzero ReadResult returns before the
    // host file is written, so a failed read leaves nothing behind. With result 0, a controller
    // path that is not in Files still succeeds: the map lookup creates an empty entry and an empty
    // host file is written.
    int ReadFile(const WString& host, const WString& controller) override
    {
        Reads.push_back(host.str() + " <- " + controller.str());
        if (ReadResult != 0) return ReadResult;
        WriteWholeFile(host.str(), Files[controller.str()]);
        return 0;
    }
    // The host file is read during the call itself, so the window may delete its temporary copy as
    // soon as this returns. A failing write is logged in Writes but leaves Files as it was.
    int WriteFile(const WString& host, const WString& controller) override
    {
        Writes.push_back(host.str() + " -> " + controller.str());
        if (WriteResult != 0) return WriteResult;
        Files[controller.str()] = ReadWholeFile(host.str());
        return 0;
    }
    uint32_t GetReplyError() override { return ReplyError; }
    WString GetErrorText(int code) override { return WString::Sprintf("link error %d", code); }

    std::string Temp;
    bool Connected = true;
    bool StopWorks = true;
    // Zero means success; any other value is handed back unchanged as the result of the next
    // calls, until a test sets it again.
    int ReadResult = 0, WriteResult = 0;
    uint32_t ReplyError = 0;
    int Stops = 0, Requests = 0, Cuts = 0;
    std::vector<std::string> Reads, Writes;
    std::map<std::string, std::string> Files;
};

class Window : public FramedWindow<FormGraphWindow> {
protected:
    Window() : FramedWindow("Graph host") {}
    // The ini text becomes the local settings. Without a host the window runs on its own, which is
    // enough for the tests of drawing, list, export and scrolling.
    void Open(const std::string& ini = "", GraphWindowHost* host = nullptr) { FramedWindow::Open(ini, host); }
};

// Curves 0 and 1 are defined and visible, and no timing is given, so the default cycle and total
// time apply. Only curve 0 has a title; the tests use "Speed" to recognise the local set.
const char* const TwoCurves = "[YTGRAPH_0]\nTitle = \"Speed\"\nYData = \"v1\"\nVisible = true\n"
                              "[YTGRAPH_1]\nYData = \"v2\"\nVisible = true\n";
}  // namespace

// The figures hang together: a buffer of 1000 samples less a page of 101 gives 899 as the last
// start. The bar stands at its end, and position 899 of 899 maps to sample 900, because the
// position is scaled by 900 / 899.
TEST_F(Window, DefaultsGiveTheScrollFigures)
{
    Open();
    EXPECT_EQ(W->GetModel().BufSize, 1000u);
    EXPECT_EQ(W->GetPageSamples(), 101u);
    EXPECT_EQ(W->GetMaxStart(), 899);
    EXPECT_EQ(W->GetScrollRange(), 899);
    EXPECT_EQ(W->GetTimeBar()->GetPosition(), 899);
    EXPECT_EQ(W->FirstVisibleSample(), 900u);
    EXPECT_EQ(W->label_TrigState->GetText(), "Off");   // created Stopped, then the local set without trigger
    EXPECT_EQ(W->textb[0]->GetText(), "Not defined");
    EXPECT_TRUE(W->optb_SLocal->GetChecked());
    WBitmap b(300, 200);
    W->RenderGraph(b);
    EXPECT_EQ(W->label_TimeStart->GetText(), "t - 0.00 s");
}

TEST_F(Window, PaintsTheCurveOnScreen)
{
    Open(TwoCurves);
    // The view stands at the newest end and a page is 101 samples, so 200 lines are enough to fill
    // it with the curve from edge to edge.
    for (int i = 0; i < 200; ++i) W->AddDataLine("0.5;0.75");
    W->Layout();
    // Lets the pending paint messages run before the pixels are read back from the screen.
    wlib::testing::Pump(50);
    const WRect f = W->frame_graph->GetRectangle();
    auto img = wlib::testing::Grab(*W->frame_graph);
    ASSERT_EQ(img.Width(), f.w);
    // The plot area keeps 30 pixels free above and below. With a frame 260 high, the bottom of the
    // scale is row 230, the plot is 200 high, and 0.5 falls on row 230 - 100 = 130.
    const int row = (f.h - 30) - int(0.5 * (f.h - 60));   // the value 0.5 on a scale of 0 to 1
    int blue = 0;
    for (int x = 0; x < f.w; ++x)
        if (img.Pixel(x, row) == WRGB(0, 0, 128)) ++blue;
    // A third of the width is a loose bound that leaves room for the margins and for grid or text
    // over the line. The white pixel three rows lower shows that the line is thin and the area
    // under it is not filled.
    EXPECT_GT(blue, f.w / 3);
    EXPECT_EQ(img.Pixel(f.w / 2, row + 3), WRGB(255, 255, 255));

    // The graph alone, and the whole window, as bitmaps on the clipboard.
    ASSERT_TRUE(W->CopyToClipboard(false));
    int cw = 0, ch = 0;
    ASSERT_TRUE(wlib::GetClipboardBitmapSize(cw, ch));
    EXPECT_EQ(cw, f.w);
    EXPECT_EQ(ch, f.h);
    EXPECT_EQ(wlib::GetClipboardPixel(f.w / 2, row), WRGB(0, 0, 128));
    ASSERT_TRUE(W->CopyToClipboard(true));
    ASSERT_TRUE(wlib::GetClipboardBitmapSize(cw, ch));
    EXPECT_EQ(cw, W->GetClientRectangle().w);
    // In the picture of the whole window the graph sits at the frame's own offset, so the same
    // curve pixel is looked up with f.x and f.y added.
    EXPECT_EQ(wlib::GetClipboardPixel(f.x + f.w / 2, f.y + row), WRGB(0, 0, 128));

    W->SetHorizontal(false);
    EXPECT_TRUE(W->vscroll_1->GetVisible());
    EXPECT_FALSE(W->hscroll_1->GetVisible());
    W->ShowGraph(false);
    EXPECT_TRUE(W->lv_1->GetVisible());
    EXPECT_FALSE(W->frame_graph->GetVisible());
}

// Column 0 holds the sample number with a leading space, and curve n is in column n + 1. A line
// with fewer fields than curves leaves the remaining cells empty. The second AddListRows adds
// nothing, since it only appends samples that the list does not have yet.
TEST_F(Window, DataListFollowsTheSamples)
{
    Open(TwoCurves);
    W->AddDataLine("1;2");
    W->AddDataLine("3");
    W->AddListRows();
    ASSERT_EQ(W->lv_1->GetCount(), 2);
    EXPECT_EQ(W->lv_1->GetItemText(0, 0), " 0");
    EXPECT_EQ(W->lv_1->GetItemText(0, 2), "2");
    EXPECT_EQ(W->lv_1->GetItemText(1, 1), "3");
    EXPECT_EQ(W->lv_1->GetItemText(1, 2), "");
    W->AddListRows();
    EXPECT_EQ(W->lv_1->GetCount(), 2);
}

// Samples are kept as text, so "a" is exported as it came. Only one curve is defined here, so of
// "c;rest" just the first field is stored. The columns of undefined curves stay in the line as
// empty fields.
TEST_F(Window, ExportLines)
{
    Open("[YTGRAPH_0]\nYData = \"v1\"\n");
    const std::string path = Dir / "out.txt";
    ASSERT_TRUE(W->ExportData(WString(path)));
    EXPECT_EQ(ReadWholeFile(path), "");   // an empty buffer: an empty file
    for (const char* s : {"a", "b", "c;rest"}) W->AddDataLine(s);
    ASSERT_TRUE(W->ExportData(WString(path)));
    EXPECT_EQ(ReadWholeFile(path), "0,a,,,,,,\r\n1,b,,,,,,\r\n2,c,,,,,,\r\n");

    // The box names the file and the reason: a folder that is not there, a
    // full disk.
    DialogScript script;
    const std::string bad = Dir / "missing/out.txt", full = Dir / "full.txt";
    // Opening /dev/full works, but writing to it fails with error 28. This reaches the write error
    // path, while the missing folder already fails on opening. The box must show the path that was
    // asked for, not the link's target.
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    script.ExpectBox("Error", WString("Cannot open: " + bad + "\r\nError: No such file or directory (2)"));
    script.ExpectBox("Error", WString("Cannot write: " + full + "\r\nError: No space left on device (28)"));
    EXPECT_FALSE(W->ExportData(WString(bad)));
    EXPECT_FALSE(W->ExportData(WString(full)));
}

// Three outcomes without a valid remote set: at interface 5 no read is tried, at 6 a read is tried
// and the missing file passes silently, and another error brings a box and cuts the link. In the
// first two the local set stays active.
TEST_F(Window, InterfaceFiveNeverReadsAMissingFileIsSilent)
{
    TempDir temp;
    FakeHost host(temp.Path());
    Open(TwoCurves, &host);
    W->SetLinkState(true, 5);
    EXPECT_TRUE(host.Reads.empty());
    EXPECT_TRUE(W->IsLocalActive());
    EXPECT_FALSE(W->IsRemoteValid());

    // Result 8 together with reply error 29 is the combination that the window takes as a file
    // that is not there.
    host.ReadResult = 8;
    host.ReplyError = 29;
    W->SetLinkState(true, 6);   // no box expected
    EXPECT_EQ(host.Reads, (std::vector<std::string>{temp.Path() + "/ytgraph.ini <- sys:ytgraph.ini"}));
    EXPECT_FALSE(W->IsRemoteValid());
    EXPECT_TRUE(W->IsLocalActive());
    EXPECT_EQ(host.Cuts, 0);

    DialogScript script;
    script.ExpectBox("Error", "link error 5");
    // ReplyError is still 29 here, so it is the result code that makes this a real error: it must
    // show the host's text and call LinkCut once.
    host.ReadResult = 5;
    W->LoadRemoteSettings(true);
    EXPECT_EQ(host.Cuts, 1);
    EXPECT_FALSE(W->IsRemoteValid());
}

TEST_F(Window, RemoteSetIsReadActivatedAndWritten)
{
    TempDir temp;
    FakeHost host(temp.Path());
    host.Files["sys:ytgraph.ini"] = "[YTGRAPH]\nCycleTime = 0.5\n[YTGRAPH_3]\nTitle = \"Remote\"\nYData = \"r\"\n";
    Open(TwoCurves, &host);
    // Compared as a difference, so that a stop sent while the window was opening does not count.
    const int stops = host.Stops;
    W->SetLinkState(true, 6);
    EXPECT_TRUE(W->IsRemoteValid());
    EXPECT_FALSE(W->IsLocalActive());
    EXPECT_TRUE(W->optb_SRemote->GetChecked());
    EXPECT_EQ(host.Stops, stops + 1);
    EXPECT_EQ(W->GetModel().CycleTime, 0.5);
    EXPECT_EQ(W->textb[3]->GetText(), "Remote");
    // The temporary copy has to be gone once its settings are taken over; the same holds for
    // graphdata.ini after the save below.
    EXPECT_FALSE(std::filesystem::exists(temp / "ytgraph.ini"));

    // Save from the remote set: asked, written from "graphdata.ini", applied again.
    {
        DialogScript script;
        script.ExpectBox("Save settings", "Overwrite settings?").Answer(WIDYES);
        // The change is made in the set in memory only. The buffer follows when the saved set is
        // applied again: 20 s at a cycle of 0.5 s gives 40 samples.
        W->GetActiveData()->TimeTotal = 20;
        W->SaveSettings();
    }
    EXPECT_EQ(host.Writes.back(), temp.Path() + "/graphdata.ini -> sys:ytgraph.ini");
    EXPECT_NE(host.Files["sys:ytgraph.ini"].find("TimeTotal = 2.00000000E+01"), std::string::npos);
    EXPECT_EQ(W->GetModel().BufSize, 40u);
    EXPECT_FALSE(std::filesystem::exists(temp / "graphdata.ini"));

    // Back to the local set while connected: the graph stop, the buffers emptied.
    W->AddDataLine("1;2;3");
    // Switching sets while connected drops the recording, so the line added just before must be
    // gone.
    W->SetActiveSettings(W->GetLocalData(), false);
    EXPECT_TRUE(W->IsLocalActive());
    EXPECT_TRUE(W->optb_SLocal->GetChecked());
    EXPECT_EQ(W->GetModel().SampleCount, 0u);

    // The local set asked about and refused: nothing written.
    {
        DialogScript script;
        script.ExpectBox("Save settings", "Overwrite remote settings with local settings?").Answer(WIDNO);
        // The count is taken before the call, as the earlier save from the remote set has already
        // logged a write.
        const size_t writes = host.Writes.size();
        W->SaveSettings();
        EXPECT_EQ(host.Writes.size(), writes);
    }
}

// The question about overwriting comes only when a valid remote set is known, so neither save here
// opens a box. A failed write must not be followed by a read back, or the remote set would count
// as valid without having been stored.
TEST_F(Window, FailedWriteLeavesRemoteValidAndStopFailureKeepsTheSet)
{
    TempDir temp;
    FakeHost host(temp.Path());
    Open(TwoCurves, &host);
    host.WriteResult = 3;
    W->SaveSettings();   // never read: no question
    EXPECT_EQ(host.Writes.size(), 1u);
    EXPECT_FALSE(W->IsRemoteValid());
    EXPECT_TRUE(host.Reads.empty());

    host.WriteResult = 0;
    W->SaveSettings();   // written, then read back into the remote set without switching
    EXPECT_TRUE(W->IsRemoteValid());
    EXPECT_TRUE(W->IsLocalActive());
    // The title comes from the local set, which shows that the saved file was read back into the
    // remote one.
    EXPECT_EQ(W->GetRemoteData()->Desc[0]->Title, "Speed");

    // When the stop cannot be sent, the switch is given up: the active set stays, and the option
    // buttons must go on showing it, not the set that was asked for.
    host.StopWorks = false;
    DialogScript script;
    script.ExpectBox("Error", "Failed to send graph-stop command");
    W->SetActiveSettings(W->GetRemoteData(), false);
    EXPECT_TRUE(W->IsLocalActive());
    EXPECT_TRUE(W->optb_SLocal->GetChecked());
    EXPECT_FALSE(W->optb_SRemote->GetChecked());
}

TEST_F(Window, CurveDefinitionScalePopupAndTimebase)
{
    TempDir temp;
    FakeHost host(temp.Path());
    // Without a link the local set is the one being edited, so both dialogs save to v560term.ini.
    // The graph request is still passed to the host, which counts it.
    host.Connected = false;
    Open(TwoCurves, &host);
    {
        DialogScript script;
        script.OnDialog("DlgGraphDef", [](WDialog& d) {
            d.FindControl("textb_Title")->SetText("Pressure");
            d.FindControl("textb_YData")->SetText("p");
            d.FindControl("floatedit_YMin")->SetText("-5");
            d.FindControl("floatedit_YMax")->SetText("5");
            static_cast<WCommandButton*>(d.FindControl("cb_Ok"))->Click();
        });
        W->DefineGraph(3);
    }
    EXPECT_EQ(W->textb[3]->GetText(), "Pressure");
    EXPECT_TRUE(W->checkbox[3]->GetEnabled());
    EXPECT_EQ(host.Requests, 1);
    EXPECT_NE(ReadWholeFile(Dir / "v560term.ini").find("[YTGRAPH_3]\nTitle = \"Pressure\""), std::string::npos);

    // The scale popup: one item a curve, the undefined ones grayed.
    {
        DialogScript script;
        script.ExpectPopup(4);
        wlib::testing::RightClick(*W->frame_graph, 20, 20);
    }
    double min = 0, max = 0, step = 0;
    // The scale is now that of curve 3, with the limits typed into the dialog above; the range of
    // 10 is divided in steps of 1.
    W->GetScale(min, max, step);
    EXPECT_EQ(min, -5.0);
    EXPECT_EQ(max, 5.0);
    EXPECT_EQ(step, 1.0);

    // The timing dialog on the local set: saved, applied, the buffers rebuilt.
    {
        DialogScript script;
        script.OnDialog("DlgYtGraphSettings", [](WDialog& d) {
            d.FindControl("floatedit_TimeTotal")->SetText("20");
            static_cast<WCommandButton*>(d.FindControl("cb_OK"))->Click();
        });
        // A sample is recorded first so that the empty count afterwards proves the buffers were
        // rebuilt. The new size is 20 s / 0.1 s = 200.
        W->AddDataLine("1;2");
        W->EditTimebase();
    }
    EXPECT_EQ(W->GetModel().BufSize, 200u);
    EXPECT_EQ(W->GetModel().SampleCount, 0u);
    EXPECT_NE(ReadWholeFile(Dir / "v560term.ini").find("TimeTotal = 2.00000000E+01"), std::string::npos);
}

// A page up moves from 899 by 90 to 809. The line step of 100 would then lead to 909, so the bar
// has to stop at its maximum of 899. The time label is checked after a render each time.
TEST_F(Window, ScrollingBackMovesTheView)
{
    Open(TwoCurves);
    for (int i = 0; i < 500; ++i) W->AddDataLine("0.5;0.5");
    W->Layout();
    WScrollBar& bar = *W->GetTimeBar();
    EXPECT_EQ(bar.GetPosition(), 899);
    EXPECT_EQ(bar.GetPageStep(), 90);
    EXPECT_EQ(bar.GetLineStep(), 100);
    bar.Scroll(WScrollKind::PageUp);
    EXPECT_EQ(bar.GetPosition(), 809);
    EXPECT_EQ(W->FirstVisibleSample(), 809u);   // trunc(809 / 899 x 900)
    WBitmap b(300, 200);
    W->RenderGraph(b);
    EXPECT_EQ(W->label_TimeStart->GetText(), "t - 9.00 s");   // (1000 - (809 + 101)) x 0.1
    bar.Scroll(WScrollKind::LineDown);
    EXPECT_EQ(bar.GetPosition(), 899);
    W->RenderGraph(b);
    // At the end the formula above would give 1000 - (900 + 101) = -1 sample, yet the label must
    // read zero, never a time ahead of t.
    EXPECT_EQ(W->label_TimeStart->GetText(), "t - 0.00 s");
}

// A cut link leaves the recording for the view, the copy and the export: the
// local set takes over where it can show the samples (or there are none), the
// controller's set stays active where the local one would throw them away, and
// a cut with the local set active changes nothing.
TEST_F(Window, CutLinkKeepsTheRecording)
{
    // The title differs from the local "Speed" but the YData names agree. That makes these the
    // same curves for the cut: a different title alone must not keep the controller's set active.
    const std::string sameCurves = "[YTGRAPH_0]\nTitle = \"Theirs\"\nYData = \"v1\"\n[YTGRAPH_1]\nYData = \"v2\"\n";
    const std::string otherCurves = "[YTGRAPH_3]\nTitle = \"Remote\"\nYData = \"r\"\n";
    const std::string otherCycle = "[YTGRAPH]\nCycleTime = 0.5\n" + sameCurves;
    struct Case {
        const char* what;
        // A reference, bound to the strings above, which live until the test ends.
        const std::string& remote;
        bool remoteActive;
        int lines;
        bool localAfter;
        uint32_t samplesAfter;
    } cases[] = {
        {"local active", otherCurves, false, 31, true, 31},
        {"remote, the local set has its curves", sameCurves, true, 31, true, 31},
        {"remote, the local set has other curves", otherCurves, true, 31, false, 31},
        {"remote, the local set has another cycle", otherCycle, true, 31, false, 31},
        {"remote, nothing recorded", otherCurves, true, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with a new window and a new host. The window goes before the frame,
        // which is its parent.
        W.reset();
        Frame.reset();
        TempDir temp;
        FakeHost host(temp.Path());
        host.Files["sys:ytgraph.ini"] = c.remote;
        Open(TwoCurves, &host);
        W->SetLinkState(true, 6);
        ASSERT_FALSE(W->IsLocalActive());
        // The switch has to come before the lines are added, because it empties the buffers.
        if (!c.remoteActive) W->SetActiveSettings(W->GetLocalData(), false);
        for (int i = 0; i < c.lines; ++i) W->AddDataLine("1;2;3;4");
        W->AddListRows();
        // With otherCurves active, curve 0 is undefined and this cell is empty; in the other cases
        // with samples it holds the first field. The later comparison works for both.
        const std::string firstRow = c.lines ? W->lv_1->GetItemText(0, 1).str() : "";
        const int stops = host.Stops;

        // The host is changed first, so that it already agrees with the state passed to
        // SetLinkState.
        host.Connected = false;
        W->SetLinkState(false, 10);
        EXPECT_FALSE(W->IsRemoteValid());
        EXPECT_EQ(W->IsLocalActive(), c.localAfter);
        EXPECT_EQ(W->optb_SLocal->GetChecked(), c.localAfter);
        EXPECT_EQ(W->GetModel().SampleCount, c.samplesAfter);
        EXPECT_EQ(W->GetModel().HeldCount, c.samplesAfter);
        // If the change of set cleared the list, this fills it again from the recording; if not,
        // it adds nothing. Either way the list must match the samples kept.
        W->AddListRows();
        ASSERT_EQ(W->lv_1->GetCount(), int(c.samplesAfter));
        if (c.samplesAfter) {
            EXPECT_EQ(W->lv_1->GetItemText(0, 1).str(), firstRow);
        }
        EXPECT_EQ(host.Stops, stops);   // nothing to stop over a cut link
    }
}

// A window made anew takes the sets, the recording, its list and the view
// over from the window it replaces, and applies nothing again: no stop, no
// read, no sample lost. The window that gave them is left empty.
TEST_F(Window, NewWindowTakesTheStateOver)
{
    TempDir temp;
    FakeHost host(temp.Path());
    host.Files["sys:ytgraph.ini"] = "[YTGRAPH]\nCycleTime = 0.5\n[YTGRAPH_3]\nTitle = \"Remote\"\nYData = \"r\"\n";
    Open(TwoCurves, &host);
    W->SetLinkState(true, 6);
    // This title exists only in memory. If the new window read the controller's file again, it
    // would show "Remote" instead.
    W->GetActiveData()->Desc[3]->Title = "Edited";   // not saved to the controller
    for (int i = 0; i < 150; ++i) W->AddDataLine(WString::Sprintf("%d", i));
    W->AddListRows();
    W->SetHorizontal(false);
    W->ShowGraph(false);
    W->GetTimeBar()->SetPosition(10);
    W->lv_1->SetTopRow(40);
    // Makes sure that the list really scrolled, since otherwise the check on the new window would
    // compare against the wrong row.
    ASSERT_EQ(W->lv_1->GetTopRow(), 40);

    FormGraphWindow::State state = W->TakeState();
    EXPECT_EQ(W->GetModel().SampleCount, 0u);
    EXPECT_TRUE(W->IsLocalActive());
    EXPECT_FALSE(W->IsRemoteValid());

    FormGraphWindow fresh;
    fresh.SetHost(&host);
    ASSERT_TRUE(fresh.Create(Frame.get()));
    fresh.Move(0, 0, 640, 480);
    // Both counts are taken after Create, so they measure SetState alone.
    const int stops = host.Stops;
    const size_t reads = host.Reads.size();
    fresh.SetState(std::move(state));
    EXPECT_EQ(host.Stops, stops);
    EXPECT_EQ(host.Reads.size(), reads);
    EXPECT_FALSE(fresh.IsLocalActive());
    EXPECT_TRUE(fresh.IsRemoteValid());
    EXPECT_TRUE(fresh.optb_SRemote->GetChecked());
    EXPECT_EQ(fresh.textb[3]->GetText(), "Edited");
    EXPECT_EQ(fresh.label_CycleTime->GetText(), "0.50s");
    EXPECT_EQ(fresh.GetLocalData()->Desc[0]->Title, "Speed");
    EXPECT_EQ(fresh.GetModel().SampleCount, 150u);
    // The default total of 100 s at the remote cycle of 0.5 s gives 200, so the 150 samples fit
    // and none has been overwritten.
    EXPECT_EQ(fresh.GetModel().BufSize, 200u);
    ASSERT_EQ(fresh.lv_1->GetCount(), 150);
    EXPECT_EQ(fresh.lv_1->GetItemText(149, 0), " 149");
    // Only curve 3 is defined, so the single field of a line belongs to it and appears in column
    // 4.
    EXPECT_EQ(fresh.lv_1->GetItemText(149, 4), "149");
    EXPECT_FALSE(fresh.IsHorizontal());
    EXPECT_FALSE(fresh.IsGraphVisible());
    EXPECT_EQ(fresh.GetTimeBar()->GetPosition(), 10);
    EXPECT_EQ(fresh.lv_1->GetTopRow(), 40);
    // The recording goes on where it stood.
    fresh.AddDataLine("150");
    fresh.AddListRows();
    ASSERT_EQ(fresh.lv_1->GetCount(), 151);
    EXPECT_EQ(fresh.lv_1->GetItemText(150, 0), " 150");
    // The new window is a local object under a frame that belongs to the fixture, so it is taken
    // down here, while the frame and the host still exist.
    fresh.Destroy();
}
