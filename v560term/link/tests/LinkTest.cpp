// The link commands against the simulated controller, through the loaded
// libraries, with a minimal main form receiving the posted events.
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>

#include "hostform.h"
#include "sim/Server.h"
#include "sim/simcodec.h"
#include "testutil.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/commthread.h"
#include "v560term/link/modmgr.h"
#include "v560term/link/watch.h"
#include "wlib/testing.h"

namespace {
std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed * 17 + (i >> 7)) & 0xFF);
    return s;
}
std::string Str(const sim::Bytes& b) { return std::string(b.begin(), b.end()); }
using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
}  // namespace

struct LinkTest : ::testing::Test {
    sim::Controller Core;
    std::unique_ptr<sim::Server> Srv;
    uint16_t Port = 0;
    HostForm* Host = nullptr;
    TempDir Tmp;
    std::unique_ptr<wlib::testing::DialogScript> Script;
    std::vector<std::string> Captions;
    std::vector<std::string> WaitWords;   // what each progress window said of a wait ("": none)
    std::vector<std::vector<unsigned>> Totals;
    std::vector<bool> WasVisible;

    void SetUp() override
    {
        wlib::testing::App();
        // The simulator may write to a connection the test has just dropped.
        std::signal(SIGPIPE, SIG_IGN);
        Script = std::make_unique<wlib::testing::DialogScript>();
        LibBasePath = TestLibBase();
        Srv = std::make_unique<sim::Server>(Core);
        Port = Srv->StartTcp(0);
        ASSERT_NE(Port, 0);
        Host = new HostForm();
        Host->Create(nullptr);
        Host->Start(10, WString(Tmp.Path));
        CT->OnProgressClosing = [this](ProgressForm2& f) {
            Captions.push_back(f.GetText().str());
            WaitWords.push_back(f.label_wait->GetText().str());
            Totals.push_back(f.GetTotals());
            WasVisible.push_back(f.GetVisible());
        };
        // The user lets every command stop the program that needs it stopped.
        CT->AskStopBefore = [](LinkCommand) { return true; };
    }
    void TearDown() override
    {
        Host->Shutdown();
        delete Host;
        Srv->Stop();
        Script.reset();
        ResetCommandLineSettings();
    }
    int Connect() { return LinkConnect(Host, "link:127.0.0.1", Port, ShowProgress); }
    // The controller on the link says it is of interface 3, as a version read
    // at a connect hears it; it then answers as before. Only then do the
    // commands that stop a controller below 6 first stop it.
    void SaysBelowSix()
    {
        const uint32_t was = Core.GetInterfaceVersion();
        Core.SetInterfaceVersion(3);
        uint32_t v = 0;
        ASSERT_EQ(LinkGetIFVersion(Host, v, 0), 0);
        ASSERT_EQ(v, 3u);
        Core.SetInterfaceVersion(was);
    }
    // The request codes logged since the last ClearLog, limited to some.
    std::vector<int> Codes(std::initializer_list<int> only = {})
    {
        std::vector<int> out;
        for (const auto& r : Core.Log()) {
            bool keep = only.size() == 0;
            for (int c : only) keep |= r.Code == c;
            if (keep) out.push_back(r.Code);
        }
        return out;
    }
    int Count(int code)
    {
        auto c = Codes({code});
        return int(c.size());
    }
};

TEST_F(LinkTest, SystemInformationInEveryLayout)
{
    ASSERT_EQ(Connect(), 0);
    const uint8_t mac[6] = {0x00, 0x50, 0xC2, 0x12, 0x34, 0x56};
    for (uint32_t v : {3u, 6u, 7u, 8u, 9u, 10u}) {
        SCOPED_TRACE(v);
        Core.SetInterfaceVersion(v);
        uint32_t reported = 0;
        ASSERT_EQ(LinkGetIFVersion(Host, reported, ShowErrors), 0);
        EXPECT_EQ(reported, v);
        V560SysInfo si(reported);
        ASSERT_EQ(LinkSysInfo(Host, &si, ShowErrors), 0);
        EXPECT_EQ(si.GetRomSize(), 4u << 20);
        EXPECT_EQ(si.GetRamSize(), 8u << 20);
        EXPECT_EQ(si.GetTLXErrorAdrCount(), 16u);
        if (v == 3) {
            EXPECT_EQ(si.GetCfgSize(), 128u);
            EXPECT_EQ(si.GetTLXSize(), 256u);
            EXPECT_EQ(si.GetTLXExeSize(), 200u);
            EXPECT_EQ(si.GetOsVersion(), "V560 OS 3.0 (sim)");
            continue;
        }
        EXPECT_EQ(si.GetOsVersion(), "V560 OS 4.2.1 (sim)");
        EXPECT_STREQ(si.GetSerialNumber(), "123C456");
        EXPECT_EQ(std::memcmp(si.GetMacAddress(), mac, 6), 0);
        EXPECT_EQ(si.GetIpAddress(), 0x7F000001u);
        EXPECT_EQ(si.GetFunctions(), 0x1Fu);
        if (v >= 9) {
            EXPECT_EQ(si.GetNetMask(), 0xFF000000u);
            EXPECT_EQ(si.GetDhcpState(), 3u);
            EXPECT_EQ(si.GetLeaseTime(), 0xFFFFFFFFu);
        }
    }
    // A controller of an interface version without a layout: a clear error, not a crash.
    Core.SetInterfaceVersion(4);
    uint32_t reported = 0;
    ASSERT_EQ(LinkGetIFVersion(Host, reported, ShowErrors), 0);
    EXPECT_EQ(reported, 4u);
    V560SysInfo si(reported);
    Script->ExpectBox("Error", "Invalid reply");
    EXPECT_EQ(LinkSysInfo(Host, &si, ShowErrors), COMM_INVALID_REPLY);
    EXPECT_FALSE(si.IsValid());
}

TEST_F(LinkTest, SerialLinkOverAPseudoTerminal)
{
    std::string pty = Srv->StartPty();
    ASSERT_FALSE(pty.empty());
    // The speed is found by trying: 9600 gets no answer, 38400 does.
    const uint32_t rates[] = {9600, 38400, 0};
    uint32_t found = 0;
    ASSERT_EQ(LinkAutoBaud(Host, WString(pty), rates, found, ShowProgress), 0);
    EXPECT_EQ(found, 38400u);
    EXPECT_EQ(Captions.back(), "Trying 38400 Baud");
    EXPECT_TRUE(WasVisible.back());   // shown at once
    ASSERT_EQ(LinkConnect(Host, WString(pty), 38400, ShowProgress | ShowErrors), 0);
    EXPECT_EQ(LinkNOP(Host, ShowErrors), 0);
    V560SysInfo si(10);
    EXPECT_EQ(LinkSysInfo(Host, &si, ShowErrors), 0);
    EXPECT_EQ(si.GetOsVersion(), "V560 OS 4.2.1 (sim)");
    EXPECT_EQ(LinkDisConnect(Host, 0), 0);
}

