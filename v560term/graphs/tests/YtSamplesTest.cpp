// The y-t sample model: splitting a line, the intake per defined channel, the
// slope test with its delays and cut points, the record time and the states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "v560term/graphs/YtSamples.h"

namespace {
using Strings = std::vector<std::string>;

// Copies the fields that SplitSampleLine finds into plain strings, so a whole line can be compared
// with an expected list in one check.
Strings Split(const char* line)
{
    Strings out;
    for (const auto& f : SplitSampleLine(WString(line))) out.push_back(f.str());
    return out;
}

// S works on Data through the pointer given in SetUp, so a test changes Data first and then calls
// Apply to bring the change into S. Data is declared before S and is therefore destroyed after it.
class Samples : public ::testing::Test {
protected:
    void SetUp() override { S.SetData(&Data); }
    // Defines the channels given and applies the set as a switch does.
    void Define(std::initializer_list<int> channels)
    {
        // A channel counts as defined once its YData is not empty. The text is also what
        // GetGraphRequest returns for it, "v1;" for channel 1.
        for (int c : channels) Data.Desc[c]->YData = WString("v" + std::to_string(c));
    }
    // Both calls pass true to force the set in, even where no value differs from the one already
    // applied.
    void Apply()
    {
        S.ApplyTimes(true);
        S.ApplyTrigger(true);
    }
    // Fills the trigger of Data and applies it. TimeTotal is 100 cycles, so the ring holds 100
    // samples, more than any test here feeds through this helper, and samples vanish only by a cut
    // or a clear.
    void Trigger(int channel, int slope, double level, double delay, double cycle, double recTime = 0)
    {
        Data.CycleTime = cycle;
        Data.TimeTotal = 100 * cycle;
        auto& t = *Data.Trigger;
        t.Enabled = true;
        t.ChannelId = channel;
        t.Slope = slope;
        t.Level = level;
        t.Delay = delay;
        t.RecTime = recTime;
        Apply();
    }
    // Reads the held samples of one channel as numbers, oldest first.
    std::vector<double> Values(int channel)
    {
        std::vector<double> v;
        YBuffer& b = *S.Buffers[channel];
        for (uint32_t i = 0; i < b.GetCount(); ++i) {
            double x;
            b.GetValue(i, x);
            v.push_back(x);
        }
        return v;
    }
    // Sends each value as a line of its own with a single field, so only the first defined channel
    // receives it.
    void Feed(std::initializer_list<double> values)
    {
        for (double v : values) S.AddDataLine(WString::Sprintf("%g", v));
    }
    YtGraphData Data;
    YtSamples S;
};
}  // namespace

