// The pages of the global settings dialog that edit the editor, the include
// folders, the compiler, the listing options, the calibration filter, the
// miscellaneous options and the help language.
#pragma once

#include "v560term/dialogs/DlgGlobalSettings.h"

class WUpDown;

// Tab "Editor": the editor program and its argument pattern.
class DlgGlobalSettingsEditor : public SettingsPage {
public:
    DlgGlobalSettingsEditor();
    ~DlgGlobalSettingsEditor() override;
    // The Browse button: a chosen program goes into the box, and both boxes
    // reach the settings at once (they stay also after Cancel).
    bool OnBrowse(WObject*, WEventData*);

protected:
    void CreateControls() override;
    void BindEvents() override;
    void BindData() override;

private:
    WGroupBox* groupb_1 = nullptr;
    WTextBox* textb_Editor = nullptr;
    WCommandButton* cb_1 = nullptr;
    WLabel* label_1 = nullptr;
    WLabel* label_3 = nullptr;
    WTextBox* textb_EditorFormat = nullptr;
};

// Tab "Manual": the language of the online help.
class DlgGlobalSettingsWWW : public SettingsPage {
public:
    DlgGlobalSettingsWWW();
    ~DlgGlobalSettingsWWW() override;

protected:
    void CreateControls() override;
    void BindEvents() override;
    void BindData() override;
    void OnCreatePage() override;

private:
    WLabel* label_1 = nullptr;
    WComboBox* combo_Language = nullptr;
    WGroupBox* groupb_2 = nullptr;
};

// Tab "Listing": the three options of the assembler listing.
class DlgGlobalSettingsListing : public SettingsPage {
public:
    DlgGlobalSettingsListing();
    ~DlgGlobalSettingsListing() override;

protected:
    void CreateControls() override;
    void BindData() override;

private:
    WCheckBox* checkbox_ALdata = nullptr;
    WCheckBox* checkbox_ALsource = nullptr;
    WCheckBox* signalAddresses = nullptr;
    WGroupBox* groupb_1 = nullptr;
};

// Tab "Cal": how many readings the calibration's moving average takes.
class DlgGlobalSettingsCal : public SettingsPage {
public:
    DlgGlobalSettingsCal();
    ~DlgGlobalSettingsCal() override;
    void GetData(Settings& s) override;
    // The count a typed text stands for: read as a signed decimal number,
    // taken as unsigned, then kept inside 1 to 50.
    static unsigned ParseCount(const WString& text);

protected:
    void CreateControls() override;
    void BindEvents() override;
    void OnCreatePage() override;

private:
    WGroupBox* groupb_1 = nullptr;
    WLabel* label_1 = nullptr;
    WTextBox* textb_count = nullptr;
    std::unique_ptr<WUpDown> updown_1;
};

// Tab "Misc": message font, project copy option, default TALIX version,
// discovery option and the remote display program.
class DlgGlobalSettingsMisc : public SettingsPage {
public:
    DlgGlobalSettingsMisc();
    ~DlgGlobalSettingsMisc() override;
    void SetData(Settings& s) override;
    void GetData(Settings& s) override;
    bool OnBrowse(WObject*, WEventData*);

protected:
    void CreateControls() override;
    void BindEvents() override;
    void BindData() override;
    void OnCreatePage() override;

private:
    bool OnVersionSelect(WObject*, WEventData*);
    WComboBox* combo_font = nullptr;
    WGroupBox* groupb_1 = nullptr;
    WTextBox* textb_1 = nullptr;
    WLabel* label_1 = nullptr;
    WGroupBox* groupb_3 = nullptr;
    WCheckBox* checkbox_1 = nullptr;
    WGroupBox* groupb_2 = nullptr;
    WLabel* label_2 = nullptr;
    WComboBox* combo_version = nullptr;
    WGroupBox* groupb_4 = nullptr;
    WCheckBox* checkbox_DiscoverCommLink = nullptr;
    WGroupBox* groupb_5 = nullptr;
    WLabel* label_3 = nullptr;
    WTextBox* textb_RemDisplay = nullptr;
    WCommandButton* cb_RemDisplay = nullptr;
};

