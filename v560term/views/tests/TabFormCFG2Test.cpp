// The Config page offscreen on the build's configuration library: showing
// and checking sources, the image it hands out and adopts, its queries, and
// the calibration write-back on a real image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "testkit/TempDir.h"
#include "v560term/base/boxes.h"
#include "v560term/base/pictures.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/modmgr.h"
#include "v560term/views/ListCfg.h"
#include "v560term/views/TabFormCFG2.h"
#include "wlib/bars.h"
#include "wlib/canvas.h"
#include "wlib/testing.h"

namespace {

using wlib::testing::App;
using wlib::testing::DialogScript;
using wlib::testing::Grab;
using wlib::testing::Pump;

struct Failures : ::testing::Environment {
    void SetUp() override
    {
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
    }
};
::testing::Environment* const FailuresEnv = ::testing::AddGlobalTestEnvironment(new Failures);

std::string ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Line 7 names its port with a number.
const char* const BrokenSource = "# broken\n"
                                 "MODULE 100 {\n"
                                 "    PORT 0 { NAME \"AI1\"; GAIN 1.0; OFFSET 0.0; PREGAIN 4; FILTER 50; }\n"
                                 "} SLOT 0;\n"
                                 "\n"
                                 "MODULE 220 {\n"
                                 "    PORT 0 { NAME 5; GAIN 1; OFFSET 0; }\n"
                                 "} SLOT 2;\n";

// Analog outputs only.
const char* const OutputsSource = "MODULE 220 {\n"
                                  "    PORT 0 { NAME \"PumpSpeed1\";  GAIN 1; OFFSET 0; }\n"
                                  "    PORT 3 { NAME \"PumpSpeed4\";  GAIN 1; OFFSET -.5; }\n"
                                  "} SLOT 2;\n";

// The same source put right: as long as BrokenSource, so that a copy that
// keeps the time leaves size and modification time as they were.
const char* const FixedSource = "# fine\n"
                                "MODULE 100 {\n"
                                "    PORT 0 { NAME \"AI1\"; GAIN 1.0; OFFSET 0.0; PREGAIN 4; FILTER 50; }\n"
                                "} SLOT 0;\n"
                                "\n"
                                "MODULE 220 {\n"
                                "    PORT 0 { NAME \"P\"; GAIN 1; OFFSET 0; }\n"
                                "} SLOT 2;\n";

// Waits until the clock the file system stamps changes with has passed the
// file's last change, as it has for any file not written just now.
void WaitPastLastChange(const std::string& file)
{
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    for (int i = 0; i < 60000; ++i) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
            return;
        usleep(1000);
    }
    FAIL() << "the clock never passed the change time of " << file;
}

