// The global settings dialog, the run-time error report, the credits box and
// the product information form.
#pragma once

#include <cstdint>
#include <memory>

#include "wlib/bars.h"
#include "wlib/window.h"

class Settings;

// Pages by index: 4 the terminal connection, 5 the link.
class DlgGlobalSettings : public WDialog {
public:
    static constexpr int PageComm = 4;
    static constexpr int PageLink = 5;
    static int StartPage;   // set before Create; -1 keeps the last page
    DlgGlobalSettings();
    // Runs modally over owner with the settings; 1 means OK.
    bool Create(WWindow* owner, Settings* settings);
    int GetPage() const;

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    void ShowPage(int page);
    void Fill();
    bool Store();
    Settings* S = nullptr;
    WTabControl* Tabs = nullptr;
};

class RunTimeErrorInfo {
public:
    uint32_t ErrorNumber = 0;
    std::unique_ptr<uint32_t[]> Addresses;
    int AddressCount = 0;
    WString Message;
    // The "Execution Aborted" question; true for OK.
    bool AskLocate() const;
    void GetErrorText(WString& out) const;
};

class AboutBox2 : public WDialog {
public:
    AboutBox2();

protected:
    void BindEvents() override;
};

// The product's name and version, created as a child of another window.
class ProductInfo : public WForm {
public:
    ProductInfo();
};

// The terminal's own major version (the product information's major part).
inline constexpr unsigned TerminalMajorVersion = 10;
