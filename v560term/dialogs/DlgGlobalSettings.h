// The "Global Settings" dialog: a tab control with nine pages, each editing
// one group of the terminal's settings in place, stored only through OK.
#pragma once

#include <memory>

#include "v560term/base/settings.h"
#include "wlib/WBinder.h"
#include "wlib/bars.h"
#include "wlib/window.h"

class DlgGlobalSettings;

// What every page of the dialog offers; the dialog calls these in its own
// order (SetData and Validate only on the Comm and Link pages).
class SettingsPage : public WForm {
public:
    explicit SettingsPage(const WFormSpec& spec);
    // Makes the page as a child of parent with the settings to edit (null:
    // a default object of the page's own): binds and shows the bound
    // members, then runs the page's create handler.
    virtual bool Create(WWindow* parent, Settings* settings);
    virtual void SetData(Settings&) {}
    // False after the page has shown its own message box.
    virtual bool Validate() { return true; }
    // Writes the bound controls back into the settings.
    void TransferOut() { Binder.TransferOut(); }
    virtual void GetData(Settings&) {}
    Settings* GetSettings() const { return Data; }
    // The dialog the page lives in, or null when made on its own.
    DlgGlobalSettings* GetDialog() const;

protected:
    // Binds controls to members of Data.
    virtual void BindData() {}
    virtual void OnCreatePage() {}
    Settings Own;
    Settings* Data = &Own;
    WWindow* ParentOfPage = nullptr;
    WBinder Binder;

private:
    bool OnCreateEvent(WObject*, WEventData*);
    using WForm::Create;
};

class DlgGlobalSettings : public WDialog {
public:
    enum Page : int {
        PageEditor, PageInclude, PageCompiler, PageListing, PageComm, PageLink, PageCal, PageMisc, PageManual,
        PageCount
    };
    DlgGlobalSettings();
    ~DlgGlobalSettings() override;
    // The tab selected when the next dialog opens; OK keeps the tab it was
    // pressed on for the next opening in this run of the program.
    static void SetStartPage(int index) { StartPage = index; }
    static int GetStartPage() { return StartPage; }
    // Runs the dialog modally over parent on settings (null: the dialog's
    // own); false when it could not be made. Then GetResult: 1 OK, 0 Cancel.
    bool Create(WWindow* parent, Settings* settings);
    // While a page waits for an outside program: no button, no tab change and
    // no closing until Unlock.
    void Lock();
    void Unlock();
    bool IsBusy() const { return Busy; }
    int GetPage() const;
    SettingsPage* GetPageForm(int index) const;
    // The help topic of a tab; the general topic for any other index.
    static int HelpTopic(int index);

    static int StartPage;

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    bool OnCreateDialog(WObject*, WEventData*);
    void GrowToHoldThePages();
    bool OnTabChanging(WObject*, WTabEventData* d);
    bool OnOK(WObject*, WEventData*);
    bool OnCancel(WObject*, WEventData*);
    bool OnHelp(WObject*, WEventData*);
    bool OnCloseQuery(WObject*, WEventData*);
    bool StorePages();

    Settings Own;
    Settings* Data = &Own;
    WCommandButton* cb_OK = nullptr;
    WCommandButton* cb_Cancel = nullptr;
    WCommandButton* cb_Help = nullptr;
    std::unique_ptr<SettingsPage> Pages[PageCount];
    WTabControl* tabctrl_1 = nullptr;
    bool Busy = false;
    using WDialog::Create;
};
