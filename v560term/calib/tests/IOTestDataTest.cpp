// Port data: the two calibrations, the scaling of reads and writes and the
// bookkeeping of calibrated ports.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <random>

#include "fakes.h"
#include "v560term/calib/IOTestData.h"
#include "wlib/testing.h"

namespace {

// The lists, Link and Cfg are handed to D as pointers, so they are declared before it. Members are
// destroyed in reverse order, so D goes first and never holds a pointer to something already gone.
struct Fixture {
    IOTestData::NameList AI{"AI1", "AI2"}, AO{"AO1", "AO2"}, DI{"DI1"}, DO{"DO1"};
    FakeLink Link;
    FakeConfig Cfg;
    IOTestData D;
    Fixture()
    {
        D.SetLink(&Link);
        D.SetCfgTab(&Cfg);
        D.SetAnalogInputs(&AI);
        D.SetAnalogOutputs(&AO);
        D.SetDigitalInputs(&DI);
        D.SetDigitalOutputs(&DO);
    }
};

// One calibration case: s1 and s2 become the physical upper and lower set points, l1 and l2 the
// logical ones, and m1 and m2 the measured values. They stay texts because IOTestData takes texts,
// which lets a row hold input that is no number, such as "" or "-".
struct CalRow {
    const char* what;
    bool output;
    const char *s1, *s2, *l1, *l2, *m1, *m2;
    // The port's gain and offset before the calibration. The new values are worked out from these,
    // not from 1 and 0.
    double g, o;
    bool ok;
    const char* gain;     // expected texts; null: only success is checked
    // Compared whenever gain is not null, so a row gives both texts or neither.
    const char* offset;
};

// Hand-worked: input g' = (s1 - s2) / (m1 - m2) * g, o' = s1 / g' - m1 / g + o;
// output g' = (A / B) g, o' = o + ((s1 - m1) l2 - (s2 - m2) l1) / (A g) with
// A = m1 - m2, B = s1 - s2.
const CalRow CalRows[] = {
    {"input, initial texts: no measured span", false, "1.0000", "0.0000", "1.0000", "0.0000", "0.0000", "0.0000", 1, 0,
     false, nullptr, nullptr},
    {"input 2/1 onto 10/0", false, "10", "0", "1", "0", "2", "1", 1, 0, true, "10.00000000", "-1.00000000"},
    {"input with gain 2 and offset 0.5", false, "10", "0", "1", "0", "6", "2", 2, 0.5, true, "5.00000000",
     "-0.50000000"},
    {"input, gain under the guard", false, "10", "0", "1", "0", "2", "1", 0.9e-19, 0, false, nullptr, nullptr},
    {"input, equal set points give gain 0", false, "5", "5", "1", "0", "2", "1", 1, 0, false, nullptr, nullptr},
    {"input, measured span at the guard passes", false, "1", "0", "1", "0", "1e-19", "0", 1, 0, true, nullptr, nullptr},
    {"input, empty set point", false, "", "0", "1", "0", "2", "1", 1, 0, false, nullptr, nullptr},
    {"input, lone minus as measurement", false, "10", "0", "1", "0", "-", "1", 1, 0, false, nullptr, nullptr},
    {"output, set points equal", true, "3", "3", "10", "0", "10", "0", 1, 0, false, nullptr, nullptr},
    {"output already exact keeps gain and offset", true, "1", "0", "1", "0", "1", "0", 1, 0, true, "1.00000000",
     "0.00000000"},
    {"output, equal spans shifted by 1", true, "10", "0", "10", "0", "11", "1", 1, 0, true, "1.00000000",
     "1.00000000"},
    {"output, double span", true, "5", "0", "10", "0", "10", "0", 2, 0.5, true, "4.00000000", "0.50000000"},
    {"output, span and shift", true, "6", "1", "10", "0", "10", "0", 2, 0.5, true, "4.00000000", "0.00000000"},
    {"output, no measured span", true, "10", "0", "10", "0", "4", "4", 1, 0, false, nullptr, nullptr},
    {"output, gain 0", true, "10", "0", "10", "0", "10", "0", 0, 0, false, nullptr, nullptr},
    {"output, wanted span at the guard passes", true, "1e-20", "0", "1", "0", "1e-20", "0", 1, 0, true, nullptr,
     nullptr},
    {"output, empty logical set point", true, "10", "0", "", "0", "10", "0", 1, 0, false, nullptr, nullptr},
    {"output, lone minus as measurement", true, "10", "0", "10", "0", "10", "-", 1, 0, false, nullptr, nullptr},
};

}  // namespace

