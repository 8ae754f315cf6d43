// The password question and the replace question (the TALIX version choice
// is the launch pad's, main/DlgVersion.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "wlib/window.h"

class __PswdDlg_Base : public WDialog {
public:
    __PswdDlg_Base();
    WCommandButton* cb_OK = nullptr;
    WLabel* label_Prompt = nullptr;
    WTextBox* textb_Password = nullptr;
    WCommandButton* cb_Cancel = nullptr;

protected:
    void CreateControls() override;
};

// Result 1: OK, the password is the text as typed; 0: cancelled.
class PswdDlg : public __PswdDlg_Base {
public:
    const WString& GetPassword() const { return Password; }
    // A password longer than maxBytes is refused at OK with the box tooLong,
    // and the dialog stays for another; 0 (the default): any length.
    void SetMaxLength(size_t maxBytes, const WString& tooLong)
    {
        MaxBytes = maxBytes;
        TooLong = tooLong;
    }

protected:
    void BindEvents() override;

private:
    WString Password;
    size_t MaxBytes = 0;
    WString TooLong;
};

class __DlgReplace_Base : public WDialog {
public:
    __DlgReplace_Base();
    WCommandButton* cb_OK = nullptr;
    WCommandButton* cb_1 = nullptr;
    WCommandButton* cb_Cancel = nullptr;
    WLabel* label_1 = nullptr;

protected:
    void CreateControls() override;
};

// Result 1 Replace, 2 Replace All, 0 Cancel (also Enter and Escape).
class DlgReplace : public __DlgReplace_Base {
public:
    void SetText(const WString& text) { Question = text; }

protected:
    void BindEvents() override;

private:
    WString Question;
};

// "This folder already contains a file named NAME": 1 Replace, 2 Replace
// All, 0 Cancel.
int AskReplaceFile(const WString& name);
