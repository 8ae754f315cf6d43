// The terminal's file dialog: the default extension of a typed name, the
// three modes, what a cancel leaves, and the real dialog's Create button.
#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

#include "testkit/TempDir.h"
#include "v560term/main/FLDLG2.h"
#include "wlib/testing.h"

namespace {

using wlib::testing::App;
using wlib::testing::DialogScript;

// Turns what the dialog script reports as failed into test failures. SetUp runs once before the
// first test. The registration below hands the object to GoogleTest, which deletes it, so nothing
// here may.
struct Failures : ::testing::Environment {
    void SetUp() override
    {
        App();
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
    }
};
::testing::Environment* const FailuresEnv = ::testing::AddGlobalTestEnvironment(new Failures);

// The list is passed as a bare pointer, so FileFilterEnd has to be its last row. The end row isn't
// offered: the dialog request made from this list holds two filters.
const FileFilter CfgFirst[] = {FileTypeFilters[FilterConfig], FileTypeFilters[FilterAll], FileFilterEnd};
const FileFilter AllOnly[] = {FileTypeFilters[FilterAll], FileFilterEnd};

TEST(FileTypeFilters, RowsTheCallersPickByNumber)
{
    EXPECT_STREQ(FileTypeFilters[FilterText].Text, "Text File (*.txt)");
    EXPECT_STREQ(FileTypeFilters[FilterMain].Text, "Talix Main File (*.tlc)");
    EXPECT_STREQ(FileTypeFilters[FilterConfig].Pattern, "*.cfg");
    EXPECT_STREQ(FileTypeFilters[FilterSettings].Text, "Terminal Settings (*.ini)");
    EXPECT_STREQ(FileTypeFilters[FilterBitmap].Pattern, "*.bmp");
    EXPECT_STREQ(FileTypeFilters[FilterAll].Text, "All Files (*.*)");
    // Callers index the table by number, so adding or removing a row must fail here.
    EXPECT_EQ(sizeof FileTypeFilters / sizeof FileTypeFilters[0], 11u);
}

// What a typed name becomes, by mode and first filter.
TEST(FLDLG2, TypedNamesGetTheFirstFiltersExtension)
{
    testkit::TempDir dir("fldlg2");
    // Gives the SaveAs and Open cases a file that is really on disk; the other paths in the table
    // name nothing that exists.
    const std::string existing = dir.Write("old.cfg", "x");
    // With "*.cfg" first, "plant" becomes "plant.cfg", while "plant.txt" already has an extension
    // and keeps it. "old" shows the order of the steps: there is no file "old", so Exists can only
    // be true if the check comes after ".cfg" was added.
    struct Case {
        const char* Mode;
        const FileFilter* Filters;
        std::string Typed, Path;
        bool Exists;
    } cases[] = {
        {"SaveAs", CfgFirst, dir / "plant", dir / "plant.cfg", false},
        {"SaveAs", CfgFirst, dir / "plant.txt", dir / "plant.txt", false},
        {"SaveAs", CfgFirst, dir / "old", existing, true},
        {"Create", CfgFirst, dir / "new", dir / "new.cfg", false},
        // "All Files" first: no usable extension, the name stays as typed.
        {"SaveAs", AllOnly, dir / "data", dir / "data", false},
        {"Create", AllOnly, dir / "data", dir / "data", false},
        // Open takes the chosen file as it is.
        {"Open", CfgFirst, existing, existing, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Mode) + " " + c.Typed);
        DialogScript script;
        script.ExpectFile().Answer(WString(c.Typed));
        // The trailing slash makes the initial path a folder with no file name in it.
        FLDLG2 d(c.Filters, WString(dir.Path() + "/"), "");
        bool ok = std::string(c.Mode) == "Open" ? d.Open() : std::string(c.Mode) == "Create" ? d.Create() : d.SaveAs();
        EXPECT_TRUE(ok);
        EXPECT_TRUE(d.chosen);
        EXPECT_EQ(d.path.str(), c.Path);
        EXPECT_EQ(d.exists, c.Exists);
    }
}

TEST(FLDLG2, EachModeAsksTheDialogForItsKind)
{
    const WString initial = "/work/p/*.cfg";
    struct Case {
        const char* Mode;
        bool Save, Create;
        const char* OkText;
    } cases[] = {{"Open", false, false, ""}, {"SaveAs", true, false, ""}, {"Create", false, true, "Create"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mode);
        DialogScript script;
        // The inspector captures the case and the initial path by reference; it runs while the
        // dialog call below is under way, when both still exist.
        script.ExpectFile()
            .Inspect([&](const wlib::FileRequest& r) {
                EXPECT_EQ(r.Save, c.Save);
                EXPECT_EQ(r.Create, c.Create);
                EXPECT_EQ(r.OkText, WString(c.OkText));
                EXPECT_EQ(r.Title, WString("Save Configuration As .."));
                EXPECT_EQ(r.InitialPath, initial);
                // Inside the lambda a failed ASSERT leaves only the lambda, which is enough to
                // keep the indexing below within the list.
                ASSERT_EQ(r.Filters.size(), 2u);
                EXPECT_EQ(r.Filters[0].Text, WString("Talix Configuration (*.cfg)"));
                EXPECT_EQ(r.Filters[0].Pattern, WString("*.cfg"));
                EXPECT_EQ(r.Filters[1].Text, WString("All Files (*.*)"));
                EXPECT_EQ(r.Filters[1].Pattern, WString("*.*"));
            })
            .Cancel();
        FLDLG2 d(CfgFirst, initial, "Save Configuration As ..");
        std::string mode = c.Mode;
        bool ok = mode == "Open" ? d.Open() : mode == "Create" ? d.Create() : d.SaveAs();
        EXPECT_FALSE(ok);
        EXPECT_FALSE(d.chosen);
        EXPECT_FALSE(d.exists);
        // A cancelled SaveAs leaves the initial path; the others leave none.
        EXPECT_EQ(d.path, mode == "SaveAs" ? initial : WString());
    }
}

// The real dialog, cancelled with Escape: Create shows "Create" on its
// default button, and no run changes the process's current folder.
TEST(FLDLG2, TheRealCreateDialogShowsCreateAndKeepsTheFolder)
{
    testkit::TempDir dir("fldlg2");
    char before[PATH_MAX], after[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    wlib::testing::ModalInfo seen;
    WTimer t;
    // Create blocks until the dialog closes, so the timer has to press the key from inside the
    // dialog's own event loop. Ticks that come before the dialog is open do nothing and leave the
    // timer running.
    t.TimerEvent.Bind([&](WObject*, WEventData*) {
        wlib::testing::ModalInfo m = wlib::testing::ReadActiveModal();
        if (!m.Open) return false;
        // Copied before Escape, because the caption and default button can't be read once the
        // dialog is gone.
        seen = m;
        // Stopped before the key goes out, so that no later tick sends a second Escape.
        t.Stop();
        wlib::testing::KeyInActiveModal("Esc");
        return false;
    });
    t.Start(50, true);
    FLDLG2 d(CfgFirst, WString(dir / "*.cfg"), "Create New Project");
    EXPECT_FALSE(d.Create());
    // Matters when Create returns before a tick has seen the dialog; otherwise the handler has
    // already stopped the timer.
    t.Stop();
    // Without an open dialog seen, the checks below would compare an empty record.
    ASSERT_TRUE(seen.Open);
    EXPECT_EQ(seen.Caption, WString("Create New Project"));
    EXPECT_EQ(seen.DefaultButton, WString("Create"));
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

}  // namespace
