// The File and Build commands and the editor start.
#include "v560term/base/settings.h"
#include "v560term/base/talixvers.h"
#include "v560term/main/FormLaunch.h"
#include "v560term/main/FormTerm.h"
#include "v560term/project/DialogMissingFile.h"
#include "v560term/project/FormPathDropDown.h"
#include "v560term/views/smalldlgs.h"
#include "v560term/project/ProjectHandler.h"
#include "v560term/project/ProjectSingle.h"

// ---- the Build page's commands and what it asks of the main form

TabFormBuilder* FormTerm::GetBuildPage() const { return dynamic_cast<TabFormBuilder*>(Pages[TabBuild]); }

// Hands the page a set of callbacks instead of a pointer to the form. They capture this form, and
// PathPanel also the page by reference, so both must outlive any call made through the host.
void FormTerm::ConnectBuildPage(TabFormBuilder& page)
{
    BuildPageHost h;
    h.EditFile = [this](const WString& path, int line) {
        // A missing file is turned down here, so EditFile never reaches its own question about
        // searching for it. EditFile's result is dropped: true means only that the file was there,
        // not that an editor started.
        if (!project::FileExists(path)) return false;
        EditFile(path, line, false);
        return true;
    };
    h.EnableBuildCommands = [this](bool on) { EnableBuildCommands(on); };
    h.OpenProjectFile = [this](const WString& path, int kind) {
        if (!Projects || !project::FileExists(path)) return;
        Projects->OpenFile(WFilePath(path), kind);
        // The project may now live in another folder under the same names,
        // which changes no target: the caption, the launch pad and the pages
        // follow here.
        ShowProjectFolder(true);
        if (Launch)
            for (int k = 0; k < TargetCount; ++k) Launch->RefreshTarget(k);
        if (kind == ID_tlx)
            if (auto* p = dynamic_cast<TabFormTLX2*>(Pages[TabExec])) p->LoadFile(path);
        if (kind == ID_tlc) SetBuildProject(true, CurrentProject());
    };
    h.MissingFileDialog = [this](WString& path) {
        DialogMissingFile dlg;
        dlg.Path = WFilePath(path);
        if (!dlg.Create(this)) return -1;
        int r = dlg.GetResult();
        // Only the two store answers write the path back; after any other answer, or the -1 for a
        // dialog that could not be created, the caller's path is unchanged.
        if (r == DialogMissingFile::StoreForProject || r == DialogMissingFile::StoreAsStandard)
            path = dlg.Path.GetPath();
        return r;
    };
    h.AddIncludeFolder = [this](const WString& folder) { AddIncludeFolder(folder); };
    h.CreateIncludeFile = [this](const WString& path) { CreateIncludeFile(WFilePath(path)); };
    h.AskReplaceFile = [](const WString& name) { return AskReplaceFile(name); };
    // The paths panel drops down over the page's path bar; the page goes on
    // (and rescans when the paths changed) once the panel has closed.
    h.PathPanel = [&page](ProjectSingle* project) {
        WWindow* bar = page.FindControl("dropDownBar");
        if (!bar) return;
        WRect r = bar->GetRectangle();
        for (WWindow* w = bar->GetParentWindow(); w; w = w->GetParentWindow()) {
            // Adds each parent's position and frame to the bar's position. The side border is half
            // the width difference, and the bottom border is taken to be equal, which leaves the
            // top part. With a window of 808 x 634 and a client area of 800 x 600, x gains 4 and y
            // gains 34 - 4 = 30.
            WRect wr = w->GetRectangle(), c = w->GetClientRectangle();
            r.x += wr.x + (wr.w - c.w) / 2;
            r.y += wr.y + (wr.h - c.h) - (wr.w - c.w) / 2;
            if (w->IsTopLevel()) break;
        }
        FormPathDropDown* panel = FormPathDropDown::Open(&page, project, r);
        if (!panel) return;
        // By its handle: a panel that goes with its owner ends the wait too.
        const WWindowHandle h = panel->GetHandle();
        auto open = [h] {
            auto* p = dynamic_cast<FormPathDropDown*>(WWindow::FromHandle(h));
            return p && !p->IsClosed() ? p : nullptr;
        };
        wlib::WaitPumping([&open] { return open() == nullptr; }, -1, WPump::All);
        // Looked up again because the panel may have been destroyed during the wait; one that is
        // merely closed still exists and is deleted here.
        if (auto* p = dynamic_cast<FormPathDropDown*>(WWindow::FromHandle(h))) p->DeleteLater();
    };
    h.IsSkipStdInc = [] { return GlobalSettings && GlobalSettings->SkipStdInc; };
    page.SetHost(std::move(h));
}

// True means the id belongs to this group, even when there is no Build page and nothing was done;
// false leaves the id to the caller.
bool FormTerm::OnBuildCommand(int id)
{
    TabFormBuilder* b = GetBuildPage();
    switch (id) {
    case CmdNewProject: OnNewProject(); return true;
    case CmdOpenCfg: OpenFileOfKind(ID_cfg); return true;
    case CmdOpenTlc: OpenFileOfKind(ID_tlc); return true;
    case CmdOpenTlx: OpenFileOfKind(ID_tlx); return true;
    case CmdMake:
    case CmdMakeAsm:
    case CmdMakeListing:
        if (b) {
            StopFileWatch();
            // The argument is the offset from CmdMake, so the three make ids must stay
            // consecutive. A return added between the two watch calls would leave the file watch
            // stopped.
            b->compile(id - CmdMake);
            StartFileWatch();
        }
        return true;
    case CmdMakeMakefile:
        if (b) b->MakeMakefile();
        return true;
    case CmdViewLarge:
    case CmdViewSmall:
    case CmdViewList:
    case CmdViewDetails: {
        // Indexed by the offset from CmdViewLarge, so the ids must follow the order of the case
        // labels: CmdViewDetails, at offset 3, gives mode 1.
        const int modes[] = {0, 2, 3, 1};
        if (b) b->SetViewMode(modes[id - CmdViewLarge]);
        return true;
    }
    case CmdSortName:
    case CmdSortInclude:
    case CmdSortPath:
    case CmdSortDate: {
        // The same scheme, but the keys skip 2: CmdSortPath, at offset 2, gives key 3.
        const int keys[] = {0, 1, 3, 4};
        if (b) b->SortList(keys[id - CmdSortName]);
        return true;
    }
    case CmdRefresh: SetBuildProject(false, CurrentProject()); return true;
    case CmdExplorer:
        if (b) b->OpenExplorer();
        return true;
    case CmdGrep:
        if (b) b->ShowGrep();
        return true;
    case CmdCopyFiles:
        if (b && b->CopyFiles(GlobalSettings && GlobalSettings->SkipStdInc)) SetBuildProject(false, CurrentProject());
        return true;
    default: break;
    }
    return false;
}