// A controller whose graph output fills the serial line (a sample every
// millisecond, more than the line carries) sends only whole messages after
// the rest of the one an open comes amid: that is no reply to an earlier
// command, and a connect says nothing of one, links and reads.
TEST_F(LinkTest, AConnectAmidGraphOutputSaysNothingOfAnEarlierReply)
{
    const std::string pty = Srv->StartPty();
    ASSERT_FALSE(pty.empty());
    Core.SetGraphPeriod(1);
    sim::Bytes on;
    sim::PutLE(on, 11000, 4);
    for (char c : std::string("a;b;c;d;e;f;g;h;")) on.push_back(uint8_t(c));
    on.push_back(0);
    Core.Handle(sim::Parser::Frame{0x20, on, true});
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE("connect " + std::to_string(round));
        WaitWords.clear();
        ASSERT_EQ(LinkConnect(Host, WString(pty), 38400, ShowProgress | ShowErrors), 0);
        V560SysInfo si(10);
        EXPECT_EQ(LinkSysInfo(Host, &si, ShowProgress | ShowErrors), 0);
        EXPECT_EQ(LinkDisConnect(Host, 0), 0);
        for (const std::string& w : WaitWords) EXPECT_EQ(w, "");
    }
    EXPECT_GT(Core.GraphMessagesSent(), 100u);
}

// The line's exclusive flag, kept by the kernel while anything holds the line
// (the simulator's end does), is given back by AutoBaud's tries and by the
// cut: left set, the next open by an ordinary user fails as busy. A port that
// cannot be opened is named with the system's reason.
TEST_F(LinkTest, ASerialLineIsGivenBackAndAPortThatCannotBeOpenedIsNamed)
{
    std::string pty = Srv->StartPty();
    ASSERT_FALSE(pty.empty());
    const int line = open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    auto exclusive = [&] {
        int on = -1;
        return ioctl(line, TIOCGEXCL, &on) == 0 ? on : -1;
    };
    const uint32_t rates[] = {9600, 19200, 38400, 0};
    uint32_t found = 0;
    ASSERT_EQ(LinkAutoBaud(Host, WString(pty), rates, found, ShowProgress), 0);
    EXPECT_EQ(found, 38400u);
    EXPECT_EQ(exclusive(), 1) << "held while linked";
    EXPECT_EQ(LinkDisConnect(Host, 0), 0);
    EXPECT_EQ(exclusive(), 0) << "the line is left held";
    close(line);

    const std::string gone = "`/nonexistent/tty': No such file or directory (the device is not there)";
    Script->ExpectBox("Error", WString("Cannot open port\r\n" + gone));
    EXPECT_EQ(LinkConnect(Host, "/nonexistent/tty", 38400, ShowProgress | ShowErrors), COMM_CANNOT_OPEN_PORT);
    Script->ExpectBox("Error", WString("Cannot open port\r\n" + gone));
    EXPECT_EQ(LinkAutoBaud(Host, "serial:/nonexistent/tty", rates, found, ShowProgress | ShowErrors),
              COMM_CANNOT_OPEN_PORT);
}

TEST_F(LinkTest, ExecutableAndConfigurationBothWays)
{
    ASSERT_EQ(Connect(), 0);
    const std::string tlx = [] { auto b = sim::Controller::SeedExecutable(false); b[192] = 0x7E; return Str(b); }();
    Tmp.Write("a.tlx", tlx);
    Core.SetRunning(true);
    Core.ClearLog();
    ASSERT_EQ(LinkSendProgram6(Host, WString(Tmp / "a.tlx"), ShowProgress | ShowErrors), 0);
    sim::SimFile f;
    ASSERT_TRUE(Core.GetFile("sys:default.tlx", f));
    EXPECT_EQ(Str(*f.Data), tlx);
    // Stop first, write, drop the old password file, then flush in the background.
    auto codes = Codes();
    ASSERT_GE(codes.size(), 5u);
    EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 4), (std::vector<int>{0x00, 0x17, 0x19, 0x1C}));
    EXPECT_EQ(codes.back(), 0x1D);
    EXPECT_EQ(Captions.back(), "Sending TLX");
    EXPECT_EQ(Totals.back(), (std::vector<unsigned>{50, 100}));

    ASSERT_EQ(LinkGetProgram(Host, WString(Tmp / "back.tlx"), "", ShowProgress | ShowErrors), 0);
    EXPECT_EQ(ReadFile(Tmp / "back.tlx"), tlx);

    std::string cfg = [] { auto b = sim::Controller::SeedConfiguration(false); b[40] ^= 1; return Str(b); }();
    ASSERT_EQ(LinkSendCfg(Host, cfg.data(), uint32_t(cfg.size()), ShowProgress | ShowErrors), 0);
    ASSERT_TRUE(Core.GetFile("sys:default.cfg", f));
    EXPECT_EQ(Str(*f.Data), cfg);
    void* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(LinkGetCfg(Host, data, size, ShowProgress | ShowErrors), 0);
    EXPECT_EQ(std::string(static_cast<char*>(data), size), cfg);

    // A configuration the controller refuses: the box tells its reason.
    Script->ExpectBox("Error", "General error with config data");
    EXPECT_EQ(LinkSendCfg(Host, "XXXX", 4, ShowProgress | ShowErrors), COMM_REPLY_ERROR);
}

