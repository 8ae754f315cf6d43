// "File Not Found": the four choices, the search's file kinds, where a
// second search starts, and what the Build page's handler does with a choice.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixture.h"
#include "v560term/project/DialogMissingFile.h"
#include "wlib/testing.h"

namespace {

using wlib::testing::DialogScript;

class MissingFile : public ProjectFixture {
protected:
    void SetUp() override
    {
        ProjectFixture::SetUp();
        wlib::testing::App();
        // What the wlib test support reports as a failure becomes a failure of the running test.
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
    }
    // Runs the dialog for missing and presses the named button in it; s
    // answers the file dialogs that follow.
    int Run(DialogScript& s, const std::string& missing, const char* button, WString* found = nullptr)
    {
        DialogMissingFile dlg;
        dlg.Path = WFilePath(WString(missing));
        // The handler has to be in place before Create, which returns only when the dialog is
        // done: the path and the result are read right after it.
        s.OnDialog("DialogMissingFile", [button](WDialog& d) {
            EXPECT_EQ(d.GetText(), WString("File Not Found"));
            // "close" is no control's name, it stands for closing the window without any button.
            if (std::string(button) == "close") d.Close();
            else if (auto* b = dynamic_cast<WCommandButton*>(d.FindControl(button))) b->Click();
        });
        EXPECT_TRUE(dlg.Create(nullptr));
        if (found) *found = dlg.Path.GetPath();
        return dlg.GetResult();
    }
};

TEST_F(MissingFile, ButtonsGiveTheirResults)
{
    const std::string found = Dir.Write("inc/io.tli", "x");
    // The results are 0 for the project, 1 for the standard folders, 2 for Create and -1 for every
    // way of giving up, a cancelled search included. The file kind follows the extension whatever
    // its case, so IO.TLI still gives *.tli, and an extension without a kind of its own gets a
    // filter made from it, as *.inc does.
    struct Case {
        const char* Button;
        const char* Missing;
        const char* FirstText;   // the search's first file kind; null: no search
        const char* FirstPattern;
        bool Cancel;
        int Result;
    } cases[] = {
        {"cb_projectInclude", "io.tli", "Talix Include File (*.tli)", "*.tli", false, 0},
        {"cb_standardInclude", "IO.TLI", "Talix Include File (*.tli)", "*.tli", false, 1},
        {"cb_projectInclude", "main.Tlc", "Talix Main File (*.tlc)", "*.tlc", false, 0},
        {"cb_projectInclude", "defs.inc", "Undefined Include Type (*.inc)", "*.inc", false, 0},
        {"cb_standardInclude", "io.tli", "Talix Include File (*.tli)", "*.tli", true, -1},
        {"cb_Create", "io.tli", nullptr, nullptr, false, 2},
        {"cb_Cancel", "io.tli", nullptr, nullptr, false, -1},
        {"close", "io.tli", nullptr, nullptr, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Button) + " " + c.Missing);
        DialogScript files;
        // A file dialog is scripted only for the buttons that start a search.
        if (c.FirstText) {
            auto& e = files.ExpectFile().Inspect([&](const wlib::FileRequest& r) {
                EXPECT_FALSE(r.Save);
                EXPECT_FALSE(r.Create);
                EXPECT_TRUE(r.Title.IsEmpty());
                ASSERT_EQ(r.Filters.size(), 2u);
                EXPECT_EQ(r.Filters[0].Text, WString(c.FirstText));
                EXPECT_EQ(r.Filters[0].Pattern, WString(c.FirstPattern));
                EXPECT_EQ(r.Filters[1].Text, WString("All Files (*.*)"));
                // The dialog offers the missing file's name.
                EXPECT_EQ(WFilePath(r.InitialPath).GetFileName(), WString(c.Missing));
            });
            if (c.Cancel) e.Cancel();
            else e.Answer(WString(found));
        }
        WString path;
        EXPECT_EQ(Run(files, Dir / (std::string("src/") + c.Missing), c.Button, &path), c.Result);
        if (c.Result == 0 || c.Result == 1) {
            EXPECT_EQ(path, WString(found));
        }
        // A cancelled search also clears the dialog's path, so the caller cannot take the missing
        // name for a found one.
        if (c.Cancel) {
            EXPECT_TRUE(path.IsEmpty());
        }
    }
}

