/*
 * Holds the settings of the y-t and x-y graphs and moves them to and from ini sections. A set
 * loads its times or ring sizes first, then each description from a section of its own, and the
 * y-t set its trigger last. Numbers are checked as they are loaded, and one out of range is
 * replaced by a default. Load keeps the present value where a key is absent, while LoadFresh goes
 * back to the defaults before it loads. LoadLocal, SaveLocal and SetDesc work on the ini that
 * IniOpen gives, and the two that save finish with Write.
 */
#include "v560term/graphs/graphdata.h"

#include "v560term/base/check.h"
#include "v560term/base/settings.h"
#include "wlib/palette.h"

namespace {
const char* const DataFile = "graphdata";

// Gives YTGRAPH_2 for index 2, which keeps the descriptions apart from the plain YTGRAPH section
// with the times.
WString SectionName(const char* base, uint32_t idx) { return WString::Sprintf("%s_%d", base, int(idx)); }

bool InRange(double v, double lo, double hi) { return v >= lo && v <= hi; }   // false for NaN

// Falls back to the default, not to the nearer bound: with 0 to 10 and a default of 1, 12 becomes
// 1. NaN does too.
void Fix(double& v, double lo, double hi, double def)
{
    if (!InRange(v, lo, hi)) v = def;
}

void Fix(int32_t& v, int32_t lo, int32_t hi, int32_t def)
{
    if (v < lo || v > hi) v = def;
}

// The result still needs a Fix by the caller. Where long has 64 bits, a plain cast would turn
// 4294967296 into 0, which would pass as a Slope.
int32_t ReadInt(const IniFile& ini, const WString& section, const char* key, int32_t current)
{
    const long v = ini.GetInt(section, key, long(current));
    // A value beyond 32 bits cannot be in any range; keep it out of range.
    if (v < INT32_MIN || v > INT32_MAX) return INT32_MIN;
    return int32_t(v);
}

// The axis limits as the definition dialog would accept them.
void FixAxis(double& lo, double& hi, int32_t& div)
{
    Fix(lo, graphlimits::AxisMin, graphlimits::AxisMax, 0.0);
    Fix(hi, graphlimits::AxisMin, graphlimits::AxisMax, 1.0);
    // Tested after the single fixes, since a default can upset the pair: 5 with an upper limit out
    // of range becomes 5 and 1, and then 0 and 1.
    if (!(lo < hi)) {
        lo = 0.0;
        hi = 1.0;
    }
    Fix(div, graphlimits::DivMin, graphlimits::DivMax, 10);
}
}  // namespace

// ---- descriptions -------------------------------------------------------------

GraphDesc::GraphDesc(int paletteIdx) : Color(wlib::Palette16[paletteIdx]) {}

GraphDesc::~GraphDesc() = default;

GraphDesc& GraphDesc::operator=(const GraphDesc& o)
{
    // Visible is not copied, so a description put in by SetDesc leaves the graph shown or hidden
    // as it was.
    Title = o.Title;
    Color = o.Color;
    return *this;
}

void GraphDesc::Load(const IniFile& ini, const WString& section)
{
    Title = ini.GetString(section, "Title", Title);
    // Keeps the low 24 bits, so a stored FF102030 loads as 102030.
    Color = WColor(ini.GetHex(section, "Color", Color) & 0xffffffu) ;
    Visible = ini.GetBool(section, "Visible", Visible);
}

void GraphDesc::Save(IniFile& ini, const WString& section) const
{
    ini.SetString(section, "Title", Title);
    ini.SetHex(section, "Color", Color);
    ini.SetBool(section, "Visible", Visible);
}

// The base assignment brings in Title and Color. A field added to the class must be added here
// too, or SetDesc and LoadFresh would miss it.
YtGraphDesc& YtGraphDesc::operator=(const YtGraphDesc& o)
{
    GraphDesc::operator=(o);
    YDesc = o.YDesc;
    YMin = o.YMin;
    YMax = o.YMax;
    YDiv = o.YDiv;
    YData = o.YData;
    return *this;
}