TEST_F(LinkTest, FilesDirectoriesAndPassword)
{
    ASSERT_EQ(Connect(), 0);
    const std::string one = Pattern(3000, 3), two = Pattern(70000, 4);
    Tmp.Write("one.txt", one);
    Tmp.Write("two.bin", two);
    ASSERT_EQ(LinkWriteFile(Host, WString(Tmp / "one.txt"), "usr:/dat/one.txt", ShowProgress | ShowErrors), 0);
    EXPECT_EQ(Captions.back(), "Writing: /dat/one.txt");
    ASSERT_EQ(LinkReadFile(Host, WString(Tmp / "one.back"), "usr:/dat/one.txt", ShowErrors), 0);
    EXPECT_EQ(ReadFile(Tmp / "one.back"), one);

    FileTransList out;
    out.Add(WString(Tmp / "one.txt"), "usr:/dat/a.txt", int32_t(one.size()));
    out.Add(WString(Tmp / "two.bin"), "usr:/dat/B.bin", int32_t(two.size()));
    ASSERT_EQ(LinkWriteFiles(Host, &out, ShowProgress | ShowErrors), 0);
    EXPECT_EQ(Totals.back(), (std::vector<unsigned>{50, 100}));
    FileTransList in;
    in.Add("usr:/dat/a.txt", WString(Tmp / "a.back"));
    in.Add("usr:/dat/B.bin", WString(Tmp / "b.back"));
    ASSERT_EQ(LinkReadFiles(Host, &in, ShowProgress | ShowErrors), 0);
    EXPECT_EQ(ReadFile(Tmp / "a.back"), one);
    EXPECT_EQ(ReadFile(Tmp / "b.back"), two);

    V560DirEntryList dir;
    ASSERT_EQ(LinkDirectory(Host, "usr:/dat", &dir, ShowErrors), 0);
    // The simulator's folder holds a file of its own, and names its entries with the folder.
    ASSERT_EQ(dir.size(), 4u);
    int b = dir.FindByName("/DAT/b.bin");
    ASSERT_GE(b, 0);
    EXPECT_EQ(dir[b]->Size, two.size());
    EXPECT_EQ(dir[b]->Attributes & 1, 1u);   // written, not yet flushed: in RAM

    ASSERT_EQ(LinkMoveFile(Host, "usr:/dat/one.txt", "usr:/dat/uno.txt", ShowProgress | ShowErrors), 0);
    EXPECT_TRUE(Core.HasFile("usr:/dat/uno.txt"));

    // Deleting on usr: needs no flush; on sys: one share waits for it.
    FileTransList del;
    del.Add("usr:/dat/a.txt", "");
    del.Add("usr:/dat/B.bin", "");
    Core.ClearLog();
    ASSERT_EQ(LinkDeleteFiles(Host, &del, ShowProgress | ShowErrors), 0);
    EXPECT_EQ(Totals.back(), (std::vector<unsigned>{50, 100}));
    EXPECT_EQ(Count(0x1C), 0);
    Core.PutFile("sys:x1", {1, 2, 3});
    Core.PutFile("sys:x2", {4, 5});
    FileTransList delSys;
    delSys.Add("sys:x1", "");
    delSys.Add("sys:x2", "");
    ASSERT_EQ(LinkDeleteFiles(Host, &delSys, ShowProgress | ShowErrors), 0);
    EXPECT_EQ(Totals.back(), (std::vector<unsigned>{33, 66, 100}));
    EXPECT_FALSE(Core.HasFile("sys:x1"));
    ASSERT_EQ(LinkDirectory(Host, "usr:/dat", &dir, ShowErrors), 0);
    ASSERT_EQ(dir.size(), 2u);
    EXPECT_GE(dir.FindByName("/dat/uno.txt"), 0);

    // Data blocks: a usr: file ends at 100 without a flush.
    Core.ClearLog();
    const std::string blk = Pattern(1000, 5);
    ASSERT_EQ(LinkWriteFileData(Host, blk.data(), uint32_t(blk.size()), "usr:/dat/blk", ShowProgress | ShowErrors), 0);
    EXPECT_EQ(Totals.back(), (std::vector<unsigned>{100}));
    EXPECT_EQ(Count(0x1C), 0);
    void* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(LinkReadFileData(Host, data, size, "usr:/dat/blk", ShowProgress | ShowErrors), 0);
    EXPECT_EQ(std::string(static_cast<char*>(data), size), blk);

    // The password file holds the text and its NUL.
    ASSERT_EQ(LinkSetPassword(Host, "secret", ShowProgress | ShowErrors), 0);
    sim::SimFile pwd;
    ASSERT_TRUE(Core.GetFile("sys:default.pwd", pwd));
    EXPECT_EQ(Str(*pwd.Data), std::string("secret\0", 7));
    WString back;
    ASSERT_EQ(LinkGetPassword(Host, back, ShowProgress), 0);
    EXPECT_EQ(back, "secret");

    // Empty lists move nothing.
    FileTransList none;
    EXPECT_EQ(LinkWriteFiles(Host, &none, ShowProgress | ShowErrors), 0);
    EXPECT_EQ(LinkDeleteFiles(Host, &none, ShowProgress | ShowErrors), 0);
    ModMgr::AssumeIFVersion(6);
    EXPECT_EQ(LinkWriteFiles(Host, &none, ShowProgress | ShowErrors), 0);
    ModMgr::AssumeIFVersion(10);

    // A listing cut short: an invalid reply with the entries before the cut.
    Core.SetFault(0x1A, sim::Fault{sim::Fault::ShortReply, 30, 1});
    Script->ExpectBox("Error", "Invalid reply");
    EXPECT_EQ(LinkDirectory(Host, "usr:/dat", &dir, ShowErrors), COMM_INVALID_REPLY);
    EXPECT_EQ(dir.size(), 1u);

    // A missing file: the controller's reason in the box.
    Script->ExpectBox("Error", "File not found");
    EXPECT_EQ(LinkReadFile(Host, WString(Tmp / "none"), "usr:/dat/none", ShowProgress | ShowErrors), COMM_REPLY_ERROR);
}

// A local file that a transfer cannot write or read: the box names the file
// and the system's reason, in either direction and for lists too, not only
// the library's "File open error".
TEST_F(LinkTest, ALocalFileThatCannotBeWrittenOrReadIsNamedWithItsReason)
{
    ASSERT_EQ(Connect(), 0);
    Core.PutFile("usr:/dat/x.bin", {1, 2, 3});
    const std::string full = Tmp / "full.tld", plain = Tmp / "plain", fifo = Tmp / "fifo", folder = Tmp / "folder",
                      missing = Tmp / "none.tld", tooLong = Tmp / std::string(300, 'n');
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);   // a device, which the terminal never writes
    Tmp.Write("plain", "x");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const int P = ShowProgress | ShowErrors;
    struct Case {
        const char* What;
        std::string File;
        std::function<int()> Run;
        const char* Reason;
    } cases[] = {
        // A device is no file the terminal writes: refused before the read.
        {"persistent data onto a device", full, [&] { return LinkGetPersistent(Host, WString(full), P); },
         "not a regular file"},
        {"an executable into a name under a regular file", plain + "/x.tlx",
         [&] { return LinkGetProgram(Host, WString(plain + "/x.tlx"), "", P); }, "Not a directory (20)"},
        {"a controller file into too long a name", tooLong,
         [&] { return LinkReadFile(Host, WString(tooLong), "usr:/dat/x.bin", P); }, "File name too long (36)"},
        {"a list's file onto a device", full,
         [&] {
             FileTransList l;
             l.Add("usr:/dat/x.bin", WString(full));
             return LinkReadFiles(Host, &l, P);
         },
         "not a regular file"},
        {"persistent data from a missing file", missing, [&] { return LinkSendPersistent(Host, WString(missing), P); },
         "No such file or directory (2)"},
        {"an operating system from a folder", folder, [&] { return LinkSendOS(Host, WString(folder), 0, P); },
         "Is a directory (21)"},
        {"an executable from a FIFO", fifo, [&] { return LinkSendProgram6(Host, WString(fifo), P); },
         "not a regular file"},
        {"a controller file from a folder", folder,
         [&] { return LinkWriteFile(Host, WString(folder), "usr:/dat/y.bin", P); }, "Is a directory (21)"},
        {"a list's file from a missing file", missing,
         [&] {
             FileTransList l;
             l.Add(WString(missing), "usr:/dat/y.bin", 1);
             return LinkWriteFiles(Host, &l, P);
         },
         "No such file or directory (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string expected = "File open error: \"" + c.File + "\"\r\nError: " + c.Reason;
        Script->ExpectBox("Error", WString(expected)).Inspect([&](const wlib::BoxRequest& r) {
            EXPECT_EQ(r.Text.str(), expected);
        });
        EXPECT_EQ(c.Run(), COMM_FILE_OPEN_ERROR);
        // The caller's own box later says the same.
        EXPECT_EQ(GetCommErrMsg(COMM_FILE_OPEN_ERROR).str(), expected);
    }
    // A command that fails otherwise names no file of an earlier one.
    Script->ExpectBox("Error", "File not found");
    EXPECT_EQ(LinkReadFile(Host, WString(Tmp / "none"), "usr:/dat/none", P), COMM_REPLY_ERROR);
    EXPECT_EQ(GetCommErrMsg(COMM_FILE_OPEN_ERROR).str(), "File open error");
    EXPECT_FALSE(Core.HasFile("usr:/dat/y.bin"));
}