// Writes a new text into the file in place and sets its times back, as
// "cp -p", "rsync -a --inplace" or "tar x" over an existing file leave it:
// the same device, inode, size and modification time.
void ReplaceKeepingTheTime(const std::string& file, const std::string& text)
{
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_EQ(off_t(text.size()), before.st_size);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

class ConfigPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        static bool loaded = [] {
            ResetCommandLineSettings();
            ParseCommandLine(WVector<WString>{"-l", V560_TEST_LIBBASE});
            ModMgr::ResetIFVersion();
            return ModMgr::SetIFVersion(10);
        }();
        ASSERT_TRUE(loaded);
        Page = std::make_unique<TabFormCFG2>();
        ASSERT_TRUE(Page->Create(nullptr));
        Page->Move(0, 0, 600, 400);
        Page->Show(true);
        Pump(20);
    }
    void TearDown() override
    {
        Page->FreeData();
        Page->Destroy();
        Pump(20);
        Page.reset();
    }
    // The compiled image of a source, copied out of the library.
    std::string Compile(const std::string& source)
    {
        std::string file = Dir.Write("image-src/plant.cfg", source);
        CfgErrorDesc desc{};
        EXPECT_EQ(DllCfgLoad(file.c_str(), &desc), 0) << desc.Text;
        void* data = nullptr;
        uint32_t size = 0;
        DllCfgGetData(&data, &size);
        std::string image(static_cast<const char*>(data), size);
        DllCfgFree();
        return image;
    }
    std::string Plant() { return ReadBytes(std::string(V560_VIEWS_TEST_SRC) + "/../../../examples/plant.cfg"); }
    // Floating or docking: a new page takes over what the old one handed
    // over and loads the source, as the main window makes it.
    void MovePage(const std::string& file, const std::function<void()>& beforeLoad = nullptr)
    {
        std::unique_ptr<PageState> state = Page->HandOver();
        Page->Destroy();
        Pump(20);
        Page = std::make_unique<TabFormCFG2>();
        ASSERT_TRUE(Page->Create(nullptr));
        Page->Move(0, 0, 600, 400);
        Page->Show(true);
        Page->TakeOver(*state);
        if (beforeLoad) beforeLoad();
        Page->LoadFile(WFilePath(file.c_str()));
        Pump(20);
    }
    // What the page shows: the label, whether the view holds the text, and
    // the marked line (0: none) with whether any of the text is red.
    struct Shown {
        std::string Label;
        bool Text;
        long Marked;
        bool Red;
    };
    Shown Showing(const std::string& text)
    {
        const WString& view = Page->GetView()->GetPlainText();
        std::string want;
        for (char c : text) want += c == '\n' ? std::string("\r\n") : std::string(1, c);
        bool red = false;
        for (int i = 0; i < int(view.size()) && !red; ++i) red = Page->GetView()->GetColorAt(i) == WRGB(255, 0, 0);
        return {Page->GetLabel()->GetText().str(), view.str() == want, Page->GetView()->GetMarkedLine(), red};
    }
    WToolBar* Tools() { return Page->GetToolBar(); }

    testkit::TempDir Dir;
    std::unique_ptr<TabFormCFG2> Page;
};

TEST_F(ConfigPage, WithoutASourceTheFileButtonsAreOffAndCheckDoesNothing)
{
    DialogScript script;
    EXPECT_EQ(Page->GetLabel()->GetText(), "No CFG Loaded");
    EXPECT_EQ(Page->GetView()->GetPlainText(), "");
    EXPECT_FALSE(Tools()->IsEnabled(103));
    EXPECT_FALSE(Tools()->IsEnabled(104));
    EXPECT_FALSE(Tools()->IsEnabled(100));
    EXPECT_FALSE(Tools()->IsEnabled(101));
    Page->Check();
    EXPECT_FALSE(Page->HasImage());
    EXPECT_TRUE(script.Boxes().empty());
    // A source switches them on; the link buttons follow the link alone.
    Page->LoadFile(WFilePath(Dir.Write("a.cfg", OutputsSource).c_str()));
    EXPECT_TRUE(Tools()->IsEnabled(103));
    EXPECT_TRUE(Tools()->IsEnabled(104));
    EXPECT_EQ(Page->GetLabel()->GetText(), Dir / "a.cfg");
    Page->EnableLinkButtons(true);
    EXPECT_TRUE(Tools()->IsEnabled(100));
    EXPECT_TRUE(Tools()->IsEnabled(101));
    Page->LoadFile(WFilePath());
    EXPECT_EQ(Page->GetLabel()->GetText(), "No CFG Loaded");
    EXPECT_FALSE(Tools()->IsEnabled(103));
}

TEST_F(ConfigPage, LabelAndViewFollowThePagesSize)
{
    for (WRect size : {WRect{0, 0, 600, 400}, WRect{0, 0, 350, 250}}) {
        Page->Move(size.x, size.y, size.w, size.h);
        Pump(30);
        WRect c = Page->GetClientRectangle();
        int top = Tools()->GetHeight();
        EXPECT_EQ(Page->GetLabel()->GetRectangle(), (WRect{2, top, c.w - 5, 20}));
        EXPECT_EQ(Page->GetView()->GetRectangle(), (WRect{2, top + 23, c.w - 5, c.h - top - 26}));
    }
}

