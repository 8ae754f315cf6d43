/*
 * Turns text lines into samples in one ring for each channel, and cuts or stops the recording by a
 * trigger. AddDataLine is the path of the data: it splits the line, fills the rings, runs
 * CheckTrigger and CheckRecTime, then moves the counters on. SetTrigState changes the trigger's
 * state and passes its text to the window. SetData must come before intake, ApplyTimes and
 * ApplyTrigger, which use the set without a null test. Methods that hold CS call others that enter
 * it again, so its own thread must be able to re-enter it.
 */
#include "v560term/graphs/YtSamples.h"

#include <cmath>

#include "v560term/base/check.h"

namespace {
class Locked {
public:
    explicit Locked(WCriticalSection& cs) : CS(cs) { CS.Enter(); }
    ~Locked() { CS.Exit(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    WCriticalSection& CS;
};
}  // namespace

// A field counts once a character or a quote is seen, so '' gives an empty field while ;; gives
// none: 'a;b';;3 yields a;b and 3. A quote left open takes the rest of the line, separators
// included.
WVector<WString> SplitSampleLine(const WString& line)
{
    WVector<WString> fields;
    const std::string& s = line.str();
    std::string field;
    bool raw = false;   // the field has characters (quotes included)
    char quote = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == '\\' && i + 1 < s.size() && (s[i + 1] == quote || s[i + 1] == '\\')) {
                field += s[++i];
            } else if (c == quote) {
                quote = 0;
            } else {
                field += c;
            }
            continue;
        }
        if (c == ';') {
            if (raw) fields.push_back(WString(field));
            field.clear();
            raw = false;
            continue;
        }
        raw = true;
        if (c == '"' || c == '\'') quote = c;
        else field += c;
    }
    if (raw) fields.push_back(WString(field));
    return fields;
}

YtSamples::YtSamples() { CreateBuffers(BufSize); }

YtSamples::~YtSamples() = default;

uint32_t YtSamples::BufSizeFor(double timeTotal, double cycleTime)
{
    if (!(cycleTime > 0) || !(timeTotal > 0)) return 1;
    // A part cycle takes a whole sample: 10 over 4 is 2.5 and gives 3.
    const double s = std::ceil(timeTotal / cycleTime);
    if (!(s < MaxBufSize)) return MaxBufSize;   // NaN and infinity included
    return s < 1 ? 1 : uint32_t(s);
}

WString YtSamples::AddDataLine(const WString& line)
{
    const WVector<WString> fields = SplitSampleLine(line);
    size_t next = 0;
    bool stored = false;
    {
        Locked lock(CS);
        const int32_t trigChannel = TrigEnabled ? GData->Trigger->ChannelId : -1;
        int32_t hit = -1;
        // Fields go to the defined channels in order, not by channel number: with channels 0 and 2
        // defined, 1;2;3 puts 1 in ring 0 and 2 in ring 2, and "3;" is returned.
        for (uint32_t i = 0; i < MaxYtGraphs && next < fields.size(); ++i) {
            if (!GData->Desc[i]->IsDefined()) continue;
            const WString& f = fields[next++];
            // A stopped recording still uses up its fields; otherwise they would go out with the
            // rest and pass for the caller's own values.
            if (TrigEnabled && Stopped) continue;
            Buffers[i]->Add(f);
            stored = true;
            if (int32_t(i) == trigChannel) hit = int32_t(i);
        }
        // Runs before SampleCount takes in this line, which is why CheckTrigger sets the counts to
        // one less than it keeps.
        if (hit >= 0) CheckTrigger(hit);
        CheckRecTime();
    }
    if (stored) {
        ++SampleCount;
        HeldCount = std::min(HeldCount + 1, BufSize);
    }
    WString rest;
    for (; next < fields.size(); ++next) rest += fields[next] + ";";
    return rest;
}

WString YtSamples::GetGraphRequest() const
{
    WString r;
    for (const auto& d : GData->Desc)
        if (d->IsDefined()) r += d->YData + ";";
    return r;
}

void YtSamples::Clear()
{
    {
        Locked lock(CS);
        SampleCount = 0;
        HeldCount = 0;
        ListedCount = 0;
        // The counts restart: a delay or a record time counted from an older
        // line would otherwise run from a position beyond the new count.
        TrigArmed = false;
        TrigPos = 0;
        TrigStart = 0;
        ClearBuffers();
    }
    if (OnCleared) OnCleared();
}

