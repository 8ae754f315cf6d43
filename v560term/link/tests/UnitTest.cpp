// Message files, the command line, the system-information layouts, directory
// listings, the older network record and the progress window's clock.
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "testutil.h"
#include "v560term/base/settings.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/filetrans.h"
#include "v560term/link/modmgr.h"
#include "v560term/link/MessageFile.h"
#include "v560term/link/ProgressForm2.h"
#include "v560term/link/signalend.h"
#include "v560term/link/V560SysInfo.h"
#include "wlib/testing.h"

// ---- message files

struct MsgFileTest : ::testing::Test {
    TempDir Dir;
    void SetUp() override
    {
        Dir.MkDir("lib77");
        LibBasePath = Dir.Path;
        ModMgr::SettleLibBasePath();
    }
    void TearDown() override { ResetCommandLineSettings(); }
    WString Folder() const { return WString(Dir.Path + "/lib77"); }
    std::unique_ptr<MessageFile> Load(const std::string& text, bool& ok)
    {
        Dir.Write("lib77/m.txt", text);
        auto f = std::make_unique<MessageFile>(77, "m.txt", Folder());
        ok = f->Load();
        return f;
    }
};

TEST_F(MsgFileTest, CommentsEmptyLinesAndEscapes)
{
    bool ok = false;
    auto pf = Load("; comment\n\n   \t\"first\"\n\"say \\\"hi\\\" \\\\ ok\" trailing\n\"open\r\n", ok);
    MessageFile& f = *pf;
    ASSERT_TRUE(ok) << f.GetErrorText();
    ASSERT_EQ(f.GetCount(), 3u);
    EXPECT_EQ(f.GetMessage(0), "first");
    EXPECT_EQ(f.GetMessage(1), "say \"hi\" \\ ok");
    // Without a closing quote the text runs to the end of the line, line end included.
    EXPECT_EQ(f.GetMessage(2), "open\r\n");
    EXPECT_STREQ(f.GetErrorText(), "");
    EXPECT_EQ(f.GetMessage(3), "Invalid Message Index 3 - message file m.txt");
    EXPECT_FALSE(f.IsValidIndex(3));
}

// The files delivered with the libraries: each text sits at its library's code.
TEST_F(MsgFileTest, DeliveredFilesFollowTheirLibrariesCodes)
{
    struct Row {
        unsigned No;
        const char* Text;
    };
    struct File {
        const char* Name;
        unsigned Count;
        std::vector<Row> Rows;
    } files[] = {
        {"commerrormsg.txt", 16, {{0, "No error"}, {7, "Invalid reply"}, {12, "Size error"}, {14, "Connection refused"},
                                   {15, "Link out of step: reconnect"}}},
        {"commerrorreplymsg.txt", 33,
         {{1, "Illegal command if IP running"}, {6, "IP couldn't be stopped"}, {28, "Cannot write to ROM"},
          {32, "File or device is busy"}}},
        {"TlxErrorMsg.txt", 9, {{3, "Cannot open/access/read the file"}, {8, "TLX internal structure error"}}},
    };
    for (const File& file : files) {
        Dir.Write(std::string("lib77/") + file.Name, ReadFile(std::string(V560_TEST_LIBDIR "/") + file.Name));
        MessageFile f(77, file.Name, Folder());
        ASSERT_TRUE(f.Load()) << f.GetErrorText();
        EXPECT_EQ(f.GetCount(), file.Count) << file.Name;
        for (const Row& r : file.Rows) EXPECT_EQ(f.GetMessage(r.No), r.Text) << file.Name << " " << r.No;
    }
}

TEST_F(MsgFileTest, DataErrorsKeepEarlierMessages)
{
    struct Case {
        const char* Text;
        int Line;
        unsigned Kept;
    } cases[] = {
        {"\"a\"\n\"b\"\nletter\n\"c\"\n", 3, 2},
        {"; x\n\"a\"\n\"ends in \\\n", 3, 1},
        {"\"ends in \\", 1, 0},
    };
    for (const Case& c : cases) {
        bool ok = true;
        auto pf = Load(c.Text, ok);
    MessageFile& f = *pf;
        EXPECT_FALSE(ok) << c.Text;
        EXPECT_EQ(std::string(f.GetErrorText()),
                  "Data error in message file: \"m.txt\", Line " + std::to_string(c.Line));
        EXPECT_EQ(f.GetCount(), c.Kept);
    }
}

