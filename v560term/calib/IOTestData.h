// The port data of one run of the calibration wizard or the I/O test dialog:
// port lists, the port being calibrated with its set points, the new gains and
// offsets, and every port access as a command of the controller link.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "wlib/string.h"

class WWindow;

// The port commands of the controller link. Every call returns 0 on success,
// else the communication library's error code; flags as for the link object
// (1 progress window, 2 error box on failure).
class IOLink {
public:
    virtual ~IOLink() = default;
    virtual int GetAI(WWindow* owner, const WString& port, double& value, int flags) = 0;
    virtual int SetAO(WWindow* owner, const WString& port, double raw, int flags) = 0;
    virtual int GetDI(WWindow* owner, const WString& port, uint32_t& state, int flags) = 0;
    virtual int SetDO(WWindow* owner, const WString& port, uint32_t state, int flags) = 0;
    virtual int ModuleInit(WWindow* owner, const WString& port, int flags) = 0;
    // The text of a failed command's result, for a box the GUI thread shows.
    virtual WString ErrorText(int result) = 0;
    // The command failed for the close of the program (refused once the
    // close was asked, or cut by it): the close's own box tells of it.
    virtual bool EndedByTheClose(int) { return false; }
};

// The terminal's link object.
IOLink& ControllerIOLink();

// What answers the gain and offset of an analog port of the loaded
// configuration; false after it has reported its own error.
class GainSource {
public:
    virtual ~GainSource() = default;
    virtual bool GetGainAndOffset(const WString& port, double& gain, double& offset) = 0;
};

// Flags of the link commands.
enum : int { IOShowProgress = 1, IOShowErrors = 2 };

class IOTestData {
public:
    using NameList = std::vector<WString>;

    IOTestData();
    ~IOTestData();
    IOTestData(const IOTestData&) = delete;
    IOTestData& operator=(const IOTestData&) = delete;

    // ---- set-up
    void SetCfgTab(GainSource* tab);
    // The configuration tab itself (anything with GetGainAndOffset (name,
    // gain, offset) → bool, the name as a C string); it must outlive this object.
    template <class Tab>
        requires(!std::is_base_of_v<GainSource, Tab>)
    void SetCfgTab(Tab* tab)
    {
        struct Adapter : GainSource {
            Tab* T;
            explicit Adapter(Tab* t) : T(t) {}
            bool GetGainAndOffset(const WString& port, double& g, double& o) override
            {
                return T && T->GetGainAndOffset(port.c_str(), g, o);
            }
        };
        OwnTab = std::make_unique<Adapter>(tab);
        CfgTab = OwnTab.get();
    }
    bool SetAnalogInputs(const NameList* names);
    bool SetAnalogOutputs(const NameList* names);
    bool SetDigitalInputs(const NameList* names);
    bool SetDigitalOutputs(const NameList* names);
    void SetFont(const WString& fontSpec) { Font = fontSpec; }
    void SetLinkOwner(WWindow* owner) { LinkOwner = owner; }
    WWindow* GetLinkOwner() const { return LinkOwner; }
    // Tests: another link than the controller's.
    void SetLink(IOLink* link) { Link = link ? link : &ControllerIOLink(); }

    // ---- lists
    int GetAnalogInputCount() const { return Count(AnalogInputs); }
    int GetAnalogOutputCount() const { return Count(AnalogOutputs); }
    int GetDigitalInputCount() const { return Count(DigitalInputs); }
    int GetDigitalOutputCount() const { return Count(DigitalOutputs); }
    WString GetAnalogInputName(int i) const { return Name(AnalogInputs, i); }
    WString GetAnalogOutputName(int i) const { return Name(AnalogOutputs, i); }
    WString GetDigitalInputName(int i) const { return Name(DigitalInputs, i); }
    WString GetDigitalOutputName(int i) const { return Name(DigitalOutputs, i); }
    bool IsInputCalibrated(int i) const;
    bool IsOutputCalibrated(int i) const;
    bool GetNewInputGainOffset(int i, WString& gain, WString& offset) const;
    bool GetNewOutputGainOffset(int i, WString& gain, WString& offset) const;
    WString GetFont() const { return Font; }

