/*
 * Runs a narrow tool window beside the main form whose buttons mostly turn clicks into main form
 * commands, with three target boxes stacked under them. It makes no connection itself: the link
 * and comm states come in through SetLinkConnected and SetCommConnected, which redraw the texts
 * and pictures. While pinned, the window and its owner move as a pair, and the shared Moving flag
 * stops each move from setting off another. The controls and boxes must have been created before
 * the states are set.
 */
#include "v560term/main/FormLaunch.h"

#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/base/help.h"
#include "v560term/base/settings.h"
#include "v560term/base/talixvers.h"
#include "v560term/commterm/CommHandler.h"
#include "v560term/main/DlgVersion.h"
#include "v560term/main/FormTerm.h"
#include "v560term/base/pictures.h"
#include "v560term/sysdlg/dlgdiscover.h"

namespace {
// These numbers tie the control table to the Attach calls; values are written out where the
// numbering skips, so a new entry in the middle shifts those after it up to the next written
// value.
enum : int {
    IdLink = 101, IdComm, IdFloat, IdLinkPicture = 105, IdCommPicture, IdVersionLabel = 108, IdVersion,
    IdDiscoverPicture, IdDiscover, IdRemotePicture, IdRemote, IdPinBar = 120
};

const WControlSpec FormLaunchControls[] = {
    {IdLink, WKind::PushButton, "cb_Link", "Connect Link", 33, 36, 72, 24, WCS_CENTER | WCS_TABSTOP},
    {IdComm, WKind::PushButton, "cb_Comm", "Connect Comm", 33, 60, 72, 24, WCS_TABSTOP},
    {IdFloat, WKind::PushButton, "cb_float", "Float Current", 0, 18, 105, 18, WCS_TABSTOP},
    {IdLinkPicture, WKind::PictureButton, "pictbttn_Link", "", 0, 36, 33, 24, WCS_TABSTOP},
    {IdCommPicture, WKind::PictureButton, "pictbttn_Comm", "", 0, 60, 33, 24, WCS_TABSTOP},
    {IdVersionLabel, WKind::Label, "label_version", "Version", 12, 5, 54, 8, WCS_RIGHT, 0, 0,
     "8.MS Sans Serif.Bold"},
    {IdVersion, WKind::PictureButton, "btn_version", "", 72, 5, 9, 9, WCS_DISABLED | WCS_TABSTOP},
    {IdDiscoverPicture, WKind::Picture, "pictb_Discover", "", 0, 108, 33, 24, 0, LaunchPictureDiscover},
    {IdDiscover, WKind::PushButton, "cb_Discover", "Discover", 33, 108, 72, 24, WCS_TABSTOP},
    {IdRemotePicture, WKind::Picture, "pictb_RemoteDisplay", "", 0, 84, 33, 24, 0, LaunchPictureRemote},
    {IdRemote, WKind::PushButton, "cb_RemoteDisplay", "Remote Display", 33, 84, 72, 24, WCS_TABSTOP},
    {IdPinBar, WKind::PictureButton, "PinBar", "", 90, 1, 12, 9, 0, 0, 0, nullptr, "Click to pin window"},
};

WFormSpec LaunchSpec()
{
    WFormSpec s;
    s.resource = "ID_FormLaunch";
    s.name = "FormLaunch";
    s.caption = "V560 Launchpad";
    s.font = "8.MS Sans Serif";
    s.w = 105;
    s.h = 197;
    // Sized to its boxes at creation; the user cannot resize it.
    s.style = WFS_CAPTION | WFS_SIZING | WFS_HIDDEN;
    s.icon = 100;
    s.controls = FormLaunchControls;
    return s;
}

// One image of the pin strip (0 pinned, 1 not).
WBitmap PinImage(int index)
{
    WBitmap img(14, 12, WRGB(240, 240, 240));
    WCanvas c(img);
    // The strip holds images 14 pixels wide side by side. Index 1 draws it from x -14, so the
    // second image falls into the bitmap; the strip's 192 grey is left out and the 240 grey shows
    // through.
    c.DrawTransparent(WBitmap::FromResource(LaunchPinStrip), -14 * index, 0, WRGB(192, 192, 192));
    return img;
}
}  // namespace

__FormLaunch_Base::__FormLaunch_Base() : WForm(LaunchSpec()) {}

