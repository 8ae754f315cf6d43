// Controller commands and their printers against the simulated controller.
#include <cstdio>
#include <ctime>

#include "CmdTestUtil.h"

using namespace cmdtest;

namespace {

// Copies the whole string byte for byte, so embedded zeros survive: the 11 characters of
// "hello\0world" give 11 bytes, not 5.
Bytes ToBytes(const std::string& S) { return Bytes(S.begin(), S.end()); }

// Tests in this group talk to one simulated controller, reached through Link() and inspected or
// prepared through Core. What a command changes there is still in place for the next command of
// the same test, so the order of the steps within a test matters.
class Commands : public SimFixture {
protected:
    // Runs the tool once and compares exit code, standard output and standard error as whole
    // texts. A stray line anywhere therefore fails the test, and with Err left out the run has to
    // be silent on standard error.
    void Expect(const std::vector<std::string>& Args, int Code, const std::string& Progress,
                const std::string& Err = "", const std::map<std::string, std::string>& Env = {})
    {
        // The connection options go before those under test, because the expected output starts
        // with the opening lines and the command's own progress follows them.
        std::vector<std::string> A = {"-v", "--network", Link()};
        A.insert(A.end(), Args.begin(), Args.end());
        Result R = RunCmd(A, Env);
        EXPECT_EQ(R.Code, Code);
        // The closing text is expected after success alone. A failing run ends with its progress
        // text: for "--monitor 1x" Progress is empty, so the opening lines are all that may
        // appear.
        EXPECT_EQ(R.Out, Opening(TcpPort) + Progress + (Code == 0 ? Closing : ""));
        EXPECT_EQ(R.Err, Err);
    }
};

TEST_F(Commands, ProgramControlAndClock)
{
    Expect({"--start"}, 0, "Starting tlx ... Ok\n");
    EXPECT_TRUE(Core.IsRunning());
    Expect({"--stop"}, 0, "Stopping tlx ... Ok\n");
    EXPECT_FALSE(Core.IsRunning());
    Expect({"-s"}, 0, "Starting tlx ... Ok\n");
    EXPECT_TRUE(Core.IsRunning());
    Expect({"-b"}, 0, "Rebooting the controller ... Ok\n");
    EXPECT_FALSE(Core.IsRunning());

    // Puts the clock back to a moment in 2001 first; otherwise a --set-time that did nothing could
    // pass the comparison below.
    Core.SetClock(T0);
    Expect({"--set-time"}, 0, "Setting controller time ... Ok\n");
    // Both times become double before the subtraction, so a controller clock slightly behind the
    // host gives a small negative difference instead of wrapping around in an unsigned type. Five
    // seconds are left for the run itself.
    EXPECT_LE(std::abs(double(Core.Clock()) - double(std::time(nullptr))), 5.0);

    // Emptied so that the positions in the log count from this run: the three requests of the
    // connection take 0 to 2 and the monitor request is entry 3.
    Core.ClearLog();
    Expect({"--monitor", "0x1"}, 0, "Starting monitor ... Ok\n");
    auto Log = Core.Log();
    ASSERT_EQ(Log.size(), 4u);  // NOP, system information, interface version, monitor
    EXPECT_EQ(Log[3].Code, 0x15);
    // The mode travels as four bytes, lowest first, so "0x1" becomes 1, 0, 0, 0. The same option
    // thus takes hexadecimal text.
    EXPECT_EQ(Log[3].Payload, (Bytes{1, 0, 0, 0}));
    // The number has to use up the whole argument: "1x" is refused, not read as 1. Progress is
    // empty because the refusal comes before "Starting monitor" is printed.
    Expect({"--monitor", "1x"}, 255, "", "v560cmd: Invalid argument for option `--monitor'\n");
    // A mode beyond 32 bits is refused, not cut (0x100000001 would be mode 1).
    for (const char* TooBig : {"0x100000001", "4294967296", "-2147483649"})
        Expect({"--monitor", TooBig}, 255, "", "v560cmd: Invalid argument for option `--monitor'\n");

    // The file has to be there beforehand, or its absence after --clear-pers would prove nothing.
    ASSERT_TRUE(Core.HasFile("usr:/dat/default.rom"));
    Expect({"--clear-pers"}, 0, "Clearing persistent data ... Ok\n");
    EXPECT_FALSE(Core.HasFile("usr:/dat/default.rom"));
}

// Every controller error code shows its phrase; the commands their messages.
TEST(ControllerErrors, RepliesAreShownAsTheControllerSaid)
{
    // The position in this list is the controller's error number less one, so the order must not
    // change. Number 25, for example, is Phrases[24], "Monitor is already active", the text the
    // --monitor case below expects as well.
    const char* Phrases[] = {
        "Illegal command if IP running", "No space left in FlashRom", "Invalid TLX version", "Invalid TLX CPU",
        "Errors in TLX data", "IP couldn't be stopped", "No TLX program present", "Command not supported",
        "Unknown command", "Command with invalid checksum", "No HW configuration loaded",
        "Command with invalid data", "OS is too big", "TLX data doesn't fit in FlashRom",
        "CFG data doesn't fit in FlashRom", "TLX not enough RAM", "Invalid password",
        "Unable to update password", "General error with config data", "Wrong config data version",
        "TLX file has no sources", "Named port is unknown or invalid", "Generic out of memory condition",
        "Given slot is empty", "Monitor is already active", "Serial port is in use", "Invalid file name",
        "Cannot write to ROM", "File not found", "Error reading from ROM", "File system needs flush",
        "File or device is busy"};
    // Request is the command code whose reply is replaced by an error, Error the number the
    // controller puts into that reply. Message is written without the program name and the line
    // end, which the comparison adds. The "Errcode: 8" in the messages stays the same whatever
    // number the controller sent.
    struct Case {
        uint8_t Request;
        uint32_t Error;
        std::vector<std::string> Args;
        std::string Message;
    };
    std::vector<Case> Cases;
    for (uint32_t Code = 1; Code <= 32; ++Code)
        Cases.push_back({0x01, Code, {"--start"},
                         std::string("Cannot start tlx: Controller said \"") + Phrases[Code - 1] + "\" (Errcode: 8)"});
    // Numbers without a phrase share this text. It is tried with 33, the first one past the list,
    // and with 4000000000, which does not fit a signed 32-bit integer, so a lookup by a signed
    // index would show up here.
    const std::string Odd = "Controller said something I don't understand (Errcode: 8)";
    Cases.push_back({0x01, 33, {"--start"}, "Cannot start tlx: " + Odd});
    Cases.push_back({0x00, 6, {"--stop"}, "Cannot stop tlx: Controller said \"IP couldn't be stopped\" (Errcode: 8)"});
    Cases.push_back({0x0B, 9, {"--reboot"}, "Cannot reboot: Controller said \"Unknown command\" (Errcode: 8)"});
    Cases.push_back({0x06, 32, {"--set-time"},
                     "Cannot set controller time: Controller said \"File or device is busy\" (Errcode: 8)"});
    Cases.push_back({0x05, 28, {"--clear-pers"},
                     "Cannot clear persistent data: Controller said \"Cannot write to ROM\" (Errcode: 8)"});
    Cases.push_back({0x15, 25, {"--monitor", "0"},
                     "Error starting monitor: Controller said \"Monitor is already active\" (Errcode: 8)"});
    Cases.push_back({0x09, 4000000000u, {"--sysinfo"},
                     "Cannot retrieve system info: " + Odd});
    // The error hits a request that comes before the directory itself is asked for, so the message
    // has to name that earlier step and not the directory.
    Cases.push_back({0x0C, 9, {"--dir", "usr:"},
                     "Cannot retrieve interface version: Controller said \"Unknown command\" (Errcode: 8)"});
    // Each case gets its own simulated controller, so an injected error cannot reach another case.
    // Sims is declared before Runs and is therefore destroyed after it: the controllers outlive
    // the processes that talk to them.
    std::vector<std::unique_ptr<SimBox>> Sims;
    std::vector<std::unique_ptr<Child>> Runs;
    for (const Case& C : Cases) {
        Sims.push_back(std::make_unique<SimBox>());
        // The system information of the connection itself is answered.
        Sims.back()->Core.SetFault(C.Request, sim::Fault{sim::Fault::ErrorReply, C.Error, C.Request == 0x09 ? -1 : 1});
        std::vector<std::string> A = {"--network", Sims.back()->Link()};
        A.insert(A.end(), C.Args.begin(), C.Args.end());
        Runs.push_back(std::make_unique<Child>(A));
    }
    // Waiting starts when all the processes have been started, so the runs overlap and the test
    // takes far less time than one run after another. The index ties a result to its case.
    for (size_t I = 0; I < Cases.size(); ++I) {
        SCOPED_TRACE(Cases[I].Error);
        Result R = Runs[I]->Wait();
        EXPECT_EQ(R.Code, 255);
        // These runs have no -v, so a failure leaves standard output empty and speaks through
        // standard error alone.
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err, "v560cmd: " + Cases[I].Message + "\n");
    }
}