// Runs each row on a fresh Fixture, so a port calibrated by one row cannot satisfy the checks of
// the next. Row "output, span and shift" by hand: A = 10 and B = 5 give a gain of 10 / 5 * 2 = 4,
// and the offset is 0.5 + ((6 - 10) * 0 - (1 - 0) * 10) / (10 * 2) = 0.
TEST(IOTestData, CalibrationTable)
{
    for (const CalRow& r : CalRows) {
        SCOPED_TRACE(r.what);
        Fixture f;
        f.D.OutputSelected = r.output ? 1 : 0;
        // Index 1 rather than 0, so that the checks at the end can tell the selected port from its
        // neighbour at index 0.
        f.D.InputIndex = 1;
        f.D.OutputIndex = 1;
        f.D.PhysicalUpper = r.s1;
        f.D.PhysicalLower = r.s2;
        f.D.LogicalUpper = r.l1;
        f.D.LogicalLower = r.l2;
        f.D.MeasuredUpper = r.m1;
        f.D.MeasuredLower = r.m2;
        f.D.Gain = r.g;
        f.D.Offset = r.o;
        bool ok = r.output ? f.D.ComputeOutputCalibration() : f.D.ComputeInputCalibration();
        EXPECT_EQ(ok, r.ok);
        // Marker texts: a getter that finds no result must leave them as they are.
        WString g = "untouched", o = "untouched";
        bool got = r.output ? f.D.GetNewOutputGainOffset(1, g, o) : f.D.GetNewInputGainOffset(1, g, o);
        // The getter has to agree with the calibration: a failed computation must not leave a
        // result to be fetched.
        EXPECT_EQ(got, r.ok);
        if (r.gain) {
            // The texts themselves are compared, so the eight decimals are part of what is
            // expected, not just the value.
            EXPECT_EQ(g, r.gain);
            EXPECT_EQ(o, r.offset);
        }
        if (!r.ok) {
            EXPECT_EQ(g, "untouched");
        }
        // Neither calibration changes the port's current values, nor the other side.
        EXPECT_EQ(f.D.Gain, r.g);
        EXPECT_EQ(f.D.Offset, r.o);
        // First the same index on the other side, then the other index on the same side: a
        // calibration marks one port of one kind.
        EXPECT_FALSE(r.output ? f.D.IsInputCalibrated(1) : f.D.IsOutputCalibrated(1));
        EXPECT_FALSE(r.output ? f.D.IsOutputCalibrated(0) : f.D.IsInputCalibrated(0));
    }
}