void __FormLaunch_Base::CreateControls()
{
    Attach(cb_Link, IdLink);
    Attach(cb_Comm, IdComm);
    Attach(cb_float, IdFloat);
    Attach(pictbttn_Link, IdLinkPicture);
    Attach(pictbttn_Comm, IdCommPicture);
    Attach(label_version, IdVersionLabel);
    Attach(btn_version, IdVersion);
    Attach(pictb_Discover, IdDiscoverPicture);
    Attach(cb_Discover, IdDiscover);
    Attach(pictb_RemoteDisplay, IdRemotePicture);
    Attach(cb_RemoteDisplay, IdRemote);
    Attach(PinBar, IdPinBar);
}

// The pictures are registered here because creating the controls and OnCreate both look them up as
// resources.
FormLaunch::FormLaunch() { RegisterTerminalPictures(); }

FormLaunch::~FormLaunch()
{
    // Covers a form deleted without OnDestroy having run: the handler bound while pinned captures
    // this form and must not outlive it.
    if (OwnerForm) OwnerForm->MoveEvent.Unbind(this);
}

void FormLaunch::BindEvents()
{
    CreateEvent.Bind(this, &FormLaunch::OnCreate);
    DestroyEvent.Bind(this, &FormLaunch::OnDestroy);
    // Closing only hides, through the main form's Options/LaunchPad.
    CloseEvent.Bind(
        [](WObject*, WEventData*) {
            // While the main form is in use the close request becomes its menu command and counts
            // as handled. Once it is closing, or gone, false lets the window really close.
            if (TheFormTerm && !TheFormTerm->IsClosing()) {
                TheFormTerm->RunMenuCommand(CmdLaunchPad);
                return true;
            }
            return false;
        },
        this);
    HelpEvent.Bind([](WObject*, WEventData*) { ShowContextHelp(32); return true; }, this);
    MoveEvent.Bind([this](WObject*, WEventData*) { OnOwnMove(); return false; }, this);
    // Binds one plain action to either kind of button and reports the click as handled. A control
    // of another class is passed over without a word, so a new kind needs its own branch.
    auto on = [this](WWindow* w, std::function<void()> fn) {
        if (auto* b = dynamic_cast<WCommandButton*>(w))
            b->ClickEvent.Bind([fn](WObject*, WEventData*) { fn(); return true; }, this);
        else if (auto* p = dynamic_cast<WPictureButton*>(w))
            p->ClickEvent.Bind([fn](WObject*, WEventData*) { fn(); return true; }, this);
    };
    on(cb_Link, [] {
        if (!TheFormTerm) return;
        // The main form is asked at the moment of the click, so the command fits the real state
        // even if the button's text lags behind.
        TheFormTerm->RunMenuCommand(TheFormTerm->IsLinkConnected() ? CmdLinkCut : CmdLinkConnect);
    });
    on(cb_Comm, [] {
        if (TheFormTerm) TheFormTerm->RunMenuCommand(TerminalIsConnected() ? CmdCommCut : CmdCommConnect);
    });
    on(cb_float, [] {
        if (TheFormTerm) TheFormTerm->RunMenuCommand(CmdFloatSelected);
    });
    on(pictbttn_Link, [] {
        if (!TheFormTerm || !GlobalSettings) return;
        const bool connected = TheFormTerm->IsLinkConnected();
        // The choice between network and serial can change only while the link is down; it is
        // saved at once. The state is shown again in either case.
        if (!connected) {
            GlobalSettings->LinkUseNet = !GlobalSettings->LinkUseNet;
            GlobalSettings->Save();
        }
        TheFormTerm->ShowLinkState(connected);
    });
    on(pictbttn_Comm, [] {
        if (!TheFormTerm || !GlobalSettings) return;
        // Same rule as for the link: the transport is switched and saved only while comm is cut.
        if (!TerminalIsConnected()) {
            GlobalSettings->CommUseNet = !GlobalSettings->CommUseNet;
            GlobalSettings->Save();
        }
        TheFormTerm->ShowCommState();
    });
    on(btn_version, [this] { OnVersion(); });
    on(cb_Discover, [this] {
        DlgDiscover dlg;
        dlg.Create(this);
        // The dialog has ended by now; the focus goes back to the launch pad.
        SetFocus();
    });
    on(cb_RemoteDisplay, [] {
        if (TheFormTerm) TheFormTerm->StartRemoteDisplay("");
    });
    on(PinBar, [this] { SetPinned(!Pinned); });
}