TEST_F(Commands, FileTransfers)
{
    // The two local files are used again and again below, and the controller's files are passed on
    // from step to step: x.bin is written, read back and then renamed to y.bin. A step moved or
    // removed changes what the later ones find.
    std::string In = Dir / "in.bin", Out = Dir / "out.bin";
    // The length is given because a string made from the bare literal would end at the zero, after
    // "hello". The zero in the middle shows that transfers do not treat file contents as text.
    WriteText(In, std::string("hello\0world", 11));
    Expect({"--write", In, "usr:/dat/x.bin"}, 0, "Writing \"" + In + "\" to \"usr:/dat/x.bin\" ... Ok\n");
    EXPECT_EQ(SimFile("usr:/dat/x.bin"), ToBytes(std::string("hello\0world", 11)));
    Expect({"-r", "usr:/dat/x.bin", Out}, 0, "Reading \"usr:/dat/x.bin\" to \"" + Out + "\" ... Ok\n");
    EXPECT_EQ(ReadText(Out), std::string("hello\0world", 11));
    // Spacing is part of what is checked: this command prints "...Ok" without a blank, while
    // writing and reading print "... Ok". The texts here have to follow the tool character by
    // character.
    Expect({"--rename", "usr:/dat/x.bin", "usr:y.bin"}, 0, "Renaming \"usr:/dat/x.bin\" to \"usr:y.bin\" ...Ok\n");
    EXPECT_TRUE(Core.HasFile("usr:y.bin"));
    // The first argument may be joined to the short option; the controller's name then follows as
    // the next word.
    Expect({"-w" + In, "usr:z.bin"}, 0, "Writing \"" + In + "\" to \"usr:z.bin\" ... Ok\n");

    // Programs, operating systems and persistent data.
    const Bytes Program = Executable("main.tlc", 64);
    tlxtest::WriteFile(In, Program);
    // The program is stored as sys:default.tlx whatever the local file is called. Reading it back
    // with --read-tlx names no controller file either and has to give the same bytes.
    Expect({"-x", In}, 0, "Sending tlx \"" + In + "\" ... Ok\n");
    EXPECT_EQ(SimFile("sys:default.tlx"), Program);
    Expect({"--read-tlx", Out}, 0, "Retrieving TLX ... Ok\n");
    EXPECT_EQ(tlxtest::ReadFile(Out), Program);
    WriteText(In, "persistent");
    // Persistent data lives in usr:/dat/default.rom, the same file that --clear-pers removes.
    Expect({"--send-pers", In}, 0, "Sending persistent data ...Ok\n");
    EXPECT_EQ(SimFile("usr:/dat/default.rom"), ToBytes("persistent"));
    Expect({"--get-pers", Out}, 0, "Retrieving persistent data ... Ok\n");
    EXPECT_EQ(ReadText(Out), "persistent");
    // Standard output is written in place: the bytes are printed, nothing is made.
    Result R = RunCmd({"--network", Link(), "--get-pers", "/dev/stdout"});
    // The run above has no -v, so the ten bytes of the file are all that standard output may hold;
    // progress text would be mixed into the data.
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Out, "persistent");

    // A file whose size the system gives as 0 but which holds more (a /proc
    // file) is read to its end, not sent empty.
    const std::string Proc = ReadText("/proc/version");
    struct stat St;
    ASSERT_EQ(stat("/proc/version", &St), 0);
    // If the system did report a size here, the transfers below would succeed without reading past
    // the announced end and the test would lose its point, so it stops instead.
    ASSERT_EQ(St.st_size, 0) << "the premise: the system does not know the size";
    ASSERT_FALSE(Proc.empty());
    Expect({"--write", "/proc/version", "usr:/v.txt"}, 0, "Writing \"/proc/version\" to \"usr:/v.txt\" ... Ok\n");
    Expect({"--read", "usr:/v.txt", Out}, 0, "Reading \"usr:/v.txt\" to \"" + Out + "\" ... Ok\n");
    // The text went to the controller and came back, so a file cut short on the way out would
    // differ here. The same is checked below for --send-pers, straight in the controller's store.
    EXPECT_EQ(ReadText(Out), Proc);
    Expect({"--send-pers", "/proc/version"}, 0, "Sending persistent data ...Ok\n");
    EXPECT_EQ(SimFile("usr:/dat/default.rom"), ToBytes(Proc));

    WriteText(In, std::string(1000, 'o'));
    // Leaves just the operating system run in the log: three requests for the connection, then the
    // transfer. A log of four entries means that all 1000 bytes went out in one request.
    Core.ClearLog();
    Expect({"-o", In}, 0, "Sending new operating system \"" + In + "\" ...Ok\n");
    ASSERT_EQ(Core.LogSize(), 4u);
    EXPECT_EQ(Core.Log()[3].Code, 0x02);
    EXPECT_EQ(Core.Log()[3].Size, 1000u);
}