TEST_F(MsgFileTest, LongLinesAreReadInPieces)
{
    // 1500 characters: the first piece holds the quote and 1022 characters,
    // the rest is a line of its own that does not begin with a quote.
    bool ok = true;
    auto pf = Load("\"" + std::string(1500, 'x') + "\"\n", ok);
    MessageFile& f = *pf;
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::string(f.GetErrorText()), "Data error in message file: \"m.txt\", Line 2");
    ASSERT_EQ(f.GetCount(), 1u);
    EXPECT_EQ(f.GetMessage(0).GetLength(), 1022);
}

TEST_F(MsgFileTest, MissingFileAndTheTwoSearchPlaces)
{
    MessageFile missing(77, "none.txt");
    EXPECT_FALSE(missing.Load());
    EXPECT_STREQ(missing.GetErrorText(), "Cannot open message file: \"none.txt\"");
    // The texts of a loaded library come from the folder it was loaded from.
    bool ok = false;
    auto pf = Load("\"x\"\n", ok);
    MessageFile& f = *pf;
    EXPECT_TRUE(ok);
    EXPECT_EQ(f.GetPath(), Dir.Path + "/lib77/m.txt");
    MessageFile elsewhere(77, "m.txt", WString(Dir.Path));
    EXPECT_FALSE(elsewhere.Load()) << "only that folder is searched";
    // Without a folder only the program's own places are searched, not the
    // "-l" base folder.
    MessageFile viaBase(77, "m.txt");
    EXPECT_FALSE(viaBase.Load());
    EXPECT_TRUE(viaBase.GetPath().IsEmpty());
}

// ---- command line

TEST(CommandLine, WordRules)
{
    EXPECT_EQ(SplitCommandLine("-I \"a b.ini\" -I'c d.ini'\t-m\r\n-u"),
              (WVector<WString>{"-I", "a b.ini", "-Ic d.ini", "-m", "-u"}));

    struct Case {
        const char* Line;
        const char* Ini;
        const char* Tlc;
        const char* Tlx;
        const char* Lib;
        bool Service, CD, Multi, NoFlush;
    } cases[] = {
        {"-I \"my dir/a.ini\"", "my dir/a.ini", "", "", "", false, false, false, false},
        {"-I'my dir/b.ini'", "my dir/b.ini", "", "", "", false, false, false, false},
        {"-Ifoo.ini", "foo.ini", "", "", "", false, false, false, false},
        {"-I", "", "", "", "", false, false, false, false},
        {"-lang", "", "", "", "ang", false, false, false, false},
        {"-l /opt/v -tlc main.tlc -tlxprog.tlx", "", "main.tlc", "prog.tlx", "/opt/v", false, false, false, false},
        {"-mx -CDfoo -u -WESNU", "", "", "", "", true, true, true, true},
        {"-M -m", "", "", "", "", false, false, false, false},
        {"file.tlc -m -u", "", "", "", "", false, false, false, false},
        {"-WESNUx -m", "", "", "", "", false, false, false, false},
        {"-l a -l b", "", "", "", "b", false, false, false, false},
    };
    for (const Case& c : cases) {
        ResetCommandLineSettings();
        IniSetPath("");
        ParseCommandLine(c.Line);
        EXPECT_EQ(IniGetPath(), c.Ini) << c.Line;
        EXPECT_EQ(CmdTLCFile, c.Tlc) << c.Line;
        EXPECT_EQ(CmdTLXFile, c.Tlx) << c.Line;
        EXPECT_EQ(LibBasePath, c.Lib) << c.Line;
        EXPECT_EQ(ServiceMode, c.Service) << c.Line;
        EXPECT_EQ(IniInProgramDir, c.CD) << c.Line;
        EXPECT_EQ(MultiInstance, c.Multi) << c.Line;
        EXPECT_EQ(NoFlushOnClose, c.NoFlush) << c.Line;
    }
    ResetCommandLineSettings();
    IniSetPath("");
    IniSetInProgramDir(false);
}