void YtGraphDesc::Load(const IniFile& ini, const WString& section)
{
    GraphDesc::Load(ini, section);
    YDesc = ini.GetString(section, "YDesc", YDesc);
    YMin = ini.GetDouble(section, "YMin", YMin);
    YMax = ini.GetDouble(section, "YMax", YMax);
    YDiv = ReadInt(ini, section, "YDiv", YDiv);
    YData = ini.GetString(section, "YData", YData);
    FixAxis(YMin, YMax, YDiv);
}

void YtGraphDesc::Save(IniFile& ini, const WString& section) const
{
    GraphDesc::Save(ini, section);
    ini.SetString(section, "YDesc", YDesc);
    ini.SetDouble(section, "YMin", YMin);
    ini.SetDouble(section, "YMax", YMax);
    ini.SetInt(section, "YDiv", YDiv);
    ini.SetString(section, "YData", YData);
}

XYGraphDesc& XYGraphDesc::operator=(const XYGraphDesc& o)
{
    GraphDesc::operator=(o);
    XDesc = o.XDesc;
    XMin = o.XMin;
    XMax = o.XMax;
    XDiv = o.XDiv;
    XData = o.XData;
    YDesc = o.YDesc;
    YMin = o.YMin;
    YMax = o.YMax;
    YDiv = o.YDiv;
    YData = o.YData;
    return *this;
}

void XYGraphDesc::Load(const IniFile& ini, const WString& section)
{
    GraphDesc::Load(ini, section);
    XDesc = ini.GetString(section, "XDesc", XDesc);
    XMin = ini.GetDouble(section, "XMin", XMin);
    XMax = ini.GetDouble(section, "XMax", XMax);
    XDiv = ReadInt(ini, section, "XDiv", XDiv);
    XData = ini.GetString(section, "XData", XData);
    YDesc = ini.GetString(section, "YDesc", YDesc);
    YMin = ini.GetDouble(section, "YMin", YMin);
    YMax = ini.GetDouble(section, "YMax", YMax);
    YDiv = ReadInt(ini, section, "YDiv", YDiv);
    YData = ini.GetString(section, "YData", YData);
    // The axes are put right apart from each other, so a bad x range leaves the y range as stored.
    FixAxis(XMin, XMax, XDiv);
    FixAxis(YMin, YMax, YDiv);
}

void XYGraphDesc::Save(IniFile& ini, const WString& section) const
{
    GraphDesc::Save(ini, section);
    ini.SetString(section, "XDesc", XDesc);
    ini.SetDouble(section, "XMin", XMin);
    ini.SetDouble(section, "XMax", XMax);
    ini.SetInt(section, "XDiv", XDiv);
    ini.SetString(section, "XData", XData);
    ini.SetString(section, "YDesc", YDesc);
    ini.SetDouble(section, "YMin", YMin);
    ini.SetDouble(section, "YMax", YMax);
    ini.SetInt(section, "YDiv", YDiv);
    ini.SetString(section, "YData", YData);
}

// ---- trigger ------------------------------------------------------------------

void TriggerData::Load(const IniFile& ini, const WString& section)
{
    Enabled = ini.GetBool(section, "Enabled", Enabled);
    ChannelId = ReadInt(ini, section, "ChannelId", ChannelId);
    Level = ini.GetDouble(section, "Level", Level);
    Slope = ReadInt(ini, section, "Slope", Slope);
    Delay = ini.GetDouble(section, "Delay", Delay);
    RecTime = ini.GetDouble(section, "RecTime", RecTime);
    // -1 stands for no trigger channel, which ApplyTrigger treats as off. With six channels a
    // stored 6 falls to -1, not to channel 5.
    Fix(ChannelId, -1, int32_t(MaxYtGraphs) - 1, -1);
    // 0 triggers on a rise, 1 on a fall.
    Fix(Slope, 0, 1, 0);
    Fix(Level, graphlimits::LevelMin, graphlimits::LevelMax, 0.0);
    Fix(Delay, graphlimits::DelayMin, graphlimits::DelayMax, 0.0);
    Fix(RecTime, 0.0, graphlimits::TotalMax, 0.0);
}