TEST_F(ConfigPage, AParseErrorIsMarkedAtItsLineAndNamedInTheLabel)
{
    std::string file = Dir.Write("broken.cfg", BrokenSource);
    Page->LoadFile(WFilePath(file.c_str()));
    DialogScript script;
    Tools()->Click(103);   // "Debug Configuration"
    EXPECT_TRUE(script.Boxes().empty());
    EXPECT_EQ(Page->GetLabel()->GetText().str(), "String constant expected");
    EXPECT_FALSE(Page->HasImage());
    // Line 7 is red, line 6 is not.
    const WString& text = Page->GetView()->GetPlainText();
    int line7 = text.Position("    PORT 0 { NAME 5");
    int line6 = text.Position("MODULE 220");
    ASSERT_GT(line7, 0);
    EXPECT_EQ(Page->GetView()->GetColorAt(line7), WRGB(255, 0, 0));
    EXPECT_NE(Page->GetView()->GetColorAt(line6), WRGB(255, 0, 0));
    EXPECT_EQ(Page->GetView()->LineFromChar(-1), 6);
    Pump(30);
    EXPECT_TRUE(Grab(*Page).SavePng(WString(Dir / "config_page_error.png")));
    // Nothing is handed out for sending.
    void* data = nullptr;
    uint32_t size = 0;
    EXPECT_FALSE(Page->LoadForSend(WFilePath(file.c_str()), data, size));
    EXPECT_EQ(data, nullptr);
    EXPECT_FALSE(Page->HasImage());
}

TEST_F(ConfigPage, ACorrectSourceIsCheckedAndKeptOnlyForSending)
{
    std::string file = Dir.Write("plant.cfg", Plant());
    Page->LoadFile(WFilePath(file.c_str()));
    DialogScript script;
    Page->Check();
    EXPECT_EQ(Page->GetLabel()->GetText(), "Configuration is correct!");
    EXPECT_FALSE(Page->HasImage());
    void* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(Page->LoadForSend(WFilePath(file.c_str()), data, size));
    EXPECT_EQ(Page->GetLabel()->GetText(), "Configuration is correct!");
    ASSERT_GT(size, 16652u);
    EXPECT_EQ(std::memcmp(data, "CFG!", 4), 0);
    EXPECT_TRUE(Page->HasImage());
    Page->FreeData();
    EXPECT_FALSE(Page->HasImage());
    EXPECT_TRUE(script.Boxes().empty());
    // A source that is not there.
    script.ExpectBox("Error", "Configuration File: \"" + Dir / "gone.cfg" + "\" does not exist");
    EXPECT_FALSE(Page->LoadForSend(WFilePath((Dir / "gone.cfg").c_str()), data, size));
    // One that cannot be read: named, with the reason.
    const std::string folder = Dir / "folder.cfg", fifo = Dir / "fifo.cfg";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    script.ExpectBox("Error", "Configuration File: \"" + folder + "\" cannot be read\r\nError: Is a directory (21)");
    script.ExpectBox("Error", "Configuration File: \"" + fifo + "\" cannot be read\r\nError: not a regular file");
    EXPECT_FALSE(Page->LoadForSend(WFilePath(folder.c_str()), data, size));
    EXPECT_FALSE(Page->LoadForSend(WFilePath(fifo.c_str()), data, size));
}

