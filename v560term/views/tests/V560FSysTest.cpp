// The controller file browser against the simulated controller over
// loopback TCP: the lists with their texts and status counts, sorting shared
// between windows, transfers both ways with the replace question, delete,
// rename, edit, the refusal of controller names that would leave the host
// folder, and the flushes that closing sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "sim/Server.h"
#include "testkit/TempDir.h"
#include "v560term/base/settings.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/commthread.h"
#include "v560term/link/modmgr.h"
#include "v560term/link/tests/hostform.h"
#include "v560term/views/V560FSys.h"
#include "wlib/testing.h"

namespace {
// 2024-03-05 14:07:00 and 2024-03-06 09:00:00 (days since 1970 times 86400 plus the hour).
constexpr uint32_t Created = 19787u * 86400u + 14 * 3600 + 7 * 60;
// A day after Created, so that a listing with the two columns exchanged would be noticed. The
// expected texts show these hours unchanged because SetUp sets the time zone to GMT.
constexpr uint32_t Modified = 19788u * 86400u + 9 * 3600;

// A file that cannot be opened gives an empty string, the same as an empty file. Where the
// difference matters the tests use Exists as well.
std::string Read(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces the whole content. The stream is a temporary, so the file is closed, and the text on
// disk, when the statement ends.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool Exists(const std::string& path)
{
    // lstat does not follow links, so a link whose target is missing counts as existing too.
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

sim::Bytes Data(const std::string& s) { return sim::Bytes(s.begin(), s.end()); }

// Gives null if the name is unknown or belongs to another kind of control; the callers use the
// result directly, so the name has to be that of a list.
WListView* List(WDialog& d, const char* name) { return dynamic_cast<WListView*>(d.FindControl(name)); }

// The rows of a list, cells joined by tabs.
std::vector<std::string> Rows(WListView* l)
{
    // Empty cells at the end of a row are dropped, those in the middle stay: a row with a name and
    // an empty second cell before a third one gives two tabs in sequence. Expected rows therefore
    // end with their last filled cell.
    std::vector<std::string> out;
    for (int r = 0; r < l->GetCount(); ++r) {
        std::string row;
        for (int c = 0; c < 5; ++c) {
            if (c) row += "\t";
            row += l->GetItemText(r, c).str();
        }
        while (!row.empty() && row.back() == '\t') row.pop_back();
        out.push_back(row);
    }
    return out;
}

// The names come in the order shown, so comparing them with a list checks the sorting along with
// the content.
std::vector<std::string> Names(WListView* l)
{
    std::vector<std::string> out;
    for (int r = 0; r < l->GetCount(); ++r) out.push_back(l->GetItemText(r, 0).str());
    return out;
}

// Replaces the selection instead of adding to it. A name without a row is passed over silently, so
// a test that depends on the selection has to check it separately.
void Select(WListView* l, std::initializer_list<const char*> names)
{
    for (int r = 0; r < l->GetCount(); ++r) l->SelectItem(r, false);
    for (const char* n : names)
        for (int r = 0; r < l->GetCount(); ++r)
            if (l->GetItemText(r, 0) == n) l->SelectItem(r, true);
}

void Click(WDialog& d, const char* name) { dynamic_cast<WCommandButton*>(d.FindControl(name))->Click(); }

// A simulated controller is served over loopback TCP, and a host form holds the link to it. Run
// opens a browser on top of that form, so what a test does in the browser goes through the real
// link and can be checked on the other side, in Core and its log. Members that a test sets before
// Run, such as FlushOnClose and Editor, are handed to the browser there.
struct Browser : ::testing::Test {
    sim::Controller Core;
    std::unique_ptr<sim::Server> Srv;
    uint16_t Port = 0;
    HostForm* Host = nullptr;
    testkit::TempDir Tmp{"v560fsys"};
    std::string HostDir, TempFolder;
    bool FlushOnClose = true;
    std::function<void(const WString&)> Editor;

    void SetUp() override
    {
        wlib::testing::App();
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
        // Writing to a connection whose other end is closed raises SIGPIPE, which by default ends
        // the process. Ignored, it becomes an ordinary error of the write.
        std::signal(SIGPIPE, SIG_IGN);
        setenv("TZ", "GMT0", 1);
        tzset();
        LibBasePath = TestLibBase();
        // The sort order is shared by the browsers of the whole process, so an order chosen in one
        // test would carry over into the next without this reset.
        FSysHostSort() = FSysSortState{};
        FSysV560Sort() = FSysSortState{};
        HostDir = Tmp.Path() + "/host/";
        TempFolder = Tmp.Path() + "/tmp/";
        mkdir(HostDir.c_str(), 0700);
        mkdir(TempFolder.c_str(), 0700);
        // Written before the settings are initialised below, so that each browser starts in
        // HostDir instead of a folder of the machine it runs on.
        Write(Tmp.Path() + "/v560term.ini", "[V560FSYS]\nHostDir=\"" + HostDir + "\"\n");
        IniResetForProgramFolder(WString(Tmp.Path() + "/"));
        IniSetPath(WString(Tmp.Path() + "/v560term.ini"));
        IniInit();
        // Leaves a.txt, added next, as the one file of "/dat/" that the listings below have to
        // account for.
        Core.RemoveFile("usr:/dat/default.rom");
        Put("usr:/dat/a.txt", "hello");
        Srv = std::make_unique<sim::Server>(Core);
        // Port 0 lets the system pick a free port, so several test runs can go on side by side.
        // The real number comes back as the result and is needed for the connection below.
        Port = Srv->StartTcp(0);
        ASSERT_NE(Port, 0);
        Host = new HostForm();
        Host->Create(nullptr);
        Host->Start(10, WString(TempFolder.c_str()));
        ASSERT_EQ(LinkConnect(Host, "link:127.0.0.1", Port, ShowProgress), 0);
    }
    void TearDown() override
    {
        // The link is closed while the form and the server still exist, and the server stops last,
        // after nobody uses the connection any more.
        LinkDisConnect(Host, 0);
        Host->Shutdown();
        delete Host;
        Srv->Stop();
        // Command line settings and the assumed interface version belong to the process, not to
        // this object. They are put back so that the next test does not start with what this one
        // left.
        ResetCommandLineSettings();
        ModMgr::AssumeIFVersion(10);
    }
    // A controller file made at Created and last changed at Modified.
    void Put(const std::string& name, const std::string& text, uint16_t attr = 0)
    {
        // The file is stored twice with the clock moved in between: the first time gives it its
        // creation time, the second its modification time. The controller's clock stays at
        // Modified afterwards.
        Core.SetClock(Created);
        Core.PutFile(name, Data(text), attr);
        Core.SetClock(Modified);
        Core.PutFile(name, Data(text), attr);
    }
    std::string Controller(const std::string& name)
    {
        sim::SimFile f;
        // A text instead of an empty string, so that a missing file and an empty one can be told
        // apart in a comparison.
        if (!Core.GetFile(name, f)) return "(none)";
        return std::string(f.Data->begin(), f.Data->end());
    }
    size_t Requests(uint8_t code)
    {
        // Counts from the last ClearLog, or from the start of the test if there was none. The
        // tests count 0x19 for deletions, 0x1A for listings, 0x1B for moves and 0x1C for flushes.
        size_t n = 0;
        for (const auto& r : Core.Log()) n += r.Code == code;
        return n;
    }
    // Runs a browser on fs; steps act inside it, then OK closes it unless
    // the steps ended it. Returns its end code.
    int Run(const char* fs, wlib::testing::DialogScript& script, const std::function<void(V560FSys&)>& steps)
    {
        V560FSys b(fs);
        b.SetTempFolder(WString(TempFolder.c_str()));
        b.SetFlushOnClose(FlushOnClose);
        if (Editor) b.SetEditor(Editor);
        // For this run only: its steps and browser end with it.
        auto handler = script.Handle("V560FSys", [&](WDialog& d) {
            // Steps run while the browser is open, so they can use its controls and its link.
            // References to the browser must not be used after Run has returned, since it is a
            // local object.
            steps(static_cast<V560FSys&>(d));
            // A step may have closed the browser already, as the close box case does. Clicking OK
            // then would act on a window that is gone.
            if (d.GetVisible()) Click(d, "cb_OK");
        });
        EXPECT_TRUE(b.Create(Host));
        return b.GetEndCode();
    }
};
}  // namespace

TEST_F(Browser, ListsOneFolderWithItsCountsAndSortsAsTheLastWindowLeftIt)
{
    // The attribute 1 makes the second column read RAM, 0 makes it ROM. Sizes are shown in KB:
    // 2048 bytes give "2 KB", and the 5 bytes of a.txt are 5 / 1024 = 0.00488, shown as "0.005
    // KB".
    Put("usr:/dat/B.TXT", std::string(2048, 'b'), 1);
    Put("usr:/www/index.htm", "0123456789");
    Write(HostDir + "x.txt", "abc");
    Write(HostDir + ".hidden", "h");
    mkdir((HostDir + "sub").c_str(), 0700);
    struct stat sub{};
    // The size of a folder depends on the file system, so it is measured here and used in the
    // expected status text instead of a fixed number.
    stat((HostDir + "sub").c_str(), &sub);
    wlib::testing::DialogScript script;
    EXPECT_EQ(Run("usr:", script, [&](V560FSys& b) {
        WListView* v560 = List(b, "lv_V560Files");
        // Byte-wise by name: upper case first. Modified is the listing's first time.
        EXPECT_EQ(Rows(v560), (std::vector<std::string>{
                                  "B.TXT\tRAM\t2 KB\t06.03.2024 09:00\t05.03.2024 14:07",
                                  "a.txt\tROM\t0.005 KB\t06.03.2024 09:00\t05.03.2024 14:07"}));
        // 4 MB in all, 2063 bytes used by all three files of "usr:".
        EXPECT_EQ(b.GetStatusText(2).str(), "2 files, 2053 bytes used  / 4192241 bytes avail.");
        EXPECT_EQ(b.FindControl("lv_V560Dir")->GetText().str(), "/dat/");
        // Dot-names are not listed; a folder has no size and counts its bytes only.
        EXPECT_EQ(Names(List(b, "lv_HostFiles")), (std::vector<std::string>{"sub", "x.txt"}));
        EXPECT_EQ(List(b, "lv_HostFiles")->GetItemText(0, 1).str(), "");
        // The folder adds its size to the bytes but not to the number of files: x.txt is the 1,
        // its 3 bytes plus the size of "sub" are the sum.
        EXPECT_EQ(b.GetStatusText(0).str(),
                  "1 files, " + std::to_string(3 + uint32_t(sub.st_size)) + " bytes used");

        // The other folder from the folder list, without a new read.
        size_t reads = Requests(0x1A);
        auto* dirs = dynamic_cast<WListBox*>(b.FindControl("lv_V560DirSel"));
        // Row 1 is "/www/". Selecting it is not enough, the double click below is what changes the
        // folder.
        dirs->SetSelected(1);
        WEventData e;
        dirs->DoubleClickEvent.Fire(dirs, &e);
        EXPECT_EQ(Names(v560), std::vector<std::string>{"index.htm"});
        // The used bytes are those of the shown folder, the available ones those of the volume:
        // 4194304 - (2048 + 5 + 10) = 4192241, the same number as for "/dat/".
        EXPECT_EQ(b.GetStatusText(2).str(), "1 files, 10 bytes used  / 4192241 bytes avail.");
        EXPECT_EQ(Requests(0x1A), reads);
        b.SetV560Dir("/dat/");

        // Size twice: ascending, then descending.
        WListEventData col;
        // Column 2 is the size. By name B.TXT comes first, so a.txt at the top shows that the
        // click took effect, and a second click on the same column turns the order round.
        col.Column = 2;
        v560->ColumnClickEvent.Fire(v560, &col);
        EXPECT_EQ(Names(v560), (std::vector<std::string>{"a.txt", "B.TXT"}));
        v560->ColumnClickEvent.Fire(v560, &col);
        EXPECT_EQ(Names(v560), (std::vector<std::string>{"B.TXT", "a.txt"}));
    }), 0);
    // A second window starts sorted as the first one left it, and stores the
    // folder it was left in.
    EXPECT_EQ(Run("usr:", script, [&](V560FSys& b) {
        // This window was not clicked, so its descending order by size can only come from the
        // shared sort state.
        EXPECT_EQ(Names(List(b, "lv_V560Files")), (std::vector<std::string>{"B.TXT", "a.txt"}));
        // The folder reaches the settings file when the browser closes, which is why the file is
        // read after Run and not in here.
        b.SetV560Dir("/www/");
    }), 0);
    EXPECT_NE(Read(Tmp.Path() + "/v560term.ini").find("V560Dir = \"/www/\""), std::string::npos)
        << Read(Tmp.Path() + "/v560term.ini");
}

TEST_F(Browser, CopiesBothWaysWithTheControllersModificationTime)
{
    Write(HostDir + "h1.txt", "one");
    Write(HostDir + "h2.txt", "two!!");
    // The copy back goes into a second, empty folder, so a.txt is the one name expected in the
    // host list afterwards.
    std::string other = Tmp.Path() + "/other/";
    mkdir(other.c_str(), 0700);
    wlib::testing::DialogScript script;
    EXPECT_EQ(Run("usr:", script, [&](V560FSys& b) {
        Select(List(b, "lv_HostFiles"), {"h1.txt", "h2.txt"});
        Click(b, "cb_ToV560");
        EXPECT_EQ(Controller("usr:/dat/h1.txt"), "one");
        EXPECT_EQ(Controller("usr:/dat/h2.txt"), "two!!");
        // Read without a refresh by the test: the transfer itself has to bring the list up to
        // date. The same holds for the host list after "<<" below.
        EXPECT_EQ(Names(List(b, "lv_V560Files")), (std::vector<std::string>{"a.txt", "h1.txt", "h2.txt"}));
        EXPECT_TRUE(b.IsDirty());
        b.SetHostDir(WString(other.c_str()));
        Select(List(b, "lv_V560Files"), {"a.txt"});
        Click(b, "cb_ToHost");
        EXPECT_EQ(Names(List(b, "lv_HostFiles")), std::vector<std::string>{"a.txt"});
    }), 0);
    EXPECT_EQ(Read(other + "a.txt"), "hello");
    struct stat st{};
    ASSERT_EQ(stat((other + "a.txt").c_str(), &st), 0);
    // The host file gets the time the controller has for it, not the time of the copying. This
    // relies on Put having moved the clock to Modified before the last write.
    EXPECT_EQ(st.st_mtime, time_t(Modified));
    // It wrote: exactly one flush at the end.
    EXPECT_EQ(Requests(0x1C), 1u);
}

TEST_F(Browser, AsksBeforeReplacingAndActsOnTheAnswers)
{
    const char* names[] = {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"};
    for (const char* n : names) {
        Write(HostDir + n, "new");
        Put(std::string("usr:/dat/") + n, "old");
    }
    // SetUp has already stored a lower-case a.txt, so the controller now holds two names that
    // differ in case alone. The question below names A.TXT, and its content is checked after each
    // case.
    Put("usr:/dat/A.TXT", "upper");
    Write(HostDir + "a.txt", "lower");
    // The answers mean 1 yes, 2 yes to all, 3 no and 0 cancel. In the first case two files are
    // answered with yes and still none is written: the questions are all asked before the first
    // transfer, so a cancel drops the whole command. In the third, no to f1.txt leaves f2.txt to
    // be written, which makes 1.
    const struct {
        const char* What;
        std::vector<const char*> Selected;
        std::vector<int> Answers;
        int Written;   // files that the controller then holds as "new"
    } cases[] = {
        {"Cancel on the third of five", {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"}, {1, 1, 0}, 0},
        {"Yes to all on the first", {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"}, {2}, 5},
        {"No skips only that one", {"f1.txt", "f2.txt"}, {3, 1}, 1},
        // The controller's names are compared without regard to case.
        {"a.txt onto A.TXT, No", {"a.txt"}, {3}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Undoes what the case before wrote. The log is cleared after this, so the requests
        // counted below belong to the browser.
        for (const char* n : names) Put(std::string("usr:/dat/") + n, "old");
        Core.ClearLog();
        wlib::testing::DialogScript script;
        size_t asked = 0;
        std::vector<std::string> first;
        script.OnDialog("DlgReplaceFile", [&](WDialog& d) {
            if (asked == 0)
                for (const char* l : {"label_File", "label_Src", "label_Dst"}) first.push_back(d.FindControl(l)->GetText().str());
            // More questions than planned are answered with cancel, so that the run ends; the
            // comparison of asked with the number of answers then fails.
            d.EndDialog(asked < c.Answers.size() ? c.Answers[asked] : 0);
            ++asked;
        });
        Run("usr:", script, [&](V560FSys& b) {
            WListView* host = List(b, "lv_HostFiles");
            // Does the same as Select, which takes an initializer list and so cannot be given the
            // vector of this case.
            for (int r = 0; r < host->GetCount(); ++r) host->SelectItem(r, false);
            for (const char* n : c.Selected)
                for (int r = 0; r < host->GetCount(); ++r)
                    if (host->GetItemText(r, 0) == n) host->SelectItem(r, true);
            Click(b, "cb_ToV560");
        });
        EXPECT_EQ(asked, c.Answers.size());
        ASSERT_FALSE(first.empty());
        if (c.Selected[0] == std::string("a.txt"))
            EXPECT_EQ(first[0], "File /dat/A.TXT already exists");
        else
            EXPECT_EQ(first[0], "File /dat/f1.txt already exists");
        // label_Src describes the file that would be replaced: the time is the one Put gave the
        // controller's file, while the host files were written just now. The 38 characters are one
        // digit for the size and the 37 of the fixed text; what follows them is not compared.
        EXPECT_EQ(first[1].substr(0, 38), std::string(c.Selected[0] == std::string("a.txt") ? "5" : "3") +
                                              " bytes, last change: 06.03.2024 09:00");
        int written = 0;
        for (const char* n : names) written += Controller(std::string("usr:/dat/") + n) == "new";
        EXPECT_EQ(written, c.Written);
        EXPECT_EQ(Controller("usr:/dat/A.TXT"), "upper");
        // Compares two conditions, so it works in both directions: a case that writes nothing must
        // not send a single write request, and one that writes must send some.
        EXPECT_EQ(Requests(0x17) == 0, c.Written == 0);
    }
}

TEST_F(Browser, DeletesOncePerKeyPressAndRenamesByLabel)
{
    Put("usr:/dat/b.txt", "bee");
    Put("usr:/dat/c.txt", "sea");
    wlib::testing::DialogScript script;
    // The boxes are listed in the order in which the two refused renames at the end of the steps
    // open them.
    script.ExpectBox("Error", "\"a.txt\" cannot be renamed to \"C.TXT\"\r\nbecause this file already exists.");
    script.ExpectBox("Error", "Empty filenames are not allowed");
    EXPECT_EQ(Run("usr:", script, [&](V560FSys& b) {
        WListView* v560 = List(b, "lv_V560Files");
        Select(v560, {"b.txt"});
        // The key held down: one press and its repeats.
        for (bool repeat : {false, true, true, true}) {
            WKeyEventData k;
            // Key 46 deletes the selected rows. The first event is the press and the three after
            // it are marked as repeats, so a single delete request is expected for four events.
            k.Key = 46;
            k.Repeat = repeat;
            v560->KeyDownEvent.Fire(v560, &k);
        }
        EXPECT_EQ(Requests(0x19), 1u);
        EXPECT_EQ(Names(v560), (std::vector<std::string>{"a.txt", "c.txt"}));
        // The label edited to a new name moves the file.
        Select(v560, {"a.txt"});
        ASSERT_TRUE(v560->EditLabel(0));
        // The blanks at the end are typed on purpose: the controller's file is looked for as
        // "d.txt" below, so the label has to be trimmed.
        wlib::testing::Type(b, "d.txt  ");
        wlib::testing::Key(b, "Enter");
        // The rename is not finished when Enter returns, so messages are processed until the list
        // shows it. By then a.txt is gone and c.txt has moved to the top; the limit ends the wait
        // if that does not happen.
        wlib::WaitPumping([&] { return Names(v560).front() == "c.txt"; }, 30000);
        EXPECT_EQ(Names(v560), (std::vector<std::string>{"c.txt", "d.txt"}));
        EXPECT_EQ(Controller("usr:/dat/d.txt"), "hello");
        EXPECT_EQ(Controller("usr:/dat/a.txt"), "(none)");
        // An existing name in another case, and an empty one, are refused.
        size_t moves = Requests(0x1B);
        // a.txt has already become d.txt, so this source no longer exists. The target is checked
        // first and without asking the controller: the box names c.txt's upper-case form, and the
        // number of move requests stays the same.
        b.RenameFile("/dat/a.txt", "/dat/C.TXT");
        b.RenameFile("/dat/a.txt", "/dat/");
        EXPECT_EQ(Requests(0x1B), moves);
    }), 0);
    // A deletion and a rename were made, but the controller is flushed once, on closing, not after
    // each change.
    EXPECT_EQ(Requests(0x1C), 1u);
}

TEST_F(Browser, NamesThatWouldLeaveTheHostFolderAreRefused)
{
    // These names are stored directly on the simulated controller, which accepts them. The first
    // two contain "..", with a backslash in the second although a Linux host does not treat it as
    // a separator. The third ends in a slash, so no file name is left.
    Put("usr:/dat/..", "up");
    Put("usr:/dat/..\\escape", "out");
    Put("usr:/dat/sub/", "folder");
    const struct { const char* Entry; const char* Box; } cases[] = {
        {"..", "Filename \"..\" cannot be used"},
        {"..\\escape", "Filename \"..\\escape\" cannot be used"},
        {"sub/", "Filename is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Entry);
        Core.ClearLog();
        wlib::testing::DialogScript script;
        script.ExpectBox("Info", c.Box);
        Run("usr:", script, [&](V560FSys& b) {
            Select(List(b, "lv_V560Files"), {c.Entry});
            // Select passes over names it does not find, and with nothing selected the button
            // would have nothing to refuse. This makes sure that the entry is listed and selected.
            ASSERT_EQ(List(b, "lv_V560Files")->GetSelected().size(), 1u);
            Click(b, "cb_ToHost");
        });
        // The name is checked before the transfer starts, so the file is not even requested.
        EXPECT_EQ(Requests(0x18), 0u);
    }
    // The place "..\escape" would reach if the backslash counted as a separator. The next line
    // checks the other reading, a file in the host folder with the backslash in its name.
    EXPECT_FALSE(Exists(Tmp.Path() + "/escape"));
    EXPECT_FALSE(Exists(HostDir + "..\\escape"));
}

TEST_F(Browser, ClosingFlushesOnlyAfterAChange)
{
    Write(HostDir + "w.txt", "w");
    // Two things have to come together for a flush on closing: something was written since the
    // last flush, and flushing on close is switched on. In the last case the button has already
    // flushed, so closing adds none and the count stays 1.
    const struct {
        const char* What;
        bool Write, FlushButton, FlushOnClose, CloseBox;
        size_t Flushes;
    } cases[] = {
        {"only read", false, false, true, false, 0},
        {"wrote", true, false, true, false, 1},
        {"wrote, closed by the close box", true, false, true, true, 1},
        {"wrote, started with -u", true, false, false, false, 0},
        {"wrote, then Flush", true, true, true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Without w.txt on the controller, the copy in a later case does not run into the replace
        // question. The unlink at the end of the loop does the same for a.txt on the host.
        Core.RemoveFile("usr:/dat/w.txt");
        Core.ClearLog();
        // Taken over by Run when it sets up the browser, so it has to be set before that call.
        FlushOnClose = c.FlushOnClose;
        wlib::testing::DialogScript script;
        EXPECT_EQ(Run("usr:", script, [&](V560FSys& b) {
            // Each case copies a file from the controller first, which shows in the first one that
            // reading does not count as a change.
            Select(List(b, "lv_V560Files"), {"a.txt"});
            Click(b, "cb_ToHost");
            if (c.Write) {
                Select(List(b, "lv_HostFiles"), {"w.txt"});
                Click(b, "cb_ToV560");
            }
            if (c.FlushButton) {
                Click(b, "cb_Flush");
                EXPECT_FALSE(b.IsDirty());
            }
            if (c.CloseBox) {
                // Closes the window without OK. Run finds it invisible and leaves out its click,
                // and the end code is 0 on this way too.
                b.Close();
                wlib::testing::Pump(50);
                EXPECT_FALSE(b.GetVisible());
            }
        }), 0);
        EXPECT_EQ(Requests(0x1C), c.Flushes);
        unlink((HostDir + "a.txt").c_str());
    }
}

TEST_F(Browser, EditsACopyInThePrivateFolderAndSavesOnlyAChange)
{
    // The box gives 6 for yes and 7 for no; -1 stands for a case in which no question is expected.
    // An empty NewText leaves the file untouched.
    const struct { const char* What; std::string NewText; int Answer; const char* OnController; size_t Flushes; } cases[] = {
        {"unchanged", "", -1, "hello", 0},
        {"changed, not saved", "edited", 7, "hello", 0},
        {"changed and saved", "edited", 6, "edited", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // The last case changes the file on the controller, so each one starts by storing the
        // original text again, before the log is cleared.
        Put("usr:/dat/a.txt", "hello");
        Core.ClearLog();
        std::vector<std::string> opened;
        V560FSys* browser = nullptr;
        // Takes the place of an external editor and runs while the browser waits for it. It refers
        // to variables of this pass of the loop, so it is assigned anew before each Run, and
        // browser is filled in by the steps before the double click starts the editing.
        Editor = [&](const WString& path) {
            opened.push_back(path.str());
            EXPECT_EQ(Read(path.str()), "hello");
            // While the editor runs the browser takes no commands and stays open.
            EXPECT_FALSE(browser->FindControl("cb_OK")->GetEnabled());
            EXPECT_FALSE(browser->FindControl("lv_V560Files")->GetEnabled());
            // An attempt to close is ignored while the file is being edited. Otherwise the browser
            // would be gone when the editor returns and could not ask about saving.
            browser->Close();
            wlib::testing::Pump(50);
            EXPECT_TRUE(browser->GetVisible());
            if (!c.NewText.empty()) {
                // A later modification time, as an editor's save gives.
                Write(path.str(), c.NewText);
                // The time is set five seconds ahead because the copy and the edit can fall into
                // the same second, where the modification time might look unchanged. UTIME_OMIT
                // leaves the access time as it is.
                timespec t[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
                utimensat(AT_FDCWD, path.c_str(), t, 0);
            }
        };
        wlib::testing::DialogScript script;
        if (c.Answer >= 0)
            script.ExpectBox("V560 File", "The file '/dat/a.txt' has been modified.\r\nSave changes?").Answer(c.Answer);
        Run("usr:", script, [&](V560FSys& b) {
            browser = &b;
            WListView* v560 = List(b, "lv_V560Files");
            Select(v560, {"a.txt"});
            WListEventData e;
            e.Row = 0;
            v560->DoubleClickEvent.Fire(v560, &e);
        });
        // One call with the path in the temporary folder: the file is opened once, under its own
        // name, and not in the host folder that is shown.
        EXPECT_EQ(opened, std::vector<std::string>{TempFolder + "a.txt"});
        // The copy is removed in all three cases, also when the changes are not saved.
        EXPECT_FALSE(Exists(TempFolder + "a.txt"));
        EXPECT_EQ(Controller("usr:/dat/a.txt"), c.OnController);
        EXPECT_EQ(Requests(0x1C), c.Flushes);
    }
}

TEST_F(Browser, SysVolumeIsFlatAndItsEmptyFolderIsStored)
{
    Core.PutFile("sys:x.cfg", Data("cfg"));
    wlib::testing::DialogScript script;
    EXPECT_EQ(Run("sys:", script, [&](V560FSys& b) {
        EXPECT_EQ(b.FindControl("lv_V560Dir")->GetText().str(), "sys:");
        std::vector<std::string> names = Names(List(b, "lv_V560Files"));
        // Looks for the one name instead of comparing the whole list, so other files on "sys:" do
        // not matter.
        EXPECT_NE(std::find(names.begin(), names.end(), "x.cfg"), names.end());
        EXPECT_EQ(std::find(names.begin(), names.end(), "/dat/a.txt"), names.end());   // "usr:" is not listed
        // The folder list holds "sys:" only, and choosing it changes nothing.
        auto* dirs = dynamic_cast<WListBox*>(b.FindControl("lv_V560DirSel"));
        // With a single entry there is no other folder to change to, unlike on "usr:", where the
        // list offers "/dat/" and "/www/".
        EXPECT_EQ(dirs->GetCount(), 1);
        Select(List(b, "lv_V560Files"), {"x.cfg"});
        // Names on this volume have no folder in front, so the rename gets the bare names, where
        // "usr:" takes "/dat/a.txt".
        b.RenameFile("x.cfg", "y.cfg");
        EXPECT_EQ(Controller("sys:y.cfg"), "cfg");
    }), 0);
    // The browser writes its folder when it closes. For "sys:" that is an empty value, and the run
    // below has to cope with finding it.
    std::string ini = Read(Tmp.Path() + "/v560term.ini");
    EXPECT_NE(ini.find("V560Dir = \"\""), std::string::npos) << ini;
    // A "usr:" browser turns the stored empty folder into "/dat/".
    Run("usr:", script, [&](V560FSys& b) { EXPECT_EQ(b.GetV560Dir().str(), "/dat/"); });
}

// The stored place: relative to the main form, kept on the screen; a
// section with X but without readable Y, W or H leaves the window as it is.
TEST_F(Browser, StoredPlaceIsClampedAndAnIncompleteOneIgnored)
{
    WRect screen = wlib::GetScreenSize();
    WRect main = Host->GetRectangle();
    // X and Y count from the corner of the main form, so "inside" expects main.x + 10. Too far to
    // the right, the window is moved back until 200 pixels are left between its left edge and the
    // edge of the screen; above the top it goes to 0.
    const struct { const char* What; std::string Keys; bool Placed; int X, Y; } cases[] = {
        {"inside", "X=10\nY=20\nW=700\nH=400\n", true, main.x + 10, main.y + 20},
        {"beyond the right edge", "X=100000\nY=20\nW=700\nH=400\n", true, screen.w - 200, main.y + 20},
        {"beyond the top", "X=10\nY=-100000\nW=700\nH=400\n", true, main.x + 10, 0},
        {"X without Y", "X=10\nW=700\nH=400\n", false, 0, 0},
        {"H unreadable", "X=10\nY=20\nW=700\nH=abc\n", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Written anew for each case, because the browser of the previous one stored its own
        // settings in this file when it closed.
        Write(Tmp.Path() + "/v560term.ini", "[V560FSYS]\nHostDir=\"" + HostDir + "\"\n" + c.Keys);
        wlib::testing::DialogScript script;
        WRect r;
        // The rectangle is taken while the window is open, since the browser no longer exists when
        // Run returns.
        Run("usr:", script, [&](V560FSys& b) { r = b.GetRectangle(); });
        if (c.Placed) {
            EXPECT_EQ(r.x, c.X);
            EXPECT_EQ(r.y, c.Y);
            EXPECT_EQ(r.w, 700);
            EXPECT_EQ(r.h, 400);
        } else {
            // If a place is ignored, the stored width is too. The check works because the
            // browser's own width is not 700.
            EXPECT_NE(r.w, 700);
        }
    }
}

TEST_F(Browser, HostFoldersOpenByDoubleClickAndDotNamesAreAskedFor)
{
    mkdir((HostDir + "sub").c_str(), 0700);
    // Six bytes here against thirteen on the controller, so the size in the question tells which
    // of the two files it describes.
    Write(HostDir + "sub/.rc", "hostrc");
    Put("usr:/dat/.rc", "controller rc");
    wlib::testing::DialogScript script;
    std::string asked;
    script.OnDialog("DlgReplaceFile", [&](WDialog& d) {
        asked = d.FindControl("label_Src")->GetText().str();
        // Answer 3 is no, so the host file has to keep its text, which is checked at the end.
        d.EndDialog(3);
    });
    Run("usr:", script, [&](V560FSys& b) {
        WListView* host = List(b, "lv_HostFiles");
        Select(host, {"sub"});
        WListEventData e;
        // "sub" is the one entry of the host folder and therefore row 0.
        e.Row = 0;
        host->DoubleClickEvent.Fire(host, &e);
        EXPECT_EQ(b.GetHostDir().str(), HostDir + "sub/");
        EXPECT_EQ(host->GetCount(), 0);   // only a dot-name there
        // "<<" onto the dot-name, which has no row: asked with the file's own size.
        Select(List(b, "lv_V560Files"), {".rc"});
        Click(b, "cb_ToHost");
        Click(b, "toolb_HostUp");
        // Going up removes just the last part of the path and keeps the trailing slash.
        EXPECT_EQ(b.GetHostDir().str(), HostDir);
    });
    EXPECT_EQ(asked.substr(0, 22), "6 bytes, last change: ") << asked;
    EXPECT_EQ(Read(HostDir + "sub/.rc"), "hostrc");
}

// Edit and Rename need exactly one selected row, Delete at least one; Esc
// stores the settings and leaves the window open.
TEST_F(Browser, PopupFollowsTheSelectionAndEscapeOnlyStores)
{
    Put("usr:/dat/b.txt", "bee");
    wlib::testing::DialogScript script;
    std::vector<std::string> states;
    // Called instead of showing the menu. It notes one digit for each of the three commands, in
    // the order of the menu, and returns 0, so that no command is carried out.
    wlib::SetPopupMenuHook([&](const WVector<wlib::PopupItem>& items) {
        std::string s;
        for (const auto& i : items)
            if (i.Text == "Edit" || i.Text == "Rename" || i.Text == "Delete") s += i.Enabled ? "1" : "0";
        states.push_back(s);
        return 0;
    });
    Run("usr:", script, [&](V560FSys& b) {
        WListView* v560 = List(b, "lv_V560Files");
        // No row, one row and two rows, each followed by a right click that brings up the menu
        // anew.
        for (auto sel : {std::initializer_list<const char*>{}, {"a.txt"}, {"a.txt", "b.txt"}}) {
            Select(v560, sel);
            WMouseEventData m;
            v560->RightButtonUpEvent.Fire(v560, &m);
        }
        b.SetV560Dir("/www/");
        wlib::testing::KeyInActiveModal("Esc");
        wlib::testing::Pump(50);
        EXPECT_TRUE(b.GetVisible());
        // Read while the browser is still open: the settings are written by Esc itself and not by
        // the closing that follows.
        EXPECT_NE(Read(Tmp.Path() + "/v560term.ini").find("V560Dir = \"/www/\""), std::string::npos);
    });
    // The last digit is Delete. With two rows it is the one command left, because Edit and Rename
    // work on a single file.
    EXPECT_EQ(states, (std::vector<std::string>{"000", "111", "001"}));
}

namespace {
// The picture of each row, by the row's name.
std::map<std::string, int> Pictures(WListView* l)
{
    // The rows are keyed by name, so two maps are equal when each name has kept its picture, in
    // whatever order the rows stand. Names have to be unique within the list.
    std::map<std::string, int> out;
    for (int r = 0; r < l->GetCount(); ++r) out[l->GetItemText(r, 0).str()] = l->GetItemImage(r);
    return out;
}

bool SamePicture(const WBitmap& a, const WBitmap& b)
{
    // The sizes are compared first, so the loops below do not read pixels that lie outside the
    // second picture.
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return false;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x)
            if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
    return true;
}

// Every row shows a picture of its own from both lists (16 and 32 pixels),
// and the lists hold exactly one picture per row.
void ExpectOnePicturePerRow(WListView* l)
{
    WImageList* small = l->GetImageList(true);
    WImageList* large = l->GetImageList(false);
    // A failing ASSERT leaves just this function; the test that called it goes on with its next
    // line.
    ASSERT_TRUE(small && large);
    EXPECT_EQ(small->GetSize(), 16);
    EXPECT_EQ(large->GetSize(), 32);
    EXPECT_EQ(small->GetCount(), l->GetCount());
    EXPECT_EQ(large->GetCount(), l->GetCount());
    // Collects the picture numbers in use. As many different numbers as rows, each within the
    // range of the list, and as many pictures as rows: together this means that no picture is
    // shared and none is left over. An empty list passes with zero everywhere.
    std::set<int> seen;
    for (int r = 0; r < l->GetCount(); ++r) {
        int i = l->GetItemImage(r);
        EXPECT_TRUE(i >= 0 && i < small->GetCount()) << l->GetItemText(r, 0).c_str();
        seen.insert(i);
    }
    EXPECT_EQ(int(seen.size()), l->GetCount());
}
}  // namespace

// The four View commands of both popups switch their own list's mode and
// keep its rows; the other list stays in the details view.
TEST_F(Browser, ViewCommandsSwitchOnlyTheirListAndKeepTheRows)
{
    Put("usr:/dat/b.htm", "bee");
    Write(HostDir + "x.txt", "abc");
    mkdir((HostDir + "sub").c_str(), 0700);
    // One command of the menu with the mode it leads to and its caption in each of the two popups.
    // The captions are compared exactly, so both are kept.
    struct Case {
        int Id;
        int Mode;   // 0 large icons, 1 details, 2 small icons, 3 list
        const char* HostText;
        const char* V560Text;
    };
    const Case cases[] = {
        {10001, 0, "Large Symbols", "Large Symols"},
        {10002, 2, "Small Symbols", "Small Symbols"},
        {10003, 3, "List", "List"},
        {10004, 1, "Details", "Details"},
        {10001, 0, "Large Symbols", "Large Symols"},
    };
    wlib::testing::DialogScript script;
    // The number the hook returns in place of the user's choice. It is set before each right
    // click, and the browser then carries out that command.
    int choose = 0;
    std::map<int, std::string> offered;
    wlib::SetPopupMenuHook([&](const WVector<wlib::PopupItem>& items) {
        offered.clear();
        for (const auto& i : items) offered[i.Id] = i.Text.str();
        return choose;
    });
    Run("usr:", script, [&](V560FSys& b) {
        WListView* host = List(b, "lv_HostFiles");
        WListView* v560 = List(b, "lv_V560Files");
        EXPECT_EQ(host->GetViewMode(), 1);
        EXPECT_EQ(v560->GetViewMode(), 1);
        // Every cell is kept, not just the names, so a view that lost a column or changed the
        // order would be noticed.
        const auto hostRows = Rows(host), v560Rows = Rows(v560);
        for (WListView* list : {host, v560}) {
            WListView* other = list == host ? v560 : host;
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << (list == host ? "host " : "controller ") << c.Id);
                choose = c.Id;
                WMouseEventData m;
                list->RightButtonUpEvent.Fire(list, &m);
                EXPECT_EQ(offered[c.Id], list == host ? c.HostText : c.V560Text);
                EXPECT_EQ(list->GetViewMode(), c.Mode);
                EXPECT_EQ(other->GetViewMode(), 1);
                EXPECT_EQ(Rows(host), hostRows);
                EXPECT_EQ(Rows(v560), v560Rows);
            }
            // The cases end with large symbols. The list goes back to details here, because in the
            // second pass it is the other list, which is expected to be in that view.
            choose = 10004;
            WMouseEventData m;
            list->RightButtonUpEvent.Fire(list, &m);
        }
        // A picture of the browser with large symbols on the left and a
        // list on the right.
        choose = 10001;
        WMouseEventData m;
        host->RightButtonUpEvent.Fire(host, &m);
        choose = 10003;
        v560->RightButtonUpEvent.Fire(v560, &m);
        wlib::testing::Pump(30);
        // Checks merely that the window can be drawn and stored in these two views; the content of
        // the picture is not compared.
        EXPECT_TRUE(wlib::testing::Grab(b).SavePng(WString(Tmp.Path() + "/browser_icons.png")));
    });
}

// Each fill gives every row of both lists its picture: host rows the
// desktop's picture of the file or folder, controller rows that of their
// file type; a refill starts the pictures afresh and sorting moves them with
// their rows.
TEST_F(Browser, EveryRowHasItsPictureAfterEachFill)
{
    Put("usr:/dat/b.htm", "bee");
    Put("usr:/dat/noext", "n");
    Put("usr:/www/index.htm", "0123456789");
    Write(HostDir + "x.txt", "abc");
    Write(HostDir + "y.htm", "abcdef");
    mkdir((HostDir + "sub").c_str(), 0700);
    wlib::testing::DialogScript script;
    Run("usr:", script, [&](V560FSys& b) {
        WListView* host = List(b, "lv_HostFiles");
        WListView* v560 = List(b, "lv_V560Files");
        // The rows are looked up by name below, so a wrong number of them ends the test here,
        // before the pictures are compared.
        ASSERT_EQ(host->GetCount(), 3);
        ASSERT_EQ(v560->GetCount(), 3);
        ExpectOnePicturePerRow(host);
        ExpectOnePicturePerRow(v560);

        struct Expect {
            WListView* List;
            const char* Row;
            // Host files exist, so they are asked for by their full path. Controller files do not
            // exist on the host; they get a pattern with their extension, "*.htm" for b.htm, or
            // "*" when there is none.
            std::string Path;   // what the desktop is asked for
        };
        const Expect expects[] = {
            {host, "x.txt", HostDir + "x.txt"},
            {host, "sub", HostDir + "sub"},
            {v560, "b.htm", "*.htm"},
            {v560, "a.txt", "*.txt"},
            {v560, "noext", "*"},
        };
        for (const Expect& e : expects) {
            SCOPED_TRACE(e.Row);
            int image = Pictures(e.List)[e.Row];
            // One picture number serves both lists, so the small and the large picture have to be
            // stored at the same position.
            for (bool small : {true, false}) {
                WImageList* l = e.List->GetImageList(small);
                EXPECT_TRUE(SamePicture(l->GetImage(image), wlib::FileIcon(WString(e.Path), l->GetSize())));
            }
        }

        // Sorting by size keeps each row's picture.
        auto hostBefore = Pictures(host), v560Before = Pictures(v560);
        WListEventData col;
        // The size is column 1 on the host side but column 2 on the controller side, where the
        // attribute stands between name and size.
        col.Column = 1;
        host->ColumnClickEvent.Fire(host, &col);
        col.Column = 2;
        v560->ColumnClickEvent.Fire(v560, &col);
        EXPECT_EQ(Pictures(host), hostBefore);
        EXPECT_EQ(Pictures(v560), v560Before);

        // Refreshing, changing folders and going up fill the lists afresh.
        EXPECT_EQ(b.Refresh(), 0);
        ExpectOnePicturePerRow(v560);
        b.SetV560Dir("/www/");
        // The folder has one file where the last one had three. The helper then compares the
        // number of pictures with it, so pictures kept from the previous fill would be found.
        ASSERT_EQ(v560->GetCount(), 1);
        ExpectOnePicturePerRow(v560);
        b.SetHostDir(WString(HostDir + "sub/"));
        // "sub" is empty, and the picture lists have to be emptied along with the rows.
        EXPECT_EQ(host->GetCount(), 0);
        ExpectOnePicturePerRow(host);
        // Fills the list again from empty, where picture numbers have to start from the beginning
        // to fit the new rows.
        b.SetHostDir(WString(HostDir));
        ExpectOnePicturePerRow(host);
    });
}
