// The one place that starts programs outside the terminal (the editor at a
// line, the browser, the remote display) and opens files for the project.
// Every program gets an argument vector; no shell ever sees a file or host.
#include <sys/stat.h>
#include <unistd.h>

#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/base/settings.h"
#include "v560term/base/talixvers.h"
#include "v560term/main/FLDLG2.h"
#include "v560term/main/FormTerm.h"
#include "v560term/main/startargs.h"
#include "v560term/project/ProjectCreator.h"
#include "v560term/project/ProjectHandler.h"
#include "wlib/WMessageBox.h"
#include "wlib/WProcess.h"

namespace {
void ErrorBox(WWindow* owner, const WString& text)
{
    WMessageBox::Message(owner, text, "Error", WMB_OK | WMB_ICONERROR);
}

void RescanBuildPage(FormTerm* form)
{
    if (auto* p = dynamic_cast<TabFormBuilder*>(form->GetPage(TabBuild))) p->ScanSources();
}
}  // namespace

bool FormTerm::AskSearchFile(const WFilePath& file)
{
    return WMessageBox::Message(this, FormatStr("Search for %s?", file.GetFileName().c_str()), "File not found",
                                WMB_YESNO | WMB_ICONQUESTION | WMB_DEFBUTTON2 | WMB_TASKMODAL) == WIDYES;
}

void FormTerm::RunEditor(const WFilePath& editor, const WVector<WString>& args, bool wait)
{
    struct stat st;
    if (::stat(editor.c_str(), &st) != 0) {
        ShowError(this, FormatStr("%s not found", editor.GetFileName().c_str()));
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        ShowError(this, FormatStr("%s is not an editor", editor.GetFileName().c_str()));
        return;
    }
    WVector<WString> argv{editor.GetPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!wait) {
        WProcess::StartDetached(argv);
        return;
    }
    // The wait runs the event loop, so the terminal keeps drawing and its
    // timers and posted events go on while the editor is open.
    WProcess p;
    if (p.Start(argv)) p.Wait(-1);
}

bool FormTerm::EditFile(const WString& file, int line, bool wait)
{
    WFilePath path(file);
    if (!path.Exists()) return !AskSearchFile(path);
    Settings* s = GlobalSettings;
    if (!s) return true;
    // The full path, so that the editor finds the file from any folder.
    WString full = file;
    if (!file.IsEmpty() && file[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) full = WString(cwd) + "/" + file;
    }
    WVector<WString> args;
    if (!BuildEditorArguments(s->EditFormat, full, line, args)) {
        ShowError(this, "Invalid editor argument, see global settings");
        return true;
    }
    RunEditor(s->GetEditor(), args, wait);
    return true;
}

void FormTerm::OpenWebPage()
{
    WString path = wlib::GetProgramFolder() + "quorvant.url";
    if (!WFilePath(path).Exists()) {
        ShowWarning(this, FormatStr("Missing file:\n \"%s\"", path.c_str()));
        return;
    }
    if (!wlib::OpenPath(path)) ShowWarning(this, "Could not open browser");
}

void FormTerm::StartRemoteDisplay(const WString& host)
{
    Settings* s = GlobalSettings;
    WFilePath program = s ? s->GetRemoteDisplay() : WFilePath();
    if (program.IsEmpty()) {
        ErrorBox(this, "Remote display executable not defined\r\nSee Options->Global Settings->Remote Display");
        return;
    }
    struct stat st;
    if (::stat(program.c_str(), &st) != 0) {
        ErrorBox(this, FormatStr("Remote display executable: \"%s\" not found", program.c_str()));
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        ErrorBox(this, FormatStr("Remote display executable: \"%s\" cannot be executed", program.c_str()));
        return;
    }
    WString param = host;
    if (param.IsEmpty() && LinkConnected && s->LinkUseNet) param = s->LinkHost;
    // The host may come from a discovery reply or the settings: only a plain
    // name or address reaches the program, never an option or a path.
    if (!param.IsEmpty() && !IsPlainHost(param)) {
        ErrorBox(this, FormatStr("Invalid remote display host: \"%s\"", param.c_str()));
        return;
    }
    WVector<WString> argv{program.GetPath()};
    if (!param.IsEmpty()) argv.push_back(param);
    WProcess::StartDetached(argv);
}

bool FormTerm::OpenFileOfKind(int kind)
{
    if (kind < 0 || kind >= TargetCount) return true;
    static const int Rows[TargetCount] = {FilterConfig, FilterMain, FilterExecutable};
    WFilePath initial;
    if (Projects) Projects->GetTarget(initial, kind, true);
    WString start = initial.GetPath();
    if (start.IsEmpty()) {
        char cwd[4096];
        start = WString(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + FileTypeFilters[Rows[kind]].Pattern;
    }
    const FileFilter filters[] = {FileTypeFilters[Rows[kind]], FileTypeFilters[FilterAll], FileFilterEnd};
    FLDLG2 dlg(filters, start, "");
    if (dlg.Open()) OpenProjectFile(WFilePath(dlg.path), kind);
    return false;
}

bool FormTerm::OpenProjectFile(const WFilePath& file, int kind)
{
    if (Projects) Projects->OpenFile(file, kind);
    if (kind != ID_tlx) RescanBuildPage(this);
    return false;
}

void FormTerm::CreateIncludeFile(const WFilePath& file)
{
    if (ProjectCreator::CreateIncludeFile(file)) RescanBuildPage(this);
}

void FormTerm::AddIncludeFolder(const WString& folder)
{
    if (!GlobalSettings || GetTalixVersionIdx() < 0) return;
    GlobalSettings->AddIncludePath(GetTalixVersionIdx(), folder);
    GlobalSettings->Save();
}

void FormTerm::OnNewProject()
{
    ProjectCreator creator;
    if (creator.CreateProject()) OpenProjectFile(creator.GetPath(), ID_tlc);
}