// A check's result and marked line belong to the text checked. A source
// changed on disk in a way that keeps size and modification time (a copy
// with "cp -p", "rsync -a", "tar x") is no longer the one checked: a moved
// page shows it as it is, unchecked. A check that passes shows the text it
// checked, with no line marked, also after a move.
TEST_F(ConfigPage, ACheckShowsTheTextItCheckedAndHoldsOnlyForIt)
{
    ASSERT_EQ(std::strlen(FixedSource), std::strlen(BrokenSource));
    const std::string Correct = "Configuration is correct!";
    const std::string Error = "String constant expected";
    struct Row {
        const char* what;
        const char* first;     // the source checked first
        const char* replaced;  // the text put in with its time kept, then a move
        bool recheck;          // checked again after the change, before the move
        Shown checked;         // shown after the last check
        Shown moved;           // shown by the page made by the move (label "@": the path)
    } rows[] = {
        {"broken, put right keeping the time", BrokenSource, FixedSource, false,
         {Error, true, 7, true}, {"@", true, 0, false}},
        {"correct, broken keeping the time", FixedSource, BrokenSource, false,
         {Correct, true, 0, false}, {"@", true, 0, false}},
        {"broken, put right and checked again", BrokenSource, FixedSource, true,
         {Correct, true, 0, false}, {Correct, true, 0, false}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string file = Dir.Write("row.cfg", r.first);
        WaitPastLastChange(file);
        Page->LoadFile(WFilePath(file.c_str()));
        DialogScript script;
        Page->Check();
        ReplaceKeepingTheTime(file, r.replaced);
        if (r.recheck) {
            WaitPastLastChange(file);
            Page->Check();
        }
        const std::string last = r.recheck ? r.replaced : r.first;
        Shown s = Showing(last);
        EXPECT_EQ(s.Label, r.checked.Label);
        EXPECT_EQ(s.Text, r.checked.Text) << Page->GetView()->GetPlainText().str();
        EXPECT_EQ(s.Marked, r.checked.Marked);
        EXPECT_EQ(s.Red, r.checked.Red);

        MovePage(file);
        s = Showing(r.replaced);
        EXPECT_EQ(s.Label, std::string(r.moved.Label) == "@" ? file : r.moved.Label);
        EXPECT_EQ(s.Text, r.moved.Text) << Page->GetView()->GetPlainText().str();
        EXPECT_EQ(s.Marked, r.moved.Marked);
        EXPECT_EQ(s.Red, r.moved.Red);
        EXPECT_TRUE(script.Boxes().empty());
    }
}

// Another program saves the source while the page checks it: between the
// library's compile and the view's reading of the file. The page must not
// show a result over a text it did not check, nor hand out an image of a
// text no longer on disk.
TEST_F(ConfigPage, ASourceSavedDuringTheCheckIsSaidToHaveChanged)
{
    const std::string Changed = "The file changed during the check: check it again";
    struct Row {
        const char* what;
        const char* checked;   // on disk when the compile reads it
        const char* saved;     // on disk when the page shows it
        bool forSending;
    } rows[] = {
        {"correct, broken saved", FixedSource, BrokenSource, false},
        {"broken, put right saved", BrokenSource, FixedSource, false},
        {"correct, broken saved while sending", FixedSource, BrokenSource, true},
        {"correct, another text saved", FixedSource, OutputsSource, false},
    };
    auto keep = TabFormCFG2::Compile;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string file = Dir.Write("saved.cfg", r.checked);
        Page->LoadFile(WFilePath(file.c_str()));
        TabFormCFG2::Compile = [&](const char* path, CfgErrorDesc* desc) {
            const int result = keep(path, desc);
            std::ofstream(file, std::ios::binary | std::ios::trunc) << r.saved;
            return result;
        };
        DialogScript script;
        void* data = nullptr;
        uint32_t size = 0;
        if (r.forSending) EXPECT_FALSE(Page->LoadForSend(WFilePath(file.c_str()), data, size));
        else Page->Check();
        TabFormCFG2::Compile = keep;
        Shown s = Showing(r.saved);
        EXPECT_EQ(s.Label, Changed);
        EXPECT_TRUE(s.Text) << Page->GetView()->GetPlainText().str();
        EXPECT_EQ(s.Marked, 0);
        EXPECT_FALSE(s.Red);
        EXPECT_FALSE(Page->HasImage());
        EXPECT_TRUE(script.Boxes().empty());
        // Floated or docked, the page still says so over the same text: the
        // file on disk is the one shown.
        MovePage(file);
        s = Showing(r.saved);
        EXPECT_EQ(s.Label, Changed);
        EXPECT_TRUE(s.Text) << Page->GetView()->GetPlainText().str();
        EXPECT_EQ(s.Marked, 0);
        EXPECT_FALSE(s.Red);
        EXPECT_FALSE(Page->HasImage());
        // Checked again, the result is the text's own.
        Page->Check();
        EXPECT_NE(Showing(r.saved).Label, Changed);
        EXPECT_TRUE(Showing(r.saved).Text);
    }
    TabFormCFG2::Compile = keep;
}

