// The launch pad: a small window beside the main form with one-click access
// to the link, the terminal connection, floating the current page, discovery,
// the remote display, the TALIX version and the three targets of the open
// project. Every button calls the main form; the main form tells the launch
// pad when its states change.
#pragma once

#include <memory>

#include "v560term/main/TargetBox.h"
#include "wlib/canvas.h"
#include "wlib/window.h"

class __FormLaunch_Base : public WForm {
public:
    __FormLaunch_Base();
    WCommandButton* cb_Link = nullptr;
    WCommandButton* cb_Comm = nullptr;
    WCommandButton* cb_float = nullptr;
    WPictureButton* pictbttn_Link = nullptr;
    WPictureButton* pictbttn_Comm = nullptr;
    WLabel* label_version = nullptr;
    WPictureButton* btn_version = nullptr;
    WPictureBox* pictb_Discover = nullptr;
    WCommandButton* cb_Discover = nullptr;
    WPictureBox* pictb_RemoteDisplay = nullptr;
    WCommandButton* cb_RemoteDisplay = nullptr;
    WPictureButton* PinBar = nullptr;

protected:
    void CreateControls() override;
};

class FormLaunch : public __FormLaunch_Base {
public:
    FormLaunch();
    ~FormLaunch() override;
    void SetLinkConnected(bool on);
    void SetCommConnected(bool on);
    bool GetLinkConnected() const { return LinkUp; }
    bool GetCommConnected() const { return CommUp; }
    void UpdateLinkButton();
    void UpdateVersion();
    void UpdateRemoteDisplay();
    void RefreshTarget(int kind);
    void EnableCompile(bool on);
    // Pinned: the launch pad's top right corner stays on the main form's top
    // left corner, whichever of the two is moved.
    void SetPinned(bool pinned);
    bool IsPinned() const { return Pinned; }
    TargetBox* GetBox(int kind) const { return kind >= 0 && kind < 3 ? Boxes[kind].get() : nullptr; }
    // The pictures shown now (resource numbers) and the pin button's image.
    int GetLinkPicture() const { return LinkPicture; }
    int GetCommPicture() const { return CommPicture; }
    int GetPinImage() const { return Pinned ? 0 : 1; }

protected:
    void BindEvents() override;

private:
    bool OnCreate(WObject*, WEventData*);
    bool OnDestroy(WObject*, WEventData*);
    void SetupPinBar();
    void ShowTransportState(WPictureButton* button, int& shown, bool network, bool connected);
    void MoveToOwner();
    void OnOwnMove();
    void OnVersion();

    std::unique_ptr<TargetBox> Boxes[3];
    WWindow* OwnerForm = nullptr;
    bool Pinned = false;
    bool Moving = false;
    bool LinkUp = false;
    bool CommUp = false;
    int LinkPicture = 0, CommPicture = 0;
};
