/*
 * Edits the definition of one diagram, either an x-y diagram or a y-t curve, in a form that both
 * kinds share. A constructor copies the caller's description, BindEvents fills the boxes from that
 * copy, and OnOk reads the boxes back into it. Whether XYDesc is set decides the kind, and the
 * methods branch on that pointer alone. Until OnOk takes it, the chosen colour is held only by the
 * fill of textb_Color. The caller's own description is never written here.
 */
#include "v560term/graphs/DlgGraphDef.h"

#include "v560term/base/boxes.h"
#include "v560term/graphs/graphdata.h"
#include "wlib/colors.h"

namespace {
// The numbers run on from 101 with one gap: 106 is not used, so IdXDiv is 107 and IdYData 113.
enum : int {
    IdTitle = 101, IdChangeColor, IdXDesc, IdXMin, IdXMax, IdXDiv = 107, IdXData, IdYDesc, IdYMin, IdYMax, IdYDiv,
    IdYData, IdClear, IdOk, IdCancel, IdLabel1, IdLabel2, IdGroup1, IdGroup2,
    IdLabel3, IdLabel4, IdLabel5, IdLabel6, IdLabel7, IdColor, IdGroup3,
    IdLabel8, IdLabel9, IdLabel10, IdLabel11, IdLabel12,
};

constexpr unsigned Edit = WCS_TABSTOP;
// Each id here must be the one CreateControls attaches. The boxes of the Y column stand 134 units
// right of their X twins (52 and 186), so a moved row needs both entries changed.
const WControlSpec Controls[] = {
    {IdTitle, WKind::TextBox, "textb_Title", "", 34, 10, 150, 12, Edit},
    {IdChangeColor, WKind::PushButton, "cb_ChangeColor", "Change", 222, 10, 40, 12, Edit},
    {IdXDesc, WKind::TextBox, "textb_XDesc", "", 52, 42, 74, 12, Edit},
    {IdXMin, WKind::TextBox, "floatedit_XMin", "", 52, 56, 74, 12, Edit | WCS_RIGHT},
    {IdXMax, WKind::TextBox, "floatedit_XMax", "", 52, 70, 74, 12, Edit | WCS_RIGHT},
    {IdXDiv, WKind::TextBox, "numedit_XDiv", "", 52, 84, 30, 12, Edit | WCS_RIGHT, 0, 2},
    {IdXData, WKind::TextBox, "textb_XData", "", 52, 98, 74, 12, Edit},
    {IdYDesc, WKind::TextBox, "textb_YDesc", "", 186, 42, 74, 12, Edit},
    {IdYMin, WKind::TextBox, "floatedit_YMin", "", 186, 56, 74, 12, Edit | WCS_RIGHT},
    {IdYMax, WKind::TextBox, "floatedit_YMax", "", 186, 70, 74, 12, Edit | WCS_RIGHT},
    {IdYDiv, WKind::TextBox, "numedit_YDiv", "", 186, 84, 30, 12, Edit | WCS_RIGHT, 0, 2},
    {IdYData, WKind::TextBox, "textb_YData", "", 186, 98, 74, 12, Edit},
    {IdClear, WKind::PushButton, "cb_Clear", "Clear", 8, 134, 50, 14, Edit},
    {IdOk, WKind::PushButton, "cb_Ok", "Ok", 152, 134, 50, 14, Edit | WCS_DEFAULT},
    {IdCancel, WKind::PushButton, "cb_Cancel", "Cancel", 212, 134, 50, 14, Edit | WCS_CANCEL},
    {IdLabel1, WKind::Label, "label_1", "Title", 10, 12, 22, 8},
    {IdLabel2, WKind::Label, "label_2", "Color", 188, 12, 22, 8},
    {IdGroup1, WKind::GroupBox, "groupb_1", "", 4, 2, 261, 26},
    {IdGroup2, WKind::GroupBox, "groupb_2", "X-axis", 4, 30, 128, 98},
    {IdLabel3, WKind::Label, "label_3", "Min.:", 8, 58, 42, 8},
    {IdLabel4, WKind::Label, "label_4", "Max.:", 8, 72, 42, 8},
    {IdLabel5, WKind::Label, "label_5", "Div.:", 8, 86, 42, 8},
    {IdLabel6, WKind::Label, "label_6", "Desc.:", 8, 44, 42, 8},
    {IdLabel7, WKind::Label, "label_7", "Data point:", 8, 100, 42, 8},
    // The colour sample: a swatch between its label and "Change", as high as the boxes of the row.
    {IdColor, WKind::TextBox, "textb_Color", "", 210, 10, 10, 12, WCS_READONLY | WCS_DISABLED},
    {IdGroup3, WKind::GroupBox, "groupb_3", "Y-axis", 137, 30, 128, 98},
    {IdLabel8, WKind::Label, "label_8", "Min.:", 141, 58, 42, 8},
    {IdLabel9, WKind::Label, "label_9", "Max.:", 141, 72, 42, 8},
    {IdLabel10, WKind::Label, "label_10", "Div.:", 141, 86, 42, 8},
    {IdLabel11, WKind::Label, "label_11", "Desc.:", 141, 44, 42, 8},
    {IdLabel12, WKind::Label, "label_12", "Data point:", 141, 100, 42, 8},
};

WFormSpec MakeSpec()
{
    WFormSpec s;
    s.resource = "ID_DlgGraphDef";
    s.name = "DlgGraphDef";
    s.caption = "Define diagram";
    s.w = 269;
    s.h = 154;
    s.controls = Controls;
    return s;
}

// Shows the limits of an axis: 6 significant digits for x, 8 for y.
void ShowLimit(FloatEdit* e, double v, int decimals)
{
    // Both axes share the range AxisMin to AxisMax; only the digits differ.
    e->SetData(v, graphlimits::AxisMin, graphlimits::AxisMax, -1, decimals);
}

void ShowDiv(NumEdit* e, long v) { e->SetData(v, graphlimits::DivMin, graphlimits::DivMax); }
}  // namespace

