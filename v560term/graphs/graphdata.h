// The descriptions of the graph curves and of the x-y diagram, the y-t timing,
// the trigger and the x-y buffer size, with their ini sections.
#pragma once

#include <cstdint>
#include <memory>

#include "v560term/base/IniFile.h"
#include "wlib/string.h"
#include "wlib/window.h"

constexpr uint32_t MaxYtGraphs = 6;
constexpr uint32_t MaxXYGraphs = 1;

class GraphDesc : public WObject {
public:
    explicit GraphDesc(int paletteIdx);
    GraphDesc(const GraphDesc&) = default;
    ~GraphDesc() override;

    virtual void Load(const IniFile& ini, const WString& section);
    virtual void Save(IniFile& ini, const WString& section) const;
    virtual bool IsDefined() const = 0;

    WString Title;
    WColor Color;
    bool Visible = false;

protected:
    // Assignment keeps the target's Visible.
    GraphDesc& operator=(const GraphDesc& o);
};

class YtGraphDesc : public GraphDesc {
public:
    explicit YtGraphDesc(int paletteIdx = 6) : GraphDesc(paletteIdx) {}
    YtGraphDesc(const YtGraphDesc&) = default;
    YtGraphDesc& operator=(const YtGraphDesc& o);

    void Load(const IniFile& ini, const WString& section) override;
    void Save(IniFile& ini, const WString& section) const override;
    bool IsDefined() const override { return !YData.IsEmpty(); }

    WString YDesc;
    double YMin = 0.0;
    double YMax = 1.0;
    int32_t YDiv = 10;
    WString YData;
};

class XYGraphDesc : public GraphDesc {
public:
    explicit XYGraphDesc(int paletteIdx = 6) : GraphDesc(paletteIdx) {}
    XYGraphDesc(const XYGraphDesc&) = default;
    XYGraphDesc& operator=(const XYGraphDesc& o);

    void Load(const IniFile& ini, const WString& section) override;
    void Save(IniFile& ini, const WString& section) const override;
    bool IsDefined() const override { return !XData.IsEmpty() && !YData.IsEmpty(); }

    WString XDesc;
    double XMin = 0.0;
    double XMax = 1.0;
    int32_t XDiv = 10;
    WString XData;
    WString YDesc;
    double YMin = 0.0;
    double YMax = 1.0;
    int32_t YDiv = 10;
    WString YData;
};

class TriggerData : public WObject {
public:
    void Load(const IniFile& ini, const WString& section);
    void Save(IniFile& ini, const WString& section) const;

    bool Enabled = false;
    int32_t ChannelId = -1;
    double Level = 0.0;
    int32_t Slope = 0;
    double Delay = 0.0;
    double RecTime = 0.0;
};

class YtGraphData : public WObject {
public:
    YtGraphData();
    ~YtGraphData() override;
    YtGraphData(const YtGraphData&) = delete;
    YtGraphData& operator=(const YtGraphData&) = delete;

    // Reads the whole set; a value that the dialogs would refuse takes its default.
    void Load(const IniFile& ini);
    // Every value back to that of a new set, then the file read over it: what
    // the file does not name is the default, not what the set held before.
    void LoadFresh(const IniFile& ini);
    void Save(IniFile& ini) const;
    void LoadTimes(const IniFile& ini);
    void SaveTimes(IniFile& ini) const;
    void LoadDesc(const IniFile& ini, uint32_t idx);
    void SaveDesc(IniFile& ini, uint32_t idx) const;
    void LoadLocal();
    void SaveLocal() const;
    void SetDesc(uint32_t idx, const YtGraphDesc& desc);

    std::unique_ptr<YtGraphDesc> Desc[MaxYtGraphs];
    std::unique_ptr<TriggerData> Trigger;
    double CycleTime = 0.1;
    double TimePerSep = 1.0;
    double TimePerPage = 10.0;
    double TimeTotal = 100.0;
};

class XYGraphData : public WObject {
public:
    XYGraphData();
    ~XYGraphData() override;
    XYGraphData(const XYGraphData&) = delete;
    XYGraphData& operator=(const XYGraphData&) = delete;

    void Load(const IniFile& ini);
    void LoadFresh(const IniFile& ini);
    void Save(IniFile& ini) const;
    void LoadSizes(const IniFile& ini);
    void SaveSizes(IniFile& ini) const;
    void LoadDesc(const IniFile& ini, uint32_t idx);
    void SaveDesc(IniFile& ini, uint32_t idx) const;
    void LoadLocal();
    void SaveLocal() const;
    void SetDesc(uint32_t idx, const XYGraphDesc& desc);

    std::unique_ptr<XYGraphDesc> Desc[MaxXYGraphs];
    int32_t XYBufSize[MaxXYGraphs] = {500};
};

// The ranges that the graph dialogs accept, shared by the dialogs and by the
// readers of settings files (a file is outside data: a value the dialogs would
// refuse takes its default on reading, so nothing later divides by zero).
namespace graphlimits {
constexpr double AxisMin = -1e12, AxisMax = 1e12;
constexpr int32_t DivMin = 1, DivMax = 20;
constexpr double CycleMin = 0.001, CycleMax = 60;
constexpr double SepMin = 0.001, SepMax = 60;
constexpr double PageMin = 0.001, PageMax = 600;
constexpr double TotalMin = 0.001, TotalMax = 6000;
constexpr double LevelMin = -1e30, LevelMax = 1e30;
constexpr double DelayMin = -600, DelayMax = 600;
constexpr int32_t XYBufMin = 10, XYBufMax = 10000;
}  // namespace graphlimits