// A word asks for the usage only where the parser would take an option: not
// as the value of an option in a word of its own, not after the word that
// ends the options.
TEST(CommandLine, HelpIsAskedWhereAnOptionMayStand)
{
    const struct {
        const char* Line;
        bool Asked;
    } cases[] = {
        {"--help", true},
        {"-h", true},
        {"-?", true},
        {"-m -u --help", true},
        {"-I a.ini -tlc main.tlc -h", true},
        {"-Ia.ini -lx -?", true},
        {"-tlc --help", false},
        {"-I -h", false},
        {"-l --help -m", false},
        {"main.tlc --help", false},
        {"-M --help", false},
        {"--helpme", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CommandLineAsksForHelp(SplitCommandLine(c.Line)), c.Asked) << c.Line;
}

// ---- system information, decoded by an independent writer of the three layouts

namespace {
void Put(uint8_t* d, unsigned off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) d[off + i] = uint8_t(v >> (8 * i));
}
}  // namespace

TEST(SysInfo, ThreeLayouts)
{
    {
        V560SysInfo s(3);
        uint8_t* d = s.GetData();
        for (unsigned i = 0; i < 5; ++i) Put(d, 4 * i, 100 + i);
        Put(d, 20, 11);
        Put(d, 24, 22);
        Put(d, 28, 33);
        Put(d, 32, 44);
        for (unsigned i = 0; i < 16; ++i) Put(d, 36 + 4 * i, 0x1000 + i);
        Put(d, 100, 1234567);
        std::memcpy(d + 104, "OS three", 9);
        ASSERT_TRUE(s.Parse(d));
        EXPECT_EQ(s.GetFlags(), 100u);
        EXPECT_EQ(s.GetOsSize(), 104u);
        EXPECT_EQ(s.GetCfgSize(), 11u);
        EXPECT_EQ(s.GetTLXSize(), 22u);
        EXPECT_EQ(s.GetTLXExeSize(), 33u);
        EXPECT_EQ(s.GetLastTLXError(), 44u);
        EXPECT_EQ(s.GetTLXErrorAdr(15), 0x100Fu);
        EXPECT_EQ(s.GetTime(), 1234567u);
        EXPECT_EQ(s.GetOsVersion(), "OS three");
    }
    for (uint32_t v : {6u, 7u, 8u}) {
        V560SysInfo s(v);
        uint8_t* d = s.GetData();
        Put(d, 20, 5);
        for (unsigned i = 0; i < 16; ++i) Put(d, 24 + 4 * i, 0x2000 + i);
        Put(d, 88, 99);
        std::memset(d + 92, 'A', 28);   // no NUL in the field
        std::memcpy(d + 120, "SERIAL-0123456789ABC", 20);
        const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
        std::memcpy(d + 140, mac, 6);
        Put(d, 148, 0xC0A80005);
        Put(d, 152, 0x1F);
        ASSERT_TRUE(s.Parse(d));
        EXPECT_EQ(s.GetLastTLXError(), 5u);
        EXPECT_EQ(s.GetTLXErrorAdr(0), 0x2000u);
        EXPECT_EQ(s.GetTLXErrorAdr(15), 0x200Fu);
        EXPECT_EQ(s.GetTime(), 99u);
        EXPECT_EQ(s.GetOsVersion(), std::string(28, 'A'));
        EXPECT_EQ(std::string(s.GetSerialNumber(), 20), "SERIAL-0123456789ABC");
        EXPECT_EQ(std::memcmp(s.GetMacAddress(), mac, 6), 0);
        EXPECT_EQ(s.GetIpAddress(), 0xC0A80005u);
        EXPECT_EQ(s.GetFunctions(), 0x1Fu);
    }
    for (uint32_t v : {9u, 10u}) {
        V560SysInfo s(v);
        uint8_t* d = s.GetData();
        Put(d, 140, 0x3F);
        const uint8_t mac[6] = {9, 8, 7, 6, 5, 4};
        std::memcpy(d + 144, mac, 6);
        Put(d, 152, 0xC0A80005);
        Put(d, 156, 0xFFFFFF00);
        Put(d, 160, 3);
        Put(d, 164, 0xC0A80001);
        Put(d, 168, 0xFFFFFFFF);
        ASSERT_TRUE(s.Parse(d));
        EXPECT_EQ(s.GetFunctions(), 0x3Fu);
        EXPECT_EQ(std::memcmp(s.GetMacAddress(), mac, 6), 0);
        EXPECT_EQ(s.GetIpAddress(), 0xC0A80005u);
        EXPECT_EQ(s.GetNetMask(), 0xFFFFFF00u);
        EXPECT_EQ(s.GetDhcpState(), 3u);
        EXPECT_EQ(s.GetDhcpServer(), 0xC0A80001u);
        EXPECT_EQ(s.GetLeaseTime(), 0xFFFFFFFFu);
    }
}