// The new gain and offset, as written, map the raw values behind the two
// measurements onto the set points.
TEST(IOTestData, CalibrationMapsRawValuesOntoSetPoints)
{
    // The fixed seed repeats the same draws on each run, so a failing case number can be run
    // again.
    std::mt19937 rng(27);
    std::uniform_real_distribution<double> u(-1, 1);
    // Ten decimals, finer than the eight of the results, so rounding the inputs adds little to the
    // error.
    auto text = [](double v) { return CFormat("%.10f", v); };
    for (int n = 0; n < 200; ++n) {
        // The gain's size lies between 0.5 and 2.5 with either sign, well away from the guard
        // against tiny gains, and the offset lies within 2 of zero.
        double g = (1.5 + u(rng)) * (u(rng) < 0 ? -1 : 1), o = 2 * u(rng);
        // s1 lies in 1 to 9 and s2 in -9 to -1, so the span is at least 2 and cannot come near
        // zero. The measured values below, 1 to 5 and -5 to -1, keep the same least span.
        double s1 = 5 + 4 * u(rng), s2 = -5 + 4 * u(rng);
        double m1 = 3 + 2 * u(rng), m2 = -3 + 2 * u(rng);
        {   // Input: the raw reading r scales as (r + o) g.
            SCOPED_TRACE("input " + std::to_string(n));
            Fixture f;
            f.D.Gain = g;
            f.D.Offset = o;
            f.D.PhysicalUpper = text(s1);
            f.D.PhysicalLower = text(s2);
            f.D.MeasuredUpper = text(m1);
            f.D.MeasuredLower = text(m2);
            ASSERT_TRUE(f.D.ComputeInputCalibration());
            WString gt, ot;
            ASSERT_TRUE(f.D.GetNewInputGainOffset(0, gt, ot));
            double g2 = std::strtod(gt.c_str(), nullptr), o2 = std::strtod(ot.c_str(), nullptr);
            // Undoes the scaling to get the raw reading: m = (r + o) g gives r = m / g - o. It
            // starts from the rounded text, the same number the calibration was given, so that
            // rounding does not count as an error.
            double r1 = std::strtod(text(m1).c_str(), nullptr) / g - o;
            double r2 = std::strtod(text(m2).c_str(), nullptr) / g - o;
            // The tolerance grows with the new gain, because the rounding error of the offset text
            // is multiplied by it.
            EXPECT_NEAR((r1 + o2) * g2, s1, 1e-6 * std::fabs(g2) + 1e-6);
            EXPECT_NEAR((r2 + o2) * g2, s2, 1e-6 * std::fabs(g2) + 1e-6);
        }
        {   // Output: the device delivers a r + b for the raw value r written;
            // the logical set points l1, l2 went out through g and o.
            SCOPED_TRACE("output " + std::to_string(n));
            // The device's own slope lies between 0.2 and 2.2, so it does respond to the raw value
            // and the measured span stays clear of zero.
            double a = 1.2 + u(rng), b = u(rng);
            double l1 = 8 + u(rng), l2 = -2 + u(rng);
            // The whole output path in one step: the logical value is turned into a raw one with
            // the given gain and offset, then distorted by the device. Calling it with the old
            // pair gives the measurements, with the new pair the check.
            auto deliver = [&](double l, double gg, double oo) { return a * (l / gg - oo) + b; };
            double mo1 = deliver(l1, g, o), mo2 = deliver(l2, g, o);
            Fixture f;
            f.D.OutputSelected = 1;
            f.D.Gain = g;
            f.D.Offset = o;
            f.D.PhysicalUpper = text(s1);
            f.D.PhysicalLower = text(s2);
            f.D.LogicalUpper = text(l1);
            f.D.LogicalLower = text(l2);
            f.D.MeasuredUpper = text(mo1);
            f.D.MeasuredLower = text(mo2);
            ASSERT_TRUE(f.D.ComputeOutputCalibration());
            WString gt, ot;
            ASSERT_TRUE(f.D.GetNewOutputGainOffset(0, gt, ot));
            double g2 = std::strtod(gt.c_str(), nullptr), o2 = std::strtod(ot.c_str(), nullptr);
            // The room is for the gain's rounding, which weighs more when dividing by a small
            // gain: the least here is about 0.2 * 8 / 18 = 0.09.
            EXPECT_NEAR(deliver(l1, g2, o2), s1, 1e-5);
            EXPECT_NEAR(deliver(l2, g2, o2), s2, 1e-5);
        }
    }
}

