// The listing of an executable read back from the controller: its title,
// the state of its commands, the walk along the call stack and the choices
// it hands back.
#include <filesystem>

#include "v560term/dialogs/dialogs.h"
#include "v560term/views/ListTLX.h"
#include "v560term/views/TabFormTLX2.h"
#include "v560term/views/tests/viewtest.h"

namespace {

using viewtest::BuildExe;
namespace fs = std::filesystem;

const std::string MainText = "PROGRAM demo;\nBEGIN\n  x := 1;\n  y := 2;\nEND.\n";

class Listing : public ::testing::Test {
protected:
    tlxtest::TempDir Dir;
    std::string Tmp;
    void SetUp() override
    {
        viewtest::StartLibraries();
        Tmp = Dir.Path + "/tmp/";
        fs::create_directory(Tmp);
        TabFormTLX2::TempFolderWithoutForm = Tmp;
    }
    void TearDown() override { TabFormTLX2::TempFolderWithoutForm = WString(); }
    // Runs the window on the executable with inspect inside its modal run.
    void Run(const tlxtest::Bytes& exe, RunTimeErrorInfo* err, std::function<void(ListTLX&)> inspect,
             listtlxdata* out = nullptr)
    {
        const std::string path = Dir.Path + "/~tlx0001";
        tlxtest::WriteFile(path, exe);
        listtlxdata local;
        listtlxdata& data = out ? *out : local;
        data.File.Set(WString(path), false);
        data.ErrorInfo = err;
        data.WindowRect = {40, 40, 500, 400};
        wlib::testing::DialogScript script;
        bool ran = false;
        script.OnDialog("ListTLX", [&](WDialog& d) {
            ran = true;
            wlib::testing::Pump(10);
            inspect(static_cast<ListTLX&>(d));
            if (d.IsCreated()) d.EndDialog(0);
        });
        ListTLX dlg;
        dlg.SetUserData(&data);
        dlg.Create(nullptr);
        EXPECT_TRUE(ran);
    }
    static std::unique_ptr<RunTimeErrorInfo> Report(uint32_t number, std::vector<uint32_t> addresses)
    {
        auto r = std::make_unique<RunTimeErrorInfo>();
        r->ErrorCode = number;
        r->ErrorAdrCount = int(addresses.size());
        r->ErrorAdr = std::make_unique<uint32_t[]>(addresses.size());
        for (size_t i = 0; i < addresses.size(); ++i) r->ErrorAdr[i] = addresses[i];
        return r;
    }
};

TEST_F(Listing, WithoutAnErrorTheListIsInFrontAndTheStackCommandsAreOff)
{
    const auto exe = BuildExe({{"C:\\work\\main.tlc", MainText}, {"util.tli", "x\n"}}, {{0, 1, 0}}, false);
    listtlxdata data;
    Run(exe, nullptr, [](ListTLX& w) {
        EXPECT_EQ(w.GetText().str(), "V560 Controller Executable");
        EXPECT_TRUE(w.textb_ErrAddr->GetText().IsEmpty());
        EXPECT_EQ(w.label_3->GetText().str(), "2 files (No sources included!)");
        EXPECT_TRUE(w.IsListShown());
        WToolBar* tb = w.GetToolBar();
        WMenu* m = w.GetMenu();
        for (int id : {100, 101, 102, 105}) EXPECT_FALSE(tb->IsEnabled(id)) << id;
        for (int id : {1005, 1006, 1007, 1002}) EXPECT_FALSE(m->IsEnabled(id)) << id;
        EXPECT_TRUE(tb->IsEnabled(104));
        EXPECT_TRUE(m->IsChecked(1009));
        // Show File without a selected row.
        tb->Click(108);
        EXPECT_FALSE(w.IsListShown());
        EXPECT_EQ(w.jtb_1->GetPlainText().str(), "  No File Selected! ");
    }, &data);
    // The proposed name: the main source's with ".tlx".
    EXPECT_EQ(data.SaveExePath.GetPath().str(), "main.tlx");
    EXPECT_FALSE(data.SaveExecutable);
    EXPECT_FALSE(data.SaveSources);
}

// Frames: 8 in the main source (line 4), 20 in a package module, 3 in the
// main source again (line 2). Up skips the package frame; at the outermost
// frame it stays; Down skips it the other way.
TEST_F(Listing, TheStackWalkSkipsFramesWithoutASource)
{
    const auto exe = BuildExe({{"main.tlc", MainText}, {"serial", "", 1700000000, "io.tlp"}},
                              {{0, 2, 0}, {8, 4, 0}, {20, 1, 1}}, true);
    auto err = Report(7, {8, 20, 3});
    Run(exe, err.get(), [&](ListTLX& w) {
        const std::string title = w.GetText().str();
        EXPECT_EQ(title.rfind("V560 Controller Executable - Runtime ErrorMsg 7 - ", 0), 0u) << title;
        EXPECT_EQ(w.textb_ErrAddr->GetText().str(), "8");
        EXPECT_FALSE(w.IsListShown());
        EXPECT_EQ(w.jtb_1->GetCurrentLine(), 4);
        WToolBar* tb = w.GetToolBar();
        EXPECT_FALSE(tb->IsEnabled(102));
        EXPECT_TRUE(tb->IsEnabled(100));
        EXPECT_TRUE(tb->IsEnabled(105));
        struct Step {
            int Button;
            int Index;
            const char* Address;
            int Line;
            bool Up, Down;
        } steps[] = {
            {100, 2, "3", 2, false, true},    // straight past the package frame
            {100, 2, "3", 2, false, true},    // nothing further out: unchanged
            {102, 0, "8", 4, true, false},    // back past the package frame
        };
        for (const Step& s : steps) {
            tb->Click(s.Button);
            EXPECT_EQ(w.GetStackIndex(), s.Index);
            EXPECT_EQ(w.textb_ErrAddr->GetText().str(), s.Address);
            EXPECT_EQ(w.jtb_1->GetCurrentLine(), s.Line);
            EXPECT_EQ(tb->IsEnabled(100), s.Up);
            EXPECT_EQ(tb->IsEnabled(102), s.Down);
        }
        EXPECT_EQ(w.GetSource().GetPath().GetPath().str(), Tmp + "~main.tlc");
    });
    // The window's copy of the source went with it.
    EXPECT_FALSE(fs::exists(Tmp + "~main.tlc"));
}

TEST_F(Listing, SaveChoicesCloseTheWindowAndAreHandedBack)
{
    const auto exe = BuildExe({{"main.tlc", MainText}}, {{0, 1, 0}}, true);
    struct Row {
        int Button;
        bool Sources, Executable;
    } rows[] = {{104, false, true}, {105, true, false}};
    for (const Row& r : rows) {
        listtlxdata data;
        Run(exe, nullptr, [&](ListTLX& w) {
            w.GetToolBar()->Click(r.Button);
            wlib::testing::Pump(20);
            EXPECT_FALSE(w.GetVisible());
        }, &data);
        EXPECT_EQ(data.SaveSources, r.Sources);
        EXPECT_EQ(data.SaveExecutable, r.Executable);
    }
}

}  // namespace