void YtSamples::CreateBuffers(uint32_t capacity)
{
    Locked lock(CS);
    for (auto& b : Buffers) b = std::make_unique<YBuffer>(capacity, true);
}

void YtSamples::ClearBuffers()
{
    Locked lock(CS);
    for (auto& b : Buffers) b->Clear();
}

void YtSamples::CheckTrigger(int32_t channel)
{
    TERM_CHECK_AS(channel >= 0 && channel < int32_t(MaxYtGraphs), "ChannelId >= 0 && ChannelId < MaxYtGraphs",
                  "FormGraphWindow", __LINE__);
    if (!TrigEnabled || Triggered) return;
    YBuffer& b = *Buffers[channel];
    const uint32_t n = b.GetCount();
    if (n < 2) return;
    const TriggerData& t = *GData->Trigger;
    // Once armed, the crossing is not looked for again; later lines only test whether the delay is
    // met.
    if (!TrigArmed) {
        double now, before;
        b.GetValue(n - 1, now);
        b.GetValue(n - 2, before);
        bool met = false;
        // The crossing needs a sample on each side: with Level 5 and Slope 0, 4 then 5 meets it, 5
        // then 6 does not.
        if (t.Slope == 0) met = now >= t.Level && before < t.Level;
        else if (t.Slope == 1) met = now <= t.Level && before > t.Level;
        if (!met) return;
        TrigArmed = true;
        TrigPos = SampleCount;
    }
    uint32_t keep;
    if (t.Delay == 0) {
        keep = 2;
    } else if (t.Delay < 0) {
        // Samples before the crossing: the delay in cycles plus the two of the crossing.
        const double m = std::trunc(-t.Delay / CycleTime + 2.0);
        // Stays armed until enough lines are in: a Delay of -2 at a cycle of 0.5 gives 4 + 2 = 6,
        // so the cut waits for a SampleCount of 7.
        if (!(m < double(SampleCount))) return;
        keep = uint32_t(m);
    } else {
        if (!(double(SampleCount - TrigPos) >= t.Delay / CycleTime)) return;
        keep = 1;
    }
    for (auto& buf : Buffers) buf->KeepNewest(keep);
    SampleCount = keep - 1;
    HeldCount = std::min(keep - 1, BufSize);   // a pre-trigger longer than the rings keeps what they hold
    TrigArmed = false;
    // SampleCount must be set back by now, as SetTrigState takes it for the start of the record
    // time.
    SetTrigState(StateTriggered);
    ListedCount = 0;
    if (OnCut) OnCut();
}

void YtSamples::CheckRecTime()
{
    // RecTime 0 sets no limit. RecTime 2 at a cycle of 0.5 stops once SampleCount is 4 past
    // TrigStart.
    const double rec = GData->Trigger->RecTime;
    if (TrigEnabled && Triggered && rec != 0 && !Stopped && double(SampleCount - TrigStart) * CycleTime >= rec)
        SetTrigState(StateStopped);
}

void YtSamples::SetTrigState(int n)
{
    WString text;
    switch (n) {
    case StateOff:
        TrigEnabled = Triggered = Stopped = false;
        TrigStart = 0;
        text = "Off";
        break;
    case StateWaiting:
        Triggered = Stopped = false;
        TrigStart = 0;
        text = "Waiting";
        break;
    case StateTriggered:
    case StateManTriggered:
        if (Triggered) return;
        Triggered = true;
        Stopped = false;
        TrigStart = SampleCount;
        text = n == StateTriggered ? "Triggered" : "Man. triggered";
        break;
    case StateStopped:
    case StateManStopped:
        if (Stopped) return;
        Triggered = false;
        Stopped = true;
        TrigStart = 0;
        text = n == StateStopped ? "Stopped" : "Man. stopped";
        break;
    default:
        text = "UNKNOWN";
        break;
    }
    TrigStateText = text;
    if (OnTrigState) OnTrigState(text);
}

void YtSamples::ResetTrigger()
{
    Locked lock(CS);
    Clear();
    TrigArmed = false;
    SetTrigState(StateWaiting);
}