// Sets XYDesc and leaves YtDesc null; the other constructor does the reverse, so exactly one of
// them is set for the dialog's whole life.
DlgGraphDef::DlgGraphDef(const XYGraphDesc& desc) : WDialog(MakeSpec()), XYDesc(std::make_unique<XYGraphDesc>(desc)) {}

DlgGraphDef::DlgGraphDef(const YtGraphDesc& desc) : WDialog(MakeSpec()), YtDesc(std::make_unique<YtGraphDesc>(desc)) {}

// Defined here because the header only declares the description types, and the unique_ptr members
// need the complete types to delete them.
DlgGraphDef::~DlgGraphDef() = default;

bool DlgGraphDef::Create(WWindow* parent)
{
    // Must come before the base call, which runs the modal dialog to its end: a click on "Change"
    // during that call already uses ColorDialog.
    ColorDialog = std::make_unique<WColorDialog>(this);
    return WDialog::Create(parent);
}

// Fills the control pointers, which are null until then and which BindEvents uses unchecked. Plain
// labels and group boxes get no pointer, as no code touches them.
void DlgGraphDef::CreateControls()
{
    Attach(textb_Title, IdTitle);
    Attach(cb_ChangeColor, IdChangeColor);
    Attach(textb_XDesc, IdXDesc);
    Attach(floatedit_XMin, IdXMin);
    Attach(floatedit_XMax, IdXMax);
    Attach(numedit_XDiv, IdXDiv);
    Attach(textb_XData, IdXData);
    Attach(textb_YDesc, IdYDesc);
    Attach(floatedit_YMin, IdYMin);
    Attach(floatedit_YMax, IdYMax);
    Attach(numedit_YDiv, IdYDiv);
    Attach(textb_YData, IdYData);
    Attach(cb_Clear, IdClear);
    Attach(cb_Ok, IdOk);
    Attach(cb_Cancel, IdCancel);
    Attach(textb_Color, IdColor);
}

void DlgGraphDef::BindEvents()
{
    // Title and colour lie in the common base. The cast gives the conditional one type for both
    // kinds.
    const GraphDesc& base = XYDesc ? static_cast<const GraphDesc&>(*XYDesc) : *YtDesc;
    textb_Title->SetText(base.Title);
    wlib::SetFillColor(*textb_Color, base.Color);
    if (XYDesc) {
        textb_XDesc->SetText(XYDesc->XDesc);
        ShowLimit(floatedit_XMin, XYDesc->XMin, 6);
        ShowLimit(floatedit_XMax, XYDesc->XMax, 6);
        ShowDiv(numedit_XDiv, XYDesc->XDiv);
        textb_XData->SetText(XYDesc->XData);
        textb_YDesc->SetText(XYDesc->YDesc);
        ShowLimit(floatedit_YMin, XYDesc->YMin, 8);
        ShowLimit(floatedit_YMax, XYDesc->YMax, 8);
        ShowDiv(numedit_YDiv, XYDesc->YDiv);
        textb_YData->SetText(XYDesc->YData);
    } else {
        textb_YDesc->SetText(YtDesc->YDesc);
        ShowLimit(floatedit_YMin, YtDesc->YMin, 8);
        ShowLimit(floatedit_YMax, YtDesc->YMax, 8);
        ShowDiv(numedit_YDiv, YtDesc->YDiv);
        textb_YData->SetText(YtDesc->YData);
        // A y-t curve has no x settings of its own: these boxes stay empty and disabled, and
        // neither ClearFields nor OnOk touches them in that case.
        for (WWindow* w : std::initializer_list<WWindow*>{textb_XDesc, floatedit_XMin, floatedit_XMax, numedit_XDiv,
                                                          textb_XData})
            w->Enable(false);
    }
    cb_ChangeColor->ClickEvent.Bind([this](WObject*, WEventData*) {
        ChangeColor();
        return false;
    }, this);
    cb_Clear->ClickEvent.Bind([this](WObject*, WEventData*) {
        ClearFields();
        return false;
    }, this);
    cb_Ok->ClickEvent.Bind([this](WObject*, WEventData*) {
        // A refused input leaves the dialog open, so the user can correct it and click again.
        if (OnOk()) EndDialog(1);
        return false;
    }, this);
    cb_Cancel->ClickEvent.Bind([this](WObject*, WEventData*) {
        // After a refused OK the copy may already hold some of the new values, which is why end
        // code 0 must make the caller drop it.
        EndDialog(0);
        return false;
    }, this);
}

