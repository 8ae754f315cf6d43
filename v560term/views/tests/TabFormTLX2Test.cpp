// The Exec page's way from a code address to a source, the recorded names
// as host paths, the extraction of packed sources and the saved copy.
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "v560term/views/TabFormTLX2.h"
#include "v560term/views/tests/viewtest.h"
#include "wlib/WMessageBox.h"

namespace {

using tlxtest::LineRec;
using viewtest::BuildExe;
using viewtest::ExeFile;
namespace fs = std::filesystem;

const std::string MainText = "PROGRAM demo;\nBEGIN\n  x := 1;\n  y := 2;\nEND.\n";
const std::string UtilText = "MODULE util;\nEND util.\n";

// Gives each test a directory of its own with a tmp folder inside it. Executables and local
// sources go directly into Dir, extracted copies into Tmp, so a test can tell from the path alone
// which kind of file the lookup handed back.
class ExecPage : public ::testing::Test {
protected:
    tlxtest::TempDir Dir;
    std::string Tmp;
    void SetUp() override
    {
        viewtest::StartLibraries();
        // The trailing slash is part of the value: expected paths are built as Tmp + "~main.tlc",
        // without a separator in between.
        Tmp = Dir.Path + "/tmp/";
        fs::create_directory(Tmp);
        // This is a static member, so the value outlives the test object. FindErrorLocation is
        // called in these tests without a page, and this is the folder its copies then go to.
        // TearDown empties it again, or the next test would inherit a path from this one.
        TabFormTLX2::TempFolderWithoutForm = Tmp;
    }
    void TearDown() override { TabFormTLX2::TempFolderWithoutForm = WString(); }
    // Two calls in one test that both leave the name out write to the same prog.tlx, so a test
    // that needs two executables at once has to name them.
    std::string Save(const tlxtest::Bytes& b, const std::string& name = "prog.tlx")
    {
        std::string p = Dir.Path + "/" + name;
        tlxtest::WriteFile(p, b);
        return p;
    }
    // A local source with the given text and modification time.
    std::string Local(const std::string& name, const std::string& text, time_t t)
    {
        std::string p = Dir.Path + "/" + name;
        viewtest::WriteText(p, text);
        // The times are set after the text is written, because writing sets the modification time
        // to the present. Access and modification time both become t.
        struct utimbuf u{t, t};
        utime(p.c_str(), &u);
        return p;
    }
};

TEST(ExecNames, PackagesAreKnownByTheirExtension)
{
    // The rows fit one rule: a name that ends in a closed parenthesis is judged by the part before
    // it, any other name as a whole. So "lib.TLP(mod.tlc)" is judged by "lib.TLP" and counts,
    // "x.tlc(mod.tli)" by "x.tlc" and does not. An unclosed parenthesis is an ordinary character:
    // "a.tl(x.tlp" still ends in ".tlp", while "io.tlp(" does not.
    struct Row {
        const char* Name;
        bool Package;
    } rows[] = {
        {"io.tlp", true},          {"IO.TLP", true},    {"io.tlp(serial)", true}, {"lib.TLP(mod.tlc)", true},
        {"main.tlc", false},       {"tlp", false},      {"a.tl(x.tlp", true},    {"a.tlpx", false},
        {"x.tlc(mod.tli)", false}, {"x.tlc(mod)", false},  {"io.tlp(", false},
    };
    for (const Row& r : rows) EXPECT_EQ(TabFormTLX2::IsPackage(r.Name), r.Package) << r.Name;
}

TEST(ExecNames, OnlyTheLastPartOfARecordedNameBecomesAFileName)
{
    // Slash, backslash and the colon of a drive all end a folder part, whatever the host uses,
    // since an executable may record names from another system. "C:util.tli" gives "util.tli".
    // When nothing, "." or ".." is left after the last separator, as with "dir/", the name is
    // refused.
    struct Row {
        const char* Recorded;
        const char* FileName;   // null: refused
    } rows[] = {
        {"main.tlc", "main.tlc"},         {"/home/u/p/main.tlc", "main.tlc"}, {"C:\\proj\\inc\\util.tli", "util.tli"},
        {"C:util.tli", "util.tli"},       {"../../etc/passwd", "passwd"},      {"..\\..\\x.tlc", "x.tlc"},
        {"", nullptr},                    {".", nullptr},                      {"..", nullptr},
        {"dir/..", nullptr},              {"dir\\.", nullptr},                 {"dir/", nullptr},
    };
    for (const Row& r : rows) {
        // Declared inside the loop, so an error text left by an earlier row cannot satisfy the
        // check for this one.
        WString name, error;
        bool ok = TabFormTLX2::RecordedFileName(r.Recorded, name, error);
        EXPECT_EQ(ok, r.FileName != nullptr) << r.Recorded;
        // The resulting name is compared just for accepted rows; a refusal has to come with an
        // error text instead.
        if (r.FileName) {
            EXPECT_EQ(name.str(), r.FileName) << r.Recorded;
        } else {
            EXPECT_FALSE(error.IsEmpty()) << r.Recorded;
        }
    }
}

TEST(ExecTempFile, DeletesOnlyItsTemporaryCopies)
{
    tlxtest::TempDir dir;
    const std::string a = dir.Path + "/a", b = dir.Path + "/b";
    viewtest::WriteText(a, "a");
    viewtest::WriteText(b, "b");
    {
        TempFile t;
        // The second argument tells whether the file is a temporary copy. Here a is set as a local
        // file, so replacing it by b in the next step must leave it on disk.
        t.Set(WString(a), false);
        t.Set(WString(b), true);   // another path: the local a stays
        EXPECT_TRUE(fs::exists(a));
        // Setting a new path normally gets rid of the old temporary file. With an unchanged path
        // that would delete the very file that was just set, hence this check.
        t.Set(WString(b), true);   // the same path again keeps it
        EXPECT_TRUE(fs::exists(b));
        t.Clear();
        EXPECT_FALSE(fs::exists(b));
        EXPECT_TRUE(t.GetPath().IsEmpty());
        // The same file a, kept earlier as a local one, is now marked temporary. The flag of the
        // latest Set decides, and the destructor deletes the file.
        t.Set(WString(a), true);
    }   // destroyed: cleared
    EXPECT_FALSE(fs::exists(a));
}

// Address 8 lies in line 4 of the main source, 12 in line 2 of util, 20 in
// the package module; the packed copy is "~" + the file name in the
// temporary folder, the local file is shown itself while its size and time
// are those recorded.
TEST_F(ExecPage, AddressLookupsTakePackedLocalOrNoSource)
{
    // A fixed time that fits the 32-bit field of the executable. It goes into the file records as
    // well as onto the local file, so the two agree to the second.
    const time_t T = 1700000000;
    const std::string mainLocal = Local("main.tlc", MainText, T);
    const std::vector<LineRec> lines = {{0, 2, 0}, {8, 4, 0}, {12, 2, 1}, {20, 1, 2}};
    // The name of the main source is the one thing that varies between the two executables.
    // util.tli is recorded under Dir but not created there, which makes the missing-file case, and
    // the third entry names its package in the last field.
    auto files = [&](const std::string& mainName) {
        return std::vector<ExeFile>{{mainName, MainText, uint32_t(T)},
                                    {Dir.Path + "/util.tli", UtilText, uint32_t(T)},
                                    {"serial", "", uint32_t(T), "/lib/io.tlp"}};
    };
    // The recorded Windows path does not lead to a file in the test directory, so the text shown
    // for this executable has to come from the packed copy.
    const std::string packed = Save(BuildExe(files("C:\\proj\\main.tlc"), lines, true), "packed.tlx");
    // Built without sources, so the lookup depends on the file on disk under the recorded absolute
    // path.
    const std::string local = Save(BuildExe(files(mainLocal), lines, false), "local.tlx");
    struct Row {
        const char* Name;
        std::string Exe;
        int Address;
        // Runs directly before the lookup of its row. What it writes stays for the rows after it,
        // so the untouched case has to come before the two that change main.tlc. The size case
        // puts the time back to T and adds one blank, so that the size alone differs.
        std::function<void()> Arrange;
        bool Ok;
        std::string Shown;   // the source's path
        bool Temporary;
        int Line;
        std::string Message;
    } rows[] = {
        {"packed main", packed, 8, [] {}, true, Tmp + "~main.tlc", true, 4, ""},
        {"packed, inside the first record", packed, 3, [] {}, true, Tmp + "~main.tlc", true, 2, ""},
        {"packed, util", packed, 13, [] {}, true, Tmp + "~util.tli", true, 2, ""},
        {"package module", packed, 20, [] {}, false, "", false, 0, "Cannot show sources of a TALIX package"},
        {"local, untouched", local, 9, [] {}, true, mainLocal, false, 4, ""},
        {"local util missing", local, 12, [] {}, false, "", false, 0,
         "File " + Dir.Path + "/util.tli Not Found!"},
        {"local, saved again", local, 8, [&] { Local("main.tlc", MainText, T + 1); }, false, "", false, 0,
         "File has changed!"},
        {"local, other size", local, 8, [&] { Local("main.tlc", MainText + " ", T); }, false, "", false, 0,
         "File has changed!"},
        {"no executable", "", 8, [] {}, false, "", false, 0, "No Filepath given!"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        r.Arrange();
        TempFile source;
        int line = 0;
        WString message;
        EXPECT_EQ(TabFormTLX2::FindErrorLocation(WString(r.Exe), r.Address, source, line, message), r.Ok);
        EXPECT_EQ(message.str(), r.Message);
        // Also checked for the failing rows, whose Shown is empty: a failed lookup must not leave
        // a path behind that the page could open.
        EXPECT_EQ(source.GetPath().GetPath().str(), r.Shown);
        if (!r.Ok) continue;
        EXPECT_EQ(line, r.Line);
        EXPECT_EQ(source.IsDeleteOnClear(), r.Temporary);
        const std::string text = r.Shown.find("util") != std::string::npos ? UtilText : MainText;
        EXPECT_EQ(viewtest::ReadAll(r.Shown), text);
        // Clearing by hand shows both outcomes in one check: the temporary copy is gone
        // afterwards, the local source still there.
        source.Clear();
        EXPECT_EQ(fs::exists(r.Shown), !r.Temporary);   // a local source is never deleted
    }
}

TEST_F(ExecPage, AnEmptyLineTableIsReportedByTheLibraryAndTheLookup)
{
    // The file list has an entry and its source is packed, so the missing line records are the one
    // reason for the lookup to fail.
    const std::string exe = Save(BuildExe({{"main.tlc", MainText}}, {}, true));
    wlib::testing::DialogScript script;
    // The failure is reported in two ways: a box opens during the call, and the caller receives a
    // message of its own. Whoever shows that message therefore shows it in addition to the box.
    script.ExpectBox("Error", "");
    TempFile source;
    int line = 0;
    WString message;
    EXPECT_FALSE(TabFormTLX2::FindErrorLocation(WString(exe), 8, source, line, message));
    EXPECT_EQ(message.str(), "Could not find ErrorMsg location!");
}

// The page itself: no target, then a packed executable whose lookup shows
// the copy, and the list coming back deletes it.
TEST_F(ExecPage, PageShowsTheListThenTheSourceOfAnAddress)
{
    const std::string exe = Save(BuildExe({{"main.tlc", MainText}, {"util.tli", UtilText}},
                                          {{0, 1, 0}, {8, 4, 0}}, true));
    TabFormTLX2 page;
    ASSERT_TRUE(page.Create(nullptr));
    page.Show();
    WToolBar* tb = page.GetToolBar();
    EXPECT_EQ(page.label_1->GetText().str(), "No TLX loaded");
    EXPECT_FALSE(page.FileList->GetEnabled());
    EXPECT_FALSE(page.textb_ErrAddr->GetEnabled());
    // Two of these commands depend on state checked further down: 103 becomes available with a
    // loaded executable, 100 once there is text in the address box as well.
    for (int id : {100, 103, 105, 106}) EXPECT_FALSE(tb->IsEnabled(id)) << id;

    page.LoadFile(WString(exe));
    EXPECT_EQ(page.label_1->GetText().str(), exe + " - 2 files ");
    EXPECT_EQ(page.FileList->GetCount(), 2);
    EXPECT_EQ(page.FileList->GetItemText(1, 0).str(), "util.tli");
    EXPECT_TRUE(tb->IsEnabled(103));
    EXPECT_TRUE(page.HasSources());
    page.textb_ErrAddr->SetText("  9xyz");
    EXPECT_TRUE(tb->IsEnabled(100));
    wlib::testing::Key(*page.textb_ErrAddr, "Enter");
    wlib::testing::Pump(20);
    EXPECT_FALSE(page.IsListShown());
    EXPECT_EQ(page.label_1->GetText().str(), Tmp + "~main.tlc");
    EXPECT_EQ(page.jtb_1->GetCurrentLine(), 4);
    EXPECT_TRUE(fs::exists(Tmp + "~main.tlc"));
    // Going back to the list ends the display of the source and with it the life of the packed
    // copy. A page that merely switched views would leave copies in the temporary folder.
    tb->Click(105);
    EXPECT_TRUE(page.IsListShown());
    EXPECT_FALSE(fs::exists(Tmp + "~main.tlc"));
    page.Destroy();
}

// An executable of a version the library does not read lists nothing and
// shows no box; the status line keeps the last listing's text.
TEST_F(ExecPage, UnreadableVersionListsNothingQuietly)
{
    const std::string good = Save(BuildExe({{"main.tlc", MainText}}, {{0, 1, 0}}, false), "good.tlx");
    const std::string old = Dir.Path + "/old.tlx";
    // These eight characters are the whole file. Compare the next test, where a file of plain
    // program text does open a box: the quiet treatment is for this kind of file alone.
    viewtest::WriteText(old, "TLX!200b");
    TabFormTLX2 page;
    ASSERT_TRUE(page.Create(nullptr));
    page.LoadFile(WString(good));
    EXPECT_EQ(page.label_1->GetText().str(), good + " - 1 files (No sources included!)");
    EXPECT_FALSE(page.HasSources());
    page.LoadFile(WString(old));   // no box
    EXPECT_EQ(page.FileList->GetCount(), 0);
    EXPECT_EQ(page.label_1->GetText().str(), good + " - 1 files (No sources included!)");
    // IsLoaded stays true although the list is empty, so it cannot be used to tell whether the
    // last LoadFile listed anything.
    EXPECT_TRUE(page.IsLoaded());
    page.Destroy();
}

// An executable that cannot be loaded (the project's target removed since
// the last start, a folder or a FIFO in its place, a file that is no
// executable) is named in the box with the reason, both when the page lists
// it and when it is to be sent; the list is empty and the status line keeps
// the last listing's text.
TEST_F(ExecPage, AnExecutableThatCannotBeLoadedIsNamedWithTheReason)
{
    // Loaded before the bad files, so that there is a status text which the failures could wrongly
    // replace.
    const std::string good = Save(BuildExe({{"main.tlc", MainText}}, {{0, 1, 0}}, false), "good.tlx");
    const std::string folder = Dir.Path + "/folder.tlx", fifo = Dir.Path + "/fifo.tlx";
    const std::string text = Dir.Path + "/text.tlx", gone = Dir.Path + "/gone.tlx";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Opening a FIFO for reading waits until somebody opens it for writing. The kind of file
    // therefore has to be checked before such an open, or this test would hang instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    viewtest::WriteText(text, "PROGRAM demo;\n");
    // The reasons differ by the step that fails. A missing file has no second line, the folder
    // brings the system's text with its number (21 is EISDIR on Linux), and the last two carry a
    // text without a number.
    const struct Row {
        std::string File, Box;
    } rows[] = {
        {gone, "Executable File: \"" + gone + "\" does not exist"},
        {folder, "Executable File: \"" + folder + "\" cannot be read\r\nError: Is a directory (21)"},
        {fifo, "Executable File: \"" + fifo + "\" cannot be read\r\nError: not a regular file"},
        {text, "Executable File: \"" + text + "\" cannot be loaded\r\nError: Probably not an TLX file"},
    };
    TabFormTLX2 page;
    ASSERT_TRUE(page.Create(nullptr));
    page.LoadFile(WString(good));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.File);
        wlib::testing::DialogScript script;
        // The callback compares the complete text, so the quotes, the line break and the reason
        // have to match and not just a part of it.
        script.ExpectBox("Error", r.Box).Inspect(
            [&](const wlib::BoxRequest& b) { EXPECT_EQ(b.Text.str(), r.Box); });
        page.LoadFile(WString(r.File));
        EXPECT_EQ(page.FileList->GetCount(), 0);
        EXPECT_EQ(page.label_1->GetText().str(), good + " - 1 files (No sources included!)");
        script.ExpectBox("Error", r.Box).Inspect(
            [&](const wlib::BoxRequest& b) { EXPECT_EQ(b.Text.str(), r.Box); });
        const void* data = nullptr;
        uint32_t size = 0;
        // Sending reads the file again and has to give the same box as listing. A false result
        // tells the caller that data and size are not to be used.
        EXPECT_FALSE(page.LoadForSend(WFilePath(r.File.c_str()), data, size));
        // One box from LoadFile and one from LoadForSend; a step that reported the same failure
        // twice would show up here.
        EXPECT_EQ(script.Boxes().size(), 2u);
    }
    page.Destroy();
}