TEST_F(LinkTest, ControllerNamesTooLongForTheRequestAreRefused)
{
    // A listing may name a file of 255 characters; with its device that is
    // more than a delete or move request holds: a size error, not an end.
    ASSERT_EQ(Connect(), 0);
    const std::string fits = "usr:/" + std::string(249, 'f');   // 254 characters
    const std::string tooLong = "usr:/" + std::string(250, 'n');  // 255 characters
    Core.PutFile(fits, {1, 2, 3});
    Core.ClearLog();
    EXPECT_EQ(LinkDeleteFile(Host, WString(tooLong), ShowProgress), COMM_SIZE_ERROR);
    EXPECT_EQ(LinkMoveFile(Host, WString(fits), WString(tooLong), ShowProgress), COMM_SIZE_ERROR);
    EXPECT_EQ(LinkMoveFile(Host, WString(tooLong), WString(fits), ShowProgress), COMM_SIZE_ERROR);
    EXPECT_EQ(Count(0x19) + Count(0x1B), 0);
    FileTransList del;
    del.Add(WString(fits), "");
    del.Add(WString(tooLong), "");
    EXPECT_EQ(LinkDeleteFiles(Host, &del, ShowProgress), COMM_SIZE_ERROR);
    EXPECT_EQ(Count(0x19), 1);   // the first one, which fits, was deleted
    EXPECT_FALSE(Core.HasFile(fits));
}

