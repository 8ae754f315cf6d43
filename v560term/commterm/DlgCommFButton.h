// The dialog "Define function button": a function button's name and its
// sequence, one step a line, each non-empty line beginning with "!" (a line
// to send) or "#" (a comment).
#pragma once

#include <string>

#include "wlib/window.h"

class __DlgCommFButton_Base : public WDialog {
public:
    __DlgCommFButton_Base();
    WTextBox* textb_Name = nullptr;
    WTextBox* textb_Cmds = nullptr;
    WCommandButton* cb_Ok = nullptr;
    WCommandButton* cb_Cancel = nullptr;
    WLabel* label_2 = nullptr;
    WLabel* label_1 = nullptr;

protected:
    void CreateControls() override;
};

class DlgCommFButton : public __DlgCommFButton_Base {
public:
    DlgCommFButton(const std::string& name, const std::string& sequence);
    void GetButtonName(std::string& out) const { out = ButtonName; }
    void GetSequence(std::string& out) const { out = Sequence; }
    // 0 when the sequence box is valid, else the number (from 1) of its first
    // invalid line, with offset at that line's start.
    int CheckSyntax(int& offset) const;
    // The same for a text whose lines end in CR LF.
    static int CheckSyntax(const std::string& text, int& offset);
    // The lines of the text that are not empty, each followed by CR LF.
    static std::string NonEmptyLines(const std::string& text);
    void OnOKClick();

protected:
    void BindEvents() override;

private:
    std::string ButtonName;
    std::string Sequence;
};