// Executables dropped on the list: one, in any letter case, is taken; two
// are refused.
TEST_F(ExecPage, DroppedExecutablesOneAtATime)
{
    const std::string a = Save(BuildExe({{"main.tlc", MainText}}, {{0, 1, 0}}, true), "A.TLX");
    const std::string b = Save(BuildExe({{"main.tlc", MainText}}, {{0, 1, 0}}, true), "b.tlx");
    TabFormTLX2 page;
    ASSERT_TRUE(page.Create(nullptr));
    page.Move(10, 10, 500, 300);
    page.Show();
    // The page already holds a target when the files are dropped, so a drop here replaces a loaded
    // executable.
    page.LoadFile(WString(b));
    wlib::testing::Pump(20);
    {
        wlib::testing::DialogScript script;   // no box
        EXPECT_TRUE(wlib::testing::DropFiles(*page.FileList, {WString(a)}, 20, 30));
    }
    {
        wlib::testing::DialogScript script;
        script.ExpectBox("Error", "Only one target allowed!");
        // DropFiles returns true here too, although the page refuses the two files. The result
        // says that the drop was delivered, not that a target was accepted.
        EXPECT_TRUE(wlib::testing::DropFiles(*page.FileList, {WString(a), WString(b)}, 20, 30));
    }
    page.Destroy();
}

