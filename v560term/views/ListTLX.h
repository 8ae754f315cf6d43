// The window "V560 Controller Executable": an executable read back from the
// controller, with its run-time error, the error address and the call stack,
// and its source files.
#pragma once

#include "v560term/base/JTextBox.h"
#include "v560term/views/TempFile.h"
#include "wlib/bars.h"
#include "wlib/window.h"

class RunTimeErrorInfo;

// What the retrieve command hands the window and reads back afterwards.
struct listtlxdata {
    TempFile File;              // the executable read back (deleted with the record)
    WFilePath SaveExePath;      // the name proposed, then chosen, for saving it
    WRect WindowRect{};
    bool SaveSources = false;
    bool SaveExecutable = false;
    RunTimeErrorInfo* ErrorInfo = nullptr;   // not owned; null without an error
};

class __ListTLX_Base : public WDialog {
public:
    __ListTLX_Base();
    WLabel* label_1 = nullptr;
    JTextBox* jtb_1 = nullptr;
    WGroupBox* frame_1 = nullptr;
    WLabel* label_2 = nullptr;
    WTextBox* textb_ErrAddr = nullptr;
    WLabel* label_3 = nullptr;
    WListView* FileList = nullptr;

protected:
    void CreateControls() override;
};

class ListTLX : public __ListTLX_Base {
public:
    enum : int { ItemUp = 100, ItemFind = 101, ItemDown = 102, ItemSaveExe = 104, ItemUnpack = 105,
                 ItemList = 107, ItemShow = 108 };
    enum : int { MenuSaveExe = 1001, MenuSaveSources = 1002, MenuClose = 1003, MenuFind = 1005, MenuUp = 1006,
                 MenuDown = 1007, MenuList = 1009, MenuFile = 1010 };
    ListTLX();
    ~ListTLX() override;

    void UpdateState();
    void ShowListView();
    void ShowFileView();
    void ShowSourceFile(int line);
    bool FindError(WString& message);
    void MoveUpStack();
    void MoveDownStack();
    void ShowSelectedFile();
    int GetStackIndex() const { return StackIndex; }
    bool IsListShown() const { return FileList && FileList->GetVisible(); }
    const TempFile& GetSource() const { return *Source; }

protected:
    void BindEvents() override;

private:
    void Layout();
    void Command(int id);
    void Walk(int step);
    listtlxdata* Data = nullptr;
    bool AddressGiven = false;
    bool SourcesIncluded = false;
    int StackIndex = 0;
    TempFile* Source = nullptr;
};