TEST(SysInfo, VersionsWithoutLayoutAreRefused)
{
    // A controller of interface 4 or 5 is outside data: no failed check.
    for (uint32_t v : {4u, 5u, 11u}) {
        V560SysInfo s(v);
        EXPECT_FALSE(s.Parse(s.GetData()));
        EXPECT_FALSE(s.IsValid());
    }
}

TEST(SysInfoDeathTest, FieldsOutsideTheLayout)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    V560SysInfo s(8);
    EXPECT_EXIT(s.GetFlags(), ::testing::ExitedWithCode(255), "DataValid");
    s.Parse(s.GetData());
    EXPECT_EXIT(s.GetNetMask(), ::testing::ExitedWithCode(255), "Version >= 9");
    EXPECT_EXIT(s.GetTLXErrorAdr(16), ::testing::ExitedWithCode(255), "Idx < TLXErrorAdrCount");
}

// ---- directory listings

namespace {
std::string Entry(const std::string& name, uint32_t size, uint32_t t1, uint32_t t2, uint16_t attr)
{
    std::string e = name + '\0';
    for (uint32_t v : {size, t1, t2})
        for (int i = 0; i < 4; ++i) e += char(v >> (8 * i));
    e += char(attr & 0xFF);
    e += char(attr >> 8);
    return e;
}
std::string Count(uint16_t n) { return std::string{char(n & 0xFF), char(n >> 8)}; }
}  // namespace

TEST(Directory, ParseFindAndSort)
{
    V560DirEntryList list;
    std::string empty = Count(0);
    EXPECT_TRUE(ParseDirectory(empty.data(), uint32_t(empty.size()), list));
    EXPECT_TRUE(list.empty());

    std::string block = Count(3) + Entry("b.dat", 100, 1, 2, 1) + Entry("ALPHA.TXT", 0x01020304, 0xAABBCCDD, 7, 0x8001) +
                        Entry("a.txt", 5, 0, 0, 0);
    ASSERT_TRUE(ParseDirectory(block.data(), uint32_t(block.size()), list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]->Name, "ALPHA.TXT");
    EXPECT_EQ(list[1]->Size, 0x01020304u);
    EXPECT_EQ(list[1]->Time1, 0xAABBCCDDu);
    EXPECT_EQ(list[1]->Time2, 7u);
    EXPECT_EQ(list[1]->Attributes, 0x8001u);
    EXPECT_EQ(list.FindByName("alpha.txt"), 1);
    EXPECT_EQ(list.FindByName("nothing"), -1);
    list.Sort();
    EXPECT_EQ(list[0]->Name, "ALPHA.TXT");
    EXPECT_EQ(list[1]->Name, "a.txt");
    EXPECT_EQ(list[2]->Name, "b.dat");
}

TEST(Directory, ShortOrLongInputIsNoFailedCheck)
{
    V560DirEntryList list;
    // Cut in the middle of the second entry: the first stays, the result says so.
    std::string block = Count(2) + Entry("one", 1, 2, 3, 4) + Entry("two", 1, 2, 3, 4);
    block.resize(block.size() - 3);
    EXPECT_FALSE(ParseDirectory(block.data(), uint32_t(block.size()), list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->Name, "one");
    // A count larger than the entries that follow.
    std::string more = Count(5) + Entry("x", 1, 1, 1, 1);
    EXPECT_FALSE(ParseDirectory(more.data(), uint32_t(more.size()), list));
    EXPECT_EQ(list.size(), 1u);
    // A name of 300 bytes is cut to 255.
    std::string longName = Count(1) + Entry(std::string(300, 'n'), 9, 0, 0, 0);
    ASSERT_TRUE(ParseDirectory(longName.data(), uint32_t(longName.size()), list));
    EXPECT_EQ(list[0]->Name.GetLength(), 255);
    EXPECT_EQ(list[0]->Size, 9u);
    // A name without its NUL at the end of the block.
    std::string noNul = Count(1) + "abc";
    EXPECT_FALSE(ParseDirectory(noNul.data(), uint32_t(noNul.size()), list));
}

// ---- the older network record

TEST(NetCfg, OlderLayoutMovesTheHttpTaskCount)
{
    NetCfgData d;
    std::memset(&d, 0, sizeof d);
    d.LanAddr = 0xC0A80002;
    d.LinkPort = 54490;
    std::strcpy(d.SysLogId, "ctl");
    d.UseDHCP = 1;
    d.NTPServer = 0x0A000001;
    d.HTTPTasks = 4;
    NetCfgDataOld old;
    NetCfgToOld(d, old);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&old);
    // The word after the DHCP flag (offset 104) is the HTTP task count.
    EXPECT_EQ(std::memcmp(raw, &d, 108), 0);
    uint32_t w;
    std::memcpy(&w, raw + 108, 4);
    EXPECT_EQ(w, 4u);
    NetCfgData back;
    NetCfgFromOld(old, back);
    EXPECT_EQ(back.NTPServer, 0u);
    EXPECT_EQ(back.HTTPTasks, 4u);
    EXPECT_EQ(back.LanAddr, d.LanAddr);
    EXPECT_STREQ(back.SysLogId, "ctl");
}

