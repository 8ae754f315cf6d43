#include "v560term/project/ProjectCreator.h"

#include <string>
#include <unistd.h>

#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/main/FLDLG2.h"
#include "virko/wholefile.h"

namespace {
// Text-mode output: every line feed is stored as CR LF.
WString WithCrLf(const WString& text)
{
    std::string out;
    for (char c : text.str()) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return WString(out);
}

bool WriteNewFile(const WFilePath& file, const WString& bytes)
{
    if (WriteWholeFile(file.c_str(), bytes.c_str(), bytes.str().size()) != 0) {
        ShowError("Could not create file");
        return false;
    }
    return true;
}

// Where the next new project starts: the current folder of the first call,
// then kept for the run.
WString& RememberedProjectPath()
{
    static WString path;
    return path;
}
}  // namespace

WString ProjectCreator::ProjectText(const WFilePath& file)
{
    return WithCrLf(FormatStr("{ Talix Project File }\n\nPROGRAM %s;     { File:%s }\n\n"
                              "INCLUDE \"STDLIB\";   { Standard Library        }\n"
                              "INCLUDE \"STDERR\";   { Standard Error Handling }\n\n"
                              "BEGIN\n    { To do: insert code }\n\nEND.\n",
                              file.GetName().c_str(), file.GetFileName().c_str()));
}

WString ProjectCreator::IncludeText(const WFilePath& file)
{
    return WithCrLf(FormatStr("{ Talix Include File:   %s }\n\n", file.GetFileName().c_str()));
}

bool ProjectCreator::CreateProject()
{
    WString& remembered = RememberedProjectPath();
    if (remembered.IsEmpty()) {
        char cwd[4096];
        remembered = WString(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/*.tlc";
    }
    const FileFilter filters[] = {FileTypeFilters[FilterMain], FileTypeFilters[FilterAll], FileFilterEnd};
    FLDLG2 dlg(filters, WFilePath(remembered).GetDirectory() + "*.tlc", "Create New Project");
    if (!dlg.Create()) return false;
    if (dlg.exists) {
        ShowError("File Exists! Choose another name!");
        return false;
    }
    Path = WFilePath(dlg.path);
    return WriteProjectTemplate();
}

bool ProjectCreator::WriteProjectTemplate() { return WriteNewFile(Path, ProjectText(Path)); }

bool ProjectCreator::CreateIncludeFile(const WFilePath& file) { return WriteNewFile(file, IncludeText(file)); }
