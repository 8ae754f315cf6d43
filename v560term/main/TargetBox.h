// One target of the open project on the launch pad (cfg, tlc or tlx): the
// target file as a large picture button, the kind's commands as a toolbar
// and a context menu, and a file dropped on it as the new target. The main
// form's handlers do the work; the box picks them by its kind and keeps its
// buttons in step with the target and the link.
#pragma once

#include <memory>

#include "wlib/bars.h"
#include "wlib/canvas.h"

class FormTerm;
class ProjectSingle;

class __TargetBox_Base : public WForm {
public:
    __TargetBox_Base();
    WLabel* label_1 = nullptr;
    WPictureButton* pictbttn_File = nullptr;
    // The toolbar "toolb_target" lives in a child panel of its own so that it
    // can stand under the file button.
    WForm* ToolHost = nullptr;
    WToolBar* toolb_target = nullptr;

protected:
    void CreateControls() override;
    std::unique_ptr<WForm> ToolHostForm;
};

class TargetBox : public __TargetBox_Base {
public:
    enum : int {
        CmdSend = 100, CmdStart, CmdStop, CmdCompile, CmdRetrieve, CmdEdit, CmdRemove, CmdOpen,
        ItemOpen = 10000, ItemClose = 10001, ItemEdit = 10003, ItemSend = 10005,
    };
    TargetBox();
    ~TargetBox() override;
    // Made as a child of the launch pad, as wide as its client area plus one.
    bool Create(WWindow* launchPad) override;
    void SetKind(int kind);
    int GetKind() const { return Kind; }
    void RefreshTarget();
    void SetLinkUp(bool up);
    void EnableCompile(bool on);
    void UpdateButtons();
    // The tool tip of a toolbar command ("" for none).
    WString ToolTipText(int cmd) const;
    // The file button's face for a target file: the kind's picture, the file
    // name right-aligned (cut with "..."), the kind in bold.
    WBitmap DrawFace(const WString& target) const;
    // Fired when the file button is clicked; the box's text is then the kind name.
    WEventSlot<WEventData> ClickEvent;
    bool HasFileButton() const { return FileButtonShown; }
    WRect GetButtonSize() const { return {0, 0, ButtonW, ButtonH}; }

protected:
    void BindEvents() override;

private:
    WString TargetPath() const;
    ProjectSingle* Project() const;
    void Command(int cmd);
    bool OnDrop(WObject*, WDropFileEventData* d);
    void OnPopup(int x, int y);

    FormTerm* MainForm = nullptr;
    int Kind = 0;
    bool FileButtonShown = false;
    int LabelW = 0, LabelH = 0;
    int ButtonW = 0, ButtonH = 0;
    bool LinkUp = false;
    std::unique_ptr<WPopupMenu> Popup;
};

// The kind names used in the boxes' texts: "cfg", "tlc", "tlx".
extern const char* const TargetKindName[3];
