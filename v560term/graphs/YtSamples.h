// The sample model of the y-t graph window: six channel rings, the counters
// over them, the intake of one sample line and the trigger with its states.
// The window owns one and shows it; the model knows no controls and tells the
// window through the hooks below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "v560term/graphs/graphdata.h"
#include "v560term/graphs/xybuffer.h"
#include "wlib/string.h"
#include "wlib/thread.h"

// Splits a sample line at ";". Quoted stretches ('...' or "...") are not split
// and lose their quotes; inside them a backslash before the stretch's own quote
// or before a backslash stands for that character. Empty fields are dropped.
WVector<WString> SplitSampleLine(const WString& line);

class YtSamples {
public:
    // Each channel ring holds at most this many samples.
    static constexpr uint32_t MaxBufSize = 1000000;

    enum TrigStateNo { StateOff = 0, StateWaiting, StateTriggered, StateManTriggered, StateStopped, StateManStopped };

    YtSamples();
    ~YtSamples();
    YtSamples(const YtSamples&) = delete;
    YtSamples& operator=(const YtSamples&) = delete;

    // The active settings set; every read of settings goes through it.
    void SetData(YtGraphData* data) { GData = data; }
    YtGraphData* GetData() const { return GData; }

    // Takes one field for each defined channel and returns the fields left
    // over, each followed by ";".
    WString AddDataLine(const WString& line);
    WString GetGraphRequest() const;
    void Clear();
    void CreateBuffers(uint32_t capacity);
    void ClearBuffers();
    void CheckTrigger(int32_t channel);
    void CheckRecTime();
    void SetTrigState(int n);
    void ResetTrigger();
    void EnableTrigger(bool on);

    // The timing of the active set; true when something changed. Rebuilds
    // (and so empties) the rings when their size changes, or when forced.
    bool ApplyTimes(bool force);
    // The trigger of the active set; true when something changed.
    bool ApplyTrigger(bool force);

    // Moves the recording of `from` here: its rings, counters and trigger
    // state (the hooks stay with each model). `from` is left empty, with
    // rings of one sample.
    void TakeOver(YtSamples& from);
    // Whether `set` asks for what the recording holds: the same curves on
    // the same channels (as last noted), at the same cycle and ring size,
    // with the same trigger channel and switch. Such a set can show the held
    // samples.
    bool Records(const YtGraphData& set) const;
    // Notes the curves of the active set as those the recording holds
    // (ApplyTimes does it; so does a caller that changes a curve in place).
    void NoteCurves();

    // The ring size that a timing gives: ceil(total / cycle), 1 to MaxBufSize.
    static uint32_t BufSizeFor(double timeTotal, double cycleTime);
    // Whether the trigger waits for its event (nothing is shown but the newest point).
    bool TriggerWaits() const { return TrigEnabled && !Triggered && !Stopped; }

    std::unique_ptr<YBuffer> Buffers[MaxYtGraphs];
    uint32_t SampleCount = 0;
    uint32_t ListedCount = 0;
    double CycleTime = 0.1;
    double TimePerSep = 1.0;
    double TimePerPage = 10.0;
    uint32_t BufSize = 1000;
    uint32_t HeldCount = 0;
    bool TrigArmed = false;
    uint32_t TrigPos = 0;
    bool TrigEnabled = false;
    bool Triggered = false;
    bool Stopped = false;
    uint32_t TrigStart = 0;
    WString TrigStateText;
    WCriticalSection CS;

    // Hooks of the window.
    std::function<void()> OnCleared;                    // the data list is rebuilt
    std::function<void()> OnCut;                        // the trigger cut the rings: list rows go
    std::function<void(const WString&)> OnTrigState;    // a new state text
    std::function<void(bool)> OnTrigEnabled;            // the trigger buttons follow

private:
    YtGraphData* GData = nullptr;
    WString Curves[MaxYtGraphs];
    int32_t CurvesTrigChannel = -1;
    bool CurvesTrigOn = false;
};