// Another program saves the source while a move carries a check's error
// over to the new page, just before the view reads the file to mark the
// line: the error and its line belong to the text checked, not to the one
// now on screen, which is shown as loaded, unchecked.
TEST_F(ConfigPage, ASourceSavedAsAMoveMarksTheErrorLineIsShownUnchecked)
{
    struct Row {
        const char* what;
        const char* saved;
    } rows[] = {
        {"put right", FixedSource},
        {"another text", OutputsSource},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string file = Dir.Write("moved.cfg", BrokenSource);
        WaitPastLastChange(file);
        Page->LoadFile(WFilePath(file.c_str()));
        DialogScript script;
        Page->Check();
        ASSERT_EQ(Showing(BrokenSource).Marked, 7);
        bool saved = false;
        MovePage(file, [&] {
            JTextBox::Reading = [&](const WFilePath&) {
                if (saved) return;
                saved = true;
                std::ofstream(file, std::ios::binary | std::ios::trunc) << r.saved;
            };
        });
        JTextBox::Reading = nullptr;
        ASSERT_TRUE(saved) << "the move read nothing";
        Shown s = Showing(r.saved);
        EXPECT_EQ(s.Label, file);
        EXPECT_TRUE(s.Text) << Page->GetView()->GetPlainText().str();
        EXPECT_EQ(s.Marked, 0);
        EXPECT_FALSE(s.Red);
        EXPECT_TRUE(script.Boxes().empty());
        // Moved again with the file as it is now, the page stays so.
        WaitPastLastChange(file);
        MovePage(file);
        s = Showing(r.saved);
        EXPECT_EQ(s.Label, file);
        EXPECT_TRUE(s.Text);
        EXPECT_EQ(s.Marked, 0);
    }
}

