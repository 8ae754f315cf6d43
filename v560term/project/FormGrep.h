// "Find in Project": a plain expression searched line by line in the files of
// the Build page's list, with the expressions searched before and the three
// options kept in the ini file's section "GREP".
#pragma once

#include "wlib/bars.h"
#include "wlib/window.h"

class TabFormBuilder;

class FormGrep : public WForm {
public:
    FormGrep();
    ~FormGrep() override;
    // Creates the window modeless over the page; false when it is open already.
    bool Open(TabFormBuilder* page);

    void LoadSettings();
    void SaveSettings();
    void AddToHistory(const WString& expression);
    void Search();
    void OpenResult(int row);
    void OnClose();
    // Stores the expressions searched, when they changed, as closing the
    // window does; for a window that ends without being closed.
    void SaveHistory();
    // The page that replaces the one the window was opened over.
    void SetPage(TabFormBuilder* page);

    WVector<WString> History;
    bool LocalFilesOnly = false;
    bool SkipComments = true;
    bool IgnoreCase = true;
    bool SettingsChanged = false;
    int FullHeight = 0;
    bool FirstSearchPending = true;

    WComboBox* combo_1 = nullptr;
    WCommandButton* cb_Search = nullptr;
    WCheckBox* cb_Local = nullptr;
    WCheckBox* cb_SkipComment = nullptr;
    WCheckBox* cb_Case = nullptr;
    WGroupBox* groupb_1 = nullptr;
    WLabel* label_1 = nullptr;
    WListView* lv_1 = nullptr;
    WCommandButton* cb_2 = nullptr;
    WLabel* frame_1 = nullptr;
    WLabel* label_2 = nullptr;

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    void LayoutDialog();
    void SetStatus(const WString& text);
    TabFormBuilder* Page = nullptr;
};
