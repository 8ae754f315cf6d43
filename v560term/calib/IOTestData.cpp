/*
 * Turns port readings into scaled values and scaled values into raw ones, and computes new gains
 * and offsets from two measured points. Both directions share one rule: logical = (raw + offset) *
 * gain. The name lists come first, then the gains: ReadGainAndOffset loads the pair for the
 * selected port, LoadAllGainsAndOffsets fills arrays indexed like the lists. Reads and writes then
 * go through the link object, and the two Compute methods work from the text fields and store
 * their results as text per port.
 */
#include "v560term/calib/IOTestData.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale.h>

#include "v560term/base/boxes.h"

namespace {
// The C locale for one formatting or reading on the calling thread.
class CLocaleScope {
public:
    CLocaleScope()
    {
        // Created once and kept for the whole run. uselocale switches only the calling thread, so
        // other threads keep their own decimal sign.
        static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        Old = uselocale(c);
    }
    ~CLocaleScope() { uselocale(Old); }

private:
    locale_t Old;
};
}  // namespace

WString CFormat(const char* format, double value)
{
    // Without this a locale with a decimal comma would write 1.5 as "1,5", which CScanDouble would
    // read back as 1.
    CLocaleScope c;
    char buf[512];
    std::snprintf(buf, sizeof buf, format, value);
    return WString(buf);
}

bool CScanDouble(const WString& text, double& value)
{
    CLocaleScope c;
    double v = 0;
    // Trailing text is ignored, so "12abc" gives 12. On failure the caller's value stays as it
    // was.
    if (std::sscanf(text.c_str(), "%lf", &v) != 1) return false;
    value = v;
    return true;
}

IOTestData::IOTestData() : Link(&ControllerIOLink()) {}
IOTestData::~IOTestData() = default;

void IOTestData::SetCfgTab(GainSource* tab)
{
    // Drops the adapter that the template overload may have made; the tab passed here stays the
    // caller's and must outlive its use.
    OwnTab.reset();
    CfgTab = tab;
}

bool IOTestData::SetAnalogInputs(const NameList* names)
{
    // Only the pointer is kept, so the list must outlive this object's use of it. The result
    // vectors are sized to match and earlier results are cleared.
    AnalogInputs = names;
    size_t n = names ? names->size() : 0;
    NewInputGain.assign(n, WString());
    NewInputOffset.assign(n, WString());
    InputCalibrated.assign(n, 0);
    // With no inputs, SelectedPort has to look among the outputs.
    if (n == 0) OutputSelected = 1;
    return true;
}

bool IOTestData::SetAnalogOutputs(const NameList* names)
{
    AnalogOutputs = names;
    size_t n = names ? names->size() : 0;
    NewOutputGain.assign(n, WString());
    NewOutputOffset.assign(n, WString());
    OutputCalibrated.assign(n, 0);
    return true;
}

bool IOTestData::SetDigitalInputs(const NameList* names)
{
    DigitalInputs = names;
    return true;
}

bool IOTestData::SetDigitalOutputs(const NameList* names)
{
    DigitalOutputs = names;
    return true;
}

WString IOTestData::Name(const NameList* l, int i)
{
    if (!l || i < 0 || size_t(i) >= l->size()) return WString();
    return (*l)[size_t(i)];
}

bool IOTestData::IsInputCalibrated(int i) const
{
    return i >= 0 && size_t(i) < InputCalibrated.size() && InputCalibrated[size_t(i)];
}

bool IOTestData::IsOutputCalibrated(int i) const
{
    return i >= 0 && size_t(i) < OutputCalibrated.size() && OutputCalibrated[size_t(i)];
}

bool IOTestData::GetNewInputGainOffset(int i, WString& gain, WString& offset) const
{
    if (!IsInputCalibrated(i)) return false;
    gain = NewInputGain[size_t(i)];
    offset = NewInputOffset[size_t(i)];
    return true;
}

bool IOTestData::GetNewOutputGainOffset(int i, WString& gain, WString& offset) const
{
    if (!IsOutputCalibrated(i)) return false;
    gain = NewOutputGain[size_t(i)];
    offset = NewOutputOffset[size_t(i)];
    return true;
}

const WString* IOTestData::SelectedPort() const
{
    // The returned pointer leads into the caller's list and holds only while that list is
    // unchanged.
    const NameList* l = OutputSelected ? AnalogOutputs : AnalogInputs;
    int i = OutputSelected ? OutputIndex : InputIndex;
    if (!l || i < 0 || size_t(i) >= l->size()) return nullptr;
    return &(*l)[size_t(i)];
}

// ---- calibration wizard