// Starts the colour dialog at the swatch's present colour and repaints the swatch only if that
// dialog succeeds. The description keeps its old colour until OnOk.
void DlgGraphDef::ChangeColor()
{
    ColorDialog->SetColor(wlib::GetFillColor(*textb_Color));
    if (ColorDialog->Create()) wlib::SetFillColor(*textb_Color, ColorDialog->GetColor());
}

// Resets the boxes only, so Cancel still discards it all. The limits 0 and 1 with 10 divisions
// pass the min/max test in OnOk; the colour is left as it is.
void DlgGraphDef::ClearFields()
{
    textb_Title->SetText("");
    textb_YDesc->SetText("");
    textb_YData->SetText("");
    ShowLimit(floatedit_YMin, 0.0, 8);
    ShowLimit(floatedit_YMax, 1.0, 8);
    ShowDiv(numedit_YDiv, 10);
    if (XYDesc) {
        textb_XDesc->SetText("");
        textb_XData->SetText("");
        ShowLimit(floatedit_XMin, 0.0, 6);
        ShowLimit(floatedit_XMax, 1.0, 6);
        ShowDiv(numedit_XDiv, 10);
    }
}

// Moves the boxes into the copy and returns true only if every number was read and each minimum
// lies below its maximum. Texts and colour go first since they cannot be refused. A failure part
// way leaves the copy half updated, which does no harm as the next click writes every value again.
bool DlgGraphDef::OnOk()
{
    GraphDesc& base = XYDesc ? static_cast<GraphDesc&>(*XYDesc) : *YtDesc;
    base.Title = textb_Title->GetText();
    base.Color = wlib::GetFillColor(*textb_Color);

    // The numbers are read in order, each straight into the copy; the first
    // failure is the one message of this click.
    auto readFloat = [this](FloatEdit* e, double& target, const char* prefix) {
        if (e->GetData(target)) return true;
        ShowError(this, WString(prefix) + e->GetErrMsg());
        return false;
    };
    // NumEdit delivers a long while the description stores int32_t, hence the detour through v;
    // the target stays untouched when the read fails.
    auto readDiv = [this](NumEdit* e, int32_t& target, const char* prefix) {
        long v;
        if (e->GetData(v)) {
            target = int32_t(v);
            return true;
        }
        ShowError(this, WString(prefix) + e->GetErrMsg());
        return false;
    };
    // These pointers let the y part be read and tested by the same code for both kinds.
    double *yMin, *yMax;
    int32_t* yDiv;
    if (XYDesc) {
        XYDesc->XDesc = textb_XDesc->GetText();
        XYDesc->XData = textb_XData->GetText();
        XYDesc->YDesc = textb_YDesc->GetText();
        XYDesc->YData = textb_YData->GetText();
        // The chain stops at the first box that fails, so the later ones are neither read nor
        // reported.
        if (!readFloat(floatedit_XMin, XYDesc->XMin, "XMin:") || !readFloat(floatedit_XMax, XYDesc->XMax, "XMax:") ||
            !readDiv(numedit_XDiv, XYDesc->XDiv, "XDiv:"))
            return false;
        yMin = &XYDesc->YMin;
        yMax = &XYDesc->YMax;
        yDiv = &XYDesc->YDiv;
    } else {
        YtDesc->YDesc = textb_YDesc->GetText();
        YtDesc->YData = textb_YData->GetText();
        yMin = &YtDesc->YMin;
        yMax = &YtDesc->YMax;
        yDiv = &YtDesc->YDiv;
    }
    if (!readFloat(floatedit_YMin, *yMin, "YMin:") || !readFloat(floatedit_YMax, *yMax, "YMax:") ||
        !readDiv(numedit_YDiv, *yDiv, "YDiv:"))
        return false;
    // The limits are compared only after all reads, as both must be known. Equal limits are
    // refused too: 5 and 5 would give an axis without length.
    if (XYDesc && XYDesc->XMin >= XYDesc->XMax) {
        ShowError(this, "XMin >= XMax");
        return false;
    }
    if (*yMin >= *yMax) {
        ShowError(this, "YMin >= YMax");
        return false;
    }
    return true;
}