void TriggerData::Save(IniFile& ini, const WString& section) const
{
    ini.SetBool(section, "Enabled", Enabled);
    ini.SetInt(section, "ChannelId", ChannelId);
    ini.SetDouble(section, "Level", Level);
    ini.SetInt(section, "Slope", Slope);
    ini.SetDouble(section, "Delay", Delay);
    ini.SetDouble(section, "RecTime", RecTime);
}

// ---- y-t set ------------------------------------------------------------------

YtGraphData::YtGraphData() : Trigger(std::make_unique<TriggerData>())
{
    // One palette index for each channel. If MaxYtGraphs grows, entries not listed here are 0 and
    // those curves take palette entry 0.
    static constexpr int colours[MaxYtGraphs] = {6, 4, 3, 5, 12, 7};
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) Desc[i] = std::make_unique<YtGraphDesc>(colours[i]);
}

YtGraphData::~YtGraphData() = default;

void YtGraphData::Load(const IniFile& ini)
{
    // The times come before the trigger, because its RecTime is held against TimeTotal: with a
    // total of 100, a RecTime of 250 becomes 0, which records without a limit.
    LoadTimes(ini);
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) LoadDesc(ini, i);
    Trigger->Load(ini, "YTTRIGGER");
    // The recording time after the trigger cannot exceed what the buffers hold.
    if (Trigger->RecTime > TimeTotal) Trigger->RecTime = 0.0;
}

void YtGraphData::LoadFresh(const IniFile& ini)
{
    // A default set supplies the values. They are copied into the existing objects, so pointers to
    // a description or the trigger held elsewhere stay valid.
    const YtGraphData blank;
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) {
        *Desc[i] = *blank.Desc[i];
        Desc[i]->Visible = blank.Desc[i]->Visible;   // assignment keeps the target's
    }
    // Copied field by field; one added to TriggerData must join this list, or its old value lives
    // through a fresh load when the ini lacks its key.
    const TriggerData& t = *blank.Trigger;
    Trigger->Enabled = t.Enabled;
    Trigger->ChannelId = t.ChannelId;
    Trigger->Level = t.Level;
    Trigger->Slope = t.Slope;
    Trigger->Delay = t.Delay;
    Trigger->RecTime = t.RecTime;
    CycleTime = blank.CycleTime;
    TimePerSep = blank.TimePerSep;
    TimePerPage = blank.TimePerPage;
    TimeTotal = blank.TimeTotal;
    Load(ini);
}

void YtGraphData::Save(IniFile& ini) const
{
    SaveTimes(ini);
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) SaveDesc(ini, i);
    Trigger->Save(ini, "YTTRIGGER");
}

void YtGraphData::LoadTimes(const IniFile& ini)
{
    CycleTime = ini.GetDouble("YTGRAPH", "CycleTime", CycleTime);
    TimePerSep = ini.GetDouble("YTGRAPH", "TimePerSep", TimePerSep);
    TimePerPage = ini.GetDouble("YTGRAPH", "TimePerPage", TimePerPage);
    TimeTotal = ini.GetDouble("YTGRAPH", "TimeTotal", TimeTotal);
    Fix(CycleTime, graphlimits::CycleMin, graphlimits::CycleMax, 0.1);
    Fix(TimePerSep, graphlimits::SepMin, graphlimits::SepMax, 1.0);
    Fix(TimePerPage, graphlimits::PageMin, graphlimits::PageMax, 10.0);
    Fix(TimeTotal, graphlimits::TotalMin, graphlimits::TotalMax, 100.0);
}

void YtGraphData::SaveTimes(IniFile& ini) const
{
    ini.SetDouble("YTGRAPH", "CycleTime", CycleTime);
    ini.SetDouble("YTGRAPH", "TimePerSep", TimePerSep);
    ini.SetDouble("YTGRAPH", "TimePerPage", TimePerPage);
    ini.SetDouble("YTGRAPH", "TimeTotal", TimeTotal);
}

void YtGraphData::LoadDesc(const IniFile& ini, uint32_t idx)
{
    TERM_CHECK_AS(idx < MaxYtGraphs, "Idx < MaxYtGraphs", DataFile, __LINE__);
    Desc[idx]->Load(ini, SectionName("YTGRAPH", idx));
}