bool IOTestData::ReadGainAndOffset()
{
    const WString* port = SelectedPort();
    if (!port || !CfgTab) return false;
    // Read into locals first, so a failed lookup leaves the previous Gain and Offset in place.
    double g = 0, o = 0;
    if (!CfgTab->GetGainAndOffset(*port, g, o)) return false;
    Gain = g;
    Offset = o;
    return true;
}

bool IOTestData::InitSelectedModule()
{
    const WString* port = SelectedPort();
    if (!port) return false;
    return Link->ModuleInit(LinkOwner, *port, IOShowProgress | IOShowErrors) == 0;
}

bool IOTestData::ReadSelectedInput(double& value)
{
    value = 0;
    WString port = GetAnalogInputName(InputIndex);
    double raw = 0;
    if (Link->GetAI(LinkOwner, port, raw, IOShowErrors) != 0) return false;
    // For example raw 4 with offset 1 and gain 2 gives (4 + 1) * 2 = 10.
    value = (raw + Offset) * Gain;
    return true;
}

bool IOTestData::ReadSelectedInput(double& value, int& result)
{
    value = 0;
    WString port = GetAnalogInputName(InputIndex);
    double raw = 0;
    // No flags, so no box appears here; the caller gets the code and can have the GUI thread show
    // it.
    result = Link->GetAI(LinkOwner, port, raw, 0);
    if (result != 0) return false;
    value = (raw + Offset) * Gain;
    return true;
}

bool IOTestData::ToRaw(double logical, double gain, double offset, double& raw)
{
    // Written as a negated comparison so that a NaN gain is refused too; a plain "less than" would
    // let it through.
    if (!(std::fabs(gain) >= MinScaleGain)) {
        ShowError(LinkOwner, GainTooSmallText);
        return false;
    }
    // Inverse of the reading rule: 10 with gain 2 and offset 1 gives 10 / 2 - 1 = 4. The quotient
    // can still overflow, hence the finite check after it.
    raw = logical / gain - offset;
    if (!std::isfinite(raw)) {
        ShowError(LinkOwner, GainTooSmallText);
        return false;
    }
    return true;
}

bool IOTestData::WriteOutput(const WString& text, double& logical)
{
    // Text that starts with no number counts as 0, and that 0 is what gets written. The caller
    // receives the value in logical even if the write then fails.
    if (!CScanDouble(text, logical)) logical = 0;
    WString port = GetAnalogOutputName(OutputIndex);
    double raw = 0;
    if (!ToRaw(logical, Gain, Offset, raw)) return false;
    return Link->SetAO(LinkOwner, port, raw, IOShowErrors) == 0;
}

bool IOTestData::WriteOutputUpper(double& logical) { return WriteOutput(LogicalUpper, logical); }
bool IOTestData::WriteOutputLower(double& logical) { return WriteOutput(LogicalLower, logical); }

bool IOTestData::ComputeInputCalibration()
{
    // Gain and Offset must still be the pair under which the measured values were read, because m
    // / g - o recovers the raw readings from them.
    double s1, s2, m1, m2;
    if (!CScanDouble(PhysicalUpper, s1) || !CScanDouble(PhysicalLower, s2) || !CScanDouble(MeasuredUpper, m1) ||
        !CScanDouble(MeasuredLower, m2))
        return false;
    double g = Gain, o = Offset;
    double dS = s1 - s2, dM = m1 - m2;
    // Equal measured points give no slope, and a gain near zero cannot be divided by.
    if (std::fabs(dM) < 1e-19 || std::fabs(g) < 1e-19) return false;
    double g2 = (dS / dM) * g;
    if (std::fabs(g2) < 1e-19) return false;
    // Makes the upper point exact. With g = 1, o = 0, targets 10 and 0, and measured 9 and 1: g2 =
    // 10 / 8 = 1.25 and o2 = 8 - 9 = -1. Raw 9 then reads 10 and raw 1 reads 0.
    double o2 = s1 / g2 - m1 / g + o;
    if (!std::isfinite(g2) || !std::isfinite(o2)) return false;
    // Nothing is stored until all checks have passed, so a failure keeps an earlier result for
    // this port.
    size_t i = size_t(InputIndex);
    if (InputIndex < 0 || i >= InputCalibrated.size()) return false;
    NewInputGain[i] = CFormat("%.8lf", g2);
    NewInputOffset[i] = CFormat("%.8lf", o2);
    InputCalibrated[i] = 1;
    return true;
}