// The status line holds its longest texts whole at the sizes the terminal
// gives the page (its tab and its floating window at the terminal's default
// size), larger and smaller; the view lies below it, the text in sight.
// V560_UI_SNAPSHOTS=FOLDER keeps the pictures for review.
TEST_F(ConfigPage, TheStatusLineIsWholeAtTheTerminalsSizes)
{
    // The tool bar's pictures, as the program shows them.
    RegisterTerminalPictures();
    const std::string file = Dir.Write("look.cfg", FixedSource);
    MovePage(file);
    const char* shots = std::getenv("V560_UI_SNAPSHOTS");
    const std::string folder = shots ? std::string(shots) : Dir.Path();
    WBitmap probe(1, 1);
    WCanvas measure(probe);
    measure.SetFont("8.MS Sans Serif");
    auto keep = TabFormCFG2::Compile;
    struct State {
        const char* name;
        const char* label;
        std::function<void()> make;
    } states[] = {
        {"checked", "Configuration is correct!", [&] { Page->Check(); }},
        {"changed", "The file changed during the check: check it again",
         [&] {
             TabFormCFG2::Compile = [&](const char* path, CfgErrorDesc* desc) {
                 const int result = keep(path, desc);
                 std::ofstream(file, std::ios::binary | std::ios::trunc) << BrokenSource;
                 return result;
             };
             Page->Check();
             TabFormCFG2::Compile = keep;
         }},
    };
    // The tab at the main window's default size gives the page 392 x 409,
    // its floating window 392 x 448.
    struct Size {
        const char* name;
        int w, h;
    } sizes[] = {{"tab", 392, 409}, {"floating", 392, 448}, {"large", 900, 600}, {"small", 300, 300}};
    for (const State& st : states) {
        SCOPED_TRACE(st.name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << FixedSource;
        Page->LoadFile(WFilePath(file.c_str()));
        DialogScript script;
        st.make();
        ASSERT_EQ(Page->GetLabel()->GetText().str(), st.label);
        for (const Size& z : sizes) {
            SCOPED_TRACE(z.name);
            Page->Move(0, 0, z.w, z.h);
            Pump(30);
            const WRect label = Page->GetLabel()->GetRectangle();
            const WRect view = Page->GetView()->GetRectangle();
            const WRect c = Page->GetClientRectangle();
            EXPECT_GE(label.w, measure.TextWidth(st.label) + 4);
            EXPECT_GE(label.h, measure.TextHeight());
            EXPECT_LE(label.x + label.w, c.w);
            EXPECT_GE(view.y, label.y + label.h);
            EXPECT_LE(view.y + view.h, c.h);
            EXPECT_GE(view.h, 100);
            EXPECT_TRUE(wlib::testing::Grab(*Page).SavePng(
                WString(folder + "/config_page_" + st.name + "_" + z.name + ".png")));
        }
        EXPECT_TRUE(script.Boxes().empty());
    }
}

// A change within the clock's tick of the one before it can leave the change
// time as it was. A file stamped in the tick of its last change therefore
// does not count as unchanged until that tick is over: the check waits it
// out, and a clock that never leaves it makes the check unable to tell that
// the text stayed as checked.
TEST_F(ConfigPage, AStampTakenInTheTickOfTheLastChangeHoldsForNothing)
{
    const std::string file = Dir.Write("tick.cfg", FixedSource);
    Page->LoadFile(WFilePath(file.c_str()));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    struct Row {
        const char* what;
        int readsInTheTick;   // clock readings that still give the change's tick (-1: all)
        const char* label;    // after the check
        bool keptByAMove;     // the result stands on the page a move makes
    } rows[] = {
        {"the tick ends during the check", 2, "Configuration is correct!", true},
        {"the tick never ends", -1, "The file changed during the check: check it again", false},
    };
    auto keep = TabFormCFG2::FileStamp::Clock;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        int reads = 0;
        TabFormCFG2::FileStamp::Clock = [&] {
            timespec t = st.st_ctim;
            if (r.readsInTheTick >= 0 && reads++ >= r.readsInTheTick) t.tv_sec += 1;
            return t;
        };
        DialogScript script;
        Page->Check();
        EXPECT_EQ(Page->GetLabel()->GetText().str(), r.label);
        MovePage(file);
        EXPECT_EQ(Page->GetLabel()->GetText().str(), r.keptByAMove ? r.label : file);
        EXPECT_TRUE(script.Boxes().empty());
    }
    TabFormCFG2::FileStamp::Clock = keep;
}

TEST_F(ConfigPage, ReportCfgErrorTexts)
{
    const std::pair<uint32_t, const char*> rows[] = {
        {1, "Error parsing input file"}, {2, "Invalid raw configuration data"}, {3, "Config Buffer Overflow"},
        {4, "Cannot create/write file"}, {5, "Invalid config data version"}, {7, "Unknown Error: 7"},
    };
    DialogScript script;
    EXPECT_FALSE(Page->ReportCfgError(0));
    EXPECT_TRUE(script.Boxes().empty());
    for (auto& [code, text] : rows) {
        script.ExpectBox("Error", text);
        EXPECT_TRUE(Page->ReportCfgError(code));
    }
    ASSERT_EQ(script.Boxes().size(), 6u);
    EXPECT_EQ(script.Boxes()[5].Text, "Unknown Error: 7");
}