void YtGraphData::SaveDesc(IniFile& ini, uint32_t idx) const
{
    TERM_CHECK_AS(idx < MaxYtGraphs, "Idx < MaxYtGraphs", DataFile, __LINE__);
    Desc[idx]->Save(ini, SectionName("YTGRAPH", idx));
}

void YtGraphData::LoadLocal()
{
    auto ini = IniOpen();
    // Without an ini the set keeps what it holds, and the caller is not told.
    if (!ini) return;
    Load(*ini);
}

void YtGraphData::SaveLocal() const
{
    auto ini = IniOpen();
    if (!ini) return;
    Save(*ini);
    ini->Write();
}

void YtGraphData::SetDesc(uint32_t idx, const YtGraphDesc& desc)
{
    TERM_CHECK_AS(idx < MaxYtGraphs, "Idx < MaxYtGraphs", DataFile, __LINE__);
    *Desc[idx] = desc;
    // The set in memory has changed by now, so an ini that cannot be opened loses the saving but
    // not the edit. Just this graph's section is set; other unsaved changes in the set stay out of
    // the ini.
    auto ini = IniOpen();
    if (!ini) return;
    SaveDesc(*ini, idx);
    ini->Write();
}

// ---- x-y set ------------------------------------------------------------------

XYGraphData::XYGraphData()
{
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) Desc[i] = std::make_unique<XYGraphDesc>(6);
}

XYGraphData::~XYGraphData() = default;

void XYGraphData::Load(const IniFile& ini)
{
    LoadSizes(ini);
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) LoadDesc(ini, i);
}

void XYGraphData::LoadFresh(const IniFile& ini)
{
    const XYGraphData blank;
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) {
        *Desc[i] = *blank.Desc[i];
        Desc[i]->Visible = blank.Desc[i]->Visible;
        // The ring sizes belong to the set and not to a description, so they need a reset of their
        // own.
        XYBufSize[i] = blank.XYBufSize[i];
    }
    Load(ini);
}

void XYGraphData::Save(IniFile& ini) const
{
    SaveSizes(ini);
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) SaveDesc(ini, i);
}

void XYGraphData::LoadSizes(const IniFile& ini)
{
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) {
        // The sizes share the section XYGRAPH under keys such as XYBufSize_1. The text from
        // Sprintf lives until the call is over, long enough for c_str.
        XYBufSize[i] = ReadInt(ini, "XYGRAPH", WString::Sprintf("XYBufSize_%d", int(i)).c_str(), XYBufSize[i]);
        // A size out of range, or one too wide for 32 bits, becomes 500.
        Fix(XYBufSize[i], graphlimits::XYBufMin, graphlimits::XYBufMax, 500);
    }
}

void XYGraphData::SaveSizes(IniFile& ini) const
{
    for (uint32_t i = 0; i < MaxXYGraphs; ++i)
        ini.SetInt("XYGRAPH", WString::Sprintf("XYBufSize_%d", int(i)), XYBufSize[i]);
}

void XYGraphData::LoadDesc(const IniFile& ini, uint32_t idx)
{
    TERM_CHECK_AS(idx < MaxXYGraphs, "Idx < MaxXYGraphs", DataFile, __LINE__);
    Desc[idx]->Load(ini, SectionName("XYGRAPH", idx));
}

void XYGraphData::SaveDesc(IniFile& ini, uint32_t idx) const
{
    TERM_CHECK_AS(idx < MaxXYGraphs, "Idx < MaxXYGraphs", DataFile, __LINE__);
    Desc[idx]->Save(ini, SectionName("XYGRAPH", idx));
}

void XYGraphData::LoadLocal()
{
    auto ini = IniOpen();
    if (!ini) return;
    Load(*ini);
}

void XYGraphData::SaveLocal() const
{
    auto ini = IniOpen();
    if (!ini) return;
    Save(*ini);
    ini->Write();
}

void XYGraphData::SetDesc(uint32_t idx, const XYGraphDesc& desc)
{
    TERM_CHECK_AS(idx < MaxXYGraphs, "Idx < MaxXYGraphs", DataFile, __LINE__);
    *Desc[idx] = desc;
    auto ini = IniOpen();
    if (!ini) return;
    // Stores the target's Visible, as the assignment did not take the one in desc.
    SaveDesc(*ini, idx);
    ini->Write();
}
