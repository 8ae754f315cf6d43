// Shared by the dialog tests: the application, a private folder, and a run of
// the settings dialog whose body drives it from inside its modal loop.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "testkit/TempDir.h"
#include "v560term/base/talixvers.h"
#include "v560term/dialogs/DlgGlobalSettings.h"
#include "wlib/testing.h"

namespace dlgtest {

using testkit::TempDir;

inline void StartApp()
{
    wlib::testing::App();
    wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
    SetTalixVersion(6, 0);
}

// A control of a form by name and kind; the test fails when it is missing.
template <class T>
T* Ctl(WForm* form, const char* name)
{
    auto* w = form ? dynamic_cast<T*>(form->FindControl(name)) : nullptr;
    EXPECT_NE(w, nullptr) << name;
    return w;
}

inline SettingsPage* Page(DlgGlobalSettings& d, int index) { return d.GetPageForm(index); }

// Opens the dialog on s; body runs inside it and must end it (Press OK or
// Cancel). Gives the dialog's result, -1 when it did not run.
inline int RunSettings(Settings& s, const std::function<void(DlgGlobalSettings&)>& body, int startPage = -1)
{
    wlib::testing::DialogScript script;
    bool ran = false;
    script.OnDialog("DlgGlobalSettings", [&](WDialog& d) {
        ran = true;
        body(static_cast<DlgGlobalSettings&>(d));
    });
    DlgGlobalSettings dlg;
    if (startPage >= 0) DlgGlobalSettings::SetStartPage(startPage);
    if (!dlg.Create(nullptr, &s) || !ran) return -1;
    return dlg.GetResult();
}

inline void Press(DlgGlobalSettings& d, const char* button) { Ctl<WCommandButton>(&d, button)->Click(); }

// Ends the dialog with Cancel when a body's OK was refused.
inline void PressOKOrCancel(DlgGlobalSettings& d)
{
    Press(d, "cb_OK");
    if (d.IsCreated() && d.GetVisible()) Press(d, "cb_Cancel");
}

// Sets an environment variable for the scope of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : Name(name)
    {
        const char* old = std::getenv(name);
        Had = old != nullptr;
        if (Had) Old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (Had) setenv(Name.c_str(), Old.c_str(), 1);
        else unsetenv(Name.c_str());
    }

private:
    std::string Name, Old;
    bool Had = false;
};

}  // namespace dlgtest
