// Opening the link over TCP and over a serial line (a pseudo-terminal), with
// automatic baud detection and speed switching, and its failures.
#include <grp.h>
#include <pty.h>
#include <sys/ioctl.h>

#include <cstdio>

#include "CmdTestUtil.h"

using namespace cmdtest;

namespace {

const unsigned Speeds[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800};

std::string Hex(unsigned V)
{
    char B[16];
    std::snprintf(B, sizeof B, "0x%X", V);
    return B;
}

std::string Octal(unsigned V)
{
    char B[16];
    std::snprintf(B, sizeof B, "0%o", V);
    return B;
}

TEST(Connect, NetworkArgumentAndFailures)
{
    SimBox Sim, Silent, Dropping;
    Silent.Core.SetFault(0x41, sim::Fault{sim::Fault::Drop, 0, -1});
    // NOP, system information, interface version, then the directory request finds the link gone.
    Dropping.Core.CloseAfterRequests(4);
    uint16_t Closed = ClosedPort();
    std::string P = std::to_string(Sim.Port);
    std::string Ok = Opening(Sim.Port);
    struct Case {
        std::vector<std::string> Args;
        int Code;
        std::string Out, Err;
    } Cases[] = {
        {{"-v", "--network", Sim.Link()}, 0, Ok + Closing, ""},
        {{"-v", "--network", "127.0.0.1:" + Hex(Sim.Port)}, 0, Ok + Closing, ""},
        {{"-v", "--network", "127.0.0.1:" + Octal(Sim.Port), "--disconnect"}, 0, Ok + Closing, ""},
        {{"-v", "--network", Sim.Link(), "--dont-disconnect"}, 0, Ok + Closing, ""},
        {{"--network", Sim.Link()}, 0, "", ""},
        {{"--network", "127.0.0.1:70000"}, 255, "", "v560cmd: Invalid port spec in argument for `--network'\n"},
        {{"--network", "127.0.0.1:-1"}, 255, "", "v560cmd: Invalid port spec in argument for `--network'\n"},
        {{"--network", "127.0.0.1:80x"}, 255, "", "v560cmd: Invalid port spec in argument for `--network'\n"},
        {{"--network", "127.0.0.1:"}, 255, "", "v560cmd: Invalid port spec in argument for `--network'\n"},
        // 4294967297 is port 1 when cut to 32 bits: refused like any port above 0xFFFF.
        {{"--network", "127.0.0.1:4294967297"}, 255, "", "v560cmd: Invalid port spec in argument for `--network'\n"},
        {{"--network", "127.0.0.1:0x100000050"}, 255, "", "v560cmd: Invalid port spec in argument for `--network'\n"},
        {{"-v", "--network", "127.0.0.1:" + std::to_string(Closed)}, 255,
         "Establishing network connection to 127.0.0.1:" + std::to_string(Closed) + " ... Failed\n",
         "v560cmd: Cannot connect: Connection refused (Errcode: 14)\n"},
        // Host names are checked before any look-up.
        {{"-v", "--network", "bad host!:" + P}, 255,
         "Establishing network connection to bad host!:" + P + " ... Failed\n",
         "v560cmd: Cannot connect: Host not found (Errcode: 13)\n"},
        {{"--network", ":" + P}, 255, "", "v560cmd: Cannot connect: Host not found (Errcode: 13)\n"},
        {{"--network", "-x:" + P}, 255, "", "v560cmd: Cannot connect: Host not found (Errcode: 13)\n"},
        // Split at the last colon: the host is "127.0.0.1:1".
        {{"-v", "--network", "127.0.0.1:1:" + P}, 255,
         "Establishing network connection to 127.0.0.1:1:" + P + " ... Failed\n",
         "v560cmd: Cannot connect: Host not found (Errcode: 13)\n"},
        {{"-v", "--network", Silent.Link()}, 255,
         "Establishing network connection to " + Silent.Link() +
             " ... Ok\nChecking the connection with a NOP command ... Failed\n",
         "v560cmd: Cannot connect: No reply (Errcode: 6)\n"},
        {{"-v", "--network", Dropping.Link(), "--dir", "usr:"}, 255,
         Opening(Dropping.Port) + "Retrieving directory for \"usr:\" ... Failed\n",
         "v560cmd: Cannot retrieve directory data: No reply (Errcode: 6)\n"},
    };
    std::vector<std::unique_ptr<Child>> Runs;
    for (const Case& C : Cases)
        Runs.push_back(std::make_unique<Child>(C.Args));
    for (size_t I = 0; I < std::size(Cases); ++I) {
        SCOPED_TRACE(Cases[I].Args[Cases[I].Args.size() > 2 ? 2 : 1]);
        Result R = Runs[I]->Wait();
        EXPECT_EQ(R.Code, Cases[I].Code);
        EXPECT_EQ(R.Out, Cases[I].Out);
        EXPECT_EQ(R.Err, Cases[I].Err);
    }
    EXPECT_GE(Sim.Server.TcpConnections(), 5);

    // Without a port the link port of the network record: 54490. What listens
    // there on this machine (another run's simulator may) is none of this
    // row's: where it can, the run has a network of its own, where nothing
    // answers; else it only connects and sends no command.
    const bool OwnNetwork = geteuid() == 0 && Exists("/usr/bin/unshare");
    Result R = OwnNetwork ? Child({"-n", V560CMD_PATH, "-v", "--network", "127.0.0.1"}, {}, 60, "/usr/bin/unshare").Wait()
                          : RunCmd({"-v", "--network", "127.0.0.1"});
    std::string Head = "Establishing network connection to 127.0.0.1:54490 ... ";
    EXPECT_EQ(R.Out.compare(0, Head.size(), Head), 0) << R.Out;
}

TEST(Connect, NextGenerationControllerSwitchesTheConfigurationRules)
{
    SimBox Classic, NG;
    NG.Core.SetNG(true);
    std::string Source = V560_EXAMPLES_DIR "/plant-ng.cfg";
    TempDir D;
    Result R = RunCmd({"-v", "--network", NG.Link(), "--compile-cfg", Source, D / "ng.bin"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Out, Opening(NG.Port) + "Found next generation controller\nParsing cfg \"" + Source +
                         "\"\nWriting binary output \"" + (D / "ng.bin") + "\"\n" + Closing);
    EXPECT_TRUE(Exists(D / "ng.bin"));

    R = RunCmd({"--network", Classic.Link(), "--compile-cfg", Source, D / "classic.bin"});
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Err.rfind("v560cmd: Error in " + Source + "(", 0), 0u) << R.Err;
    EXPECT_FALSE(Exists(D / "classic.bin"));

    R = RunCmd({"--nextgen", "--compile-cfg", Source, D / "flag.bin"});
    EXPECT_EQ(R.Code, 0) << R.Err;
}

// Serial lines: the simulator answers only at its own speed.
TEST(Serial, AutomaticBaudDetectionFindsEachSpeed)
{
    std::vector<std::unique_ptr<SimBox>> Sims;
    std::vector<std::unique_ptr<Child>> Runs;
    for (unsigned Speed : Speeds) {
        Sims.push_back(std::make_unique<SimBox>(false, Speed));
        ASSERT_FALSE(Sims.back()->Pty.empty());
        Runs.push_back(std::make_unique<Child>(std::vector<std::string>{"-v", "--serial", Sims.back()->Pty}));
    }
    // A line on which nothing answers.
    int Master, Slave;
    char Name[128];
    ASSERT_EQ(openpty(&Master, &Slave, Name, nullptr, nullptr), 0);
    Child Nobody({"-v", "--serial", Name});

    const std::string Head = "Using autobaud to detect serial connection speed\n";
    std::string Tried;
    for (size_t I = 0; I < std::size(Speeds); ++I) {
        SCOPED_TRACE(Speeds[I]);
        Result R = Runs[I]->Wait();
        EXPECT_EQ(R.Code, 0) << R.Err;
        EXPECT_EQ(R.Out, Head + Tried + "Trying " + std::to_string(Speeds[I]) +
                             " ... Ok\nChecking the connection with a NOP command ... Ok\n"
                             "Retrieving system info ... Ok\n" + Closing);
        EXPECT_EQ(R.Err, "");
        Tried += "Trying " + std::to_string(Speeds[I]) + " ... Failed\n";
    }
    // Where nothing answers, every speed is tried once more after the wait
    // for the line's silence.
    Result R = Nobody.Wait();
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Out, Head + Tried + Tried);
    EXPECT_EQ(R.Err, "v560cmd: no controller answered on " + std::string(Name) +
                         " at any speed: waiting until the line has been silent for 14 s (a request an earlier "
                         "program cut holds a controller at 9600 baud until then), then trying each speed once "
                         "more\nv560cmd: Cannot connect: No controller (Errcode: 1)\n");
    close(Master);
    close(Slave);
}