TEST_F(ConfigPage, AnAdoptedImageGivesItsNameSourcePortsAndGains)
{
    std::string image = Compile(Plant());
    ASSERT_TRUE(Page->SetData(image.data(), uint32_t(image.size())));
    WFilePath name;
    EXPECT_EQ(Page->GetFileName(name).GetPath(), "plant.cfg");
    std::vector<WString> names;
    EXPECT_TRUE(Page->GetAnalogInputs(names));
    EXPECT_EQ(names, (std::vector<WString>{"Pressure", "TankLevel", "TankTemp"}));
    EXPECT_TRUE(Page->GetAnalogOutputs(names));
    EXPECT_EQ(names, (std::vector<WString>{"PumpSpeed1", "PumpSpeed4", "ValveOut"}));
    EXPECT_TRUE(Page->GetDigitalInputs(names));
    EXPECT_TRUE(Page->GetDigitalOutputs(names));
    double gain = 0, offset = 0;
    ASSERT_TRUE(Page->GetGainAndOffset("TankTemp", gain, offset));
    EXPECT_DOUBLE_EQ(gain, 0.125);
    EXPECT_DOUBLE_EQ(offset, -20);
    std::string unpacked = Dir / "unpacked.cfg";
    ASSERT_TRUE(Page->SaveAs(WFilePath(unpacked.c_str())));
    EXPECT_EQ(ReadBytes(unpacked), Plant());

    // Outputs only: no inputs, and false for them.
    image = Compile(OutputsSource);
    ASSERT_TRUE(Page->SetData(image.data(), uint32_t(image.size())));
    names = {"stale"};
    EXPECT_FALSE(Page->GetAnalogInputs(names));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(Page->GetAnalogOutputs(names));
    EXPECT_EQ(names.size(), 2u);

    // Refused data keeps the image that was there.
    DialogScript script;
    script.ExpectBox("Error", "Invalid raw configuration data");
    const char junk[] = "NOT A CONFIGURATION";
    EXPECT_FALSE(Page->SetData(junk, sizeof junk));
    EXPECT_TRUE(Page->GetAnalogOutputs(names));
}