// Covers which side is selected at the start, the name and count lookups, and what remains of a
// calibration when it is repeated.
TEST(IOTestData, PortBookkeeping)
{
    {   // Without analog inputs the output side is chosen at once.
        IOTestData::NameList none, ao{"AO1"};
        IOTestData d;
        // The outputs are set first to show that they do not switch the side by themselves; the
        // empty input list does.
        d.SetAnalogOutputs(&ao);
        EXPECT_EQ(d.OutputSelected, 0);
        d.SetAnalogInputs(&none);
        EXPECT_EQ(d.OutputSelected, 1);
    }
    Fixture f;
    EXPECT_EQ(f.D.GetAnalogInputCount(), 2);
    EXPECT_EQ(f.D.GetDigitalOutputName(0), "DO1");
    // An output never calibrated leaves the caller's texts alone.
    WString g = "g", o = "o";
    EXPECT_FALSE(f.D.GetNewOutputGainOffset(0, g, o));
    EXPECT_EQ(g, "g");
    EXPECT_EQ(o, "o");
    // Calibrating the same port twice keeps the latest texts.
    f.D.PhysicalUpper = "10";
    f.D.MeasuredUpper = "2";
    f.D.MeasuredLower = "1";
    ASSERT_TRUE(f.D.ComputeInputCalibration());
    f.D.PhysicalUpper = "20";
    // The second run starts again from the port's current gain of 1, so 20 / (2 - 1) = 20. Had the
    // first run replaced that gain with its result of 10, this would give 200.
    ASSERT_TRUE(f.D.ComputeInputCalibration());
    EXPECT_TRUE(f.D.GetNewInputGainOffset(0, g, o));
    EXPECT_EQ(g, "20.00000000");
    EXPECT_TRUE(f.D.IsInputCalibrated(0));
    EXPECT_FALSE(f.D.IsInputCalibrated(1));
}

// Covers the gains loaded for all ports at once and their use in reads and writes by port index,
// which do not depend on the selected port.
TEST(IOTestData, GainsOfTheTestDialog)
{
    {   // A failure on the first output leaves the inputs' arrays unmade.
        Fixture f;
        // AO1 is left out, so the very first lookup fails.
        f.Cfg.Ports = {{"AI1", {1, 0}}, {"AI2", {1, 0}}, {"AO2", {1, 0}}};
        EXPECT_FALSE(f.D.LoadAllGainsAndOffsets());
        // The output arrays exist even though loading failed, so their presence does not show that
        // they were filled.
        EXPECT_TRUE(f.D.HasOutputGains());
        EXPECT_FALSE(f.D.HasInputGains());
        EXPECT_EQ(f.Cfg.Asked, std::vector<WString>{"AO1"});
    }
    Fixture f;
    f.Cfg.Ports = {{"AI1", {2, 1}}, {"AI2", {1, 0}}, {"AO1", {1, 0}}, {"AO2", {4, 0.5}}};
    ASSERT_TRUE(f.D.LoadAllGainsAndOffsets());
    EXPECT_EQ(f.Cfg.Asked, (std::vector<WString>{"AO1", "AO2", "AI1", "AI2"}));
    // logical = (raw + offset) x gain, raw = logical / gain - offset
    f.Link.SetAnalog("AI1", 1.5);
    double v = 0;
    // (1.5 + 1) * 2 = 5.
    ASSERT_TRUE(f.D.ReadAnalogInput(0, v));
    EXPECT_DOUBLE_EQ(v, 5.0);
    // 12.5 / 4 - 0.5 = 2.625 is the raw value that must reach the link.
    ASSERT_TRUE(f.D.WriteAnalogOutput(1, 12.5));
    auto calls = f.Link.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().Port, "AO2");
    EXPECT_DOUBLE_EQ(calls.back().Value, 2.625);
    EXPECT_EQ(calls.back().Flags, IOShowErrors);
    // A failed read yields no value.
    f.Link.FailWith = 5;
    // v still holds 5 from the good read, and the fake leaves 12345 behind on failure, so a zero
    // shows that neither got through.
    EXPECT_FALSE(f.D.ReadAnalogInput(0, v));
    EXPECT_EQ(v, 0.0);
    int result = 0;
    // This overload hands back the link's result code and asks the link for no error box, which
    // suits a caller that reports the failure itself.
    EXPECT_FALSE(f.D.ReadAnalogInput(0, v, result));
    EXPECT_EQ(result, 5);
    EXPECT_EQ(f.Link.Calls().back().Flags, 0);   // its box is the caller's
}

