// The product information form (in the splash window and the About box) and
// the About box with its credits.
#pragma once

#include <memory>

#include "wlib/canvas.h"
#include "wlib/window.h"

// The version the product information shows: 7.03 with an empty suffix.
inline constexpr unsigned ProductMajorVersion = 7;
inline constexpr unsigned ProductMinorVersion = 3;
inline constexpr const char* ProductVersionSuffix = "";
// The terminal's own major version, which the main form names when it
// refuses a controller's interface version.
inline constexpr unsigned TerminalMajorVersion = 10;

class ProductInfo : public WForm {
public:
    ProductInfo();
    ~ProductInfo() override;
    // The version label's text: "VERSION:\t7.03\n" and the rights notice.
    static WString VersionText();
    static WString AddressText();

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    bool OnCreateInfo(WObject*, WEventData*);
    WPictureBox* pictb_V560 = nullptr;
    WLabel* label_1 = nullptr;
    WLabel* label_Addr = nullptr;
    WLabel* label_2 = nullptr;
    WLabel* label_Version = nullptr;
    WPictureBox* pictb_logo = nullptr;
};

class AboutBox2 : public WDialog {
public:
    AboutBox2();
    ~AboutBox2() override;
    ProductInfo* GetProductInfo() const { return Info.get(); }

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    bool OnCreateBox(WObject*, WEventData*);
    std::unique_ptr<ProductInfo> Info;
    WCommandButton* cb_OK = nullptr;
    WLabel* label_author = nullptr;
    WLabel* label_author2 = nullptr;
    WGroupBox* frame_1 = nullptr;
    WGroupBox* frame_2 = nullptr;
};

namespace about {
// The key colour of the pictures: their pixels of it show the form.
inline constexpr WColor PictureKey = WRGB(192, 192, 192);
// The product picture and the maker's logo; a registered picture of that
// number when there is one.
WBitmap ProductPicture();
WBitmap LogoPicture();
}  // namespace about