// Texts a caller passes on: one byte more than the request's field holds
// (with its NUL) is a size error with no request sent; the longest that
// fits goes out.
TEST_F(LinkTest, TextsTooLongForTheirFieldsAreRefused)
{
    ASSERT_EQ(Connect(), 0);
    uint32_t info[COMM_FILESYSINFO_SIZE / 4] = {};
    const std::string device(255, 'd');   // one more than a name field holds
    struct Case {
        const char* What;
        uint32_t Version;
        std::function<int()> Run;
    } cases[] = {
        {"password before interface 6", 3,
         [&] { return LinkSetPassword(Host, WString(std::string(16, 'p')), ShowProgress); }},
        {"message", 10, [&] { return LinkSendString(Host, 1, WString(std::string(256, 'm')), 0); }},
        {"flushed device", 10, [&] { return LinkFlush(Host, WString(device), ShowProgress); }},
        {"flushed device, old flush", 7, [&] { return LinkFlush(Host, WString(device), ShowProgress); }},
        {"file-system device", 10, [&] { return LinkFileSysInfo(Host, WString(device), info, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ModMgr::AssumeIFVersion(c.Version);
        Core.ClearLog();
        EXPECT_EQ(c.Run(), COMM_SIZE_ERROR);
        for (int code : Codes()) EXPECT_EQ(code, 0x00) << "only a stop may go out";
    }
    ModMgr::AssumeIFVersion(3);
    Core.ClearLog();
    EXPECT_EQ(LinkSetPassword(Host, WString(std::string(15, 'p')), ShowProgress), 0);
    ModMgr::AssumeIFVersion(10);
    EXPECT_EQ(LinkSendString(Host, 1, WString(std::string(255, 'm')), 0), 0);
}

TEST_F(LinkTest, FlushSequences)
{
    ASSERT_EQ(Connect(), 0);
    Core.SetFlushDuration(300);
    Core.ClearLog();
    ASSERT_EQ(LinkFlush(Host, "sys:", ShowProgress | ShowErrors), 0);
    auto codes = Codes();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes.front(), 0x1C);
    EXPECT_EQ(Count(0x1D), int(codes.size()) - 1);
    EXPECT_EQ(Totals.back().back(), 100u);

    ModMgr::AssumeIFVersion(7);
    Core.ClearLog();
    ASSERT_EQ(LinkFlush(Host, "sys:", ShowProgress | ShowErrors), 0);
    EXPECT_EQ(Codes(), (std::vector<int>{0x1C}));

    // Three files of 100000 bytes: at interface 6 flushed before each one.
    const std::string big = Pattern(100000, 6);
    Tmp.Write("big", big);
    FileTransList list;
    for (const char* name : {"usr:/b1", "usr:/b2", "usr:/b3"}) list.Add(WString(Tmp / "big"), name, 100000);
    ModMgr::AssumeIFVersion(6);
    Core.ClearLog();
    ASSERT_EQ(LinkWriteFiles(Host, &list, ShowProgress | ShowErrors), 0);
    EXPECT_EQ(Codes({0x17, 0x1C}), (std::vector<int>{0x1C, 0x17, 0x1C, 0x17, 0x1C, 0x17}));
    ModMgr::AssumeIFVersion(7);
    Core.ClearLog();
    ASSERT_EQ(LinkWriteFiles(Host, &list, ShowProgress | ShowErrors), 0);
    EXPECT_EQ(Codes({0x17, 0x1C}), (std::vector<int>{0x17, 0x17, 0x17}));
    EXPECT_EQ(Totals.back(), (std::vector<unsigned>{33, 66, 100}));
    ModMgr::AssumeIFVersion(10);

    // "File system needs flush" on a write: flushed once and written again.
    Core.SetRamBudget(150000);
    ASSERT_EQ(LinkWriteFile(Host, WString(Tmp / "big"), "usr:/c1", ShowProgress | ShowErrors), 0);
    Core.ClearLog();
    ASSERT_EQ(LinkWriteFile(Host, WString(Tmp / "big"), "usr:/c2", ShowProgress | ShowErrors), 0);
    EXPECT_EQ(Codes({0x17, 0x1C}), (std::vector<int>{0x17, 0x1C, 0x17}));
    // Refused again after the flush: a size error.
    Core.SetRamBudget(50000);
    Script->ExpectBox("Error", "Size error");
    EXPECT_EQ(LinkWriteFile(Host, WString(Tmp / "big"), "usr:/c3", ShowProgress | ShowErrors), COMM_SIZE_ERROR);
    Core.SetRamBudget(256u << 20);

    // A flush that never ends does not hold the terminal for ever.
    CT->FlushLimitMs = 600;
    Core.SetStuckFlush(true);
    auto t0 = Clock::now();
    EXPECT_EQ(LinkFlush(Host, "sys:", ShowProgress), COMM_NO_REPLY);
    EXPECT_LT(Since(t0), 5.0);
    Core.SetStuckFlush(false);
}

TEST_F(LinkTest, WritesBeforeAndFromInterfaceSix)
{
    // Below interface 6 nothing is flushed, and only the configuration's send
    // stops the program first (the others go as they are: a controller that
    // refuses one while its program runs is asked about, StopFirstRules);
    // from 6 on the writes end with the flush of sys:.
    ASSERT_EQ(Connect(), 0);
    ASSERT_NO_FATAL_FAILURE(SaysBelowSix());
    Tmp.Write("pers.dat", Pattern(64, 14));
    const std::string cfg = Str(sim::Controller::SeedConfiguration(false));
    struct Case {
        uint32_t Version;
        const char* Name;
        std::function<int()> Run;
        std::vector<int> Codes;   // stop 0x00, clear 0x05, password 0x0A, write 0x17, flush 0x1C
    };
    const int P = ShowProgress;
    auto password = [&] { return LinkSetPassword(Host, "pw", P); };
    auto sendCfg = [&] { return LinkSendCfg(Host, cfg.data(), uint32_t(cfg.size()), P); };
    auto clear = [&] { return LinkClearPersistent(Host, P); };
    auto persistent = [&] { return LinkSendPersistent(Host, WString(Tmp / "pers.dat"), P); };
    const Case cases[] = {
        {3, "SetPassword", password, {0x0A}},
        {3, "SendCfg", sendCfg, {0x00, 0x17}},
        {3, "ClearPersistent", clear, {0x05}},
        {3, "SendPersistent", persistent, {0x17}},
        {10, "SetPassword", password, {0x17, 0x1C}},
        // The program is stopped already (by the send above): no second stop.
        {10, "SendCfg", sendCfg, {0x17, 0x1C}},
        {10, "ClearPersistent", clear, {0x05, 0x1C}},
        {10, "SendPersistent", persistent, {0x17, 0x1C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(c.Version));
        ModMgr::AssumeIFVersion(c.Version);
        Core.ClearLog();
        EXPECT_EQ(c.Run(), 0);
        EXPECT_EQ(Codes({0x00, 0x05, 0x0A, 0x17, 0x1C}), c.Codes);
    }
    ModMgr::AssumeIFVersion(10);
}

// A command that needs the program stopped (the controller's inputs and
// outputs, its configuration, its operating system) asks first, before
// anything goes out: a no sends nothing and gives LinkDeclined without a
// box, the program runs on; a yes stops it once. A new link forgets that
// this terminal stopped the program; so does a command from another thread,
// which cannot ask.
TEST_F(LinkTest, ACommandThatNeedsTheProgramStoppedAsksFirst)
{
    ASSERT_EQ(Connect(), 0);
    double v = 0;
    std::vector<LinkCommand> asked;
    bool yes = false;
    CT->AskStopBefore = [&](LinkCommand c) {
        asked.push_back(c);
        return yes;
    };
    Core.SetRunning(true);
    Core.ClearLog();
    const std::string cfg = Str(sim::Controller::SeedConfiguration(false));
    Tmp.Write("os.bin", Pattern(2000, 8));
    const struct {
        LinkCommand Cmd;
        std::function<int()> Run;
    } rows[] = {
        {LinkCommand::GetAI, [&] { return LinkGetAI(Host, "AI0", v, ShowErrors); }},
        {LinkCommand::SetDO, [&] { return LinkSetDO(Host, "DO0", 1, ShowErrors); }},
        {LinkCommand::ModuleInitAll, [&] { return LinkModuleInitAll(Host, ShowProgress | ShowErrors); }},
        {LinkCommand::SendCfg, [&] { return LinkSendCfg(Host, cfg.data(), uint32_t(cfg.size()), ShowProgress | ShowErrors); }},
        {LinkCommand::SendOS, [&] { return LinkSendOS(Host, WString(Tmp / "os.bin"), 0, ShowProgress | ShowErrors); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(LinkCommandNames[size_t(r.Cmd)]);
        asked.clear();
        EXPECT_EQ(r.Run(), LinkDeclined);
        EXPECT_EQ(asked, std::vector<LinkCommand>{r.Cmd});
    }
    EXPECT_EQ(Codes(), std::vector<int>{});
    EXPECT_TRUE(Core.IsRunning());
    EXPECT_FALSE(CT->ProgramKnownStopped());

    yes = true;
    asked.clear();
    ASSERT_EQ(LinkGetAI(Host, "AI0", v, ShowErrors), 0);
    ASSERT_EQ(LinkSetDO(Host, "DO0", 1, ShowErrors), 0);
    ASSERT_EQ(LinkGetAI(Host, "AI0", v, ShowErrors), 0);
    EXPECT_EQ(asked, std::vector<LinkCommand>{LinkCommand::GetAI});
    EXPECT_EQ(Count(0x00), 1);
    EXPECT_FALSE(Core.IsRunning());
    EXPECT_TRUE(CT->ProgramKnownStopped());

    // From another thread nothing is asked, and nothing is done, after a new link.
    ASSERT_EQ(LinkDisConnect(Host, 0), 0);
    ASSERT_EQ(Connect(), 0);
    EXPECT_FALSE(CT->ProgramKnownStopped());
    asked.clear();
    Core.ClearLog();
    int fromThread = -1;
    std::thread other([&] { fromThread = LinkGetAI(Host, "AI0", v, 0); });
    other.join();
    EXPECT_EQ(fromThread, LinkDeclined);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(Codes(), std::vector<int>{});
}

TEST_F(LinkTest, StopFirstRules)
{
    ASSERT_EQ(Connect(), 0);
    double v = 0;
    uint32_t d = 0;
    Core.ClearLog();
    // A poll that takes turns over inputs stops the program once, before
    // its first read.
    ASSERT_EQ(LinkGetAI(Host, "AI0", v, ShowErrors), 0);
    ASSERT_EQ(LinkGetAI(Host, "AI0", v, ShowErrors), 0);
    EXPECT_EQ(Count(0x00), 1);
    ASSERT_EQ(LinkGetDI(Host, "DI0", d, ShowErrors), 0);
    ASSERT_EQ(LinkGetAI(Host, "AI0", v, ShowErrors), 0);
    ASSERT_EQ(LinkModuleInitAll(Host, ShowProgress | ShowErrors), 0);
    EXPECT_EQ(Count(0x00), 1);
    // Start stops the program each time, to start it anew; after it a read
    // of an input stops it again.
    Core.ClearLog();
    ASSERT_EQ(LinkStart(Host, ShowProgress | ShowErrors), 0);
    ASSERT_EQ(LinkStart(Host, ShowProgress | ShowErrors), 0);
    ASSERT_EQ(LinkGetAI(Host, "AI0", v, ShowErrors), 0);
    EXPECT_EQ(Codes({0x00, 0x01, 0x0F}), (std::vector<int>{0x00, 0x01, 0x00, 0x01, 0x00, 0x0F}));
    // At interface 10 setting the time or reading the system information
    // stops nothing, nor at 3 where the controller takes them as they come.
    Core.ClearLog();
    V560SysInfo si(10);
    ASSERT_EQ(LinkSetTime(Host, ShowErrors), 0);
    ASSERT_EQ(LinkSysInfo(Host, &si, ShowErrors), 0);
    EXPECT_EQ(Count(0x00), 0);
    ModMgr::AssumeIFVersion(3);
    ASSERT_NO_FATAL_FAILURE(SaysBelowSix());
    Core.ClearLog();
    ASSERT_EQ(LinkSetTime(Host, ShowErrors), 0);
    EXPECT_EQ(Count(0x00), 0);
    // One that refuses a command while its program runs is stopped for it
    // only when the user says yes; a no leaves the program running, the
    // command not done and no error box.
    std::vector<LinkCommand> asked;
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        asked.clear();
        CT->AskStopFor = [&](LinkCommand c) {
            asked.push_back(c);
            return yes;
        };
        Core.SetRunning(true);
        Core.SetFault(0x06, sim::Fault{sim::Fault::ErrorReply, 1, 1});
        Core.ClearLog();
        EXPECT_EQ(LinkSetTime(Host, ShowErrors), yes ? 0 : COMM_REPLY_ERROR);
        EXPECT_EQ(asked, std::vector<LinkCommand>{LinkCommand::SetTime});
        EXPECT_EQ(Codes(), yes ? (std::vector<int>{0x06, 0x00, 0x06}) : std::vector<int>{0x06});
        EXPECT_EQ(Core.IsRunning(), !yes);
    }
    CT->AskStopFor = nullptr;
    ModMgr::AssumeIFVersion(10);

    // A stop that fails ends the command with the stop's code.
    Core.SetFault(0x00, sim::Fault{sim::Fault::ErrorReply, 6, 1});
    Core.ClearLog();
    Script->ExpectBox("Error", "IP couldn't be stopped");
    EXPECT_EQ(LinkStart(Host, ShowProgress | ShowErrors), COMM_REPLY_ERROR);
    EXPECT_EQ(Count(0x01), 0);

    // A hardware error names its slot counted from 0.
    Core.AddPort("AI9", 'A', 0, 5u | 3u << 8 | 2u << 18 | 4u << 21);
    EXPECT_EQ(LinkGetAI(Host, "AI9", v, 0), COMM_HARDWARE_ERROR);
    EXPECT_EQ(GetCommErrMsg(COMM_HARDWARE_ERROR), "Hardware error\r\nCode:5\r\nSlot:1\r\nPort:3\r\nModule:4");

    // Messages and commands are told apart by their code.
    ASSERT_EQ(LinkSendString(Host, 10000, "x", ShowProgress), 0);
    EXPECT_EQ(Captions.back(), "Send Message");
    ASSERT_EQ(LinkSendString(Host, 10001, "y", ShowProgress), 0);
    EXPECT_EQ(Captions.back(), "Send Command");
}

// On libraries below interface 6, neither a version read nor a command that
// the controller takes stops the program: after a connect or Link AutoBaud,
// and after a controller was swapped on the line while linked, the
// controller that answers may be another than the one before, and a program
// that runs a plant is stopped only when the user says so. A version read
// the controller refuses while its program runs fails, for its caller to ask.
TEST_F(LinkTest, NoCommandTheControllerTakesStopsItsProgram)
{
    const std::string pty = Srv->StartPty();
    ASSERT_FALSE(pty.empty());
    const uint32_t rates[] = {38400, 0};
    uint32_t found = 0;
    const struct {
        const char* What;
        std::function<int()> Link;
    } links[] = {
        {"connect", [&] { return Connect(); }},
        {"Link AutoBaud", [&] { return LinkAutoBaud(Host, WString(pty), rates, found, ShowProgress); }},
    };
    auto readVersion = [&](uint32_t expected) {
        uint32_t said = 0;
        ASSERT_EQ(LinkGetIFVersion(Host, said, ShowErrors), 0);
        EXPECT_EQ(said, expected);
    };
    ModMgr::AssumeIFVersion(3);
    for (const auto& l : links) {
        SCOPED_TRACE(l.What);
        // Each link follows one to a controller that said it is below 6.
        for (uint32_t version : {10u, 3u}) {
            SCOPED_TRACE(version);
            Core.SetInterfaceVersion(version);
            Core.SetRunning(true);
            ASSERT_EQ(l.Link(), 0);
            Core.ClearLog();
            ASSERT_NO_FATAL_FAILURE(readVersion(version));
            EXPECT_EQ(Codes(), (std::vector<int>{0x0C}));
            EXPECT_TRUE(Core.IsRunning());
            // What the controller said decides its commands.
            Core.ClearLog();
            ASSERT_EQ(LinkSetTime(Host, ShowErrors), 0);
            EXPECT_EQ(Codes(), (std::vector<int>{0x06}));
            EXPECT_TRUE(Core.IsRunning());
            if (version < 6) continue;
            ASSERT_EQ(LinkDisConnect(Host, 0), 0);
        }
        // The older controller refuses the version read while it runs: the
        // read fails and the program runs on.
        Core.SetRunning(true);
        Core.SetFault(0x0C, sim::Fault{sim::Fault::ErrorReply, 1, 1});
        Core.ClearLog();
        uint32_t said = 0;
        EXPECT_EQ(LinkGetIFVersion(Host, said, 0), COMM_REPLY_ERROR);
        EXPECT_EQ(Codes(), (std::vector<int>{0x0C}));
        EXPECT_TRUE(Core.IsRunning());
        // Swapped on the line for one of interface 10 whose program runs:
        // the next version read leaves it running.
        Core.SetInterfaceVersion(10);
        Core.SetRunning(true);
        Core.ClearLog();
        ASSERT_NO_FATAL_FAILURE(readVersion(10));
        EXPECT_EQ(Codes(), (std::vector<int>{0x0C}));
        EXPECT_TRUE(Core.IsRunning());
        ASSERT_EQ(LinkDisConnect(Host, 0), 0);
    }
    ModMgr::AssumeIFVersion(10);
}

namespace {
// A link command run with a progress window, and the caption the window
// shows when it closes.
struct CaptionCase {
    const char* Caption;
    std::function<int()> Run;
};
}  // namespace

struct LinkCaptionTest : LinkTest {
    const int P = ShowProgress;
    void Expect(const std::vector<CaptionCase>& cases)
    {
        for (const CaptionCase& c : cases) {
            SCOPED_TRACE(c.Caption);
            const size_t windows = Captions.size();
            EXPECT_EQ(c.Run(), 0);
            ASSERT_EQ(Captions.size(), windows + 1);
            EXPECT_EQ(Captions.back(), c.Caption);
        }
    }
};

TEST_F(LinkCaptionTest, ControlProgramAndPortCommands)
{
    ASSERT_EQ(Connect(), 0);
    EXPECT_EQ(Captions.back(), "Connecting Link: 127.0.0.1");
    Tmp.Write("p.tlx", Str(sim::Controller::SeedExecutable(false)));
    Tmp.Write("os.bin", Pattern(2000, 8));
    const std::string cfg = Str(sim::Controller::SeedConfiguration(false));
    double ai = 0;
    uint32_t di = 0;
    void* data = nullptr;
    uint32_t size = 0;
    WString pw;
    V560SysInfo si(10);
    Expect({
        {"Stopping TLX", [&] { return LinkStop(Host, P); }},
        {"Sending TLX", [&] { return LinkSendProgram6(Host, WString(Tmp / "p.tlx"), P); }},
        {"Starting TLX", [&] { return LinkStart(Host, P); }},
        {"Sending operating system", [&] { return LinkSendOS(Host, WString(Tmp / "os.bin"), 0, P); }},
        {"Sending Cfg", [&] { return LinkSendCfg(Host, cfg.data(), uint32_t(cfg.size()), P); }},
        {"Retrieve Config", [&] { return LinkGetCfg(Host, data, size, P); }},
        {"Retrieve TLX", [&] { return LinkGetProgram(Host, WString(Tmp / "back.tlx"), "", P); }},
        {"Setting time", [&] { return LinkSetTime(Host, P); }},
        {"Setting password", [&] { return LinkSetPassword(Host, "pw", P); }},
        {"Getting password", [&] { return LinkGetPassword(Host, pw, P); }},
        {"Reading System Info", [&] { return LinkSysInfo(Host, &si, P); }},
        {"Send Message", [&] { return LinkSendString(Host, 1, "m", P); }},
        {"Writing persistent data", [&] { return LinkSendPersistent(Host, WString(Tmp / "os.bin"), P); }},
        {"Reading persistent data", [&] { return LinkGetPersistent(Host, WString(Tmp / "pers.back"), P); }},
        {"Deleting persistent data", [&] { return LinkClearPersistent(Host, P); }},
        {"Setting terminal mode", [&] { return LinkTerminal(Host, 1, P); }},
        {"Init. module", [&] { return LinkModuleInit(Host, "AI0", P); }},
        {"Init. all modules", [&] { return LinkModuleInitAll(Host, P); }},
        {"Reading AI", [&] { return LinkGetAI(Host, "AI0", ai, P); }},
        {"Setting AO", [&] { return LinkSetAO(Host, "AO0", 1.5, P); }},
        {"Reading DI", [&] { return LinkGetDI(Host, "DI0", di, P); }},
        {"Setting DO", [&] { return LinkSetDO(Host, "DO0", 1, P); }},
        {"Rebooting controller", [&] { return LinkReboot(Host, P); }},
        {"Link cut", [&] { return LinkDisConnect(Host, P); }},
    });
}

TEST_F(LinkCaptionTest, FileCommandsAndTheInterfaceVersion)
{
    ASSERT_EQ(Connect(), 0);
    Tmp.Write("f.bin", Pattern(3000, 13));
    const std::string blk = Pattern(500, 12);
    void* data = nullptr;
    uint32_t size = 0;
    uint32_t fsRecord[10] = {};
    V560DirEntryList dir;
    Expect({
        {"Writing file data: \"usr:/dat/w.bin\"",
         [&] { return LinkWriteFileData(Host, blk.data(), uint32_t(blk.size()), "usr:/dat/w.bin", P); }},
        {"Reading file data: \"usr:/dat/w.bin\"", [&] { return LinkReadFileData(Host, data, size, "usr:/dat/w.bin", P); }},
        {"Writing: /dat/w2.bin", [&] { return LinkWriteFile(Host, WString(Tmp / "f.bin"), "usr:/dat/w2.bin", P); }},
        {"Reading: /dat/w2.bin", [&] { return LinkReadFile(Host, WString(Tmp / "w2.back"), "usr:/dat/w2.bin", P); }},
        {"Moving File", [&] { return LinkMoveFile(Host, "usr:/dat/w2.bin", "usr:/dat/w3.bin", P); }},
        {"Deleting: /dat/w3.bin", [&] { return LinkDeleteFile(Host, "usr:/dat/w3.bin", P); }},
        {"Reading V560 directory", [&] { return LinkDirectory(Host, "usr:/dat", &dir, P); }},
        {"Flushing file system", [&] { return LinkFlush(Host, "usr:", P); }},
        {"Reading filesystem info", [&] { return LinkFileSysInfo(Host, "usr:", fsRecord, P); }},
    });

    // The interface version: one request and no caption when it answers at
    // once; a refused request is tried again only when a window exists.
    uint32_t version = 0;
    Core.ClearLog();
    ASSERT_EQ(LinkGetIFVersion(Host, version, P), 0);
    EXPECT_EQ(Captions.back(), "");
    EXPECT_EQ(Count(0x0C), 1);
    Core.SetFault(0x0C, sim::Fault{sim::Fault::ErrorReply, 1, 1});
    Core.ClearLog();
    ASSERT_EQ(LinkGetIFVersion(Host, version, P), 0);
    EXPECT_EQ(Captions.back(), "Reading Interface Version");
    EXPECT_EQ(Count(0x0C), 2);
    EXPECT_EQ(version, 10u);
    Core.SetFault(0x0C, sim::Fault{sim::Fault::ErrorReply, 1, 1});
    Core.ClearLog();
    EXPECT_EQ(LinkGetIFVersion(Host, version, 0), COMM_REPLY_ERROR);
    EXPECT_EQ(Count(0x0C), 1);
}

TEST_F(LinkTest, ControllerMessagesArriveAsPostedEvents)
{
    ASSERT_EQ(Connect(), 0);
    Core.PushMessage(7, "hello");
    Core.PushMessage(11000, "1.5;2.0", false);
    ASSERT_TRUE(wlib::WaitPumping([&] { return Host->Messages.size() >= 2; }, 30000));
    EXPECT_EQ(Host->Messages[0].Code, 7);
    EXPECT_EQ(Host->Messages[0].Text, "hello");
    EXPECT_EQ(Host->Messages[1].Code, 11000);
    EXPECT_EQ(Host->Messages[1].Text, "1.5;2.0");
    EXPECT_EQ(Host->Messages[1].Lost, 0);

    // A burst arrives whole and in order; the pauses come after 22 and 44.
    std::vector<int> pauses;
    std::atomic<int> seen{0};
    StopWatchThread();
    WT->Pause = [&](int ms) { pauses.push_back(seen.load()); std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    StartWatchThread();
    Host->Messages.clear();
    for (int i = 0; i < 50; ++i) Core.PushMessage(100 + i, "m" + std::to_string(i));
    ASSERT_TRUE(wlib::WaitPumping([&] { return Host->Messages.size() >= 50; }, 30000));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(Host->Messages[i].Code, 100 + i);
    EXPECT_LE(pauses.size(), 2u);

    // Messages the full mailbox dropped are counted on the next one (libcomm
    // 10), or on the library's own message of the count alone where the
    // mailbox ran empty before it: every message comes or is counted.
    StopWatchThread();
    Host->Messages.clear();
    for (int i = 0; i < 300; ++i) Core.PushMessage(1, "x");
    // The reply to a command comes after them on the link: once it is in, the
    // library has taken all 300.
    uint32_t version = 0;
    ASSERT_EQ(LinkGetIFVersion(Host, version, ShowErrors), 0);
    StartWatchThread();
    ASSERT_TRUE(wlib::WaitPumping([&] { return Host->Messages.size() >= 250; }, 30000));
    Core.PushMessage(2, "after");
    ASSERT_TRUE(wlib::WaitPumping([&] { return Host->Messages.back().Code == 2; }, 30000));
    int came = 0, lost = 0;
    for (const auto& m : Host->Messages) {
        came += m.Code != int(COMM_MSG_LOST_ONLY);
        lost += m.Lost;
    }
    EXPECT_EQ(came + lost, 301);
    EXPECT_GT(lost, 0);

    // The other posted events reach their handlers too.
    PostToMainForm(std::make_unique<EvCommMsg>(1, "rx"));
    PostToMainForm(std::make_unique<EvTabClosed>(3));
    ASSERT_TRUE(wlib::WaitPumping([&] { return !Host->ClosedTabs.empty(); }, 30000));
    EXPECT_EQ(Host->CommMessages.at(0), (std::pair<int, std::string>{1, "rx"}));
    EXPECT_EQ(Host->ClosedTabs.at(0), 3);

    auto t0 = Clock::now();
    StopWatchThread();
    EXPECT_LT(Since(t0), 0.7);
    EXPECT_FALSE(WT->IsRunning());
    StopWatchThread();   // not running: nothing to do
}

TEST_F(LinkTest, ProgressWindowForASlowCommandOnly)
{
    ASSERT_EQ(Connect(), 0);
    V560SysInfo si(10);
    ASSERT_EQ(LinkSysInfo(Host, &si, ShowProgress | ShowErrors), 0);
    EXPECT_FALSE(WasVisible.back());

    // The GUI keeps running while the command waits: the controller answers
    // once the test's timer has ticked 16 times and the progress window has
    // come up (a minute at most, so that a stalled loop fails instead of
    // holding the run).
    int ticks = 0;
    bool released = false;
    WTimer timer;
    timer.TimerEvent.Bind([&](WObject*, WEventData*) {
        const ProgressForm2* p = CT ? CT->ProgressWindow() : nullptr;
        if (++ticks >= 16 && !released && p && p->GetVisible()) {
            released = true;
            Core.ReleaseHeld();
        }
        return false;
    });
    timer.Start(50);
    Core.SetFault(0x09, sim::Fault{sim::Fault::Hold, 60000, 1});
    ASSERT_EQ(LinkSysInfo(Host, &si, ShowProgress | ShowErrors), 0);
    timer.Stop();
    EXPECT_TRUE(released) << "the timer did not tick 16 times with the window up while the command waited";
    EXPECT_TRUE(WasVisible.back());
    EXPECT_EQ(Captions.back(), "Reading System Info");
    EXPECT_FALSE(CT->IsBusy());

    // A slow transfer: the file comes at 25 kB/s.
    const std::string big = Pattern(40000, 7);
    Core.PutFile("usr:/slow.bin", sim::Bytes(big.begin(), big.end()));
    Core.SetFault(0x18, sim::Fault{sim::Fault::Trickle, 25000, 1});
    FileTransList list;
    list.Add("usr:/slow.bin", WString(Tmp / "slow.bin"));
    size_t windows = Captions.size();
    ASSERT_EQ(LinkReadFiles(Host, &list, ShowProgress | ShowErrors), 0);
    EXPECT_EQ(ReadFile(Tmp / "slow.bin"), big);
    ASSERT_EQ(Captions.size(), windows + 1);   // closed at the end
    EXPECT_TRUE(WasVisible.back());
    EXPECT_EQ(Captions.back(), "Reading: /slow.bin");
    EXPECT_EQ(Totals.back(), (std::vector<unsigned>{100}));

    // While the main form closes no window is made; a failure still says why.
    Host->SetClosing(true);
    EXPECT_EQ(LinkSysInfo(Host, &si, ShowProgress | ShowErrors), 0);
    EXPECT_EQ(Captions.size(), windows + 1);
    Script->ExpectBox("Error", "File not found");
    EXPECT_EQ(LinkReadFile(Host, WString(Tmp / "none"), "usr:/none", ShowProgress | ShowErrors), COMM_REPLY_ERROR);
    EXPECT_EQ(Captions.size(), windows + 1);
    Host->SetClosing(false);
}

TEST_F(LinkTest, ClosingWhileACommandRuns)
{
    ASSERT_EQ(Connect(), 0);
    Core.SetFault(0x09, sim::Fault{sim::Fault::Delay, 1500, 1});
    WTimer timer;
    timer.TimerEvent.Bind([&](WObject*, WEventData*) { Host->Close(); return false; });
    timer.Start(300, false);
    V560SysInfo si(10);
    auto t0 = Clock::now();
    EXPECT_EQ(LinkSysInfo(Host, &si, ShowProgress | ShowErrors), 0);
    // The close was held while the command waited; it comes now.
    for (int i = 0; i < 300 && !Host->IsClosing(); ++i) {
        wlib::ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(Host->IsClosing());
    EXPECT_LT(Since(t0), 5.0);
    EXPECT_EQ(ModComm::Instance, nullptr);
    EXPECT_EQ(CT, nullptr);
    EXPECT_EQ(WT, nullptr);
}

TEST_F(LinkTest, QuittingWhileACommandRuns)
{
    ASSERT_EQ(Connect(), 0);
    Core.SetFault(0x09, sim::Fault{sim::Fault::Delay, 1200, 1});
    WTimer timer;
    timer.TimerEvent.Bind([&](WObject*, WEventData*) { WApplication::Get()->Quit(0); return false; });
    timer.Start(300, false);
    V560SysInfo si(10);
    auto t0 = Clock::now();
    LinkSysInfo(Host, &si, ShowProgress);
    EXPECT_LT(Since(t0), 5.0);
    EXPECT_FALSE(CT->IsBusy());
    wlib::testing::ResetQuit();
}

TEST_F(LinkTest, LinkDroppingMidCommand)
{
    // The controller goes away while a reply is due.
    ASSERT_EQ(Connect(), 0);
    Core.SetFault(0x0F, sim::Fault{sim::Fault::Delay, 1000, 1});
    WTimer timer;
    timer.TimerEvent.Bind([&](WObject*, WEventData*) { Srv->DropConnection(); return false; });
    timer.Start(200, false);
    double v = 0;
    EXPECT_NE(LinkGetAI(Host, "AI0", v, ShowProgress), 0);
    EXPECT_FALSE(CT->IsBusy());

    // A reply broken off in the middle.
    ASSERT_EQ(Connect(), 0);
    Core.SetFault(0x0F, sim::Fault{sim::Fault::Close, 10, 1});
    EXPECT_NE(LinkGetAI(Host, "AI0", v, ShowProgress), 0);

    // And the link comes back.
    ASSERT_EQ(Connect(), 0);
    V560SysInfo si(10);
    EXPECT_EQ(LinkSysInfo(Host, &si, ShowErrors), 0);
    EXPECT_TRUE(si.IsValid());
}

TEST_F(LinkTest, NestedCommandFromAnEventWhileWaiting)
{
    ASSERT_EQ(Connect(), 0);
    Core.SetFault(0x09, sim::Fault{sim::Fault::Delay, 800, 1});
    int nested = -1;
    uint32_t version = 0;
    WTimer timer;
    timer.TimerEvent.Bind([&](WObject*, WEventData*) {
        nested = LinkGetIFVersion(Host, version, 0);
        return false;
    });
    timer.Start(200, false);
    V560SysInfo si(10);
    // Each call returns the result of its own command.
    EXPECT_EQ(LinkSysInfo(Host, &si, ShowProgress | ShowErrors), 0);
    EXPECT_TRUE(si.IsValid());
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(version, 10u);
    EXPECT_FALSE(CT->IsBusy());
}

namespace {
// What the close's box says of a command it cut: a send that stopped the
// program says that the program is stopped, not that all is as before; a
// read on a serial line says how long the rest of the reply takes at the
// line's rate (ten bits a byte, rounded up), a read on the network does not.
TEST(CloseText, NamesAStoppedProgramAndTheRestOfAReply)
{
    const std::string head = " was stopped by the close before it ended. ";
    const struct {
        LinkCommand Cmd;
        int Result;
        CutState State;
        std::string Text;
    } rows[] = {
        {LinkCommand::SendOS, COMM_WRITE_ERROR, {true, 57600, 0},
         "Send Operating System" + head +
             "The controller did not receive the operating system whole. The program on the controller was stopped "
             "and is not running."},
        {LinkCommand::SendProgram6, COMM_NO_REPLY, {true, 0, 0},
         "Send Executable" + head +
             "The controller may not have stored all of the executable. The program on the controller was stopped "
             "and is not running."},
        {LinkCommand::SendPersistent, COMM_WRITE_ERROR, {false, 9600, 0},
         "Send Persistent Data" + head +
             "The controller did not receive the persistent data whole. It keeps what it had before."},
        {LinkCommand::GetProgram, COMM_NO_REPLY, {false, 57600, 172800},
         "Retrieve Code" + head +
             "Nothing on the controller was changed by it. The controller goes on sending the rest of its reply "
             "(172800 bytes) for about 30 s at 57600 baud; until then it answers nothing else on that line."},
        {LinkCommand::Directory, COMM_NO_REPLY, {false, 9600, 1001},
         "Reading a directory" + head +
             "Nothing on the controller was changed by it. The controller goes on sending the rest of its reply "
             "(1001 bytes) for about 2 s at 9600 baud; until then it answers nothing else on that line."},
        {LinkCommand::GetPersistent, COMM_NO_REPLY, {false, 0, 5000},
         "Retrieve Persistent Data" + head + "Nothing on the controller was changed by it."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(LinkCommandNames[size_t(r.Cmd)]);
        EXPECT_EQ(StoppedByTheCloseText(r.Cmd, r.Result, r.State).str(), r.Text);
    }
}
}  // namespace