// Recorded names that climb out of the folder, are absolute, or end in "."
// or "..": what is written lands in the chosen folder, or nowhere.
TEST_F(ExecPage, ExtractionWritesOnlyIntoTheChosenFolder)
{
    const std::string out = Dir.Path + "/out/";
    fs::create_directories(out + "deep");
    // From "out/deep" the name "../evil.tlc" leads to "out/evil.tlc", from "out" it leads here.
    // Both places are checked at the end.
    const std::string outside = Dir.Path + "/evil.tlc";
    // The order of the entries matters: three that can be reduced to a plain file name, then the
    // refused one, then one that would be fine but must not be reached any more.
    const std::string exe = Save(BuildExe({{"../evil.tlc", "evil\n"},
                                           {"/tmp/abs/x.tli", "abs\n"},
                                           {"..\\..\\w.tli", "win\n"},
                                           {"sub/..", "dots\n"},
                                           {"last.tli", "last\n"}},
                                          {{0, 1, 0}}, true));
    wlib::testing::DialogScript script;
    // The chosen folder is given without a trailing slash, yet the path in first has one before
    // the file name, so the extraction adds the separator itself.
    script.ExpectFile().Answer(WString(out + "deep"));
    script.ExpectBox("Error", "sub/..");
    TabFormTLX2 page;
    ASSERT_TRUE(page.Create(nullptr));
    WFilePath first;
    page.ExtractSources(WString(exe), first);
    EXPECT_EQ(first.GetPath().str(), out + "deep/evil.tlc");
    EXPECT_EQ(viewtest::ReadAll(out + "deep/evil.tlc"), "evil\n");
    EXPECT_EQ(viewtest::ReadAll(out + "deep/x.tli"), "abs\n");
    EXPECT_EQ(viewtest::ReadAll(out + "deep/w.tli"), "win\n");
    // The refused name ends the extraction: nothing after it either.
    EXPECT_FALSE(fs::exists(out + "deep/last.tli"));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(out + "evil.tlc"));
    size_t count = 0;
    // Counting the files in the whole tree also finds those under unexpected names, such as one
    // with backslashes in it, which the checks by path above would miss.
    for (auto& e : fs::recursive_directory_iterator(Dir.Path)) count += e.is_regular_file();
    EXPECT_EQ(count, 4u);   // the executable and the three files
    page.Destroy();
}