// Tab "Include": the include folder list of each TALIX version.
class DlgGlobalSettingsIncludePath : public SettingsPage {
public:
    DlgGlobalSettingsIncludePath();
    ~DlgGlobalSettingsIncludePath() override;
    void GetData(Settings& s) override;
    void AddFolder(const WString& folder);
    void DeleteFolder(int index);
    void DeleteAll();
    void MoveUp(int index);
    void MoveDown(int index);
    const WVector<WString>& GetFolders(int row) const { return Folders[row]; }
    // The version row shown; kept for the whole run of the program (-1: not
    // chosen yet).
    static int IncludeVersion;

protected:
    void CreateControls() override;
    void BindEvents() override;
    void OnCreatePage() override;

private:
    void LoadLists();
    void ShowList();
    bool OnVersionChanged(WObject*, WEventData*);
    bool OnListSelect(WObject*, WEventData*);
    bool OnTextChanged(WObject*, WEventData*);
    bool OnSet(WObject*, WEventData*);
    bool OnBrowse(WObject*, WEventData*);

    WVector<WString> Folders[TalixVersionCount];
    bool Filling = false;
    WListBox* lb_1 = nullptr;
    WLabel* label_2 = nullptr;
    WCommandButton* cb_browse = nullptr;
    WCommandButton* cb_delete = nullptr;
    WTextBox* textb_1 = nullptr;
    WCommandButton* cb_set = nullptr;
    WCommandButton* cb_delete_all = nullptr;
    WCommandButton* btn_down = nullptr;
    WCommandButton* btn_up = nullptr;
    WComboBox* combo_version = nullptr;
    WLabel* Version = nullptr;
};

// Tab "Compiler": compiler program and options per TALIX version, the
// compression switches and the warning level; checks the compiler's version.
class DlgGlobalSettingsCompiler : public SettingsPage {
public:
    DlgGlobalSettingsCompiler();
    ~DlgGlobalSettingsCompiler() override;
    void GetData(Settings& s) override;
    bool OnBrowse(WObject*, WEventData*);
    bool OnCheckVersion(WObject*, WEventData*);
    const WFilePath& GetCompilerPath(int row) const { return CompilerPaths[row]; }
    const WString& GetCompilerOptions(int row) const { return CompilerOptions[row]; }
    static int CompilerVersion;

protected:
    void CreateControls() override;
    void BindEvents() override;
    void BindData() override;
    void OnCreatePage() override;

private:
    void LoadData();
    void ShowCompiler();
    void ShowOptions();
    bool OnVersionChanged(WObject*, WEventData*);
    bool OnCompilerChanged(WObject*, WEventData*);
    bool OnOptionsChanged(WObject*, WEventData*);

    WFilePath CompilerPaths[TalixVersionCount];
    WString CompilerOptions[TalixVersionCount];
    WGroupBox* groupb_Compress = nullptr;
    WCheckBox* checkbox_c1 = nullptr;
    WCheckBox* checkbox_c2 = nullptr;
    WCheckBox* checkbox_c3 = nullptr;
    WCheckBox* checkbox_c4 = nullptr;
    WCheckBox* checkbox_s = nullptr;
    WComboBox* combo_1 = nullptr;
    WLabel* label_1 = nullptr;
    WCommandButton* cb_1 = nullptr;
    WGroupBox* groupb_1 = nullptr;
    WGroupBox* groupb_2 = nullptr;
    WTextBox* textb_Compiler = nullptr;
    WCommandButton* cb_2 = nullptr;
    WComboBox* combo_version = nullptr;
    WLabel* Version = nullptr;
    WLabel* label_2 = nullptr;
    WTextBox* textb_Options = nullptr;
};

// Shared by the pages.
namespace settingspages {
// The row of the current TALIX version, the default row when none is set.
int CurrentVersionRow();
// The row with this version number and hardware flag; -1 when none.
int VersionRow(int version, int hw);
// The folder a file dialog starts in when the stored program is not there.
WString FallbackFolder();
// Lets only digits and control keys (Backspace, Enter) reach a text box.
void DigitsOnly(WTextBox* box);
}  // namespace settingspages