// Covers the calls that work on the selected port. AI1 and AO2 are missing from the configuration,
// so a lookup of the wrong index would fail.
TEST(IOTestData, WizardPortAccess)
{
    Fixture f;
    f.Cfg.Ports = {{"AI2", {2, 0.25}}, {"AO1", {0.5, -1}}};
    f.D.InputIndex = 1;
    ASSERT_TRUE(f.D.ReadGainAndOffset());
    EXPECT_EQ(f.D.Gain, 2);
    EXPECT_EQ(f.D.Offset, 0.25);
    f.Link.SetAnalog("AI2", 1.0);
    double v = 0;
    // (1.0 + 0.25) * 2 = 2.5, with the gain and offset that ReadGainAndOffset has just stored.
    ASSERT_TRUE(f.D.ReadSelectedInput(v));
    EXPECT_DOUBLE_EQ(v, 2.5);
    f.Link.FailWith = 3;
    EXPECT_FALSE(f.D.ReadSelectedInput(v));
    EXPECT_EQ(v, 0.0);   // never the scaled remains of a failed command
    f.Link.FailWith = 0;

    f.D.OutputSelected = 1;
    // Has to be read again after the side changes, because Gain and Offset still hold the values
    // of AI2.
    ASSERT_TRUE(f.D.ReadGainAndOffset());
    ASSERT_TRUE(f.D.InitSelectedModule());
    EXPECT_EQ(f.Link.Calls().back().Port, "AO1");
    EXPECT_EQ(f.Link.Calls().back().Flags, IOShowProgress | IOShowErrors);
    f.D.LogicalUpper = "3";
    double logical = 0;
    ASSERT_TRUE(f.D.WriteOutputUpper(logical));
    EXPECT_EQ(logical, 3);
    EXPECT_DOUBLE_EQ(f.Link.Calls().back().Value, 7.0);   // 3 / 0.5 - (-1)

    // With the side still set to output, the lookup of AO1 now finds nothing and the failure must
    // be passed on.
    f.Cfg.Ports.erase("AO1");
    EXPECT_FALSE(f.D.ReadGainAndOffset());
}

TEST(IOTestData, TinyGainRefusesToWrite)
{
    wlib::testing::App();
    Fixture f;
    f.Cfg.Ports = {{"AI1", {1, 0}}, {"AI2", {1, 0}}, {"AO1", {1e-20, 0}}, {"AO2", {1, 0}}};
    // Loading accepts the tiny gain; it is refused when a write would have to divide by it.
    ASSERT_TRUE(f.D.LoadAllGainsAndOffsets());
    wlib::testing::DialogScript script;
    // Announced before the call, because the box comes up while the write is still running.
    script.ExpectBox("Error", IOTestData::GainTooSmallText);
    EXPECT_FALSE(f.D.WriteAnalogOutput(0, 1.0));
    EXPECT_EQ(f.Link.CountOf("SetAO"), 0);

    f.D.OutputSelected = 1;
    // The selected port's write divides by this field, not by the loaded arrays, so its guard
    // needs a check of its own.
    f.D.Gain = 0;
    script.ExpectBox("Error", IOTestData::GainTooSmallText);
    double logical = 0;
    EXPECT_FALSE(f.D.WriteOutputLower(logical));
    EXPECT_EQ(f.Link.CountOf("SetAO"), 0);
}

// Under a German locale the texts still carry a point, and points are read.
TEST(IOTestData, GermanLocale)
{
    // Tells the C library where to look for compiled locales, so it has to come before setlocale
    // asks for the German one.
    setenv("LOCPATH", V560_LOCALE_DIR, 1);
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string that old points to.
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "the German locale could not be made";
    // Proves that the decimal comma is in force; without it the test would pass under any locale
    // and show nothing.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    bool german = std::string(probe) == "1,5";
    Fixture f;
    f.D.PhysicalUpper = "10.5";
    f.D.PhysicalLower = "0.5";
    f.D.MeasuredUpper = "2.5";
    f.D.MeasuredLower = "1.5";
    bool ok = f.D.ComputeInputCalibration();
    WString g, o;
    f.D.GetNewInputGainOffset(0, g, o);
    // Restored before the first ASSERT, since a failing ASSERT leaves the function and later tests
    // would run under the German locale.
    std::setlocale(LC_ALL, saved.c_str());
    ASSERT_TRUE(german);
    ASSERT_TRUE(ok);
    EXPECT_EQ(g, "10.00000000");
    EXPECT_EQ(o, "-1.45000000");   // 10.5 / 10 - 2.5
}
