// Validating edit boxes: integers, floating-point numbers and IPv4 addresses.
// Each swallows the characters its kind cannot hold while typing and checks
// the whole text when the dialog asks for the value.
#pragma once

#include "wlib/window.h"

class NumEdit : public WTextBox {
public:
    NumEdit();
    ~NumEdit() override;
    void SetValue(long value);
    void SetData(long value, long min, long max);
    bool GetData(long& value);
    WString GetErrMsg() const { return ErrMsg; }

private:
    bool OnChar(WObject*, WCharacterPressEventData* e);
    long Value = 0;
    long Min = -2147483647L - 1;
    long Max = 2147483647L;
    WString ErrMsg;
};

class FloatEdit : public WTextBox {
public:
    FloatEdit();
    ~FloatEdit() override;
    void SetValue(double value);
    // digits < 0 selects the exponent form.
    void SetData(double value, double min, double max, int digits, int decimals);
    bool GetData(double& value);
    WString GetErrMsg() const { return ErrMsg; }
    WString Format(double value) const;

private:
    bool OnChar(WObject*, WCharacterPressEventData* e);
    double Value = 0;
    double Min = -1e30;
    double Max = 1e30;
    int Digits = 0;
    int Decimals = 0;
    bool ExpFormat = false;
    WString ErrMsg;
};

class IPEdit : public WTextBox {
public:
    IPEdit();
    ~IPEdit() override;
    void SetData(unsigned long address, bool showZero);
    WString IPToStr(unsigned long address) const;
    bool ValidateIP(const WString& text, unsigned long& address) const;
    bool CheckInput();
    bool GetData(unsigned long& address);
    WString GetErrMsg() const { return ErrMsg; }
    bool CharacterPressHandler(WObject* source, WCharacterPressEventData* event);

private:
    unsigned long Value = 0;
    bool ShowZero = false;
    WString ErrMsg;
};

// Key filter of plain text boxes for decimal numbers; beeps on a refusal.
bool AcceptDecimalKey(int character, const WString& currentText);