// ---- the progress window's clock, driven tick by tick

struct ProgressTest : ::testing::Test {
    ProgressForm2 Form;
    TransferInfo Info{};
    void SetUp() override
    {
        wlib::testing::App();
        Form.Create(nullptr);
    }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i) Form.Tick();
    }
};

TEST_F(ProgressTest, FollowsATransferThenCreepsThenFinishes)
{
    Form.BeginPhase(pmStandard, &Info, 80, false);
    Form.StopTimer();
    Ticks(1);
    EXPECT_EQ(Form.label_percent1->GetText(), "Prep");
    Info.Active = 1;
    Info.Total = 4000;
    Info.Done = 1000;
    Ticks(1);
    EXPECT_EQ(Form.GetPercent1(), 20u);
    EXPECT_EQ(Form.label_percent1->GetText(), "  20 %");
    Info.Done = 4000;
    Ticks(1);
    EXPECT_EQ(Form.GetPercent1(), 80u);
    Ticks(7);   // tick 10
    EXPECT_EQ(Form.GetPercent1(), 81u);
    Ticks(10);
    EXPECT_EQ(Form.GetPercent1(), 82u);
    Form.SetFinishing();
    Ticks(2);
    EXPECT_EQ(Form.GetPercent1(), 100u);
}

// The words of a wait are longer than a title bar shows at the window's
// width: they show whole in the window too, in as many lines as they take
// in place of the second row, and go with the next action, the window
// back at its size. The window shows at once, not only after the first
// second of a phase (a wait may come before any).
TEST_F(ProgressTest, AWaitShowsItsWholeWordsInTheWindow)
{
    Form.BeginPhase(pmStandard, nullptr, 0, true);
    Form.StopTimer();
    ASSERT_FALSE(Form.GetVisible());
    const WRect before = Form.GetRectangle();
    const WString words = "No reply: waiting until the line has been silent for 5 s (a request an earlier program cut "
                          "holds the controller until then), then trying once more";
    Form.SetWait(words);
    Form.Drain();
    EXPECT_EQ(Form.GetText(), words);
    ASSERT_TRUE(Form.GetVisible());
    ASSERT_TRUE(Form.label_wait->GetVisible());
    EXPECT_EQ(Form.label_wait->GetText(), words);
    const WRect l = Form.label_wait->GetRectangle(), c = Form.GetClientRectangle();
    EXPECT_GE(l.h, Form.label_wait->HeightForWidth(l.w));
    EXPECT_GT(l.h, Form.label_wait->HeightForWidth(10000));   // more than one line
    EXPECT_LE(l.x + l.w, c.w);
    EXPECT_LE(l.y + l.h, c.h);
    // Below the first row, with nothing of the second row over it.
    const WRect bar = Form.progb_1->GetRectangle();
    EXPECT_GE(l.y, bar.y + bar.h);
    EXPECT_FALSE(Form.progb_2->GetVisible());
    EXPECT_FALSE(Form.label_action2->GetVisible());
    EXPECT_FALSE(Form.label_percent2->GetVisible());
    Form.SetAction("Trying 57600 Baud");
    Form.Drain();
    EXPECT_EQ(Form.GetText(), "Trying 57600 Baud");
    EXPECT_FALSE(Form.label_wait->GetVisible());
    EXPECT_EQ(Form.GetRectangle().h, before.h);
}

