// The modal dialog "Define diagram": one y-t curve or the x-y diagram. It edits
// a private copy; the caller takes the copy only after the end code 1.
#pragma once

#include <memory>

#include "v560term/base/editctrl.h"
#include "wlib/WColorDialog.h"
#include "wlib/window.h"

// Declarations are enough here, because the constructors and the destructor are defined where both
// types are complete.
class XYGraphDesc;
class YtGraphDesc;

class DlgGraphDef : public WDialog {
public:
    explicit DlgGraphDef(const XYGraphDesc& desc);
    explicit DlgGraphDef(const YtGraphDesc& desc);
    ~DlgGraphDef() override;

    bool Create(WWindow* parent = nullptr) override;
    // Null if the dialog was made for a y-t curve. The dialog keeps ownership, so the caller must
    // copy the contents before the dialog is destroyed.
    XYGraphDesc* GetXYDesc() const { return XYDesc.get(); }
    // Null if the dialog was made for an x-y diagram; ownership as above.
    YtGraphDesc* GetYtDesc() const { return YtDesc.get(); }

    WTextBox* textb_Title = nullptr;
    WCommandButton* cb_ChangeColor = nullptr;
    WTextBox* textb_XDesc = nullptr;
    FloatEdit* floatedit_XMin = nullptr;
    FloatEdit* floatedit_XMax = nullptr;
    NumEdit* numedit_XDiv = nullptr;
    WTextBox* textb_XData = nullptr;
    WTextBox* textb_YDesc = nullptr;
    FloatEdit* floatedit_YMin = nullptr;
    FloatEdit* floatedit_YMax = nullptr;
    NumEdit* numedit_YDiv = nullptr;
    WTextBox* textb_YData = nullptr;
    WCommandButton* cb_Clear = nullptr;
    WCommandButton* cb_Ok = nullptr;
    WCommandButton* cb_Cancel = nullptr;
    // Not a text input: its fill colour is the current choice.
    WTextBox* textb_Color = nullptr;

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    void ChangeColor();
    void ClearFields();
    bool OnOk();

    // Made anew by each Create, so it is null before that.
    std::unique_ptr<WColorDialog> ColorDialog;
    std::unique_ptr<XYGraphDesc> XYDesc;
    std::unique_ptr<YtGraphDesc> YtDesc;
};