TEST_F(Commands, FileTransferFailures)
{
    std::string Missing = Dir / "missing.bin";
    WriteText(Dir / "plain", "x");
    std::string Unwritable = Dir / "plain/out.bin";  // below a file: no folder can be there
    std::string Long(300, 'n');
    // Both are made in the test's own folder and are looked at, never written to. A tool that
    // opened the FIFO for reading would hang there, since nothing ever writes into it.
    const std::string Fifo = Dir / "fifo", Sock = Dir / "sock";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0) << std::strerror(errno);
    // The descriptor is kept open until all runs have ended, so the socket stays bound while the
    // tool meets its file, and is closed at the end of the test.
    const int Bound = BoundSocket(Sock);
    ASSERT_GE(Bound, 0) << std::strerror(errno);
    // Progress ends in "Failed" with the command's own spacing and follows the opening lines. Err
    // lacks the program name and the line end, which are added in the comparison.
    struct Case {
        std::vector<std::string> Args;
        std::string Progress, Err;
    } Cases[] = {
        // A local file that cannot be read is named with the system's reason.
        {{"--write", Missing, "usr:a"}, "Writing \"" + Missing + "\" to \"usr:a\" ... Failed\n",
         "Write error: File open error (Errcode: 9): cannot read \"" + Missing + "\": No such file or directory"},
        {{"--send-tlx", Missing}, "Sending tlx \"" + Missing + "\" ... Failed\n",
         "Cannot send tlx: File open error (Errcode: 9): cannot read \"" + Missing + "\": No such file or directory"},
        {{"--send-os", Missing}, "Sending new operating system \"" + Missing + "\" ...Failed\n",
         "Cannot send OS: File open error (Errcode: 9): cannot read \"" + Missing + "\": No such file or directory"},
        {{"--send-pers", Dir.Path}, "Sending persistent data ...Failed\n",
         "Cannot send persistent data: File open error (Errcode: 9): cannot read \"" + Dir.Path +
             "\": Is a directory"},
        // A FIFO or a device is named too, and said to be what it is: there
        // is no system reason to give (nothing is opened, so nothing waits
        // for a writer).
        {{"--send-pers", "/dev/null"}, "Sending persistent data ...Failed\n",
         "Cannot send persistent data: File open error (Errcode: 9): cannot read \"/dev/null\": not a regular file"},
        {{"--write", Fifo, "usr:/x.bin"}, "Writing \"" + Fifo + "\" to \"usr:/x.bin\" ... Failed\n",
         "Write error: File open error (Errcode: 9): cannot read \"" + Fifo + "\": not a regular file"},
        {{"--write", "/dev/null", "usr:/x.bin"}, "Writing \"/dev/null\" to \"usr:/x.bin\" ... Failed\n",
         "Write error: File open error (Errcode: 9): cannot read \"/dev/null\": not a regular file"},
        {{"--send-tlx", "/dev/null"}, "Sending tlx \"/dev/null\" ... Failed\n",
         "Cannot send tlx: File open error (Errcode: 9): cannot read \"/dev/null\": not a regular file"},
        {{"--send-os", Fifo}, "Sending new operating system \"" + Fifo + "\" ...Failed\n",
         "Cannot send OS: File open error (Errcode: 9): cannot read \"" + Fifo + "\": not a regular file"},
        // A socket cannot be opened at all: it is no regular file either, not
        // a missing device.
        {{"--write", Sock, "usr:/x.bin"}, "Writing \"" + Sock + "\" to \"usr:/x.bin\" ... Failed\n",
         "Write error: File open error (Errcode: 9): cannot read \"" + Sock + "\": not a regular file"},
        {{"--send-tlx", Sock}, "Sending tlx \"" + Sock + "\" ... Failed\n",
         "Cannot send tlx: File open error (Errcode: 9): cannot read \"" + Sock + "\": not a regular file"},
        {{"--send-pers", Sock}, "Sending persistent data ...Failed\n",
         "Cannot send persistent data: File open error (Errcode: 9): cannot read \"" + Sock + "\": not a regular file"},
        {{"--send-os", Sock}, "Sending new operating system \"" + Sock + "\" ...Failed\n",
         "Cannot send OS: File open error (Errcode: 9): cannot read \"" + Sock + "\": not a regular file"},
        {{"--read", "usr:nothing", Dir / "x"}, "Reading \"usr:nothing\" to \"" + (Dir / "x") + "\" ... Failed\n",
         "Read error: Controller said \"File not found\" (Errcode: 8)"},
        // A local file that cannot be written is named with the system's reason.
        {{"--read", "sys:default.pwd", Unwritable},
         "Reading \"sys:default.pwd\" to \"" + Unwritable + "\" ... Failed\n",
         "Read error: File open error (Errcode: 9): cannot write \"" + Unwritable + "\": Not a directory"},
        {{"--read-tlx", Unwritable}, "Retrieving TLX ... Failed\n",
         "Read error: File open error (Errcode: 9): cannot write \"" + Unwritable + "\": Not a directory"},
        {{"--get-pers", Unwritable}, "Retrieving persistent data ... Failed\n",
         "Error retrieving persistent data: File open error (Errcode: 9): cannot write \"" + Unwritable +
             "\": Not a directory"},
        // A device that takes no byte: the write error is a failure, never "Ok".
        {{"--get-pers", "/dev/full"}, "Retrieving persistent data ... Failed\n",
         "Error retrieving persistent data: File open error (Errcode: 9): cannot write \"/dev/full\": No space left "
         "on device"},
        {{"--rename", "usr:a", "usr:b"}, "Renaming \"usr:a\" to \"usr:b\" ...Failed\n",
         "Cannot rename \"usr:a\" to \"usr:b\": Controller said \"File not found\" (Errcode: 8)"},
        // Names the controller's field cannot hold are refused before any request.
        {{"--rename", "usr:" + Long, "usr:b"}, "Renaming \"usr:" + Long + "\" to \"usr:b\" ...Failed\n",
         "Cannot rename \"usr:" + Long + "\" to \"usr:b\": Size error (Errcode: 12)"},
        {{"--write", Dir / "plain", "usr:" + Long},
         "Writing \"" + (Dir / "plain") + "\" to \"usr:" + Long + "\" ... Failed\n",
         "Write error: Size error (Errcode: 12)"},
        {{"--read", "usr:" + Long, Dir / "x"}, "Reading \"usr:" + Long + "\" to \"" + (Dir / "x") + "\" ... Failed\n",
         "Read error: Size error (Errcode: 12)"},
        {{"--dir", "usr:" + Long}, "Retrieving directory for \"usr:" + Long + "\" ... Failed\n",
         "Cannot retrieve directory data: Size error (Errcode: 12)"},
        {{"--flush", "usr:" + Long}, "Starting flush of usr:" + Long + " ... Failed\n",
         "Error flushing usr:" + Long + " filesystem: Size error (Errcode: 12)"},
    };
    // One simulated controller per case, all runs at once.
    std::vector<std::unique_ptr<SimBox>> Sims;
    std::vector<std::unique_ptr<Child>> Runs;
    // The runs share one local folder at the same time, so a new case must not change a file that
    // another one reads. Two cases name "x" as their target; neither may create it, which the
    // listing at the end confirms.
    for (const Case& C : Cases) {
        Sims.push_back(std::make_unique<SimBox>());
        std::vector<std::string> A = {"-v", "--network", Sims.back()->Link()};
        A.insert(A.end(), C.Args.begin(), C.Args.end());
        Runs.push_back(std::make_unique<Child>(A));
    }
    for (size_t I = 0; I < std::size(Cases); ++I) {
        SCOPED_TRACE(Cases[I].Args[0]);
        Result R = Runs[I]->Wait();
        EXPECT_EQ(R.Code, 255);
        // The opening text depends on the port, and here each run has a controller of its own, so
        // the port comes from the matching box and not from the fixture.
        EXPECT_EQ(R.Out, Opening(Sims[I]->Port) + Cases[I].Progress);
        EXPECT_EQ(R.Err, "v560cmd: " + Cases[I].Err + "\n");
    }
    close(Bound);
    // Exactly the three entries made by the test are left: a read that fails leaves no empty or
    // partial "x" behind, and the plain file has not been replaced by a folder.
    EXPECT_EQ(Dir.List(), (std::vector<std::string>{"fifo", "plain", "sock"}));
}

TEST_F(Commands, DirectoryListing)
{
    // Removes a file the simulator starts out with, so that the listing holds just the four files
    // put in below.
    DeleteSimFile("usr:/dat/default.rom");
    // Has to come before the files are put in: their entries are expected to show this time in
    // both time columns.
    Core.SetClock(T0);
    // The last argument decides the first column by its lowest bit: 0 and 2 are listed as ROM, 1
    // and 3 as RAM.
    Core.PutFile("usr:b.txt", Bytes(5, 'b'), 1);
    Core.PutFile("usr:/dat/a.rom", Bytes(1234, 'a'), 0);
    Core.PutFile("usr:A.txt", Bytes(123456, 'A'), 2);
    Core.PutFile("usr:\xC3\xA4.txt", Bytes(7, 'x'), 3);
    Result R = Cmd({"--dir", "usr:"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    // Byte order: "/" before capitals before small letters before bytes above 127.
    std::string T = T0Text;
    // Sizes are set to the right in six places, so 1234 gets two blanks in front of it and 123456
    // none. The width is fixed, not taken from the longest size: the listing with the single 1234
    // below has the same two blanks.
    EXPECT_EQ(R.Out,
              "ROM   1234 " + T + " " + T + " /dat/a.rom\n"
              "ROM 123456 " + T + " " + T + " A.txt\n"
              "RAM      5 " + T + " " + T + " b.txt\n"
              "RAM      7 " + T + " " + T + " \xC3\xA4.txt\n");
    EXPECT_EQ(R.Err, "");

    R = Cmd({"--dir", "usr:/dat"});
    // Asking for a folder narrows the listing but does not shorten the names: the file still
    // appears with its full path.
    EXPECT_EQ(R.Out, "ROM   1234 " + T + " " + T + " /dat/a.rom\n");
    R = Cmd({"--dir", "tmp:"});
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Err, "v560cmd: Cannot retrieve directory data: Controller said \"Invalid file name\" (Errcode: 8)\n");
}

// A name from the controller is outside data: its control characters are printed in a visible
// escaped form (the bytes of ordinary names, Latin-1 ones included, unchanged), and a dump
// makes no host file of such a name but refuses it, saying why.
TEST_F(Commands, ControlCharactersOfNamesAreShownEscapedAndMakeNoFiles)
{
    // Control bytes become a backslash, "x" and two capital hexadecimal digits: 1B turns into
    // \x1B, the line feed into \x0A, the tab into \x09. 7F counts as a control character too,
    // while E4 and DF in the other file's name pass through unchanged.
    const struct {
        std::string Name, Shown;
    } Names[] = {
        {"a\x1B[2Jb\nc", "a\\x1B[2Jb\\x0Ac"},
        {"\x01\tz\x7F", "\\x01\\x09z\\x7F"},
    };
    for (const auto& N : Names) {
        SCOPED_TRACE(N.Shown);
        DeleteSimFile("usr:/dat/default.rom");
        // The previous round put its file back for the dump, so it would turn up in this round's
        // listing unless it is removed.
        for (const std::string& Old : {Names[0].Name, Names[1].Name})
            DeleteSimFile("usr:" + Old);
        Core.SetClock(T0);
        Core.PutFile("usr:" + N.Name, Bytes(3, 'x'), 1);
        Core.PutFile("usr:\xE4\xDF.txt", Bytes(2, 'y'), 1);
        Result R = Cmd({"--dir", "usr:"});
        EXPECT_EQ(R.Code, 0) << R.Err;
        const std::string T = T0Text;
        EXPECT_EQ(R.Out, "RAM      3 " + T + " " + T + " " + N.Shown + "\n"
                         "RAM      2 " + T + " " + T + " \xE4\xDF.txt\n");

        // The pattern asks for at least one character and matches the odd name as well. The
        // progress text shows the escaped form, but the request has to carry the raw bytes, or the
        // file would still be there in the check that follows.
        R = Cmd({"-v", "--delete", "usr:?*"});
        EXPECT_EQ(R.Code, 0) << R.Err;
        EXPECT_NE(R.Out.find("Deleting \"usr:" + N.Shown + "\" ... Ok\n"), std::string::npos) << R.Out;
        EXPECT_FALSE(Core.HasFile("usr:" + N.Name));

        // The file was just deleted and is needed once more for the dump. The target lies in a
        // fresh folder, so whatever the dump makes can be listed completely.
        Core.PutFile("usr:" + N.Name, Bytes(3, 'x'), 1);
        TempDir Outer;
        const std::string Target = Outer / "dump";
        R = Cmd({"--dump", Target});
        EXPECT_EQ(R.Code, 255);
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err, "v560cmd: Refusing the controller file name \"" + N.Shown + "\": it holds a control character\n");
        // The refusal comes after the folder for usr: has been made, so the two folders exist and
        // no file does.
        EXPECT_EQ(Outer.List(), (std::vector<std::string>{"dump", "dump/usr"}));
    }
}