    // ---- calibration wizard
    bool ReadGainAndOffset();
    bool InitSelectedModule();
    bool ReadSelectedInput(double& value);
    // The same without an error box: result is the link's result, for a box
    // that the GUI thread shows (polling threads).
    bool ReadSelectedInput(double& value, int& result);
    bool WriteOutputUpper(double& logical);
    bool WriteOutputLower(double& logical);
    bool ComputeInputCalibration();
    bool ComputeOutputCalibration();

    // ---- I/O test dialog
    bool LoadAllGainsAndOffsets();
    bool ReadAnalogInput(int i, double& value);
    bool ReadAnalogInput(int i, double& value, int& result);
    // False without writing when the gain is too small to turn the value into
    // a raw one (an error box says so).
    bool WriteAnalogOutput(int i, double value);
    bool ReadDigitalInput(int i, uint32_t& state);
    bool ReadDigitalInput(int i, uint32_t& state, int& result);
    bool WriteDigitalOutput(int i, uint32_t state);
    // The text of a link result (for the box of a failed poll).
    WString LinkErrorText(int result) const { return Link->ErrorText(result); }
    bool LinkEndedByTheClose(int result) const { return Link->EndedByTheClose(result); }

    // ---- fields bound to the wizard's pages
    bool ModifyConfig = false;
    // The link result of a poll that failed and ended the dialog or wizard
    // (0: none), for the main form to handle as any failed link command.
    int LinkFailure = 0;
    double Gain = 1;
    double Offset = 0;
    int32_t OutputSelected = 0;
    int32_t InputIndex = 0;
    int32_t OutputIndex = 0;
    WString PhysicalUpper = "1.0000";
    WString PhysicalLower = "0.0000";
    WString LogicalUpper = "1.0000";
    WString LogicalLower = "0.0000";
    WString MeasuredUpper = "0.0000";
    WString MeasuredLower = "0.0000";

    // Smallest gain through which a logical value is turned into a raw one.
    static constexpr double MinScaleGain = 1e-19;
    // The text of the box when the gain is smaller than that.
    static constexpr const char* GainTooSmallText = "Gain too small to write a scaled value";

private:
    static int Count(const NameList* l) { return l ? int(l->size()) : 0; }
    static WString Name(const NameList* l, int i);
    const WString* SelectedPort() const;
    bool WriteOutput(const WString& text, double& logical);
    bool ToRaw(double logical, double gain, double offset, double& raw);

    WWindow* LinkOwner = nullptr;
    GainSource* CfgTab = nullptr;
    std::unique_ptr<GainSource> OwnTab;
    IOLink* Link;
    const NameList* AnalogInputs = nullptr;
    std::vector<WString> NewInputGain, NewInputOffset;
    std::vector<uint8_t> InputCalibrated;
    const NameList* AnalogOutputs = nullptr;
    std::vector<WString> NewOutputGain, NewOutputOffset;
    std::vector<uint8_t> OutputCalibrated;
    std::unique_ptr<double[]> OutputGains, OutputOffsets;
    std::unique_ptr<double[]> InputGains, InputOffsets;
    const NameList* DigitalInputs = nullptr;
    const NameList* DigitalOutputs = nullptr;
    WString Font;
public:
    // Tests: whether the gain arrays of the test dialog exist.
    bool HasInputGains() const { return InputGains != nullptr; }
    bool HasOutputGains() const { return OutputGains != nullptr; }
};

// Numbers as the C locale writes and reads them, whatever the user's locale.
WString CFormat(const char* format, double value);
// The "%lf" reading of a text; false when it starts with no number.
bool CScanDouble(const WString& text, double& value);