TEST_F(ExecPage, ExtractionAsksBeforeReplacingAndCancelWritesNothing)
{
    const std::string out = Dir.Path + "/out";
    fs::create_directories(out);
    viewtest::WriteText(out + "/main.tlc", "old\n");
    const std::string exe = Save(BuildExe({{"main.tlc", MainText}, {"util.tli", UtilText}}, {{0, 1, 0}}, true));
    TabFormTLX2 page;
    ASSERT_TRUE(page.Create(nullptr));
    // Answer 0 stops everything: even util.tli, which replaces nothing, is not written. Answer 2
    // replaces main.tlc and goes on to util.tli. The cancelled row comes first because it leaves
    // "old" in place, so the second row starts from the same files.
    struct Row {
        int Answer;
        const char* Main;
        bool Util;
        bool First;
    } rows[] = {{0, "old\n", false, false}, {2, MainText.c_str(), true, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Answer);
        wlib::testing::DialogScript script;
        script.ExpectFile().Answer(WString(out));
        WString question;
        script.OnDialog("DlgReplace", [&](WDialog& d) {
            question = d.FindControl("label_1")->GetText();
            d.EndDialog(r.Answer);
        });
        WFilePath first;
        page.ExtractSources(WString(exe), first);
        EXPECT_EQ(question.str(), "This folder already contains a file named main.tlc");
        EXPECT_EQ(viewtest::ReadAll(out + "/main.tlc"), r.Main);
        EXPECT_EQ(fs::exists(out + "/util.tli"), r.Util);
        EXPECT_EQ(first.IsEmpty(), !r.First);
        // Puts the folder back for a further row. Removing a file that does not exist is no error
        // here, so this also works after the cancelled row.
        fs::remove(out + "/util.tli");
    }
    page.Destroy();
}