bool IOTestData::ComputeOutputCalibration()
{
    double s1, s2, l1, l2, m1, m2;
    if (!CScanDouble(PhysicalUpper, s1) || !CScanDouble(PhysicalLower, s2) || !CScanDouble(LogicalUpper, l1) ||
        !CScanDouble(LogicalLower, l2) || !CScanDouble(MeasuredUpper, m1) || !CScanDouble(MeasuredLower, m2))
        return false;
    double g = Gain, o = Offset;
    double A = m1 - m2, B = s1 - s2;
    if (std::fabs(B) < 1e-20 || std::fabs(A) < 1e-20) return false;
    // One formula for equal and unequal spans: the output is linear in the
    // raw value, so l1 and l2 written through g', o' deliver s1 and s2.
    double g2 = (A / B) * g;
    if (std::fabs(g2) < 1e-20 || std::fabs(g) < 1e-20) return false;
    double o2 = o + ((s1 - m1) * l2 - (s2 - m2) * l1) / (A * g);
    if (!std::isfinite(g2) || !std::isfinite(o2)) return false;
    size_t i = size_t(OutputIndex);
    if (OutputIndex < 0 || i >= OutputCalibrated.size()) return false;
    NewOutputGain[i] = CFormat("%.8lf", g2);
    NewOutputOffset[i] = CFormat("%.8lf", o2);
    OutputCalibrated[i] = 1;
    return true;
}

// ---- I/O test dialog

bool IOTestData::LoadAllGainsAndOffsets()
{
    // Without a tab this succeeds only when there are no analog ports to look up.
    if (!CfgTab) return GetAnalogOutputCount() == 0 && GetAnalogInputCount() == 0;
    int no = GetAnalogOutputCount();
    // The arrays start zeroed, and a failed lookup ends the loading. Output entries not reached
    // keep gain 0, which ToRaw refuses.
    OutputGains = std::make_unique<double[]>(size_t(no) + 1);
    OutputOffsets = std::make_unique<double[]>(size_t(no) + 1);
    for (int i = 0; i < no; ++i)
        if (!CfgTab->GetGainAndOffset(GetAnalogOutputName(i), OutputGains[size_t(i)], OutputOffsets[size_t(i)]))
            return false;
    int ni = GetAnalogInputCount();
    InputGains = std::make_unique<double[]>(size_t(ni) + 1);
    InputOffsets = std::make_unique<double[]>(size_t(ni) + 1);
    for (int i = 0; i < ni; ++i)
        if (!CfgTab->GetGainAndOffset(GetAnalogInputName(i), InputGains[size_t(i)], InputOffsets[size_t(i)]))
            return false;
    return true;
}

bool IOTestData::ReadAnalogInput(int i, double& value)
{
    int result = 0;
    value = 0;
    // InputGains is null until LoadAllGainsAndOffsets has created it, so reading before that fails
    // without touching the link.
    if (!InputGains || i < 0 || i >= GetAnalogInputCount()) return false;
    double raw = 0;
    result = Link->GetAI(LinkOwner, GetAnalogInputName(i), raw, IOShowErrors);
    if (result != 0) return false;
    value = (raw + InputOffsets[size_t(i)]) * InputGains[size_t(i)];
    return true;
}

bool IOTestData::ReadAnalogInput(int i, double& value, int& result)
{
    value = 0;
    // Stays -1 when the call is refused before it reaches the link; otherwise the link's own code
    // replaces it.
    result = -1;
    if (!InputGains || i < 0 || i >= GetAnalogInputCount()) return false;
    double raw = 0;
    result = Link->GetAI(LinkOwner, GetAnalogInputName(i), raw, 0);
    if (result != 0) return false;
    value = (raw + InputOffsets[size_t(i)]) * InputGains[size_t(i)];
    return true;
}

bool IOTestData::WriteAnalogOutput(int i, double value)
{
    if (!OutputGains || i < 0 || i >= GetAnalogOutputCount()) return false;
    double raw = 0;
    // The value is scaled back first; if that fails, no command is sent.
    if (!ToRaw(value, OutputGains[size_t(i)], OutputOffsets[size_t(i)], raw)) return false;
    return Link->SetAO(LinkOwner, GetAnalogOutputName(i), raw, IOShowErrors) == 0;
}

bool IOTestData::ReadDigitalInput(int i, uint32_t& state)
{
    state = 0;
    if (i < 0 || i >= GetDigitalInputCount()) return false;
    return Link->GetDI(LinkOwner, GetDigitalInputName(i), state, IOShowErrors) == 0;
}

bool IOTestData::ReadDigitalInput(int i, uint32_t& state, int& result)
{
    state = 0;
    result = -1;
    if (i < 0 || i >= GetDigitalInputCount()) return false;
    // As for analog inputs, this overload shows no box and leaves the code to the caller. Digital
    // states pass through unscaled and need no loaded gains.
    result = Link->GetDI(LinkOwner, GetDigitalInputName(i), state, 0);
    return result == 0;
}

bool IOTestData::WriteDigitalOutput(int i, uint32_t state)
{
    if (i < 0 || i >= GetDigitalOutputCount()) return false;
    return Link->SetDO(LinkOwner, GetDigitalOutputName(i), state, IOShowErrors) == 0;
}