// Queries the library would answer with the end of the program become error
// boxes: no image, or a port the image does not hold.
TEST_F(ConfigPage, QueriesWithoutAnImageOrForAForeignPortAreErrorBoxes)
{
    DialogScript script;
    std::vector<WString> names{"x"};
    double gain = 0, offset = 0;
    WFilePath name("old");
    const int expectedBoxes = 5;
    for (int i = 0; i < expectedBoxes; ++i) script.ExpectBox("Error", "No configuration is loaded");
    EXPECT_FALSE(Page->GetAnalogInputs(names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(Page->GetDigitalOutputs(names));
    EXPECT_FALSE(Page->GetGainAndOffset("TankLevel", gain, offset));
    EXPECT_TRUE(Page->GetFileName(name).IsEmpty());
    EXPECT_FALSE(Page->SaveAs(WFilePath((Dir / "x.cfg").c_str())));
    EXPECT_FALSE(WFilePath((Dir / "x.cfg").c_str()).Exists());

    std::string image = Compile(Plant());
    ASSERT_TRUE(Page->SetData(image.data(), uint32_t(image.size())));
    script.ExpectBox("Error", "Port \"StartButton\" is no analog port of the configuration");
    script.ExpectBox("Error", "Port \"Nowhere\" is no analog port of the configuration");
    EXPECT_FALSE(Page->GetGainAndOffset("StartButton", gain, offset));
    EXPECT_FALSE(Page->GetGainAndOffset("Nowhere", gain, offset));
    EXPECT_EQ(script.Boxes().size(), size_t(expectedBoxes + 2));
}

// The file name stored in a controller's image becomes a temporary name
// only as its last part, inside the temporary folder.
TEST_F(ConfigPage, StoredNamesFromTheControllerStayInsideTheTemporaryFolder)
{
    const std::pair<const char*, const char*> rows[] = {
        {"plant.cfg", "/tmp/p/~plant.cfg"}, {"../x.cfg", "/tmp/p/~x.cfg"}, {"/etc/x", "/tmp/p/~x"},
        {"C:\\cfg\\..\\a.cfg", "/tmp/p/~a.cfg"}, {"D:b.cfg", "/tmp/p/~b.cfg"}, {"", ""}, {".", ""}, {"..", ""},
        {"a/..", ""}, {"x/", ""},
    };
    for (auto& [stored, expected] : rows) EXPECT_EQ(CfgTempPath("/tmp/p", stored), expected) << stored;

    // A hostile image: the name is read back as stored, and unpacking to the
    // derived path writes only inside the folder.
    std::string image = Compile(Plant());
    size_t at = image.find(std::string("plant.cfg\0", 10), 16652);
    ASSERT_NE(at, std::string::npos);
    std::string tmp = Dir.MkDir("tmp/inner");
    for (const char* hostile : {"../x.cfg", "/etc/x"}) {
        std::string patched = image;
        patched.replace(at, 9, std::string(hostile) + std::string(9 - std::strlen(hostile), '\0'));
        ASSERT_TRUE(Page->SetData(patched.data(), uint32_t(patched.size()))) << hostile;
        WFilePath name;
        // The library gives the name without its folders.
        EXPECT_EQ(Page->GetFileName(name).GetPath(), WFilePath(hostile).GetFileName());
        WString temp = CfgTempPath(tmp, name.GetPath());
        ASSERT_EQ(WFilePath(temp).GetDirectory(), tmp + "/");
        ASSERT_TRUE(Page->SaveAs(WFilePath(temp)));
        EXPECT_EQ(ReadBytes(temp.str()), Plant());
    }
    EXPECT_FALSE(WFilePath((Dir / "tmp/x.cfg").c_str()).Exists());
    EXPECT_FALSE(WFilePath((Dir / "tmp/~x.cfg").c_str()).Exists());
}

TEST_F(ConfigPage, WriteBackTakesTheOldValuesFromTheImage)
{
    std::string image = Compile(Plant());
    ASSERT_TRUE(Page->SetData(image.data(), uint32_t(image.size())));
    std::string file = Dir / "saved.cfg";
    ASSERT_TRUE(Page->SaveAs(WFilePath(file.c_str())));
    ASSERT_TRUE(Page->ReadCfgText(WFilePath(file.c_str())));
    ASSERT_TRUE(Page->ApplyCalibration("TankTemp", "0.13000000", "-19.50000000"));
    ASSERT_TRUE(Page->ApplyCalibration("PumpSpeed4", "1.00000000", "-0.40000000"));
    const cfgtext::LineList& lines = Page->GetLines();
    auto at = [&](const std::string& s) {
        return std::find(lines.begin(), lines.end(), s) - lines.begin();
    };
    long module100 = at("MODULE 100 {");
    ASSERT_LT(module100, long(lines.size()));
    EXPECT_EQ(lines[size_t(module100 - 6)], "#");
    EXPECT_EQ(lines[size_t(module100 - 3)], "#    Port:   \"TankTemp\"");
    EXPECT_EQ(lines[size_t(module100 - 2)], "#    Gain:   from 0.12500000 to 0.13000000");
    EXPECT_EQ(lines[size_t(module100 - 1)], "#    Offset: from -20.00000000 to -19.50000000");
    EXPECT_LT(at("    PORT 1 { NAME \"TankTemp\";    GAIN 0.13000000;  OFFSET -19.50000000;  PREGAIN 1; FILTER 10.0; }"),
              long(lines.size()));
    long module220 = at("MODULE 220 {");
    EXPECT_EQ(lines[size_t(module220 - 1)], "#    Offset: from -0.50000000 to -0.40000000");
    EXPECT_LT(at("    PORT 3 { NAME \"PumpSpeed4\";  GAIN 1.00000000; OFFSET -0.40000000; }"), long(lines.size()));
    ASSERT_TRUE(Page->WriteCfgText(WFilePath(file.c_str())));
    EXPECT_TRUE(Page->GetLines().empty());
    std::string written = ReadBytes(file);
    EXPECT_NE(written.find("} SLOT 4;\r\n"), std::string::npos);
    EXPECT_EQ(written.find("\n", written.find("} SLOT 4;") + 11), std::string::npos);

    // A port of the image missing from the text, and a file that is not there.
    DialogScript script;
    script.ExpectBox("Error", "Port \"TankLevel\" not found in config- file");
    Page->ReadCfgText(WFilePath(Dir.Write("other.cfg", "MODULE 1 { }\n").c_str()));
    EXPECT_FALSE(Page->ApplyCalibration("TankLevel", "1", "0"));
    script.ExpectBox("Error", "No such file or directory (2)");
    EXPECT_FALSE(Page->ReadCfgText(WFilePath((Dir / "gone.cfg").c_str())));
    EXPECT_EQ(Page->GetLines(), (cfgtext::LineList{"MODULE 1 { }"}));
}

}  // namespace