TEST_F(ExecPage, AFailedSaveIsReportedAndKeepsTheOldTarget)
{
    const std::string exe = Save(BuildExe({{"main.tlc", MainText}}, {{0, 1, 0}}, true));
    struct Row {
        std::string Chosen;
        bool Ok;
    } rows[] = {{Dir.Path + "/missing/copy.tlx", false}, {Dir.Path + "/copy.tlx", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Chosen);
        wlib::testing::DialogScript script;
        script.ExpectFile().Answer(WString(r.Chosen)).Inspect([](const wlib::FileRequest& f) {
            // Guards the access to the first filter. An ASSERT inside the callback leaves just the
            // callback; the save then continues.
            ASSERT_GE(f.Filters.size(), 2u);
            EXPECT_EQ(f.Filters[0].Text.str(), "Talix Executable (*.tlx)");
            EXPECT_TRUE(f.Save);
        });
        if (!r.Ok) {
            script.ExpectBox("Error", "Could not copy file");
        }
        // Starts with another name so that a change can be seen: the target takes the chosen path
        // only once the copy has succeeded.
        WFilePath target("main.tlx");
        EXPECT_EQ(TabFormTLX2::SaveExecutableAs(WString(exe), target), r.Ok);
        EXPECT_EQ(target.GetPath().str(), r.Ok ? r.Chosen : std::string("main.tlx"));
        EXPECT_EQ(fs::exists(r.Chosen), r.Ok);
        if (r.Ok) {
            EXPECT_EQ(viewtest::ReadAll(r.Chosen), viewtest::ReadAll(exe));
        }
    }
}

}  // namespace
