// Stand-ins for the calibration wizard and the input/output test dialog with
// the interfaces the main form's configuration commands use: the port data
// handed to both, the "Test Input/Output" dialog that lists the ports it was
// given, and the "Calibrate Analog Port" wizard whose new gains and offsets
// and "Modify Configuration File" choice are entered in plain boxes.
#pragma once

#include <vector>

#include "wlib/bars.h"
#include "wlib/window.h"

class TabFormCFG2;

class IOTestData {
public:
    using NameList = std::vector<WString>;

    void SetCfgTab(TabFormCFG2* tab) { CfgTab = tab; }
    TabFormCFG2* GetCfgTab() const { return CfgTab; }
    bool SetAnalogInputs(const NameList* names);
    bool SetAnalogOutputs(const NameList* names);
    bool SetDigitalInputs(const NameList* names) { DigitalInputs = names; return true; }
    bool SetDigitalOutputs(const NameList* names) { DigitalOutputs = names; return true; }
    void SetFont(const WString& fontSpec) { Font = fontSpec; }
    WString GetFont() const { return Font; }

    int GetAnalogInputCount() const { return Count(AnalogInputs); }
    int GetAnalogOutputCount() const { return Count(AnalogOutputs); }
    int GetDigitalInputCount() const { return Count(DigitalInputs); }
    int GetDigitalOutputCount() const { return Count(DigitalOutputs); }
    WString GetAnalogInputName(int i) const { return Name(AnalogInputs, i); }
    WString GetAnalogOutputName(int i) const { return Name(AnalogOutputs, i); }
    WString GetDigitalInputName(int i) const { return Name(DigitalInputs, i); }
    WString GetDigitalOutputName(int i) const { return Name(DigitalOutputs, i); }

    // False when that port was not calibrated; the texts are "%.8lf".
    bool GetNewInputGainOffset(int i, WString& gain, WString& offset) const;
    bool GetNewOutputGainOffset(int i, WString& gain, WString& offset) const;
    // What the stand-in wizard (or a test) enters for a port.
    void SetNewInputGainOffset(int i, double gain, double offset);
    void SetNewOutputGainOffset(int i, double gain, double offset);

    // Left set by the wizard when its "Modify Configuration File" box is ticked.
    bool ModifyConfig = false;

private:
    struct NewValues {
        bool Set = false;
        WString Gain, Offset;
    };
    static int Count(const NameList* l) { return l ? int(l->size()) : 0; }
    static WString Name(const NameList* l, int i);
    static bool Get(const std::vector<NewValues>& v, int i, WString& gain, WString& offset);
    static void Put(std::vector<NewValues>& v, int count, int i, double gain, double offset);

    TabFormCFG2* CfgTab = nullptr;
    const NameList* AnalogInputs = nullptr;
    const NameList* AnalogOutputs = nullptr;
    const NameList* DigitalInputs = nullptr;
    const NameList* DigitalOutputs = nullptr;
    std::vector<NewValues> NewInputs, NewOutputs;
    WString Font;
};

// "Test Input/Output": the ports of the data, one a row ("AI TankLevel").
// Result 1 for OK, 0 for the close box or Escape.
class DLGTestIO : public WDialog {
public:
    DLGTestIO();
    bool Create(WWindow* owner, IOTestData* data);
    IOTestData* GetData() const { return Data; }

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    IOTestData* Data = nullptr;
    WListBox* lb_Ports = nullptr;
    WCommandButton* cb_OK = nullptr;
};

// "Calibrate Analog Port": the analog inputs, then the analog outputs; Set
// stores the gain and offset boxes for the chosen port; Finish keeps the
// "Modify Configuration File" choice, Cancel drops it.
class CalibrateInput : public WDialog {
public:
    CalibrateInput();
    bool Create(WWindow* owner, IOTestData* data);
    IOTestData* GetData() const { return Data; }

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    void StoreValues();
    IOTestData* Data = nullptr;
    WListBox* lb_Ports = nullptr;
    WTextBox* textb_Gain = nullptr;
    WTextBox* textb_Offset = nullptr;
    WCommandButton* cb_Set = nullptr;
    WCheckBox* cbx_Modify = nullptr;
    WCommandButton* cb_Finish = nullptr;
    WCommandButton* cb_Cancel = nullptr;
};