TEST_F(ProgressTest, HiddenForTheFirstSecond)
{
    Form.BeginPhase(pmStandard, nullptr, 0, true);
    Form.StopTimer();
    Ticks(10);
    EXPECT_FALSE(Form.GetVisible());
    Ticks(1);
    EXPECT_TRUE(Form.GetVisible());
}

TEST_F(ProgressTest, FlushEstimateMovesTheSecondBar)
{
    Form.BeginPhase(pmFileWrite, nullptr, 100, false);
    Form.StopTimer();
    Form.BeginFlush(20);
    Ticks(10);
    EXPECT_EQ(Form.GetPercent2(), 5u);
    Ticks(90);
    EXPECT_EQ(Form.GetPercent2(), 50u);
    Ticks(90);   // 19 s
    EXPECT_EQ(Form.GetPercent2(), 95u);
    Ticks(10);   // the estimate has run out: it waits at 99 for the end of the flush
    EXPECT_EQ(Form.GetPercent2(), 99u);
    Ticks(300);
    EXPECT_LT(Form.GetPercent2(), 100u);
    EXPECT_EQ(Form.GetPercent2(), 99u);
    EXPECT_EQ(Form.label_action2->GetText(), "Flushing");
    // The worker reports the end of the flush: a tick while the report
    // lasts shows 100. The ticks go on until the bar shows it or the report
    // is over, however late the worker starts.
    std::atomic<bool> reported{false};
    std::thread worker([&] {
        Form.FlushDone();
        reported = true;
    });
    while (Form.GetPercent2() < 100 && !reported) Ticks(1);
    EXPECT_EQ(Form.GetPercent2(), 100u);
    worker.join();
}

TEST_F(ProgressTest, PhaseEndAfterTheBarReachedItsEnd)
{
    // A flush that reports 100 % before the worker ends the phase.
    Form.BeginPhase(pmStandard, nullptr, 0, false);
    Form.SetPercent1(100);
    Ticks(1);
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        Form.StandardDone();
        returned = true;
    });
    bool ok = wlib::WaitPumping([&] { return returned.load(); }, 30000);
    if (!ok) Form.Abandon();
    worker.join();
    EXPECT_TRUE(ok);
}

// ---- a signal that ends the terminal

namespace {
struct SignalEndSeen {
    std::atomic<int> Ends{0};
    std::atomic<int> Signal{0};
    std::atomic<bool> OnWindowsThread{false};
    std::atomic<bool> WindowShown{true};
    const WWindow* Window = nullptr;
} Seen;

// Stands in for the handler that ends the program: records where and when it ran.
void RecordEnd(int sig)
{
    ++Seen.Ends;
    Seen.Signal = sig;
    Seen.OnWindowsThread = wlib::IsGuiThread();
    Seen.WindowShown = Seen.Window->GetVisible();
}
}  // namespace

// TERM, then INT while the first is being served: the end runs once, for the
// first, on the window's thread, once every window is hidden (the window
// would otherwise stand frozen while the line is kept silent).
TEST(SignalEnd, TheWindowsGoThenTheEndRunsOnceOnTheWindowsThread)
{
    wlib::testing::App();
    ProgressForm2 form;
    form.Create(nullptr);
    form.Show(true);
    ASSERT_TRUE(form.GetVisible());
    // Fresh for each run, so that the row holds when repeated in one process.
    Seen.Ends = 0;
    Seen.Signal = 0;
    Seen.OnWindowsThread = false;
    Seen.WindowShown = true;
    Seen.Window = &form;
    HoldEndingSignals(RecordEnd);
    ::raise(SIGTERM);
    ::raise(SIGINT);
    for (int i = 0; i < 500 && Seen.Ends.load() == 0; ++i) wlib::testing::Pump(10);
    wlib::testing::Pump(1500);
    LetGoEndingSignals();
    EXPECT_EQ(Seen.Ends.load(), 1);
    EXPECT_EQ(Seen.Signal.load(), SIGTERM);
    EXPECT_TRUE(Seen.OnWindowsThread.load());
    EXPECT_FALSE(Seen.WindowShown.load());
}
