/*
 * Copies the caller's filters and start values into the library's file dialog, runs it in the
 * asked mode and leaves the outcome in chosen, path and exists for the caller to read.
 */
#include "v560term/main/FLDLG2.h"

#include <sys/stat.h>

#include "v560term/base/boxes.h"

FLDLG2::FLDLG2(const FileFilter* filters, const WString& initialPath, const WString& title)
{
    for (const FileFilter* f = filters; f && f->Text && f->Pattern; ++f) Filters.push_back({f->Text, f->Pattern});
    InitialPath = initialPath;
    Title = title;
    if (!Filters.empty() && Filters[0].Pattern.GetLength() > 1) {
        // "*.txt" gives ".txt"; "*.*" gives ".*", which is turned down for its star.
        WString ext = Filters[0].Pattern.Substring(1, Filters[0].Pattern.GetLength() - 1);
        // Only a plain extension can be given to a typed name: the "all
        // files" pattern and lists of patterns give none.
        if (ext[0] == '.' && ext.str().find_first_of("*?;") == std::string::npos) defaultExtension = ext;
    }
    DefaultExtension = defaultExtension;
}

bool FLDLG2::Run(Mode mode)
{
    DialogMode = mode;
    OkText = mode == Mode::Create ? WString("Create") : WString();
    // A cancel leaves path and exists as they were, which is why SaveAs sets path beforehand.
    if (!WFileDialog::Run(MainForm)) return chosen = false;
    path = GetPath();
    struct stat st;
    exists = ::stat(path.c_str(), &st) == 0;
    return chosen = true;
}

bool FLDLG2::Open() { return Run(Mode::Open); }

bool FLDLG2::SaveAs()
{
    path = InitialPath;
    return Run(Mode::Save);
}

bool FLDLG2::Create() { return Run(Mode::Create); }
