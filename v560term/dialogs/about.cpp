/*
 * Provides the product and logo pictures, the child form that shows them with version and address,
 * and the About box round that form. AboutBox2 owns its ProductInfo and creates the form's window
 * in its own create handler, then measures it and places frames, credits, button and finally its
 * own outer size from the result. The pictures are made anew on each paint by the handlers
 * PaintPicture binds.
 */
#include "v560term/dialogs/about.h"

#include "v560term/base/format.h"
#include "v560term/base/pictures.h"

// ---- pictures ---------------------------------------------------------------------------

namespace about {
namespace {
// Inside this namespace ProductPicture means the function declared in the header, so the picture
// number of the same name is reached with :: and given a name of its own.
constexpr int ProductPictureNumber = ::ProductPicture, LogoPictureNumber = ::MakerLogoPicture;
}

WBitmap ProductPicture()
{
    if (wlib::HasResource(ProductPictureNumber)) return WBitmap::FromResource(ProductPictureNumber);
    // A controller module: a housing with a display and a row of terminals.
    WBitmap b(112, 78, PictureKey);
    WCanvas c(b);
    c.SetPen({WRGB(32, 32, 32), 1});
    c.SetBrush({WRGB(70, 90, 120)});
    c.Rectangle(10, 4, 102, 74);
    c.SetBrush({WRGB(150, 220, 150)});
    c.Rectangle(20, 12, 92, 34);
    c.SetBrush({WRGB(230, 180, 40)});
    // Six terminals, 8 wide and 12 apart: the first spans 20 to 28, the last 80 to 88, within the
    // display's width of 20 to 92.
    for (int i = 0; i < 6; ++i) c.Rectangle(20 + i * 12, 50, 28 + i * 12, 66);
    return b;
}

WBitmap LogoPicture()
{
    if (wlib::HasResource(LogoPictureNumber)) return WBitmap::FromResource(LogoPictureNumber);
    WBitmap b(195, 34, PictureKey);
    WCanvas c(b);
    c.SetPen({WRGB(20, 60, 140), 1});
    c.SetBrush({WRGB(20, 60, 140)});
    c.Ellipse(2, 2, 32, 32);
    c.SetFont("14.Arial.Bold");
    c.SetTextColor(WRGB(20, 60, 140));
    c.DrawText({40, 0, 155, 34}, "QUORVANT", WDT_LEFT | WDT_VCENTER | WDT_SINGLELINE);
    return b;
}
}  // namespace about

// ---- product information ------------------------------------------------------------------

namespace {
const WControlSpec InfoControls[] = {
    {101, WKind::Picture, "pictb_V560", "", 0, 11, 75, 52},
    {102, WKind::Label, "label_1", "V560 Controller Program", 170, 4, 140, 11, 0, 0, 0, "11.Arial.Bold"},
    {103, WKind::Label, "label_Addr", "", 170, 92, 130, 52},
    {104, WKind::Label, "label_2", "Quorvant Controls", 170, 76, 132, 11, 0, 0, 0, "9.Arial.Bold.Italic"},
    {105, WKind::Label, "label_Version", "", 170, 20, 130, 24},
    {106, WKind::Picture, "pictb_logo", "", 170, 50, 130, 23},
};

WFormSpec InfoSpec()
{
    WFormSpec s;
    s.resource = "ID_ProductInfo";
    s.name = "ProductInfo";
    s.caption = "";
    s.w = 312;
    s.h = 160;
    s.style = WFS_CHILD;
    s.controls = InfoControls;
    return s;
}

// The bitmap lives only for one paint, so nothing has to be kept or freed with the box. Both
// pictures are drawn with the same key colour, so a fallback picture must leave its background in
// PictureKey.
void PaintPicture(WPictureBox* box, bool logo)
{
    box->PaintEvent.Bind(
        [logo](WObject*, WPaintEventData* d) {
            if (!d->Canvas) return false;
            WBitmap b = logo ? about::LogoPicture() : about::ProductPicture();
            d->Canvas->DrawTransparent(b, 0, 0, about::PictureKey);
            return false;
        },
        box);
}
}  // namespace

ProductInfo::ProductInfo() : WForm(InfoSpec()) { CreateEvent.Bind(this, &ProductInfo::OnCreateInfo); }
ProductInfo::~ProductInfo() = default;

WString ProductInfo::VersionText()
{
    // The minor version is padded to two digits, so 3 prints as 03 and is not mistaken for 30. The
    // suffix follows without a space. The casts match the unsigned constants to %d.
    return FormatStr("VERSION:\t%d.%02d%s\n", int(ProductMajorVersion), int(ProductMinorVersion),
                     ProductVersionSuffix) +
           "(c) 1994-2026 Quorvant Controls\nAll rights reserved.";
}