TEST(Serial, GivenSpeedAndSpeedSwitch)
{
    SimBox Sim(false, 38400);
    std::string Dev = Sim.Pty;
    struct Case {
        std::vector<std::string> Args;
        int Code;
        std::string Out, Err;
    } Cases[] = {
        {{"-v", "--serial", Dev + ":38400"}, 0,
         "Establishing serial connection using " + Dev +
             ":38400 ... Ok\nChecking the connection with a NOP command ... Ok\nRetrieving system info ... Ok\n" +
             Closing,
         ""},
        {{"--serial", Dev + ":12345"}, 255, "", "v560cmd: Invalid speed in argument for `--serial'\n"},
        {{"--serial", Dev + ":38400x"}, 255, "", "v560cmd: Invalid speed in argument for `--serial'\n"},
        {{"--serial", Dev + ":"}, 255, "", "v560cmd: Invalid speed in argument for `--serial'\n"},
        {{"--serial", Dev + ":4294977696"}, 255, "", "v560cmd: Invalid speed in argument for `--serial'\n"},
        {{"-v", "--serial", "/nonexistent/tty:38400"}, 255,
         "Establishing serial connection using /nonexistent/tty:38400 ... Failed\n",
         "v560cmd: Cannot connect: Cannot open port (Errcode: 4): `/nonexistent/tty': No such file or directory "
         "(the device is not there)\n"},
        {{"--switch-speed", Dev}, 255, "", "v560cmd: Missing speed in argument for `--switch-speed'\n"},
        {{"--switch-speed", Dev + ":1200"}, 255, "", "v560cmd: Invalid speed in argument for `--switch-speed'\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Args[1]);
        Result R = RunCmd(C.Args);
        EXPECT_EQ(R.Code, C.Code);
        EXPECT_EQ(R.Out, C.Out);
        EXPECT_EQ(R.Err, C.Err);
    }
    // Switching: the program is stopped, the controller told, the line
    // reopened at the new speed; the user is told that the program stopped
    // and stays so.
    Sim.Core.SetRunning(true);
    Sim.Core.ClearLog();
    Result R = RunCmd({"-v", "--serial", Dev + ":38400", "--switch-speed", Dev + ":115200", "--stop"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Err, "v560cmd: the program on the controller is stopped to change the speed of " + Dev +
                         " to 115200 baud, and stays stopped until it is started (--start)\n");
    EXPECT_EQ(R.Out, "Establishing serial connection using " + Dev +
                         ":38400 ... Ok\nChecking the connection with a NOP command ... Ok\n"
                         "Retrieving system info ... Ok\nSwitching serial speed to 115200 ... Ok\n"
                         "Stopping tlx ... Ok\n" + Closing);
    EXPECT_EQ(Sim.Core.Baud(), 115200u);
    std::vector<uint8_t> Codes;
    for (const sim::LoggedRequest& L : Sim.Core.Log())
        Codes.push_back(L.Code);
    EXPECT_EQ(Codes, (std::vector<uint8_t>{0x41, 0x09, 0x0C, 0x00, 0x16, 0x41, 0x00}));
    // Without a --start after it the program stays stopped, as the run said.
    Sim.Core.SetRunning(true);
    R = RunCmd({"--serial", Dev + ":115200", "--switch-speed", Dev + ":57600"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Err, "v560cmd: the program on the controller is stopped to change the speed of " + Dev +
                         " to 57600 baud, and stays stopped until it is started (--start)\n");
    EXPECT_FALSE(Sim.Core.IsRunning());
}

// Stable device names hold colons of their own: a name which names a device
// as a whole is that device, its speed detected, whether its text after the
// last colon is no number, a number that is no speed, or a speed after a
// name that is no device. A speed after a device stays a speed; a name that
// is not there or is no device is said to be so.
TEST(Serial, DeviceNameWithColonsUsesAutomaticDetection)
{
    SimBox Sim(false, 19200);
    ASSERT_FALSE(Sim.Pty.empty());
    TempDir D;
    const std::string Link = D / "pci-0000:00:14.0-usb-0:2:1.0-port0";
    for (const std::string& Name : {Link, D / "pci-0000:00", D / "port:9600"}) {
        SCOPED_TRACE(Name);
        ASSERT_EQ(symlink(Sim.Pty.c_str(), Name.c_str()), 0) << std::strerror(errno);
        Result R = RunCmd({"-v", "--serial", Name, "--dir", "usr:"});
        EXPECT_EQ(R.Code, 0) << R.Err;
        EXPECT_EQ(R.Out.substr(0, R.Out.find("Retrieving directory")),
                  "Using autobaud to detect serial connection speed\nTrying 9600 ... Failed\nTrying 19200 ... Ok\n"
                  "Checking the connection with a NOP command ... Ok\nRetrieving system info ... Ok\n");
        EXPECT_NE(R.Out.find("/dat/default.rom\n"), std::string::npos) << R.Out;
        EXPECT_EQ(R.Err, "");
    }
    Result R;

    // The same name with a speed after it, and names with colons that are
    // no device: said as they are, not as a speed written wrongly.
    WriteText(D / "plain:file", "");
    ASSERT_EQ(mkfifo((D / "fifo:a").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((D / "folder:1.0-port0").c_str(), 0700), 0);
    struct Case {
        std::string Arg, Out, Err;
    } Cases[] = {
        {Link + ":19200",
         "Establishing serial connection using " + Link +
             ":19200 ... Ok\nChecking the connection with a NOP command ... Ok\nRetrieving system info ... Ok\n" +
             Closing,
         ""},
        {D / "pci-0000:00:14.0-usb-0:2:1.1-port0", "",
         "v560cmd: No serial device `" + (D / "pci-0000:00:14.0-usb-0:2:1.1-port0") +
             "': No such file or directory\n"},
        // An adapter unplugged: neither its name nor the part before the last colon is there.
        {D / "usb-Adapter_A1-if00-port0:00", "",
         "v560cmd: No serial device `" + (D / "usb-Adapter_A1-if00-port0:00") + "': No such file or directory\n"},
        {D / "gone:2:1.0-port0:99", "",
         "v560cmd: No serial device `" + (D / "gone:2:1.0-port0:99") + "': No such file or directory\n"},
        {D / "plain:file", "", "v560cmd: `" + (D / "plain:file") + "' is not a serial device\n"},
        {D / "fifo:a", "", "v560cmd: `" + (D / "fifo:a") + "' is not a serial device\n"},
        {D / "folder:1.0-port0", "", "v560cmd: `" + (D / "folder:1.0-port0") + "' is not a serial device\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Arg);
        R = RunCmd({"-v", "--serial", C.Arg});
        EXPECT_EQ(R.Code, C.Err.empty() ? 0 : 255);
        EXPECT_EQ(R.Out, C.Out);
        EXPECT_EQ(R.Err, C.Err);
    }
}

// An ordinary user, whom the kernel does not let past a line held for
// exclusive use (root it does), opens the simulator's line run after run: each
// run gives the line back, the automatic detection's tries too, while the
// simulator holds its end. A port that cannot be opened is named with the
// system's reason.
TEST(Serial, AnOrdinaryUserOpensTheLineRunAfterRun)
{
    const bool Root = geteuid() == 0;
    if (Root && !Exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "root is let past a line held for exclusive use, and setpriv is missing";
    auto AsUser = [&](std::vector<std::string> Args) {
        if (Root)
            Args.insert(Args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", V560CMD_PATH});
        return Child(Args, {}, 60, Root ? "/usr/bin/setpriv" : V560CMD_PATH).Wait();
    };
    SimBox Sim(false, 57600);
    ASSERT_FALSE(Sim.Pty.empty());
    if (Root) {
        ASSERT_EQ(chown(Sim.Pty.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(Sim.Pty.c_str(), 0600), 0);
    // The test's own look at the line: the flag is the line's, whoever set it.
    const int Line = open(Sim.Pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(Line, 0) << std::strerror(errno);
    auto Exclusive = [&] {
        int On = -1;
        return ioctl(Line, TIOCGEXCL, &On) == 0 ? On : -1;
    };
    const std::string Given = Sim.Pty + ":57600";
    Result R;
    for (int Run = 1; Run <= 2; ++Run) {
        SCOPED_TRACE(Run);
        R = AsUser({"--serial", Given, "--sysinfo"});
        EXPECT_EQ(R.Code, 0) << R.Err;
        EXPECT_EQ(R.Err, "");
        EXPECT_EQ(Exclusive(), 0) << "the line is left held";
    }
    // Each try of the detection opens the line anew.
    R = AsUser({"-v", "--serial", Sim.Pty});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_NE(R.Out.find("Trying 38400 ... Failed\nTrying 57600 ... Ok\n"), std::string::npos) << R.Out << R.Err;
    EXPECT_EQ(Exclusive(), 0) << "the line is left held";

    // A run that a signal ends while it holds the line gives the line back
    // too (its output's reader gone: PIPE, as after "| head -1").
    // A run as the ordinary user whose system-info request is never
    // answered, so that nothing comes late to the next run.
    auto HeldArgs = [&] {
        Sim.Core.ClearLog();
        Sim.Core.SetFault(0x09, sim::Fault{sim::Fault::Drop, 0, 1});
        std::vector<std::string> Args = {"--serial", Given, "--sysinfo"};
        if (Root)
            Args.insert(Args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", V560CMD_PATH});
        return Args;
    };
    const std::string HeldProgram = Root ? "/usr/bin/setpriv" : V560CMD_PATH;
    // Waits up to a minute for the run's request; whether it came.
    auto Asked = [&] {
        auto Came = [&] {
            for (const sim::LoggedRequest& L : Sim.Core.Log())
                if (L.Code == 0x09) return true;
            return false;
        };
        for (int I = 0; I < 6000 && !Came(); ++I)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Came();
    };
    for (int Sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(Sig));
        Child Held(HeldArgs(), {}, 60, HeldProgram);
        if (!Asked()) {
            Held.Signal(SIGKILL);
            const Result Ended = Held.Wait();
            FAIL() << "no system info asked for\n" << Ended.Out << Ended.Err;
        }
        EXPECT_EQ(Exclusive(), 1) << "the run does not hold the line";
        Held.Signal(Sig);
        EXPECT_EQ(Held.Wait().Code, 1000 + Sig);
        EXPECT_EQ(Exclusive(), 0) << "the line is left held";
    }
    R = AsUser({"--serial", Given, "--sysinfo"});
    EXPECT_EQ(R.Code, 0) << R.Err;

    // A run killed outright (KILL cannot be caught) leaves the line marked
    // for one program while another program (here the test's own look)
    // still has it open, as a real line does: the words say what holds, not
    // that another program holds the port.
    auto Killed = [&] {
        Child Held(HeldArgs(), {}, 60, HeldProgram);
        const bool Came = Asked();
        Held.Signal(SIGKILL);
        EXPECT_EQ(Held.Wait().Code, 1000 + SIGKILL);
        return Came;
    };
    ASSERT_TRUE(Killed()) << "no system info asked for";
    EXPECT_EQ(Exclusive(), 1) << "KILL gave the line back";
    R = AsUser({"--serial", Given});
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Err, "v560cmd: Cannot connect: Cannot open port (Errcode: 4): `" + Sim.Pty +
                         "': Device or resource busy (the line is marked for one program only, and is freed when "
                         "every program holding it has closed it)\n");
    ASSERT_EQ(ioctl(Line, TIOCNXCL), 0);
    // With no other program on it, the mark goes as the killed run's last
    // descriptor closes, as on a real line, though the simulator holds its
    // end: the next run, at once, opens the line.
    close(Line);
    ASSERT_TRUE(Killed()) << "no system info asked for";
    // The simulator sees the close on a thread of its own: a moment.
    bool Free = false;
    for (int I = 0; I < 500 && !Free; ++I) {
        const int Look = open(Sim.Pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        int On = -1;
        Free = Look >= 0 && ioctl(Look, TIOCGEXCL, &On) == 0 && On == 0;
        if (Look >= 0)
            close(Look);
        if (!Free)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Free) << "the line is left held";
    R = AsUser({"--serial", Given, "--sysinfo"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_NE(R.Out.find("Serial number"), std::string::npos) << R.Out;

    // A line for the members of a group the user is not in.
    if (Root) {
        const gid_t Gid = 20;
        const group* G = getgrgid(Gid);
        ASSERT_EQ(chown(Sim.Pty.c_str(), 0, Gid), 0);
        ASSERT_EQ(chmod(Sim.Pty.c_str(), 0660), 0);
        R = AsUser({"--serial", Given});
        EXPECT_EQ(R.Code, 255);
        EXPECT_EQ(R.Err, "v560cmd: Cannot connect: Cannot open port (Errcode: 4): `" + Sim.Pty +
                             "': Permission denied (the members of its group `" +
                             (G ? std::string(G->gr_name) : std::to_string(Gid)) + "' have access)\n");
    }
}

// Waits until the controller has received more than Bytes on its line, a
// minute at most: a send under way. False if it never did.
bool ReceivedMoreThan(SimBox& Sim, size_t Bytes)
{
    for (int I = 0; I < 6000; ++I) {
        if (Sim.Server.Received().size() > Bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Serial, CommandsOverTheSerialLine)
{
    SimBox Sim(false, 115200);
    Sim.Core.SetClock(T0);
    Sim.Core.PutFile("usr:b.bin", Bytes(3, 'b'));
    TempDir D;
    WriteText(D / "in.bin", std::string(5000, 'x'));
    Result R = RunCmd({"--verbose", "--serial", Sim.Pty + ":115200", "--write", D / "in.bin", "usr:a.bin", "--read",
                       "usr:a.bin", D / "out.bin", "--dir", "usr:"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    // The file written takes the controller's clock, which runs on.
    EXPECT_EQ(FixClock(FixClock(R.Out, "RAM   5000 "), "RAM   5000 " + std::string(T0Text) + " "),
              "Establishing serial connection using " + Sim.Pty +
                         ":115200 ... Ok\nChecking the connection with a NOP command ... Ok\n"
                         "Retrieving system info ... Ok\n"
                         "Writing \"" + (D / "in.bin") + "\" to \"usr:a.bin\" ... Ok\n"
                         "Reading \"usr:a.bin\" to \"" + (D / "out.bin") + "\" ... Ok\n"
                         "Retrieving directory for \"usr:\" ... Ok\n"
                         "ROM     64 " + R.Out.substr(R.Out.find("ROM     64 ") + 11, 40) + "/dat/default.rom\n"
                         "RAM   5000 09.09.2001 01:46:40 09.09.2001 01:46:40 a.bin\n"
                         "ROM      3 09.09.2001 01:46:40 09.09.2001 01:46:40 b.bin\n" + Closing);
    EXPECT_EQ(ReadText(D / "out.bin"), std::string(5000, 'x'));
}

}  // namespace

// A run ended amid a transfer on the serial line leaves the controller
// busy: cut amid a request, it takes the next bytes as the rest of that
// frame until the line has been silent for its frame time; cut amid a
// reply, it sends the rest of the reply all the same. The next run, started
// at once by an ordinary user, works on that line all the same, and says
// where it waited. The run cut by a signal says what became of its send.
TEST(Serial, TheNextRunWorksOnALineACutLeftBusy)
{
    const bool Root = geteuid() == 0;
    if (Root && !Exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "setpriv is missing to run as an ordinary user";
    const std::string Program = Root ? "/usr/bin/setpriv" : V560CMD_PATH;
    auto AsUser = [&](std::vector<std::string> Args) {
        if (Root)
            Args.insert(Args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", V560CMD_PATH});
        return Args;
    };
    SimBox Sim(false, 57600);
    ASSERT_FALSE(Sim.Pty.empty());
    TempDir D;
    ASSERT_EQ(chmod(D.Path.c_str(), 0777), 0);
    if (Root) {
        ASSERT_EQ(chown(Sim.Pty.c_str(), 65534, 65534), 0);
    }
    // 200 KB take 36 s at 57600 baud: the cut comes well inside.
    const std::string Image = D / "os.bin";
    WriteText(Image, std::string(200 * 1024, 'O'));
    ASSERT_EQ(chmod(Image.c_str(), 0644), 0);
    Sim.Core.PutFile("sys:default.tlx", Bytes(200 * 1024, 0x5A));
    const std::string Given = Sim.Pty + ":57600";
    // The test's own end of the line, to clear the mark a run killed leaves.
    const int Line = open(Sim.Pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(Line, 0) << std::strerror(errno);
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        uint8_t Request;   // whose bytes show the transfer under way
        int Sig;
        std::string Told; // what the run cut says of it
        std::string Said; // what the next run says of its wait
    } Cases[] = {
        // The run itself keeps the line silent until the controller has
        // dropped the cut frame, and says so.
        {"a send cut by INT", {"--send-os", Image}, 0x02, SIGINT,
         "v560cmd: ended by a signal amid sending the operating system \"" + Image +
             "\": the controller did not receive it whole and does not take it; the line is kept silent for 7 s "
             "first, so that the controller drops the part it got\n",
         ""},
        // KILL leaves it no time: the next run finds no reply and waits.
        {"a send cut by KILL", {"--send-os", Image}, 0x02, SIGKILL, "",
         "v560cmd: no reply on " + Sim.Pty +
             ": waiting until the line has been silent for 7 s (a request an earlier program cut holds the "
             "controller until then), then trying once more\n"},
        {"a read cut by INT", {"--read-tlx", D / "got.tlx"}, 0x18, SIGINT, "",
         "v560cmd: the controller is still sending the reply to an earlier command: waiting (at most 183 s at 57600 "
         "baud)\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Sim.Core.ClearLog();
        Sim.Server.ClearReceived();
        std::vector<std::string> Args = {"--serial", Given};
        Args.insert(Args.end(), C.Args.begin(), C.Args.end());
        Child Cut(AsUser(Args), {}, 120, Program);
        // Under way: 2 s of the send on the line, or the read asked for
        // and 2 s of its reply sent.
        bool Going = false;
        for (int I = 0; I < 6000 && !Going; ++I) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (C.Request == 0x02)
                Going = Sim.Server.Received().size() > 2 * 5760;
            else
                for (const sim::LoggedRequest& L : Sim.Core.Log())
                    Going = Going || L.Code == C.Request;
        }
        if (C.Request == 0x18)
            std::this_thread::sleep_for(std::chrono::seconds(2));
        Cut.Signal(C.Sig);
        const Result Ended = Cut.Wait();
        ASSERT_TRUE(Going) << Ended.Out << Ended.Err;
        EXPECT_EQ(Ended.Code, 1000 + C.Sig) << Ended.Err;
        EXPECT_EQ(Ended.Err, C.Told);
        // KILL leaves the line marked for one program.
        if (C.Sig == SIGKILL) {
            ASSERT_EQ(ioctl(Line, TIOCNXCL), 0);
        }
        Result R = Child(AsUser({"--serial", Given, "--sysinfo"}), {}, 240, Program).Wait();
        EXPECT_EQ(R.Code, 0) << R.Err;
        EXPECT_NE(R.Out.find("Serial number"), std::string::npos) << R.Out;
        EXPECT_EQ(R.Err, C.Said);
    }
    close(Line);
}

// At 9600 baud the controller's quiet time after a cut is 14 s (the line
// time of what the pseudo-terminal's far end may still hold). The run cut by
// a signal keeps its line held and silent for no longer than the close's
// bound, and says so, and how long the controller may need; the next run,
// started at once, works all the same: should the controller still hold the
// cut frame then, its first request gets no reply and it waits for the
// silence itself.
TEST(Serial, ASendCutAtASlowSpeedKeepsTheLineSilentWithinTheClosesBound)
{
    SimBox Sim(false, 9600);
    ASSERT_FALSE(Sim.Pty.empty());
    TempDir D;
    // 64 KB take 68 s at 9600 baud: the cut comes well inside.
    const std::string Image = D / "os.bin";
    WriteText(Image, std::string(64 * 1024, 'O'));
    const std::string Given = Sim.Pty + ":9600";
    Child Cut({"--serial", Given, "--send-os", Image}, {}, 120);
    const bool Going = ReceivedMoreThan(Sim, 2 * 960);
    Cut.Signal(SIGTERM);
    // A second into the 7 s the run still keeps the line.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(Cut.Running()) << "the run ended at once, without keeping the line silent";
    const Result Ended = Cut.Wait();
    ASSERT_TRUE(Going) << Ended.Out << Ended.Err;
    EXPECT_EQ(Ended.Code, 1000 + SIGTERM) << Ended.Err;
    EXPECT_EQ(Ended.Err, "v560cmd: ended by a signal amid sending the operating system \"" + Image +
                             "\": the controller did not receive it whole and does not take it; the line is kept "
                             "silent for 7 s first: at 9600 baud the controller may need 14 s to drop the part it "
                             "got, and the next run waits for the rest\n");
    Result R = Child({"--serial", Given, "--sysinfo"}, {}, 240).Wait();
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_NE(R.Out.find("Serial number"), std::string::npos) << R.Out;
    const std::string Waited = "v560cmd: no reply on " + Sim.Pty +
                               ": waiting until the line has been silent for 14 s (a request an earlier program cut "
                               "holds the controller until then), then trying once more\n";
    EXPECT_TRUE(R.Err.empty() || R.Err == Waited) << R.Err;
}

// A controller whose graph output fills the line (a sample every
// millisecond, more than 57600 baud carry) still takes each command, and
// the run that opens the line amid one of its messages says nothing of a
// reply to an earlier command: whole messages are no such reply. It drops a
// request cut amid its frame as it would on a line that carries nothing, so
// the run after the cut works too.
TEST(Serial, CommandsWorkWhileGraphOutputFillsTheLine)
{
    SimBox Sim(false, 57600);
    ASSERT_FALSE(Sim.Pty.empty());
    Sim.Core.SetGraphPeriod(1);
    sim::Bytes On;
    sim::PutLE(On, 11000, 4);
    for (char C : std::string("a;b;c;d;e;f;g;h;"))
        On.push_back(uint8_t(C));
    On.push_back(0);
    Sim.Core.Handle(sim::Parser::Frame{0x20, On, true});
    const std::string Given = Sim.Pty + ":57600";
    for (const std::vector<std::string>& Args :
         {std::vector<std::string>{"--sysinfo"}, {"--dir", "usr:"}, {"--sysinfo"}}) {
        SCOPED_TRACE(Args[0]);
        std::vector<std::string> All = {"--serial", Given};
        All.insert(All.end(), Args.begin(), Args.end());
        Result R = Child(All, {}, 120).Wait();
        EXPECT_EQ(R.Code, 0) << R.Err;
        EXPECT_EQ(R.Err, "");
        EXPECT_FALSE(R.Out.empty());
    }
    TempDir D;
    const std::string Image = D / "os.bin";
    WriteText(Image, std::string(200 * 1024, 'O'));
    Sim.Server.ClearReceived();
    Child Cut({"--serial", Given, "--send-os", Image}, {}, 120);
    const bool Going = ReceivedMoreThan(Sim, 2 * 5760);
    Cut.Signal(SIGTERM);
    const Result Ended = Cut.Wait();
    ASSERT_TRUE(Going) << Ended.Out << Ended.Err;
    EXPECT_EQ(Ended.Code, 1000 + SIGTERM) << Ended.Err;
    Result R = Child({"--serial", Given, "--sysinfo"}, {}, 120).Wait();
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    EXPECT_NE(R.Out.find("Serial number"), std::string::npos) << R.Out;
    EXPECT_GT(Sim.Core.GraphMessagesSent(), 100u);
}

// A controller that answers late (4.5 s, within the reply time-out): a run
// ended while it waited for its check's reply leaves that reply owed, and it
// answers the next run's check, whose own reply then comes where the system
// information is awaited. The next run waits for the line's silence, says
// why, and asks once more.
TEST(Serial, TheNextRunWorksAfterARunEndedWhileASlowControllerOwedItAReply)
{
    SimBox Sim(false, 57600);
    ASSERT_FALSE(Sim.Pty.empty());
    Sim.Core.SetFault(0x41, sim::Fault{sim::Fault::Delay, 4500, -1});
    const std::string Given = Sim.Pty + ":57600";
    Child Cut({"--serial", Given, "--sysinfo"}, {}, 120);
    bool Asked = false;
    for (int I = 0; I < 6000 && !Asked; ++I) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const sim::LoggedRequest& L : Sim.Core.Log())
            Asked = Asked || L.Code == 0x41;
    }
    Cut.Signal(SIGTERM);
    const Result Ended = Cut.Wait();
    ASSERT_TRUE(Asked) << Ended.Out << Ended.Err;
    EXPECT_EQ(Ended.Code, 1000 + SIGTERM) << Ended.Err;
    Result R = Child({"--serial", Given, "--sysinfo"}, {}, 120).Wait();
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_NE(R.Out.find("Serial number"), std::string::npos) << R.Out;
    EXPECT_EQ(R.Err, "v560cmd: a reply on " + Sim.Pty +
                         " answered another request (one an earlier program did not wait for): waiting until the "
                         "line has been silent for 7 s, then trying once more\n");
}

// A second signal while the run cut by the first keeps the line silent (a
// HUP as the window closes, a second Ctrl-C): the run still says once what
// became of its send, keeps the line silent once, and ends by the first.
TEST(Serial, ASecondSignalWhileTheLineIsKeptSilentChangesNothing)
{
    SimBox Sim(false, 57600);
    ASSERT_FALSE(Sim.Pty.empty());
    TempDir D;
    const std::string Image = D / "os.bin";
    WriteText(Image, std::string(200 * 1024, 'O'));
    const std::string Given = Sim.Pty + ":57600";
    const std::string Told = "v560cmd: ended by a signal amid sending the operating system \"" + Image +
                             "\": the controller did not receive it whole and does not take it; the line is kept "
                             "silent for 7 s first, so that the controller drops the part it got\n";
    for (int Second : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(Second);
        Sim.Server.ClearReceived();
        Child Cut({"--serial", Given, "--send-os", Image}, {}, 120);
        const bool Going = ReceivedMoreThan(Sim, 2 * 5760);
        Cut.Signal(SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        Cut.Signal(Second);
        const Result Ended = Cut.Wait();
        ASSERT_TRUE(Going) << Ended.Out << Ended.Err;
        EXPECT_EQ(Ended.Code, 1000 + SIGTERM) << Ended.Err;
        EXPECT_EQ(Ended.Err, Told);
        Result R = Child({"--serial", Given, "--sysinfo"}, {}, 120).Wait();
        EXPECT_EQ(R.Code, 0) << R.Err;
        EXPECT_EQ(R.Err, "");
    }
}

namespace {

// A run ended amid a send at the given speed, and the next run at once on
// the automatic rate. The controller takes the bytes that follow the cut as
// the rest of its frame until the line has been silent for its frame time,
// and the scan's tries at the other speeds reach it as more such bytes: a
// scan that finds no controller waits for the line's silence, says so, and
// tries each speed once more. The cut run's words say how long the
// controller may still need at its speed.
struct CutThenScan {
    const char* Name;
    int Sig;
    unsigned Baud;
    std::string Told;  // what the cut run says ("" for KILL), %s for the image
};

void PrintTo(const CutThenScan& C, std::ostream* Os) { *Os << C.Name; }

class ScanAfterCut : public testing::TestWithParam<CutThenScan> {};

std::string Waited(const std::string& Pty)
{
    return "v560cmd: no controller answered on " + Pty +
           " at any speed: waiting until the line has been silent for 14 s (a request an earlier program cut holds "
           "a controller at 9600 baud until then), then trying each speed once more\n";
}

TEST_P(ScanAfterCut, TheNextRunOnTheAutomaticRateConnects)
{
    const CutThenScan& C = GetParam();
    SimBox Sim(false, C.Baud);
    ASSERT_FALSE(Sim.Pty.empty());
    TempDir D;
    // 600 KB take more than 50 s at 115200 baud: the cut comes well inside.
    const std::string Image = D / "os.bin";
    WriteText(Image, std::string(600 * 1024, 'O'));
    Child Cut({"--serial", Sim.Pty + ":" + std::to_string(C.Baud), "--send-os", Image}, {}, 120);
    // 4 s of the send on the line.
    const bool Going = ReceivedMoreThan(Sim, 4 * C.Baud / 10);
    Cut.Signal(C.Sig);
    const Result Ended = Cut.Wait();
    ASSERT_TRUE(Going) << Ended.Out << Ended.Err;
    EXPECT_EQ(Ended.Code, 1000 + C.Sig) << Ended.Err;
    std::string Told = C.Told;
    if (size_t At = Told.find("%s"); At != std::string::npos)
        Told.replace(At, 2, Image);
    EXPECT_EQ(Ended.Err, Told);

    Result R = Child({"-v", "--serial", Sim.Pty, "--sysinfo"}, {}, 240).Wait();
    EXPECT_EQ(R.Code, 0) << R.Out << R.Err;
    EXPECT_NE(R.Out.find("Trying " + std::to_string(C.Baud) + " ... Ok\n"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("Serial number"), std::string::npos) << R.Out;
    // After INT or TERM the line was kept silent a while: the controller
    // may have dropped the frame by the scan's first request.
    if (C.Sig == SIGKILL)
        EXPECT_EQ(R.Err, Waited(Sim.Pty));
    else
        EXPECT_TRUE(R.Err.empty() || R.Err == Waited(Sim.Pty)) << R.Err;
}

const std::string SlowCut = "v560cmd: ended by a signal amid sending the operating system \"%s\": the controller did "
                            "not receive it whole and does not take it; the line is kept silent for 7 s first: at "
                            "9600 baud the controller may need 14 s to drop the part it got, and the next run waits "
                            "for the rest\n";

INSTANTIATE_TEST_SUITE_P(Serial, ScanAfterCut,
                         testing::Values(CutThenScan{"IntAt9600", SIGINT, 9600, SlowCut},
                                         CutThenScan{"TermAt9600", SIGTERM, 9600, SlowCut},
                                         CutThenScan{"KillAt9600", SIGKILL, 9600, ""},
                                         CutThenScan{"KillAt57600", SIGKILL, 57600, ""},
                                         CutThenScan{"KillAt115200", SIGKILL, 115200, ""}),
                         [](const testing::TestParamInfo<CutThenScan>& I) { return std::string(I.param.Name); });

// A controller still busy with a read of a run that ended while it waited:
// its reply begins only after the next run, on the automatic rate, has
// tried every speed. That run waits for the line's silence, reading the
// reply away, and finds the controller on its second scan.
TEST(Serial, AScanFindsTheControllerAfterAReplyThatBeganLate)
{
    SimBox Sim(false, 57600);
    ASSERT_FALSE(Sim.Pty.empty());
    Sim.Core.PutFile("sys:default.tlx", Bytes(40 * 1024, 0x5A));
    Sim.Core.SetFault(0x18, sim::Fault{sim::Fault::Delay, 8000, 1});
    TempDir D;
    Child Cut({"--serial", Sim.Pty + ":57600", "--read-tlx", D / "got.tlx"}, {}, 120);
    bool Asked = false;
    for (int I = 0; I < 6000 && !Asked; ++I) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const sim::LoggedRequest& L : Sim.Core.Log())
            Asked = Asked || L.Code == 0x18;
    }
    Cut.Signal(SIGINT);
    const Result Ended = Cut.Wait();
    ASSERT_TRUE(Asked) << Ended.Out << Ended.Err;
    Result R = Child({"-v", "--serial", Sim.Pty, "--sysinfo"}, {}, 240).Wait();
    EXPECT_EQ(R.Code, 0) << R.Out << R.Err;
    EXPECT_NE(R.Out.find("Trying 57600 ... Ok\n"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("Serial number"), std::string::npos) << R.Out;
    EXPECT_EQ(R.Err, Waited(Sim.Pty));
}

}  // namespace