TEST(SampleLine, SplitTable)
{
    // Empty fields are dropped, not kept as gaps: "1;;2" gives two fields. Either quote protects a
    // semicolon and the other kind of quote, and an unclosed quote runs to the end of the line.
    // Inside quotes a backslash is removed before a quote or another backslash but stays before
    // other characters, as in c\d.
    struct Case { const char* line; Strings fields; } cases[] = {
        {"1;2;3", {"1", "2", "3"}},
        {"1;;2", {"1", "2"}},
        {";1;2;", {"1", "2"}},
        {"", {}},
        {";;", {}},
        {"\"a;b\";5", {"a;b", "5"}},
        {"'x;\"y';z", {"x;\"y", "z"}},
        {"\"a\\\"b\\\\c\\d\"", {"a\"b\\c\\d"}},
        {"'it\\'s'", {"it's"}},
        {"\"open;end", {"open;end"}},
        {"a\\;b", {"a\\", "b"}},   // outside quotes a backslash is plain text
        {" 1 ; 2", {" 1 ", " 2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Split(c.line), c.fields) << c.line;
}

TEST_F(Samples, IntakeByDefinedChannels)
{
    // Fields go to the defined channels in ascending order, not to the channel with the field's
    // own number. With channels 0 and 2 defined, "1;2;3" puts 1 in channel 0 and 2 in channel 2,
    // and the unused 3 comes back as "3;".
    struct Case { std::initializer_list<int> defined; const char* line; const char* rest; Strings held[6]; } cases[] = {
        {{}, "1;2;3", "1;2;3;", {}},
        {{0, 2}, "1;2;3", "3;", {{"1"}, {}, {"2"}}},
        {{0, 1}, "1;;2", "", {{"1"}, {"2"}}},
        {{0, 1}, "\"a;b\";5;x;y", "x;y;", {{"a;b"}, {"5"}}},
        {{1, 3, 5}, "7", "", {{}, {"7"}}},   // too few fields: the first defined channels only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        YtGraphData data;
        YtSamples s;
        s.SetData(&data);
        for (int ch : c.defined) data.Desc[ch]->YData = "d";
        EXPECT_EQ(s.AddDataLine(WString(c.line)), c.rest);
        const bool any = c.defined.size() > 0;
        // A line counts as one sample however many channels it fills, and as none when no channel
        // is defined.
        EXPECT_EQ(s.SampleCount, any ? 1u : 0u);
        EXPECT_EQ(s.HeldCount, any ? 1u : 0u);
        for (int ch = 0; ch < 6; ++ch) {
            Strings got;
            for (uint32_t i = 0; i < s.Buffers[ch]->GetCount(); ++i) {
                WString t;
                // Read as text, because a field such as "a;b" is held although it is no number.
                s.Buffers[ch]->GetText(i, t);
                got.push_back(t.str());
            }
            EXPECT_EQ(got, c.held[ch]) << "channel " << ch;
        }
    }
    Define({1, 4});
    EXPECT_EQ(S.GetGraphRequest(), "v1;v4;");
}

TEST_F(Samples, GraphRequestEmptyWithoutChannels) { EXPECT_EQ(S.GetGraphRequest(), ""); }

TEST_F(Samples, SlopeTable)
{
    // Slope 0 needs a previous value below the level and a new one at or above it: 0.5 then 1.0
    // fires, but 1.0 then 1.5 does not, since 1.0 is not below. Slope 1 mirrors this downwards,
    // and slope 2 does not fire.
    struct Case { int slope; double a, b; bool fires; } cases[] = {
        {0, 0.5, 1.0, true},  {0, 1.0, 1.5, false}, {0, 1.0, 0.5, false}, {0, 0.9, 5.0, true},
        {1, 1.5, 1.0, true},  {1, 1.0, 0.5, false}, {1, 0.5, 1.5, false}, {2, 0.5, 1.5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.slope << " " << c.a << " " << c.b);
        YtGraphData data;
        YtSamples s;
        s.SetData(&data);
        data.Desc[0]->YData = "d";
        data.Trigger->Enabled = true;
        data.Trigger->ChannelId = 0;
        data.Trigger->Slope = c.slope;
        data.Trigger->Level = 1.0;
        s.ApplyTimes(true);
        s.ApplyTrigger(true);
        EXPECT_EQ(s.TrigStateText, "Waiting");
        s.AddDataLine(WString::Sprintf("%g", c.a));
        s.AddDataLine(WString::Sprintf("%g", c.b));
        EXPECT_EQ(s.Triggered, c.fires);
        EXPECT_EQ(s.TrigStateText, c.fires ? "Triggered" : "Waiting");
    }
}

// The trigger watches channel 1, yet the cut shortens both channels alike, so their samples stay
// aligned line by line.
TEST_F(Samples, DelayZeroKeepsTheCrossing)
{
    Define({0, 1});
    Trigger(1, 0, 1.0, 0.0, 0.1);
    int cuts = 0;
    S.OnCut = [&] { ++cuts; };
    // Channel 1 goes from 0.5 to 2 across the level 1.0 on the fourth line. The cut keeps that
    // line and the one before it, then the fifth line is added, which makes three samples.
    for (const char* l : {"1;0", "2;0", "3;0.5", "4;2", "5;0"}) S.AddDataLine(WString(l));
    EXPECT_EQ(cuts, 1);
    EXPECT_EQ(Values(0), (std::vector<double>{3, 4, 5}));
    EXPECT_EQ(Values(1), (std::vector<double>{0.5, 2, 0}));
    // The index of the crossing line within the samples kept, here "4;2" after "3;0.5".
    EXPECT_EQ(S.TrigStart, 1u);
    EXPECT_EQ(S.SampleCount, 3u);
}

TEST_F(Samples, PreTriggerCutPoints)
{
    // -0.5 s over 0.25 s: m = 4.
    Define({0});
    Trigger(0, 0, 1.0, -0.5, 0.25);
    for (int i = 0; i < 50; ++i) Feed({0});
    Feed({2});   // crossing while SampleCount is 50: the newest 4 at once
    EXPECT_TRUE(S.Triggered);
    EXPECT_EQ(Values(0), (std::vector<double>{0, 0, 0, 2}));
    EXPECT_EQ(S.SampleCount, 4u);

    // A fresh model, because the case below needs a crossing that comes before enough samples are
    // there to cut.
    YtGraphData data;
    YtSamples s;
    s.SetData(&data);
    data.Desc[0]->YData = "d";
    data.CycleTime = 0.25;
    data.Trigger->Enabled = true;
    data.Trigger->ChannelId = 0;
    data.Trigger->Level = 1.0;
    data.Trigger->Delay = -0.5;
    s.ApplyTimes(true);
    s.ApplyTrigger(true);
    for (double v : {0.0, 0.0, 0.0}) s.AddDataLine(WString::Sprintf("%g", v));
    s.AddDataLine("2");   // crossing tested with SampleCount 3: armed, no cut yet
    // Armed means that the crossing was seen but the cut is still due.
    EXPECT_TRUE(s.TrigArmed);
    EXPECT_FALSE(s.Triggered);
    s.AddDataLine("3");   // tested with 4: not yet
    EXPECT_FALSE(s.Triggered);
    s.AddDataLine("4");   // tested with 5: cut, the newest 4 include samples after the crossing
    EXPECT_TRUE(s.Triggered);
    std::vector<double> held;
    for (uint32_t i = 0; i < s.Buffers[0]->GetCount(); ++i) {
        double x;
        s.Buffers[0]->GetValue(i, x);
        held.push_back(x);
    }
    // Six lines were fed, 0 0 0 2 3 4, and the newest four remain. The crossing value 2 sits at
    // index 1 here, while in the first case it came last.
    EXPECT_EQ(held, (std::vector<double>{0, 2, 3, 4}));
    EXPECT_EQ(s.SampleCount, 4u);
}

TEST_F(Samples, PostTriggerCutsOnTheFourthLine)
{
    Define({0});
    // A delay of 1.0 s at 0.25 s per cycle is 4 lines after the crossing.
    Trigger(0, 0, 1.0, 1.0, 0.25);
    Feed({0, 0, 2});   // crossing on the third line
    EXPECT_TRUE(S.TrigArmed);
    Feed({5, 6, 7});
    EXPECT_FALSE(S.Triggered);
    Feed({8});         // the fourth line after the crossing
    EXPECT_TRUE(S.Triggered);
    // Everything before the cut is dropped, the crossing itself included, so the record begins
    // with the line on which the delay ends.
    EXPECT_EQ(Values(0), (std::vector<double>{8}));
    EXPECT_EQ(S.SampleCount, 1u);
    EXPECT_EQ(S.HeldCount, 1u);
}

TEST_F(Samples, RecordTimeStopsAndStoppedTakesNothing)
{
    Define({0, 1});
    // The record time of 2.0 s at 0.25 s per cycle is 8 samples, counted from TrigStart.
    Trigger(0, 0, 1.0, 0.0, 0.25, 2.0);
    S.AddDataLine("0;0");
    S.AddDataLine("2;0");   // cut: SampleCount 2, TrigStart 1
    ASSERT_TRUE(S.Triggered);
    ASSERT_EQ(S.TrigStart, 1u);
    for (int i = 0; i < 7; ++i) S.AddDataLine("3;3");   // tested with SampleCount - TrigStart = 1..7
    EXPECT_EQ(S.TrigStateText, "Triggered");
    S.AddDataLine("4;4");   // tested with 8
    EXPECT_EQ(S.TrigStateText, "Stopped");
    EXPECT_TRUE(S.Stopped);
    // Taken after the stop, so the checks below do not depend on whether the stopping line itself
    // was stored.
    const uint32_t held = S.Buffers[0]->GetCount();
    const uint32_t count = S.SampleCount;
    // Channels 0 and 1 still use up their two fields while stopped, so the caller gets the same
    // remainder as when samples are stored.
    EXPECT_EQ(S.AddDataLine("9;9;x"), "x;");   // fields still taken
    EXPECT_EQ(S.Buffers[0]->GetCount(), held);
    EXPECT_EQ(S.SampleCount, count);

    S.SetTrigState(YtSamples::StateManTriggered);   // Force trigger in Stopped: storing resumes, no clear
    EXPECT_EQ(S.TrigStateText, "Man. triggered");
    S.AddDataLine("5;5");
    EXPECT_EQ(S.Buffers[0]->GetCount(), held + 1);
    S.SetTrigState(YtSamples::StateTriggered);   // already triggered: nothing
    EXPECT_EQ(S.TrigStateText, "Man. triggered");
    S.SetTrigState(YtSamples::StateManStopped);
    EXPECT_EQ(S.TrigStateText, "Man. stopped");
    // A number that is none of the known states gives a fixed text.
    S.SetTrigState(9);
    EXPECT_EQ(S.TrigStateText, "UNKNOWN");
    // Unlike the forced trigger above, a reset empties the rings and sets the sample count back to
    // zero.
    S.ResetTrigger();
    EXPECT_EQ(S.TrigStateText, "Waiting");
    EXPECT_EQ(S.Buffers[0]->GetCount(), 0u);
    EXPECT_EQ(S.SampleCount, 0u);
}

TEST_F(Samples, StatesOnApplying)
{
    Define({0});
    // A new window: Stopped, then the local set with force.
    S.SetTrigState(YtSamples::StateStopped);
    Data.Trigger->Enabled = true;
    Data.Trigger->ChannelId = 0;
    Apply();
    // Applying an enabled trigger, even with force, leaves a stopped window stopped; ResetTrigger
    // below is what sets it waiting.
    EXPECT_EQ(S.TrigStateText, "Stopped");
    Feed({1, 2});
    EXPECT_EQ(S.SampleCount, 0u);

    // With the trigger disabled, applying the set ends the stop as well.
    YtSamples off;
    YtGraphData plain;
    off.SetData(&plain);
    off.SetTrigState(YtSamples::StateStopped);
    off.ApplyTimes(true);
    off.ApplyTrigger(true);
    EXPECT_EQ(off.TrigStateText, "Off");
    EXPECT_FALSE(off.Stopped);

    // Switching the set with the trigger enabled and not stopped: cleared, Waiting.
    S.ResetTrigger();
    // Puts samples in the ring, so that the empty buffer checked at the end proves a clear.
    Feed({0.5, 0.6});
    YtGraphData other;
    other.Desc[0]->YData = "d";
    other.Trigger->Enabled = true;
    other.Trigger->ChannelId = 0;
    S.SetData(&other);
    S.ApplyTimes(true);
    S.ApplyTrigger(true);
    EXPECT_EQ(S.TrigStateText, "Waiting");
    EXPECT_EQ(S.Buffers[0]->GetCount(), 0u);
}

TEST_F(Samples, BufferSizeFollowsTheTiming)
{
    // The size is total over cycle, rounded up: 1 / 0.3 gives 4. It is held between 1 and
    // MaxBufSize, so 6000 / 0.001, six million, is capped, and a cycle of zero or less gives 1.
    struct Case { double total, cycle; uint32_t size; } cases[] = {
        {100, 0.1, 1000}, {1, 0.3, 4}, {0.001, 60, 1}, {6000, 0.001, YtSamples::MaxBufSize},
        {100, 0, 1}, {100, -1, 1}, {0, 0.1, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(YtSamples::BufSizeFor(c.total, c.cycle), c.size) << c.total << " " << c.cycle;
    Define({0});
    Data.TimeTotal = 1;
    Data.CycleTime = 0.25;
    // Even without force a changed size is taken over, and true reports it.
    EXPECT_TRUE(S.ApplyTimes(false));
    EXPECT_EQ(S.BufSize, 4u);
    EXPECT_EQ(S.Buffers[0]->GetSize(), 4u);
    Feed({1});
    EXPECT_FALSE(S.ApplyTimes(false));   // nothing changed: the samples stay
    EXPECT_EQ(S.SampleCount, 1u);
}

TEST_F(Samples, ClearingRestartsTheTriggerCounts)
{
    // Armed by a crossing with a post-trigger delay, then the set is applied again.
    Define({0});
    Trigger(0, 0, 1.0, 1.0, 0.25);
    Feed({0, 2});
    ASSERT_TRUE(S.TrigArmed);
    S.ApplyTimes(true);
    S.ApplyTrigger(true);
    // The fourth of these lines, 6, would make the cut if the crossing before the clear still
    // counted. All the values lie above the level, so no new rising crossing occurs.
    Feed({3, 4, 5, 6, 7, 8});
    EXPECT_FALSE(S.Triggered);   // no cut without a new crossing
    EXPECT_EQ(S.TrigStateText, "Waiting");

    // Triggered with a record time, then the rings are rebuilt by a new size.
    YtGraphData data;
    YtSamples s;
    s.SetData(&data);
    data.Desc[0]->YData = "d";
    data.CycleTime = 0.25;
    data.Trigger->Enabled = true;
    data.Trigger->ChannelId = 0;
    data.Trigger->RecTime = 2.0;
    s.ApplyTimes(true);
    s.ApplyTrigger(true);
    for (int i = 0; i < 20; ++i) s.AddDataLine("0");
    s.SetTrigState(YtSamples::StateManTriggered);
    // 50 s at 0.25 s is 200 samples, a new ring size, so the rings are rebuilt and emptied without
    // force while the manual trigger state stays.
    data.TimeTotal = 50;
    s.ApplyTimes(false);
    s.AddDataLine("0");
    EXPECT_EQ(s.TrigStateText, "Man. triggered");   // one line since the clear, not 2 s
    EXPECT_EQ(s.Buffers[0]->GetCount(), 1u);
}