void YtSamples::EnableTrigger(bool on)
{
    TrigEnabled = on;
    if (on) {
        // A stopped recording survives being enabled again; switching off first drops Stopped, and
        // the next enabling then clears the samples.
        if (!Stopped) {
            Clear();
            SetTrigState(StateWaiting);
        }
    } else {
        SetTrigState(StateOff);
    }
    if (OnTrigEnabled) OnTrigEnabled(on);
}

// The settings pointer GData is not moved, so this model needs its own SetData.
void YtSamples::TakeOver(YtSamples& from)
{
    if (&from == this) return;
    Locked mine(CS);
    Locked theirs(from.CS);
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) Buffers[i] = std::move(from.Buffers[i]);
    SampleCount = from.SampleCount;
    ListedCount = from.ListedCount;
    CycleTime = from.CycleTime;
    TimePerSep = from.TimePerSep;
    TimePerPage = from.TimePerPage;
    BufSize = from.BufSize;
    HeldCount = from.HeldCount;
    TrigArmed = from.TrigArmed;
    TrigPos = from.TrigPos;
    TrigEnabled = from.TrigEnabled;
    Triggered = from.Triggered;
    Stopped = from.Stopped;
    TrigStart = from.TrigStart;
    TrigStateText = from.TrigStateText;
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) Curves[i] = from.Curves[i];
    CurvesTrigChannel = from.CurvesTrigChannel;
    CurvesTrigOn = from.CurvesTrigOn;
    from.BufSize = 1;
    from.SampleCount = from.ListedCount = from.HeldCount = 0;
    from.TrigArmed = false;
    from.TrigPos = from.TrigStart = 0;
    // Moving the rings out left null pointers, which intake and Clear would dereference; the
    // BufSize of 1 set above matches the new rings.
    from.CreateBuffers(1);
}

bool YtSamples::Records(const YtGraphData& set) const
{
    for (uint32_t i = 0; i < MaxYtGraphs; ++i)
        if (!(Curves[i] == (set.Desc[i]->IsDefined() ? set.Desc[i]->YData : WString()))) return false;
    const TriggerData& t = *set.Trigger;
    // The switch counts only with a channel set, because ApplyTrigger turns the trigger off for a
    // negative ChannelId whatever Enabled says. TimePerSep and TimePerPage are left out, so a set
    // that differs in these alone still matches.
    return CycleTime == set.CycleTime && BufSize == BufSizeFor(set.TimeTotal, set.CycleTime) &&
           CurvesTrigChannel == t.ChannelId && (t.ChannelId < 0 || CurvesTrigOn == t.Enabled);
}

void YtSamples::NoteCurves()
{
    if (!GData) return;
    for (uint32_t i = 0; i < MaxYtGraphs; ++i)
        Curves[i] = GData->Desc[i]->IsDefined() ? GData->Desc[i]->YData : WString();
    CurvesTrigChannel = GData->Trigger->ChannelId;
    CurvesTrigOn = GData->Trigger->Enabled;
}

bool YtSamples::ApplyTimes(bool force)
{
    Locked lock(CS);
    bool changed = false;
    auto take = [&](double& mine, double theirs) {
        if (mine != theirs || force) {
            mine = theirs;
            changed = true;
        }
    };
    take(CycleTime, GData->CycleTime);
    take(TimePerSep, GData->TimePerSep);
    take(TimePerPage, GData->TimePerPage);
    const uint32_t s = BufSizeFor(GData->TimeTotal, GData->CycleTime);
    // Clear sets the counters and the list back along with the old rings. A total of 100 needs
    // 1000 samples at a cycle of 0.1 but 200 at 0.5, so going from one to the other loses the
    // recording.
    if (s != BufSize || force) {
        BufSize = s;
        Clear();
        CreateBuffers(BufSize);
        changed = true;
    }
    NoteCurves();
    return changed;
}

// Level, Slope and Delay are read from the set at each check, so a change in these alone works
// without a call here, and an unforced call returns false for it.
bool YtSamples::ApplyTrigger(bool force)
{
    Locked lock(CS);
    const TriggerData& t = *GData->Trigger;
    if (t.ChannelId < 0) {
        if (TrigEnabled || force) {
            EnableTrigger(false);
            return true;
        }
        return false;
    }
    if (TrigEnabled != t.Enabled || force) {
        EnableTrigger(t.Enabled);
        return true;
    }
    return false;
}