TEST_F(MissingFile, TheNextSearchStartsWhereTheLastFileWasFound)
{
    const std::string first = Dir.Write("a/x.tli", "x");
    // One script serves both runs, its answers used in order. Each run builds its own dialog
    // object, so the folder of the last find must be kept outside of it: x.tli was found in a/,
    // and the search for y.tli starts at a/y.tli.
    DialogScript files;
    files.ExpectFile().Answer(WString(first));
    files.ExpectFile()
        .Inspect([&](const wlib::FileRequest& r) { EXPECT_EQ(r.InitialPath, WString(Dir / "a/y.tli")); })
        .Cancel();
    EXPECT_EQ(Run(files, Dir / "x.tli", "cb_projectInclude"), 0);
    EXPECT_EQ(Run(files, Dir / "y.tli", "cb_projectInclude"), -1);
}

// The Build page's handler: the found folder goes to the project or to the
// standard include folders; Create writes the include template.
TEST_F(MissingFile, TheHandlerCarriesOutTheChoice)
{
    const std::string found = Dir.Write("lib/io.tli", "x");
    P.SetPaths({WString(Dir.Path() + "/")});
    // The settings are saved into a private ini file.
    std::ofstream(Dir / "v560term.ini") << "[MISC]\nDefaultTalixVer=6\n";
    // The stream above is a temporary and closes at the end of its statement, so the ini file is
    // complete before IniInit reads it. The path has to be set before IniInit too.
    IniResetForProgramFolder(WString(Dir.Path() + "/"));
    ASSERT_TRUE(IniSetPath(WString(Dir / "v560term.ini")));
    ASSERT_TRUE(IniInit());
    Settings* keep = GlobalSettings;
    // The handler changes the standard folders through this global pointer. Aiming it at S lets
    // the test see the change, and the old value is put back at the end.
    GlobalSettings = &S;
    auto press = [](const char* button) {
        return [button](WDialog& d) { dynamic_cast<WCommandButton*>(d.FindControl(button))->Click(); };
    };
    {
        DialogScript s;
        s.OnDialog("DialogMissingFile", press("cb_projectInclude"));
        s.ExpectFile().Answer(WString(found));
        EXPECT_TRUE(HandleMissingFile(P, WString("io.tli")));
        ASSERT_EQ(P.GetPathCount(), 2);
        // The folder of the found file is added, not the file: lib/io.tli gives lib/, placed after
        // the path set at the start.
        EXPECT_EQ(P.GetPath(1), WString(Dir / "lib/"));
    }
    {
        DialogScript s;
        s.OnDialog("DialogMissingFile", press("cb_standardInclude"));
        s.ExpectFile().Answer(WString(found));
        EXPECT_TRUE(HandleMissingFile(P, WString("io.tli")));
        ASSERT_FALSE(S.IncludePath[Version].empty());
        EXPECT_EQ(S.IncludePath[Version].back(), WString(Dir / "lib/"));
        // Reading the file back shows that the new folder was saved at once and not just kept in
        // memory.
        std::ifstream ini(Dir / "v560term.ini");
        std::stringstream saved;
        saved << ini.rdbuf();
        EXPECT_NE(saved.str().find(Dir / "lib/"), std::string::npos);
    }
    {
        DialogScript s;
        s.OnDialog("DialogMissingFile", press("cb_Create"));
        // The name is a full path here, which decides where the file is created. The template's
        // heading shows only the file name, and its lines end in CR LF.
        EXPECT_TRUE(HandleMissingFile(P, WString(Dir / "new.tli")));
        std::ifstream f(Dir / "new.tli", std::ios::binary);
        std::stringstream text;
        text << f.rdbuf();
        EXPECT_EQ(text.str(), "{ Talix Include File:   new.tli }\r\n\r\n");
    }
    {
        DialogScript s;
        s.OnDialog("DialogMissingFile", press("cb_Cancel"));
        EXPECT_FALSE(HandleMissingFile(P, WString("io.tli")));
        // Still the two paths from the first block: neither the standard folder, the created file
        // nor the cancelled dialog added one to the project.
        EXPECT_EQ(P.GetPathCount(), 2);
    }
    GlobalSettings = keep;
}

}  // namespace