// Listings the simulator cannot make: the two times apart, a name twice,
// damaged data.
TEST(DirectoryData, ListingIsReadFieldByField)
{
    Bytes Reply;
    // Answers the directory request with Reply and the others with return code 0xC0 and error
    // number 9 as four bytes. The tool has to carry on past the requests that fail while
    // connecting, or it would not get to its directory request.
    FakeController Fake([&](uint8_t Code, const Bytes&, uint8_t& RCode, Bytes& Out) {
        if (Code == 0x1A)
            Out = Reply;
        else
            RCode = 0xC0, sim::PutLE(Out, 9, 4);
    });
    std::string Link = "127.0.0.1:" + std::to_string(Fake.Port);
    // The handler reads Reply while serving the tool, so the test changes it through Shared. The
    // second time of the first "a" is T0 plus a day, an hour, a minute and a second, which makes a
    // swap with the first time visible.
    Fake.Shared([&] { Reply = Listing({{"zz", 4294967295u, 0, 4102444799u, 0xFFFE}, {"a", 1, T0, T0 + 86400 + 3661, 0xFFFF},
                     {"a", 2, 0, 0, 0}}); });
    Result R = RunCmd({"--network", Link, "--dir", "usr:"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    // The entries come out sorted although "zz" was sent first, and of the two named "a" the first
    // is kept: size 1, not 2. A size of ten digits runs past its six places uncut, and 4102444799
    // is shown as a time in 2099, beyond the range of signed 32-bit seconds.
    EXPECT_EQ(R.Out, std::string("RAM      1 ") + T0Text + " 10.09.2001 02:47:41 a\n"
                     "ROM 4294967295 01.01.1970 00:00:00 31.12.2099 23:59:59 zz\n");

    // The replies break off at ever later points: nothing at all, a single byte, a name without
    // its closing zero, and one byte after the third four-byte number. The last is built from
    // whole entries and gets a false count.
    struct Case {
        Bytes Data;
    } Damaged[] = {
        {Bytes{}},
        {Bytes{1}},
        {Bytes{1, 0, 'a'}},
        {Bytes{1, 0, 'a', 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1}},
        {Listing({{"a", 1, 2, 3, 4}, {"b", 1, 2, 3, 4}})},
    };
    Damaged[4].Data[0] = 3;  // three entries announced, two there
    for (const Case& C : Damaged) {
        SCOPED_TRACE(C.Data.size());
        Fake.Shared([&] { Reply = C.Data; });
        R = RunCmd({"--network", Link, "--dir", "usr:"});
        EXPECT_EQ(R.Code, 255);
        // Entries that are still intact are not shown either: in the last case two of three can be
        // read, yet no line is printed. Output may start only when the whole reply has been taken
        // apart.
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err, "v560cmd: Error in directory data\n");
    }
}

TEST(Delete, PatternsChooseTheFileSystemAndTheFiles)
{
    // "usr:USR:a.txt" is a file in usr: whose own name begins with "USR:". It shows that file
    // system names are matched by case: the pattern "USR:a.txt" has no known prefix, so it is
    // looked up in usr: as a plain name.
    const char* const Names[] = {"usr:a.txt", "usr:b.txt", "usr:ab.dat", "usr:USR:a.txt", "sys:x.txt", "sys:a.txt"};
    // Deleted lists the files in the order in which they must go, which is byte order: "USR:a.txt"
    // comes before "a.txt" because capitals sort first.
    struct Case {
        std::string Pattern;
        std::vector<std::string> Deleted;
    } Cases[] = {
        {"*.txt", {"usr:USR:a.txt", "usr:a.txt", "usr:b.txt"}},
        {"usr:?.txt", {"usr:a.txt", "usr:b.txt"}},
        {"sys:*.txt", {"sys:a.txt", "sys:x.txt"}},
        {"USR:a.txt", {"usr:USR:a.txt"}},
        {"[ab]*", {"usr:a.txt", "usr:ab.dat", "usr:b.txt"}},
        {"nothing*", {}},
    };
    std::vector<std::unique_ptr<SimBox>> Sims;
    std::vector<std::unique_ptr<Child>> Runs;
    for (const Case& C : Cases) {
        Sims.push_back(std::make_unique<SimBox>());
        for (const char* N : Names)
            Sims.back()->Core.PutFile(N, Bytes{1});
        // The option is given as --del, a shortened form of --delete, so this also checks that the
        // abbreviation is accepted.
        Runs.push_back(std::make_unique<Child>(
            std::vector<std::string>{"-v", "--network", Sims.back()->Link(), "--del", C.Pattern}));
    }
    for (size_t I = 0; I < std::size(Cases); ++I) {
        const Case& C = Cases[I];
        SCOPED_TRACE(C.Pattern);
        // The rfind with position 0 tests whether the pattern starts with "sys:". Patterns without
        // that prefix go to usr:, also those that name no file system, such as "*.txt".
        std::string FileSys = C.Pattern.rfind("sys:", 0) == 0 ? "sys:" : "usr:";
        std::string Progress = "Retrieving directory for \"" + FileSys + "\" ... Ok\n";
        for (const std::string& D : C.Deleted)
            Progress += "Deleting \"" + D + "\" ... Ok\n";
        Result R = Runs[I]->Wait();
        // A pattern that matches nothing is a success too: "nothing*" fetches the directory,
        // deletes no file and ends with 0.
        EXPECT_EQ(R.Code, 0) << R.Err;
        EXPECT_EQ(R.Out, Opening(Sims[I]->Port) + Progress + Closing);
        // A file has to be present exactly when it is not in the Deleted list. This covers both
        // directions, so a pattern that reaches into the other file system fails here as well.
        for (const char* N : Names)
            EXPECT_EQ(Sims[I]->Core.HasFile(N), std::find(C.Deleted.begin(), C.Deleted.end(), N) == C.Deleted.end())
                << N;
    }
}

TEST_F(Commands, DeleteFailures)
{
    // A bare file system name is refused before the directory is fetched, as the empty progress
    // text shows, and is not taken to mean all of its files.
    Expect({"--delete", "usr:"}, 255, "", "v560cmd: Given name is empty\n");
    Expect({"--delete", "sys:"}, 255, "", "v560cmd: Given name is empty\n");
    Core.PutFile("usr:a.txt", Bytes{1});
    Core.PutFile("usr:ab.dat", Bytes{1});
    // Makes the deletion request fail with error 32. "usr:a.txt" is tried first because "." sorts
    // before "b"; the run stops there, so ab.dat has to survive although it matches the pattern.
    Core.SetFault(0x19, sim::Fault{sim::Fault::ErrorReply, 32, 1});
    Expect({"--delete", "usr:a*"}, 255,
           "Retrieving directory for \"usr:\" ... Ok\nDeleting \"usr:a.txt\" ... Failed\n",
           "v560cmd: Cannot delete \"usr:a.txt\": Controller said \"File or device is busy\" (Errcode: 8)\n");
    EXPECT_TRUE(Core.HasFile("usr:ab.dat"));
}

TEST_F(Commands, DumpMirrorsBothFileSystems)
{
    Core.PutFile("usr:/dat/sub/deep.bin", ToBytes("deep"));
    Core.PutFile("usr:top.txt", ToBytes("top"));
    std::string Target = Dir / "dump";
    Result R = Cmd({"-v", "--dump", Target});
    EXPECT_EQ(R.Code, 0) << R.Err;
    // A controller name is placed below a folder named after its file system, with or without a
    // leading slash: "usr:/dat/sub/deep.bin" becomes usr/dat/sub/deep.bin and "usr:top.txt"
    // becomes usr/top.txt. The missing folders in between are made on the way.
    EXPECT_EQ(Dir.List(), (std::vector<std::string>{
                              "dump", "dump/sys", "dump/sys/commdata.ini", "dump/sys/default.cfg",
                              "dump/sys/default.pwd", "dump/sys/default.tlx", "dump/sys/network.cfg",
                              "dump/sys/xygraph.ini", "dump/sys/ytgraph.ini", "dump/usr", "dump/usr/dat",
                              "dump/usr/dat/default.rom", "dump/usr/dat/sub", "dump/usr/dat/sub/deep.bin",
                              "dump/usr/top.txt"}));
    EXPECT_EQ(ReadText(Target + "/usr/dat/sub/deep.bin"), "deep");
    EXPECT_EQ(ReadText(Target + "/usr/top.txt"), "top");
    // Seven bytes with the closing zero: the dump copies the file as it is and does not stop at
    // the end of the text.
    EXPECT_EQ(ReadText(Target + "/sys/default.pwd"), std::string("secret\0", 7));
    // usr: first, each in name order, then sys:.
    size_t Usr = R.Out.find("Retrieving directory for \"usr:\"");
    size_t Deep = R.Out.find("Reading \"usr:/dat/sub/deep.bin\" to \"" + Target + "/usr/dat/sub/deep.bin\" ... Ok\n");
    size_t Top = R.Out.find("Reading \"usr:top.txt\" to \"" + Target + "/usr/top.txt\" ... Ok\n");
    size_t Sys = R.Out.find("Retrieving directory for \"sys:\"");
    EXPECT_LT(Usr, Deep);
    EXPECT_LT(Deep, Top);
    EXPECT_LT(Top, Sys);
    // A text that is not found gives npos, the largest value, so the comparisons above fail by
    // themselves if one of the first three is missing. A missing Sys would pass as being last and
    // needs this check.
    EXPECT_NE(Sys, std::string::npos);

    // A trailing separator is not doubled; an existing dump is overwritten.
    Core.PutFile("usr:top.txt", ToBytes("new"));
    R = Cmd({"--dump", Target + "/"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(ReadText(Target + "/usr/top.txt"), "new");

    // An empty folder name is refused, not taken as the root folder.
    R = Cmd({"--dump", ""});
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Err, "v560cmd: Invalid argument for option `--dump'\n");

    WriteText(Dir / "plain", "x");
    R = Cmd({"--dump", Dir / "plain"});
    EXPECT_EQ(R.Code, 255);
    std::string Want = "v560cmd: Error creating directory `" + (Dir / "plain") + "/usr': ";
    // Only the beginning is compared, because the system's own reason follows it. The target is a
    // plain file here, so no folder can be made below it.
    EXPECT_EQ(R.Err.compare(0, Want.size(), Want), 0) << R.Err;
}

// Names from the controller never lead outside the folder the user named.
TEST(DumpNames, HostileNamesStayInside)
{
    std::vector<ListEntry> Entries;
    // Counts the read requests by controller name, so that the test can tell a name refused
    // beforehand from one whose file was fetched and then dropped.
    std::map<std::string, int> Reads;
    FakeController Fake([&](uint8_t Code, const Bytes& In, uint8_t& RCode, Bytes& Out) {
        if (Code == 0x1A) {
            // The name in the request is read up to its closing zero. The entry under test is
            // offered for usr: alone; the listing for sys: is empty, so the outcome depends on
            // that one name.
            Out = Listing(std::string(reinterpret_cast<const char*>(In.data())) == "usr:" ? Entries
                                                                                        : std::vector<ListEntry>{});
        } else if (Code == 0x18) {
            ++Reads[std::string(reinterpret_cast<const char*>(In.data()))];
            Out = ToBytes("data");
        } else {
            RCode = 0xC0;
            sim::PutLE(Out, 9, 4);
        }
    });
    std::string Link = "127.0.0.1:" + std::to_string(Fake.Port);
    // By the table, a name is split at "/" and "\", and one leading separator is ignored. It is
    // refused if a part is empty, is "." or "..", or holds a colon. So "/etc/passwd" is accepted
    // and lands in usr/etc/passwd, "..x" is an ordinary name, and "a//b" is refused for its empty
    // middle part.
    struct Case {
        std::string Name;
        bool Refused;
        std::string Local;  // below the target folder
    } Cases[] = {
        {"../x", true, ""},
        {"/../x", true, ""},
        {"a/../../x", true, ""},
        {"", true, ""},
        {"/", true, ""},
        {"a//b", true, ""},
        {"./a", true, ""},
        {"a/.", true, ""},
        {"..", true, ""},
        {"/etc/passwd", false, "usr/etc/passwd"},
        {"..x", false, "usr/..x"},
        // A backslash separates folders as "/" does.
        {"a\\..\\b", true, ""},
        {"\\..\\x", true, ""},
        {"a\\\\b", true, ""},
        {"dat\\sub\\f.bin", false, "usr/dat/sub/f.bin"},
        {"\\dat/g", false, "usr/dat/g"},
        // A drive or file-system part names another root.
        {"c:x", true, ""},
        {"c:/x", true, ""},
        {"\\c:\\x", true, ""},
        {"dat/c:x", true, ""},
        {"sys:x", true, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TempDir Outer;
        std::string Target = Outer / "dump";
        // Both are used by the handler as well, so they are changed through Shared. The counts are
        // cleared for each name, or reads from an earlier accepted case would count against a
        // refused one.
        Fake.Shared([&] {
            Entries = {{C.Name, 4, 0, 0, 0}};
            Reads.clear();
        });
        Result R = RunCmd({"--network", Link, "--dump", Target});
        if (C.Refused) {
            EXPECT_EQ(R.Code, 255);
            EXPECT_EQ(R.Err, "v560cmd: Refusing the controller file name \"" + C.Name +
                                 "\": it does not stay inside `" + Target + "/usr'\n");
            // The refusal has to come before the file is requested, not when the local file is
            // about to be made.
            EXPECT_TRUE(Fake.Shared([&] { return Reads.empty(); }));
            EXPECT_EQ(Outer.List(), (std::vector<std::string>{"dump", "dump/usr"}));
        } else {
            EXPECT_EQ(R.Code, 0) << R.Err;
            EXPECT_EQ(ReadText(Target + "/" + C.Local), "data");
            // Lists the folder around the target, so a file that ended up beside the dump instead
            // of in it would be noticed.
            std::vector<std::string> L = Outer.List();
            for (const std::string& P : L)
                EXPECT_EQ(P.rfind("dump", 0), 0u) << P;
        }
    }
}

TEST_F(Commands, FlushWaitsForTheEnd)
{
    Core.SetFlushDuration(300);
    Result R = Cmd({"-v", "--progress", "--flush", "usr:"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    std::string Head = Opening(TcpPort) + "Starting flush of usr: ... Ok\nFlush progress ";
    ASSERT_EQ(R.Out.compare(0, Head.size(), Head), 0) << R.Out;
    std::string Tail = "100% (done)\n" + std::string(Closing);
    // Makes sure that the output can hold both parts without overlap; otherwise the unsigned
    // subtractions below would wrap around.
    ASSERT_GE(R.Out.size(), Head.size() + Tail.size());
    EXPECT_EQ(R.Out.substr(R.Out.size() - Tail.size()), Tail);
    // Between them: "%3lu%" readings, each later one after four backspaces.
    std::string Mid = R.Out.substr(Head.size(), R.Out.size() - Head.size() - Tail.size() + 4);
    // A reading is four characters, and each later one adds four backspaces and four characters.
    // Mid borrows the "100%" from the tail, so three readings give 4 + 8 + 8 = 20, and 20 % 8 is
    // 4.
    ASSERT_EQ(Mid.size() % 8, 4u) << Mid;
    for (size_t I = 4; I < Mid.size(); I += 8)
        EXPECT_EQ(Mid.substr(I, 4), "\b\b\b\b");

    // Without --progress only the start and the end; without -v nothing.
    R = Cmd({"-v", "--flush", "usr:"});
    EXPECT_EQ(R.Out, Opening(TcpPort) + "Starting flush of usr: ... Ok\n (done)\n" + Closing);
    // The option may be repeated, with its argument apart or joined. Without -v even --progress
    // prints nothing.
    R = Cmd({"-f", "sys:", "--progress", "-fusr:"});
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(R.Out, "");
    R = Cmd({"-f", "tmp:"});
    EXPECT_EQ(R.Err, "v560cmd: Error flushing tmp: filesystem: Controller said \"Invalid file name\" (Errcode: 8)\n");
    // Command 0x1D asks how far the flush has come, after it has been started. An error there has
    // a message of its own, different from the one for a flush that cannot be started, as with
    // tmp: above.
    Core.SetFault(0x1D, sim::Fault{sim::Fault::ErrorReply, 30, 1});
    R = Cmd({"-f", "usr:"});
    EXPECT_EQ(R.Err, "v560cmd: Error retrieving info for usr: filesystem: Controller said \"Error reading from ROM\" (Errcode: 8)\n");
}

TEST_F(Commands, FlushThatNeverEndsIsAnError)
{
    Core.SetStuckFlush(true);
    // The environment variable cuts the waiting limit to one second, so the test ends quickly; the
    // bound of ten seconds below shows that the value was taken.
    Result R = Cmd({"-v", "--progress", "--flush", "usr:"}, {{"V560_FLUSH_STALL_SECONDS", "1"}});
    EXPECT_EQ(R.Code, 255);
    EXPECT_LT(R.Seconds, 10.0);
    EXPECT_EQ(R.Err, "v560cmd: Error flushing usr: filesystem: no progress for 1 seconds\n");
    // The same 42% has to be printed at least twice: the tool keeps asking until the limit has
    // passed and does not give up at the first unchanged value.
    std::string Head = Opening(TcpPort) + "Starting flush of usr: ... Ok\nFlush progress  42%\b\b\b\b 42%";
    EXPECT_EQ(R.Out.compare(0, Head.size(), Head), 0) << R.Out;
    // The progress line is finished with a line end even on failure, so that the error message
    // does not continue it on a terminal.
    EXPECT_EQ(R.Out.back(), '\n');
}

// Only a reading above the highest one so far counts as progress: a
// percentage that goes back and forth ends the wait like one that stands
// still, while one that keeps rising may take longer than the limit.
TEST(FlushReadings, OnlyANewHighestReadingIsProgress)
{
    // Counted up in the handler and read by the test after the run, hence atomic.
    std::atomic<unsigned> Polls{0};
    std::function<uint32_t(unsigned)> Reading;
    FakeController Fake([&](uint8_t Code, const Bytes&, uint8_t& RCode, Bytes& Out) {
        if (Code == 0x1D) {
            Out.assign(40, 0);
            // The percentage is put in byte 36 of a 40-byte reply that is otherwise zero. Polls++
            // hands over the old count, so a case's first poll is number 0.
            Out[36] = uint8_t(Reading(Polls++));
        } else if (Code != 0x1C) {
            RCode = 0xC0;
            sim::PutLE(Out, 9, 4);
        }
    });
    const std::string Stalled = "v560cmd: Error flushing usr: filesystem: no progress for 1 seconds\n";
    // The limit is one second where the wait must outlast it; a case that
    // must end well has one that a starved machine's polls keep within.
    struct Case {
        // The name is more than a label: its first letter selects the number of polls expected at
        // the end, so a finishing case whose name begins with "r" must be one that needs 101.
        const char* Name;
        // Maps the poll number to a percentage. "back and forth" gives 40, 41, 40, 41: the highest
        // reading is reached at the second poll, and from then on the limit runs although the
        // value keeps changing.
        std::function<uint32_t(unsigned)> Reading;
        const char* Limit;
        int Code;
        std::string Err;
    } Cases[] = {
        {"back and forth", [](unsigned N) { return N % 2 ? 41u : 40u; }, "1", 255, Stalled},
        {"down and up again", [](unsigned N) { return N % 3 == 2 ? 20u : 60u; }, "1", 255, Stalled},
        // One percent a poll: about a hundred polls, well beyond one second.
        {"rising slowly", [](unsigned N) { return std::min(N, 100u); }, "1", 0, ""},
        {"falling back, then done", [](unsigned N) { return N < 3 ? 50u : N < 6 ? 10u : 100u; }, "20", 0, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Starts the poll numbers from 0 again for this case. The previous run has ended by now,
        // so no poll can come in between.
        Polls = 0;
        Fake.Shared([&] { Reading = C.Reading; });
        Result R = RunCmd({"--network", "127.0.0.1:" + std::to_string(Fake.Port), "--flush", "usr:"},
                          {{"V560_FLUSH_STALL_SECONDS", C.Limit}});
        EXPECT_EQ(R.Code, C.Code);
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err, C.Err);
        EXPECT_LT(R.Seconds, 30.0);
        // "rising slowly" reaches 100 at poll 100, which is 101 polls counted from 0. "falling
        // back, then done" reads 50 for polls 0 to 2, 10 for 3 to 5 and 100 at poll 6, so seven. A
        // stalled case must have been asked at least three times before it is given up.
        if (C.Code == 0)
            EXPECT_GE(Polls.load(), C.Name[0] == 'r' ? 101u : 7u);
        else
            EXPECT_GE(Polls.load(), 3u);
    }
}

TEST_F(Commands, SystemInformation)
{
    Core.SetClock(T0);
    Result R = Cmd({"--sysinfo"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    std::string Want =
        "Flags:             LAN_AVAILABLE LAN_ENABLED\n"
        "ROM size:          4096K\n"
        "RAM size:          8192K\n"
        "Free RAM:          6291456\n"
        "OS size:           1234567\n"
        "Last TLX Error:    -\n"
        "Time:              " + std::string(T0Text) + "\n"
        "OS version:        V560 OS 4.2.1 (sim)\n"
        "Serial number:     123C456\n"
        "MAC address:       00:50:c2:12:34:56\n"
        "IP address:        127.0.0.1\n"
        "Functions:         0000001F\n";
    EXPECT_EQ(FixClock(R.Out, "Time:              "), Want);

    Core.SetNG(true);
    Core.SetTLXError(17, {100, 200, 300});
    R = Cmd({"-y"});
    std::string Err = Want;
    // The expected text is derived from the one above. The first line is replaced without its line
    // end, and the 21 characters of the error line with it, since more lines take their place. The
    // call stack is printed from its last entry to its first, and that first entry, 100, is also
    // the error address.
    Err.replace(0, Err.find('\n'), "Flags:             LAN_AVAILABLE LAN_ENABLED NG");
    Err.replace(Err.find("Last TLX Error:    -\n"), 21,
                "Last TLX Error:    17\nError call stack:  300 -> 200 -> 100\nTLX error addr:    100\n");
    EXPECT_EQ(FixClock(R.Out, "Time:              "), Err);

    // The error address is shown signed; all sixteen entries in use.
    std::vector<uint32_t> Stack;
    // The first entry is 0x80000000, so the same 32 bits appear twice: as 2147483648 in the call
    // stack and as -2147483648 in the address line.
    for (uint32_t I = 0; I < 16; ++I)
        Stack.push_back(I == 0 ? 0x80000000u : I);
    Core.SetTLXError(4294967295u, Stack);
    R = Cmd({"--sysinfo"});
    EXPECT_NE(R.Out.find("Last TLX Error:    4294967295\nError call stack:  15 -> 14 -> 13 -> 12 -> 11 -> 10 -> 9 -> 8 "
                         "-> 7 -> 6 -> 5 -> 4 -> 3 -> 2 -> 1 -> 2147483648\nTLX error addr:    -2147483648\n"),
              std::string::npos)
        << R.Out;

    Core.SetFault(0x09, sim::Fault{sim::Fault::ShortReply, 168, -1});
    R = Cmd({"--sysinfo"});
    // A reply that is too short is reported as invalid instead of being printed with whatever
    // fields it holds.
    EXPECT_EQ(R.Err, "v560cmd: Cannot retrieve system info: Invalid reply (Errcode: 7)\n");
}

// Controllers of every interface version lay the record out differently: each
// is read in its own layout. The simulator writes the layouts byte by byte
// (ROM 4 MiB, RAM 8 MiB, 6 MiB free, the MAC address 00:50:c2:12:34:56, the
// IP address 127.0.0.1, functions 1F); interface 3 has no serial number,
// MAC or IP address and no functions, and its version text is its own.
TEST(SystemInformationLayouts, EachInterfaceVersionInItsOwnLayout)
{
    // The expected text is put together from these pieces. Apart from interface 3 it is the same
    // for all the versions tried, so a field read from the wrong place in one layout stands out.
    const std::string Head = "Flags:             LAN_AVAILABLE LAN_ENABLED\n"
                             "ROM size:          4096K\n"
                             "RAM size:          8192K\n"
                             "Free RAM:          6291456\n"
                             "OS size:           1234567\n";
    const std::string Time = "Time:              " + std::string(T0Text) + "\n";
    const std::string Identity = "OS version:        V560 OS 4.2.1 (sim)\n"
                                 "Serial number:     123C456\n"
                                 "MAC address:       00:50:c2:12:34:56\n"
                                 "IP address:        127.0.0.1\n"
                                 "Functions:         0000001F\n";
    // Fields that the record does not have are said to be missing. A zero or an empty text in
    // their place would look like a real value.
    const std::string Three = "OS version:        V560 OS 3.0 (sim)\n"
                              "Serial number:     not reported\n"
                              "MAC address:       not reported\n"
                              "IP address:        not reported\n"
                              "Functions:         not reported\n";
    const std::string Error = "Last TLX Error:    17\nError call stack:  300 -> 200 -> 100\nTLX error addr:    100\n";
    // The members are destroyed in reverse order, so both processes go before the controller they
    // talk to. Stack stays empty for the runs with an error pending.
    struct Run {
        uint32_t Version;
        bool Pending;
        std::unique_ptr<SimBox> Sim;
        std::unique_ptr<Child> Info, Stack;
    };
    std::vector<Run> Runs;
    for (uint32_t Version : {3u, 6u, 7u, 8u, 9u, 10u})
        for (bool Pending : {false, true}) {
            Run R{Version, Pending, std::make_unique<SimBox>(), nullptr, nullptr};
            R.Sim->Core.SetInterfaceVersion(Version);
            R.Sim->Core.SetClock(T0);
            if (Pending)
                R.Sim->Core.SetTLXError(17, {100, 200, 300});
            R.Info = std::make_unique<Child>(std::vector<std::string>{"--network", R.Sim->Link(), "--sysinfo"});
            // With no error pending, no source position is named whatever
            // the words at the error addresses of another layout hold.
            if (!Pending)
                R.Stack = std::make_unique<Child>(std::vector<std::string>{
                    "--network", R.Sim->Link(), "--tlx-load", V560_COMPILED_TLX, "--tlx-errorstack"});
            // The run owns its controller and processes through unique pointers and can therefore
            // only be moved into the list.
            Runs.push_back(std::move(R));
        }
    for (Run& R : Runs) {
        SCOPED_TRACE("interface " + std::to_string(R.Version) + (R.Pending ? ", error pending" : ""));
        Result Got = R.Info->Wait();
        EXPECT_EQ(Got.Code, 0) << Got.Err;
        EXPECT_EQ(FixClock(Got.Out, "Time:              "),
                  Head + (R.Pending ? Error : "Last TLX Error:    -\n") + Time + (R.Version == 3 ? Three : Identity));
        EXPECT_EQ(Got.Err, "");
        if (!R.Stack)
            continue;
        Got = R.Stack->Wait();
        // Asking for the error stack when no error is pending counts as a failure, although the
        // controller answered properly.
        EXPECT_EQ(Got.Code, 255);
        EXPECT_EQ(Got.Out, "");
        EXPECT_EQ(Got.Err, "v560cmd: No error found\n");
    }

    // A version whose layout is not known: nothing is decoded at a guess.
    for (uint32_t Version : {4u, 5u, 11u}) {
        SCOPED_TRACE(Version);
        SimBox Sim;
        Sim.Core.SetInterfaceVersion(Version);
        const std::string Refused = "v560cmd: Cannot read system info: the controller's interface version " +
                                    std::to_string(Version) + " has no known layout\n";
        for (const char* Opt : {"--sysinfo", "--tlx-errorstack"}) {
            Result Got = RunCmd({"--network", Sim.Link(), Opt});
            EXPECT_EQ(Got.Code, 255);
            EXPECT_EQ(Got.Out, "");
            EXPECT_EQ(Got.Err, Refused);
        }
    }
}

// Network record read from and written to the controller ("NCfg", 132 bytes).
Bytes PackedRecord()
{
    // Builds the record field by field: the four letters, then 32-bit numbers with the lowest byte
    // first. The tests below change single bytes by position, so the order and widths here must
    // stay: the version is at 4, the flags at 8, the link port at 84 and the HTTP tasks at 128.
    Bytes B{'N', 'C', 'f', 'g'};
    auto W = [&B](uint32_t V) { sim::PutLE(B, V, 4); };
    W(3);
    // The number of routes and the flag share this word: 2 | 8 is 10, and clearing the enabled bit
    // leaves 2, so the two routes stay.
    W(2 | 8);          // two routes, enabled, no DHCP
    W(0xC0A80164);     // 192.168.1.100
    W(0xFFFFFF00);
    W(1500);
    W(0x0A000000), W(0xFF000000), W(0xC0A80101);  // 10.0.0.0/8 via 192.168.1.1
    W(0xAC100000), W(0xFFF00000), W(0xC0A801FE);  // 172.16.0.0/12 via 192.168.1.254
    // A route takes three words, so these nine fill three unused places. With the two above that
    // makes room for five routes, 60 bytes from 24 on, which puts the link port at 84.
    for (int I = 0; I < 9; ++I)
        W(0);
    W(4000);           // link port
    W(0xC0A80102);     // syslog server
    // The facility is stored times eight: 5 becomes 40 here, and the default record's 128 stands
    // for 16.
    W(5 * 8);          // facility 5
    // The id has a fixed width of 12 bytes, filled up with zeros. The length is passed explicitly
    // because the string would otherwise end after "plant".
    for (char C : std::string("plant\0\0\0\0\0\0\0", 12))
        B.push_back(uint8_t(C));
    W(60);
    W(0x08080808);
    W(0);
    W(0xC0A80103);
    W(0);
    W(3);
    return B;
}

// Addresses in the route lines are padded to 16 characters, the last one too, so the blanks before
// the line end belong to the text. Only the two routes in use are listed, not the three empty
// places.
const char* const PackedRecordDump =
    "Network enabled:     yes\n"
    "IP address:          192.168.1.100\n"
    "Netmask:             255.255.255.0\n"
    "Link port:           4000\n"
    "Syslog server:       192.168.1.2\n"
    "Syslog facility:     5\n"
    "Syslog id:           \"plant\"\n"
    "Syslog marks:        60 sec.\n"
    "DNS server:          8.8.8.8\n"
    "NTP server:          192.168.1.3\n"
    "Route #0:            10.0.0.0        255.0.0.0       192.168.1.1     \n"
    "Route #1:            172.16.0.0      255.240.0.0     192.168.1.254   \n"
    "HTTP tasks:          3\n";

TEST_F(Commands, NetworkRecordFromAndToTheController)
{
    Bytes Packed = PackedRecord();
    ASSERT_EQ(Packed.size(), 132u);
    Core.PutFile("sys:network.cfg", Packed);
    Result R = Cmd({"-v", "--net-read", "--net-dump"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    // The dump is printed from the record just read, so a field taken from the wrong offset shows
    // up as a wrong line here.
    EXPECT_EQ(R.Out, Opening(TcpPort) + "Reading network configuration ... Ok\n" + PackedRecordDump + Closing);

    // The record read is written back unchanged; options change it first.
    DeleteSimFile("sys:network.cfg");
    R = Cmd({"-v", "--net-read"});
    EXPECT_EQ(R.Err, "v560cmd: Read error: Controller said \"File not found\" (Errcode: 8)\n");
    Core.PutFile("sys:network.cfg", Packed);
    R = Cmd({"-v", "--net-read", "--net-write"});
    EXPECT_EQ(R.Out, Opening(TcpPort) + "Reading network configuration ... Ok\nWriting network configuration ... Ok\n" +
                         Closing);
    EXPECT_EQ(SimFile("sys:network.cfg"), Packed);
    // Options act in the order given: the record is read, changed in memory and then written.
    // Placed after --net-write, the two changes would come too late.
    R = Cmd({"--net-read", "--net-http-tasks", "1", "--net-enable", "off", "--net-write"});
    // Everything apart from the two changed bytes has to come back as it was, fields that no
    // option touched included.
    Bytes Changed = Packed;
    Changed[8] = 2;     // enabled bit cleared
    Changed[128] = 1;   // HTTP tasks
    EXPECT_EQ(SimFile("sys:network.cfg"), Changed);

    // The default record, as the controller gets it without --net-read.
    R = Cmd({"--net-write"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    Bytes Default{'N', 'C', 'f', 'g', 3, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xDC, 5, 0, 0};
    Default.resize(84, 0);
    sim::PutLE(Default, 54490, 4);
    sim::PutLE(Default, 0, 4);
    sim::PutLE(Default, 128, 4);
    for (char C : std::string("talixos\0\0\0\0\0", 12))
        Default.push_back(uint8_t(C));
    Default.resize(132, 0);
    EXPECT_EQ(SimFile("sys:network.cfg"), Default);

    // The first two have the wrong length, and the message names both sizes. The third has the
    // right length but zeros where the letters "NCfg" belong, so it gets past the size check and
    // fails at the next one.
    struct Case {
        Bytes Data;
        std::string Err;
    } Bad[] = {
        {Bytes(100, 0), "Network config has invalid size. Expected: 132, got: 100"},
        {Bytes(133, 0), "Network config has invalid size. Expected: 132, got: 133"},
        {Bytes(132, 0), "Network config is invalid"},
    };
    for (const Case& C : Bad) {
        Core.PutFile("sys:network.cfg", C.Data);
        R = Cmd({"--net-read"});
        EXPECT_EQ(R.Code, 255);
        EXPECT_EQ(R.Err, "v560cmd: " + C.Err + "\n");
    }
    Bytes Old = Packed;
    // Changes the lowest byte of the version from 3 to 2; the letters and the size stay valid, so
    // the version is all that can be refused.
    Old[4] = 2;
    Core.PutFile("sys:network.cfg", Old);
    R = Cmd({"--net-read"});
    EXPECT_EQ(R.Err, "v560cmd: Network config version mismatch\n");
    // The link port read is the default port of a later --network: the
    // record names this controller's own port, which answers.
    Bytes Here = Packed;
    // Stores the port in bytes 84 to 87, lowest byte first: 4000, which is 0x0FA0, would become
    // A0, 0F, 00, 00.
    for (int I = 0; I < 4; ++I)
        Here[84 + I] = uint8_t(TcpPort >> (8 * I));
    Core.PutFile("sys:network.cfg", Here);
    // This --network gives no port. The output must show the port from the record, which can
    // happen only if the record is read before the address is evaluated.
    R = Cmd({"-v", "--net-read", "--network", "127.0.0.1"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_NE(R.Out.find("Reading network configuration ... Ok\nEstablishing network connection to 127.0.0.1:" +
                         std::to_string(TcpPort) + " ... Ok\n"),
              std::string::npos)
        << R.Out;
}

// Discovery answers from the simulated controller's UDP end.
TEST(Discovery, BlocksAndCsv)
{
    SimBox Sim;
    uint16_t Udp = Sim.Server.StartUdp(0);
    ASSERT_NE(Udp, 0);
    Sim.Core.SetClock(T0);
    Sim.Server.Udp().Answers = 2;
    // Directs the search to the simulator's own UDP port on this machine, so the result does not
    // depend on controllers in the network around it.
    std::map<std::string, std::string> Env = {{"V560_DISCOVERY_TARGET", "127.0.0.1:" + std::to_string(Udp)}};
    // The second simulated controller answers from 127.0.0.2.
    auto Block = [](const std::string& Serial, const std::string& Mac) {
        // The end of the MAC address also selects the IP address: 56 belongs to the first
        // simulated controller, 57 to the second.
        std::string Ip = Mac == "56" ? "127.0.0.1" : "127.0.0.2";
        return "Found V560 with serial " + Serial + ":\n"
               "  Info version:      1\n"
               "  Serial number:     " + Serial + "\n"
               "  MAC address:       00:50:c2:12:34:" + Mac + "\n"
               "  IP address:        " + Ip + "\n"
               "  Netmask:           255.0.0.0\n"
               "  OS version:        V560 OS 4.2.1 (sim)\n"
               "  OS size:           1234567\n"
               "  ROM size:          4096K\n"
               "  RAM size:          8192K\n"
               "  Controller time:   " + std::string(T0Text) + "\n"
               "  TLX running:       no\n"
               "  Remote display:    no\n"
               "\n";
    };
    // A line has six fields. The line of five semicolons is thus a record with all fields empty:
    // it closes a --discover list and stands for a --find without a result, but does not follow a
    // controller that --find has found.
    std::string Csv0 = std::string("123C450;4;127.0.0.1;255.0.0.0;V560 OS 4.2.1 (sim);") + T0Text + "\n";
    std::string Csv1 = std::string("123C451;4;127.0.0.2;255.0.0.0;V560 OS 4.2.1 (sim);") + T0Text + "\n";
    // A run may list two controllers, in blocks or as CSV lines, so the time is treated twice for
    // either form. Output without such a time, like the error cases, goes through the same steps.
    auto Clean = [](std::string S) {
        S = FixClock(S, "  Controller time:   ");
        S = FixClock(S, "  Controller time:   ");
        S = FixClock(S, "(sim);");
        return FixClock(S, "(sim);");
    };
    // The cases draw a line between an unknown serial number and a malformed one. "123C459" is
    // well formed and finds nothing, which is a success with code 0. A small "c", six or eight
    // characters, or a letter among the leading digits is an error with code 255.
    struct Case {
        std::vector<std::string> Args;
        int Code;
        std::string Out, Err;
    } Cases[] = {
        {{"-v", "--discover"}, 0, "Discovering ...\n" + Block("123C450", "56") + Block("123C451", "57") +
                                      "2 controllers found\n", ""},
        {{"--find", "123C451"}, 0, Block("123C451", "57") + "1 controller found\n", ""},
        {{"--find", "123C459"}, 0, "No controllers found\n", ""},
        {{"--csv", "--discover"}, 0, Csv0 + Csv1 + ";;;;;\n", ""},
        {{"--csv", "--find", "123C450"}, 0, Csv0, ""},
        {{"--csv", "--find", "999C999"}, 0, ";;;;;\n", ""},
        {{"--find", "123c451"}, 255, "", "v560cmd: Argument for option --find is not a valid controller serial number\n"},
        {{"--find", "123C45"}, 255, "", "v560cmd: Argument for option --find is not a valid controller serial number\n"},
        {{"--find", "123C4567"}, 255, "", "v560cmd: Argument for option --find is not a valid controller serial number\n"},
        {{"--find", "12XC456"}, 255, "", "v560cmd: Argument for option --find is not a valid controller serial number\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Args.back());
        Result R = RunCmd(C.Args, Env);
        EXPECT_EQ(R.Code, C.Code);
        EXPECT_EQ(Clean(R.Out), C.Out);
        EXPECT_EQ(R.Err, C.Err);
    }
    Sim.Server.Udp().Answers = 0;
    // --csv affects the options after it: the first --discover still answers in plain words, the
    // second with the empty CSV record.
    Result R = RunCmd({"--discover", "--csv", "--discover"}, Env);
    EXPECT_EQ(R.Out, "No controllers found\n;;;;;\n");
}

}  // namespace