bool FormLaunch::OnCreate(WObject*, WEventData*)
{
    // 1
    LaunchPad = this;
    // Kept apart from Owner so that OnDestroy can clear it, after which pinning and moving no
    // longer touch the main form.
    OwnerForm = Owner;
    // 2: a box per kind, each on the launch pad's project.
    for (int kind = 0; kind < 3; ++kind) {
        Boxes[kind] = std::make_unique<TargetBox>();
        // Set before Create, so the box already has its project while it is being created.
        Boxes[kind]->SetUserData(GetUserData());
        Boxes[kind]->Create(this);
        Boxes[kind]->SetKind(kind);
        Boxes[kind]->ClickEvent.Bind(
            [](WObject* source, WEventData*) {
                if (auto* box = dynamic_cast<TargetBox*>(source); box && TheFormTerm)
                    TheFormTerm->OnTargetBoxClick(box->GetText());
                return false;
            },
            this);
    }
    // 3
    SetupPinBar();
    btn_version->SetBitmap(WBitmap::FromResource(LaunchIconVersion));
    SetTabOrder({cb_Link, cb_Comm, cb_float, pictbttn_Link, pictbttn_Comm, PinBar, label_version, btn_version,
                 pictb_Discover, cb_Discover, pictb_RemoteDisplay, cb_RemoteDisplay});
    // 4
    UpdateVersion();
    // 5: the boxes one under the other from the bottom of Discover.
    WRect d = cb_Discover->GetRectangle();
    // With Discover ending at 240 and boxes 50 high, the boxes go to 240, 290 and 340, and y is
    // left at 390 for the height below.
    int y = d.y + d.h;
    const int step = Boxes[0]->GetRectangle().h;
    for (auto& box : Boxes) {
        WRect b = box->GetRectangle();
        box->Move(0, y, b.w, b.h);
        y += step;
    }
    // 6: the client area ends right under the third box.
    WRect outer = GetRectangle();
    WRect client = GetClientRectangle();
    // The frame and caption are added back: y 390, an outer height of 420 and a client height of
    // 392 give 418.
    const int height = y + (outer.h - client.h);
    Move(10, 10, outer.w, height);
    // Equal minimum and maximum sizes are what stop resizing, as the style itself has a sizing
    // border.
    SetMinTrackSize(outer.w, height);
    SetMaxTrackSize(outer.w, height);
    // 7: the main form's icon is the form's own (icon 100).
    // 8
    UpdateLinkButton();
    // Comm starts out as cut; a connection that is already up has to be reported afterwards.
    SetCommConnected(false);
    UpdateRemoteDisplay();
    return false;
}

bool FormLaunch::OnDestroy(WObject*, WEventData*)
{
    // Cleared only if it still points here, so another launch pad that has taken the place is
    // kept.
    if (LaunchPad == this) LaunchPad = nullptr;
    if (OwnerForm) OwnerForm->MoveEvent.Unbind(this);
    OwnerForm = nullptr;
    for (auto& box : Boxes)
        if (box) box->Destroy();
    return false;
}

void FormLaunch::SetupPinBar()
{
    WRect client = GetClientRectangle();
    const int w = 14 + 6, h = 12 + 4;
    // The button is 22 wide and starts 22 left of the client's right edge, so it ends flush with
    // it.
    PinBar->Move(client.w - w - 2, 1, w + 2, h);
    PinBar->SetBitmap(PinImage(GetPinImage()));
}

void FormLaunch::SetLinkConnected(bool on)
{
    // Stored first, because UpdateLinkButton and the version button's state are worked out from
    // it.
    LinkUp = on;
    for (auto& box : Boxes)
        if (box) box->SetLinkUp(on);
    UpdateLinkButton();
}

void FormLaunch::SetCommConnected(bool on)
{
    CommUp = on;
    cb_Comm->SetText(on ? "Cut Comm" : "Connect Comm");
    ShowTransportState(pictbttn_Comm, CommPicture, GlobalSettings && GlobalSettings->CommUseNet, on);
}

void FormLaunch::UpdateLinkButton()
{
    cb_Link->SetText(LinkUp ? "Cut Link" : "Connect Link");
    ShowTransportState(pictbttn_Link, LinkPicture, GlobalSettings && GlobalSettings->LinkUseNet, LinkUp);
    UpdateVersion();
}