WString ProductInfo::AddressText()
{
    return "\tFeldweg 7\n"
           "\t99999 Musterstadt\n"
           "Phone:\t+49 0000 000000\n"
           "Fax:\t+49 0000 000001\n"
           "Web:\twww.quorvant.example\n"
           "E-mail:\tinfo@quorvant.example";
}

void ProductInfo::CreateControls()
{
    Attach(pictb_V560, 101);
    Attach(label_1, 102);
    Attach(label_Addr, 103);
    Attach(label_2, 104);
    Attach(label_Version, 105);
    Attach(pictb_logo, 106);
}

void ProductInfo::BindEvents()
{
    PaintPicture(pictb_V560, false);
    PaintPicture(pictb_logo, true);
}

bool ProductInfo::OnCreateInfo(WObject*, WEventData*)
{
    // Keeps the size the form was created with and only moves it to the origin; an owner such as
    // AboutBox2 moves it on afterwards.
    WRect r = GetRectangle();
    Move(0, 0, r.w, r.h);
    label_Version->SetText(VersionText());
    label_Addr->SetText(AddressText());
    return false;
}

// ---- About box --------------------------------------------------------------------------

namespace {
const WControlSpec AboutControls[] = {
    {101, WKind::PushButton, "cb_OK", "OK", 52, 115, 50, 14, WCS_DEFAULT | WCS_TABSTOP},
    {102, WKind::Label, "label_author", "", 6, 90, 140, 8},
    {103, WKind::Label, "label_author2", "", 6, 100, 140, 8},
    {104, WKind::GroupBox, "frame_1", "", 1, 1, 150, 80},
    {105, WKind::GroupBox, "frame_2", "", 1, 85, 150, 25},
};

WFormSpec AboutSpec()
{
    WFormSpec s;
    s.resource = "ID_AboutBox2";
    s.name = "AboutBox2";
    s.caption = "Quorvant V560 Controller Terminal";
    s.w = 157;
    s.h = 135;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME;
    s.icon = 100;
    s.controls = AboutControls;
    return s;
}
}  // namespace

// Only the ProductInfo object is made here. Its window needs this box as parent and so waits for
// OnCreateBox.
AboutBox2::AboutBox2() : WDialog(AboutSpec()), Info(std::make_unique<ProductInfo>())
{
    CreateEvent.Bind(this, &AboutBox2::OnCreateBox);
}
AboutBox2::~AboutBox2() = default;

void AboutBox2::CreateControls()
{
    Attach(cb_OK, 101);
    Attach(label_author, 102);
    Attach(label_author2, 103);
    Attach(frame_1, 104);
    Attach(frame_2, 105);
}

void AboutBox2::BindEvents()
{
    cb_OK->ClickEvent.Bind(
        [this](WObject*, WEventData*) {
            EndDialog(1);
            return true;
        },
        this);
}

// Everything is stacked from the measured size of the info form and the label height c. With an
// info form of 300 by 150 and c = 10, frame_1 is 304 by 154 at (2, 2), y is 158, the credit lines
// start at 168 and 183, frame_2 is 45 high and the button starts at 206.
bool AboutBox2::OnCreateBox(WObject*, WEventData*)
{
    Info->Create(this);
    WRect info = Info->GetRectangle();
    Info->Move(3, 3, info.w, info.h);
    WRect f1{2, 2, info.w + 4, info.h + 4};
    frame_1->Move(f1.x, f1.y, f1.w, f1.h);
    int c = label_author->GetRectangle().h;
    int y = f1.y + f1.h + 2;
    label_author->Move(12, y + c, f1.w - 20, c);
    label_author->SetText("PROG:\tA. Example, B. Sample");
    label_author2->Move(12, int(y + c + 1.5 * c), f1.w - 20, c);
    label_author2->SetText("DLL:\tQuorvant Controls, C. Example, D. Sample");
    int frame2h = int(4.5 * c);
    frame_2->Move(2, y, f1.w, frame2h);
    WRect ok = cb_OK->GetRectangle();
    int okTop = y + frame2h + 3;
    cb_OK->Move(2 + f1.w / 2 - ok.w / 2, okTop, ok.w, ok.h);
    WRect me = GetRectangle();
    WRect client = GetClientRectangle();
    // Move takes the outer size, while the layout above is in client coordinates, so the caption
    // and borders are measured as the difference and added.
    int frameW = me.w - client.w, frameH = me.h - client.h;
    int w = f1.w + 4 + frameW, h = okTop + ok.h + 5 + frameH;
    // The box keeps a fixed size: free it for the move, then fix the new one.
    SetMinTrackSize(0, 0);
    SetMaxTrackSize(1 << 15, 1 << 15);
    Move(me.x, me.y, w, h);
    SetMinTrackSize(w, h);
    SetMaxTrackSize(w, h);
    // Comes after the resize, since the centre position depends on the final size.
    CenterOnOwner();
    return false;
}