// Sets a transport button's pushed look and picture; shown remembers the picture number so that an
// unchanged one is not loaded again. While connected the picture stays fixed: a link that came up
// over the network keeps LinkPictureNetUp on later calls, whatever network says by then. After a
// cut the button is released and the cut picture of the current setting is loaded.
void FormLaunch::ShowTransportState(WPictureButton* button, int& shown, bool network, bool connected)
{
    if (connected) {
        if (button->IsPushed() && shown) return;
        button->SetPushed(true);
        shown = network ? LinkPictureNetUp : LinkPictureSerialUp;
        button->SetBitmap(WBitmap::FromResource(shown));
        return;
    }
    if (button->IsPushed()) button->SetPushed(false);
    const int want = network ? LinkPictureNetCut : LinkPictureSerialCut;
    if (want != shown) {
        shown = want;
        button->SetBitmap(WBitmap::FromResource(shown));
    }
}

void FormLaunch::UpdateVersion()
{
    const int idx = GetTalixVersionIdx();
    label_version->SetText(FormatStr("Version %s", idx >= 0 ? TalixVersions[idx].Name : "?"));
    // The version can be changed only while the link is down. Link state changes reach this line
    // through UpdateLinkButton.
    btn_version->Enable(!LinkUp);
}

void FormLaunch::UpdateRemoteDisplay()
{
    // Without settings or a stored remote display the button is off; call this again after that
    // setting changes.
    cb_RemoteDisplay->Enable(GlobalSettings && !GlobalSettings->GetRemoteDisplay().IsEmpty());
}

void FormLaunch::RefreshTarget(int kind)
{
    if (TargetBox* box = GetBox(kind)) box->RefreshTarget();
}

void FormLaunch::EnableCompile(bool on)
{
    if (Boxes[1]) Boxes[1]->EnableCompile(on);
}

void FormLaunch::MoveToOwner()
{
    if (!OwnerForm || !IsCreated()) return;
    WRect m = OwnerForm->GetRectangle();
    WRect r = GetRectangle();
    // The pad sits left of its owner with the tops level: an owner at x 300 and a pad 160 wide
    // give x 140. Nothing is moved if it is there already.
    if (r.x == m.x - r.w && r.y == m.y) return;
    // Keeps OnOwnMove from answering this move by shifting the owner in turn.
    Moving = true;
    Move(m.x - r.w, m.y, r.w, r.h);
    Moving = false;
}

void FormLaunch::SetPinned(bool pinned)
{
    // Leaving early on an unchanged state also keeps the owner's move handler from being bound
    // twice.
    if (pinned == Pinned) return;
    Pinned = pinned;
    if (OwnerForm) {
        if (Pinned) {
            MoveToOwner();
            OwnerForm->MoveEvent.Bind(
                [this](WObject*, WEventData*) {
                    // Moving is set when OnOwnMove is the one shifting the owner; following then
                    // would start a loop.
                    if (!Moving) MoveToOwner();
                    return false;
                },
                this);
        } else {
            OwnerForm->MoveEvent.Unbind(this);
        }
    }
    // Drawn last, since the image follows from the new value of Pinned.
    PinBar->SetBitmap(PinImage(GetPinImage()));
}

void FormLaunch::OnOwnMove()
{
    // The reverse of MoveToOwner: when the user drags a pinned pad, the owner follows at its right
    // edge and keeps its size. A pad at x 50, 160 wide, puts the owner at x 210.
    if (!Pinned || Moving || !OwnerForm) return;
    WRect r = GetRectangle();
    WRect m = OwnerForm->GetRectangle();
    if (m.x == r.x + r.w && m.y == r.y) return;
    Moving = true;
    OwnerForm->Move(r.x + r.w, r.y, m.w, m.h);
    Moving = false;
}

void FormLaunch::OnVersion()
{
    WRect pad = GetRectangle();
    WRect b = btn_version->GetRectangle();
    // The button's place is relative to the client area, so the height of the frame and caption is
    // added: pad y 100, heights 418 and 390 and button y 8 give 136.
    DlgVersion dlg({pad.x + b.x, pad.y + (pad.h - GetClientRectangle().h) + b.y, b.w, b.h});
    if (!dlg.Create(this) || dlg.GetResult() == 0 || dlg.GetVersion() == 0) return;
    // Choosing the version and hardware already in use ends here, so the main form is not asked to
    // switch for nothing.
    if (dlg.GetVersion() == GetTalixVersion() && dlg.GetHw() == GetTalixHw()) return;
    if (TheFormTerm) TheFormTerm->SetTalixVersionForIF(TalixVersionToIFVersion(dlg.GetVersion()), dlg.GetHw());
}
