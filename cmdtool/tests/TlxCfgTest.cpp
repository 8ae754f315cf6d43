// Configuration compile, send and fetch; TLX executables loaded from a file
// or the controller, their file list and address look-up; the remote-display
// query.
#include <cstdio>
#include <ctime>

#include "CmdTestUtil.h"
#include "libcfg/libcfg.h"
#include "libtlx/tests/tlx_builder.h"
#include "libtlx/tests/tlx_format100.h"

using namespace cmdtest;

namespace {

const std::string Plant = V560_EXAMPLES_DIR "/plant.cfg";

Bytes Image(const std::string& Source)
{
    CfgErrorDesc D;
    EXPECT_EQ(CfgLoad(Source.c_str(), &D), CFG_OK) << D.Text;
    void* Data = nullptr;
    uint32_t Size = 0;
    EXPECT_EQ(CfgGetData(&Data, &Size), CFG_OK);
    const uint8_t* P = static_cast<const uint8_t*>(Data);
    return Bytes(P, P + Size);
}

class Config : public SimFixture {};

TEST_F(Config, CompileWritesTheImage)
{
    std::string Out = Dir / "plant.bin";
    Result R = RunCmd({"-v", "--compile-cfg", Plant, Out});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Out, "Parsing cfg \"" + Plant + "\"\nWriting binary output \"" + Out + "\"\n");
    Bytes Want = Image(Plant);
    ASSERT_GT(Want.size(), 4u);
    EXPECT_EQ(std::string(Want.begin(), Want.begin() + 4), "CFG!");
    std::string Got = ReadText(Out);
    EXPECT_EQ(Bytes(Got.begin(), Got.end()), Want);

    // An error on line 12: the old output stays, no temporary file is left.
    std::string Bad = Dir / "bad.cfg";
    WriteText(Bad, std::string(11, '\n') + "nonsense here\n");
    CfgErrorDesc D;
    ASSERT_EQ(CfgLoad(Bad.c_str(), &D), CFG_COMPILE_ERROR);
    ASSERT_EQ(D.Line, 12u);
    R = RunCmd({"--compile-cfg", Bad, Out});
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Err, "v560cmd: Error in " + Bad + "(12): " + D.Text + "\n");
    EXPECT_EQ(ReadText(Out), Got);
    EXPECT_EQ(Dir.List(), (std::vector<std::string>{"bad.cfg", "plant.bin"}));

    R = RunCmd({"--compile-cfg", Dir / "missing.cfg", Out});
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Err.rfind("v560cmd: Error in " + (Dir / "missing.cfg") + "(", 0), 0u) << R.Err;

    WriteText(Dir / "plain", "x");
    R = RunCmd({"--compile-cfg", Plant, Dir / "plain/out.bin"});
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Err, "v560cmd: Error creating \"" + (Dir / "plain/out.bin") + "\": Not a directory\n");
}

TEST_F(Config, CompileOutputKeepsWhatTheTargetIs)
{
    Bytes Want = Image(Plant);
    std::string Image(Want.begin(), Want.end());
    WriteText(Dir / "private.bin", "old");
    chmod((Dir / "private.bin").c_str(), 0600);
    WriteText(Dir / "real.bin", "old");
    ASSERT_EQ(symlink("real.bin", (Dir / "link.bin").c_str()), 0);

    // Standard output: the image is printed, nothing is made.
    Result R = RunCmd({"--compile-cfg", Plant, "/dev/stdout"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Out, Image);
    R = RunCmd({"--compile-cfg", Plant, "/dev/null"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    struct stat St;
    ASSERT_EQ(stat("/dev/null", &St), 0);
    EXPECT_TRUE(S_ISCHR(St.st_mode));

    // A private file stays private; a link stays a link and its file gets the image.
    R = RunCmd({"--compile-cfg", Plant, Dir / "private.bin"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(ReadText(Dir / "private.bin"), Image);
    ASSERT_EQ(stat((Dir / "private.bin").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    R = RunCmd({"--compile-cfg", Plant, Dir / "link.bin"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(ReadText(Dir / "real.bin"), Image);
    ASSERT_EQ(lstat((Dir / "link.bin").c_str(), &St), 0);
    EXPECT_TRUE(S_ISLNK(St.st_mode));

    // A full device is a write error, never "ok".
    R = RunCmd({"--compile-cfg", Plant, "/dev/full"});
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Err, "v560cmd: Error writing to \"/dev/full\": No space left on device\n");
    EXPECT_EQ(Dir.List(), (std::vector<std::string>{"link.bin", "private.bin", "real.bin"}));
}

TEST_F(Config, SendAndFetch)
{
    Result R = Cmd({"-v", "--send-cfg", Plant});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Out, Opening(TcpPort) + "Sending cfg \"" + Plant + "\"\n" + Closing);
    EXPECT_EQ(SimFile("sys:default.cfg"), Image(Plant));

    std::string Back = Dir / "back.cfg";
    R = Cmd({"-v", "--get-cfg", Back});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Out, Opening(TcpPort) + "Retrieving config ...Ok\nUnpacking config to \"" + Back + "\" ...Ok\n" +
                         Closing);
    EXPECT_EQ(ReadText(Back), ReadText(Plant));

    WriteText(Dir / "plain", "x");
    R = Cmd({"-v", "--get-cfg", Dir / "plain/x.cfg"});
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Out, Opening(TcpPort) + "Retrieving config ...Ok\nUnpacking config to \"" + (Dir / "plain/x.cfg") +
                         "\" ...Failed\n");
    EXPECT_EQ(R.Err,
              "v560cmd: Error unpacking config to \"" + (Dir / "plain/x.cfg") + "\" (Errcode: 4): Not a directory\n");

    // The controller refuses while its program runs; the image must be one.
    Core.SetRunning(true);
    R = Cmd({"-c", Plant});
    EXPECT_EQ(R.Err, "v560cmd: Cannot send config file: Controller said \"Illegal command if IP running\" (Errcode: 8)\n");
    R = Cmd({"-c" + Plant, "--dir", "sys:"});
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Out, "");
    Core.PutFile("sys:default.cfg", Bytes{'C', 'F', 'G', '!', 1, 2, 3});
    R = Cmd({"--get-cfg", Back});
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Err, "v560cmd: Error loading data (Errcode: 2)\n");
    DeleteSimFile("sys:default.cfg");
    R = Cmd({"-v", "--get-cfg", Back});
    EXPECT_EQ(R.Out, Opening(TcpPort) + "Retrieving config ...Failed\n");
    EXPECT_EQ(R.Err, "v560cmd: Error reading config: Controller said \"File not found\" (Errcode: 8)\n");
    R = Cmd({"--send-cfg", Dir / "bad name.cfg"});
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Err.rfind("v560cmd: Error in " + (Dir / "bad name.cfg") + "(", 0), 0u) << R.Err;
}

// A source that is no regular file (a pipe, a FIFO with or without a writer,
// a device, a folder) is named with the reason at once, by the compile and by
// the send alike: nothing waits for a writer, and no false reason about
// temporary files comes from a second read of it.
TEST_F(Config, ASourceThatIsNoRegularFileIsNamedAndNotWaitedFor)
{
    const std::string Fifo = Dir / "plant.fifo", Folder = Dir / "folder.cfg", Out = Dir / "out.bin";
    const std::string Sock = Dir / "plant.sock";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    const int Bound = BoundSocket(Sock);
    ASSERT_GE(Bound, 0) << std::strerror(errno);
    ASSERT_EQ(mkdir(Folder.c_str(), 0700), 0);
    const std::string Plain = "(0): Cannot open input file: not a regular file\n";
    const std::string Text = ReadText(Plant);
    struct Case {
        std::string Source;
        bool Writer;  // the FIFO has a writer that wrote the whole source
        bool Piped;   // the source is standard input, a pipe that cat fills
        std::string Err;
    } Cases[] = {
        {Fifo, false, false, "v560cmd: Error in " + Fifo + Plain},
        {Fifo, true, false, "v560cmd: Error in " + Fifo + Plain},
        {"/dev/stdin", false, true, "v560cmd: Error in /dev/stdin" + Plain},
        {"/dev/null", false, false, "v560cmd: Error in /dev/null" + Plain},
        {Sock, false, false, "v560cmd: Error in " + Sock + Plain},
        {Folder, false, false, "v560cmd: Error in " + Folder + "(0): Cannot open input file: Is a directory\n"},
    };
    const Bytes Before = SimFile("sys:default.cfg");
    for (const bool Send : {false, true}) {
        for (const Case& C : Cases) {
            SCOPED_TRACE((Send ? "--send-cfg " : "--compile-cfg ") + C.Source + (C.Writer ? " (a writer)" : ""));
            std::vector<std::string> Args = Send ? std::vector<std::string>{"--network", Link(), "--send-cfg", C.Source}
                                                 : std::vector<std::string>{"--compile-cfg", C.Source, Out};
            int Writer = -1;
            if (C.Writer) {
                // Both ends held by the test: a writer that is there, and the source in the FIFO.
                Writer = open(Fifo.c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(Writer, 0);
                ASSERT_EQ(write(Writer, Text.data(), Text.size()), ssize_t(Text.size()));
            }
            Result R;
            if (C.Piped) {
                std::string Line = "cat '" + Plant + "' | '" V560CMD_PATH "'";
                for (const std::string& A : Args)
                    Line += " '" + A + "'";
                R = Child({"-c", Line}, {}, 20, "/bin/sh").Wait();
            } else {
                R = Child(Args, {}, 20).Wait();
            }
            if (Writer >= 0)
                close(Writer);
            EXPECT_EQ(R.Code, 255);
            EXPECT_EQ(R.Err, C.Err);
            EXPECT_FALSE(Exists(Out));
        }
    }
    close(Bound);
    EXPECT_EQ(SimFile("sys:default.cfg"), Before);
}

// The source is read once: what is compiled is what the image carries, text
// and time. A source that another program replaces right after v560cmd
// opened it (a preloaded helper renames a new text onto its name at that
// open) is compiled and embedded as it was when opened; a second read by
// name would put the new text into the image of the old one.
TEST_F(Config, TheSourceIsReadOnceAndEmbeddedAsCompiled)
{
    const std::string Source = Dir / "plant.cfg", Later = Dir / "later.cfg", Out = Dir / "out.bin";
    const std::string Back = Dir / "back.cfg";
    const std::string Text = ReadText(Plant);
    const std::string Changed = "# saved by another program after the open\n" + Text;
    std::string Asan = "verify_asan_link_order=0";  // the helper comes before a sanitizer's runtime
    if (const char* Old = std::getenv("ASAN_OPTIONS"))
        Asan = std::string(Old) + ":" + Asan;
    const std::map<std::string, std::string> Env = {{"LD_PRELOAD", SWAP_ON_OPEN_SO},
                                                    {"SWAP_ON_OPEN_PATH", Source},
                                                    {"SWAP_ON_OPEN_WITH", Later},
                                                    {"ASAN_OPTIONS", Asan}};
    for (const bool Send : {false, true}) {
        SCOPED_TRACE(Send ? "--send-cfg" : "--compile-cfg");
        WriteText(Source, Text);
        WriteText(Later, Changed);
        struct stat Old {};
        ASSERT_EQ(stat(Source.c_str(), &Old), 0);
        Result R = Send ? Cmd({"--send-cfg", Source}, Env) : RunCmd({"--compile-cfg", Source, Out}, Env);
        ASSERT_EQ(R.Code, 0) << R.Err;
        // The other program's save did come between.
        ASSERT_EQ(ReadText(Source), Changed);
        const Bytes Made = Send ? SimFile("sys:default.cfg") : tlxtest::ReadFile(Out);
        ASSERT_EQ(CfgSetData(Made.data(), uint32_t(Made.size())), CFG_OK);
        ASSERT_EQ(CfgUnpackFile(Back.c_str()), CFG_OK);
        EXPECT_EQ(ReadText(Back), Text);
        struct stat Embedded {};
        ASSERT_EQ(stat(Back.c_str(), &Embedded), 0);
        EXPECT_EQ(Embedded.st_mtime, Old.st_mtime);
    }
}

// A TLX executable: two source modules and a package module, five line records.
const std::string MainText = "PROGRAM demo;\nBEGIN\n  x := 1;\nEND.\n";
const std::string UtilText = "MODULE util;\nEND util.\n";

Bytes SampleTlx(bool WithLines = true)
{
    using namespace tlxtest;
    TLXImage T;
    T.Data = {1, 0, 0, 0};
    T.Code = {7, 0, 0, 0};
    T.Strings = Coded(StringPoolBytes({"main.tlc", "util.tli", "io.tlp", "serial"}), 0);
    std::vector<LineRec> Lines = {{0, 3, 0}, {8, 4, 0}, {12, 2, 1}, {20, 5, 1}};
    T.Lines = Coded(WithLines ? LineTableBytes(Lines) : Bytes{}, 0);
    FileRec Main{0, 12, 1700000000, uint32_t(MainText.size()), uint32_t(MainText.size()), 0, 0, 0, 0};
    FileRec Util{12, 28, 1600000000, uint32_t(UtilText.size()), uint32_t(UtilText.size()),
                 uint32_t(MainText.size()), 1, 0, 0};
    FileRec Pkg{-1, -1, 1500000000, 1234, 1234, 0, 3, 1, 2};
    T.Files = Coded(FileTableBytes({Main, Util, Pkg}), 0);
    T.Sources = Coded(ToBytes(MainText + UtilText), 0);
    return T.Build();
}

std::string FileLine(char Kind, const std::string& Name, unsigned long Size, uint32_t Time)
{
    std::string Line(1, Kind);
    Line += Name + std::string(Name.size() < 49 ? 49 - Name.size() : 0, ' ');
    std::string S = std::to_string(Size);
    Line += std::string(S.size() < 8 ? 8 - S.size() : 0, ' ') + S + "  " + DateOf(Time) + "\n";
    return Line;
}

std::string AddrLine(unsigned long Address, const std::string& Where)
{
    std::string A = std::to_string(Address);
    return A + std::string(A.size() < 12 ? 12 - A.size() : 0, ' ') + "  -> " + Where + "\n";
}

const std::string ListHead =
    " File name                                         Size        Timestamp\n" + std::string(80, '-') + "\n";

class Tlx : public SimFixture {
protected:
    std::string Sample;
    void SetUp() override
    {
        SimFixture::SetUp();
        Sample = Dir / "sample.tlx";
        tlxtest::WriteFile(Sample, SampleTlx());
    }
};

TEST_F(Tlx, LoadListAndLookUp)
{
    std::string List = ListHead + FileLine(' ', "main.tlc", MainText.size(), 1700000000) +
                       FileLine(' ', "util.tli", UtilText.size(), 1600000000) +
                       FileLine('*', "io.tlp(serial)", 1234, 1500000000);
    Result R = RunCmd({"-v", "--tlx-load", Sample, "--tlx-filelist", "--tlx-addr", "0", "--tlx-addr", "12",
                       "--tlx-addr", "11", "--tlx-addr", "5000"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Out, "TLX loaded from " + Sample + "\n" + List + AddrLine(0, "main.tlc(3)") +
                         AddrLine(12, "util.tli(2)") + AddrLine(11, "main.tlc(4)") +
                         AddrLine(5000, "util.tli(5)"));

    std::string NoLines = Dir / "nolines.tlx";
    tlxtest::WriteFile(NoLines, SampleTlx(false));
    std::string NotTlx = Dir / "not.tlx";
    WriteText(NotTlx, std::string(300, 'x'));
    // A zlib section whose header asks for a preset dictionary (48 6A, then its id).
    std::string Dict = Dir / "dict.tlx";
    {
        tlxtest::TLXImage T;
        T.Strings = tlxtest::Coded(tlxtest::StringPoolBytes({"main.tlc"}), 0);
        T.Sources.Size = 64;
        T.Sources.Method = 4;
        T.Sources.Stored = {0x48, 0x6A, 0x00, 0x00, 0x00, 0x01, 0x4B, 0x04, 0x00};
        tlxtest::WriteFile(Dict, T.Build());
    }
    struct Case {
        std::vector<std::string> Args;
        int Code;
        std::string Out, Err;
    } Cases[] = {
        {{"--tlx-load", NoLines, "--tlx-addr", "7"}, 0, "Address 7 not found in TLX\n", ""},
        {{"--tlx-addr", "7"}, 255, "", "Error loading file list from TLX: No TLX file loaded"},
        {{"--tlx-filelist"}, 255, "", "Error loading file list from TLX: No TLX file loaded"},
        {{"--tlx-load", Sample, "--tlx-addr", "abc"}, 255, "", "Invalid argument `abc' for option `--tlx-addr'"},
        {{"--tlx-load", Sample, "--tlx-addr", "12x"}, 255, "", "Invalid argument `12x' for option `--tlx-addr'"},
        {{"--tlx-load", Sample, "--tlx-addr", "4294967296"}, 255, "",
         "Invalid argument `4294967296' for option `--tlx-addr'"},
        {{"--tlx-load", Dir / "missing.tlx"}, 255, "",
         "Error loading TLX from " + (Dir / "missing.tlx") + ": Cannot open/access/read the file"},
        {{"--tlx-load", NotTlx}, 255, "", "Error loading TLX from " + NotTlx + ": Probably not an TLX file"},
        {{"--tlx-load", Dict}, 255, "", "Error loading TLX from " + Dict + ": TLX internal structure error"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Args.back());
        R = RunCmd(C.Args);
        EXPECT_EQ(R.Code, C.Code);
        EXPECT_EQ(R.Out, C.Out);
        EXPECT_EQ(R.Err, C.Err.empty() ? "" : "v560cmd: " + C.Err + "\n");
    }
}

TEST_F(Tlx, ReadFromTheControllerAndErrorStack)
{
    TempDir Tmp;  // where the tool's temporary file goes
    std::map<std::string, std::string> Env = {{"TMPDIR", Tmp.Path}};
    Core.PutFile("sys:default.tlx", tlxtest::ReadFile(Sample));
    Core.SetTLXError(3, {21, 8, 0});
    Result R = Cmd({"-v", "--tlx-read", "--tlx-errorstack"}, Env);
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Out, Opening(TcpPort) + "Retrieving TLX ... Ok\nLoaded TLX into memory\n"
                     "Retrieving system info ... Ok\n" + AddrLine(21, "util.tli(5)") + AddrLine(8, "main.tlc(4)") +
                         AddrLine(0, "main.tlc(3)") + Closing);
    EXPECT_TRUE(Tmp.List().empty());

    // Sixteen addresses at most; the stack needs a loaded TLX.
    std::vector<uint32_t> Deep(16, 12);
    Core.SetTLXError(1, Deep);
    R = Cmd({"--tlx-load", Sample, "--tlx-errorstack"});
    std::string Sixteen;
    for (int I = 0; I < 16; ++I)
        Sixteen += AddrLine(12, "util.tli(2)");
    EXPECT_EQ(R.Out, Sixteen);
    R = Cmd({"--tlx-errorstack"});
    EXPECT_EQ(R.Err, "v560cmd: Error loading file list from TLX: No TLX file loaded\n");

    Core.SetTLXError(0, {});
    R = Cmd({"--tlx-load", Sample, "--tlx-errorstack"});
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Err, "v560cmd: No error found\n");

    // The temporary file goes on failures too.
    Core.PutFile("sys:default.tlx", tlxtest::ToBytes(std::string(300, 'x')));
    R = Cmd({"--tlx-read"}, Env);
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Err, "v560cmd: Error loading TLX: Probably not an TLX file\n");
    EXPECT_TRUE(Tmp.List().empty());
    DeleteSimFile("sys:default.tlx");
    R = Cmd({"-v", "--tlx-read"}, Env);
    EXPECT_EQ(R.Out, Opening(TcpPort) + "Retrieving TLX ... Failed\n");
    EXPECT_EQ(R.Err, "v560cmd: Read error: Controller said \"File not found\" (Errcode: 8)\n");
    EXPECT_TRUE(Tmp.List().empty());
}

// A program compiled by tlc stops in RCHECK, or in a line whose first code is folded away
// (IdI(0) * 0): the look-up of the stop's address and the error stack the simulator reports
// name that line, not the one before it, however the options lay out the code.
TEST(TlxLines, RunTimeStopsAreToldOnTheirOwnLine)
{
    TempDir Dir;
    const std::string Source = Dir / "stops.tlc";
    WriteText(Source, "PROGRAM Stops;\nTYPE Row = INTEGER[10];\nVAR m: Row[3];\n  i, j, k: INTEGER;\n"
                      "FUNCTION IdI(x: INTEGER): INTEGER;\nBEGIN\n  RETURN x;\nEND;\nBEGIN\n"
                      "  i := IdI(12);\n"
                      "  RCHECK(m[k], i);\n"            // line 11
                      "  j := IdI(0) * 0 + m[1][i];\n"  // line 12
                      "END.\n");
    for (const char* Opt : {"-O", "-O-", "--ng"}) {
        SCOPED_TRACE(Opt);
        Result C = Child({"-S", "-w-", "-a", Opt, Source}, {}, 120, TLC_PATH).Wait();
        ASSERT_EQ(C.Code, 0) << C.Err;
        // The addresses of the two checks, from the assembler listing's instruction lines
        // ("      17 (0011)    0181 00000009  RCHECK      #9").
        std::vector<std::string> Checks;
        const std::string Listing = ReadText(Dir / "stops.tla");
        size_t From = 0;
        while (From < Listing.size()) {
            size_t End = Listing.find('\n', From);
            if (End == std::string::npos)
                End = Listing.size();
            const std::string Line = Listing.substr(From, End - From);
            From = End + 1;
            if (Line.empty() || Line[0] == ';' || Line.find(" RCHECK ") == std::string::npos)
                continue;
            const size_t First = Line.find_first_not_of(' ');
            Checks.push_back(Line.substr(First, Line.find(' ', First) - First));
        }
        ASSERT_EQ(Checks.size(), 2u) << Listing;
        const std::string Tlx = Dir / "stops.tlx";
        const std::string Expected = AddrLine(std::stoul(Checks[0]), Source + "(11)") +
                                     AddrLine(std::stoul(Checks[1]), Source + "(12)");
        Result R = RunCmd({"--tlx-load", Tlx, "--tlx-addr", Checks[0], "--tlx-addr", Checks[1]});
        EXPECT_EQ(R.Code, 0) << R.Err;
        EXPECT_EQ(R.Out, Expected);
        SimProgram Sim({"--tcp", "127.0.0.1:0", "--runtime-error", "5:" + Checks[0] + "," + Checks[1]});
        ASSERT_FALSE(Sim.Tcp.empty());
        R = RunCmd({"--network", Sim.Tcp, "--tlx-load", Tlx, "--tlx-errorstack"});
        EXPECT_EQ(R.Code, 0) << R.Err;
        EXPECT_EQ(R.Out, Expected);
    }
}

// A controller of interface 3 holds an executable of the older format "100"
// or "099" (its header two words shorter), which --tlx-read reads as it reads
// one of "103", over the network and the serial line alike, and --tlx-load
// reads from a file: the version in the file's header says how. Such a file
// is held to the older format's own limit of 0x30000 bytes.
TEST_F(Tlx, ReadsTheOlderFormatOfInterface3)
{
    const std::string Expected = ListHead + FileLine(' ', "main.tlc", MainText.size(), 1700000000) +
                                 FileLine(' ', "util.tli", UtilText.size(), 1600000000) +
                                 FileLine('*', "io.tlp(serial)", 1234, 1500000000) + AddrLine(12, "util.tli(2)");
    const std::vector<std::string> Commands = {"--tlx-filelist", "--tlx-addr", "12"};
    struct Run {
        std::string What;
        std::unique_ptr<SimBox> Sim;
        std::unique_ptr<Child> Cmd;
    };
    std::vector<Run> Runs;
    for (const char* Version : {"100", "099"}) {
        const Bytes Older = tlxtest::ToFormat100(SampleTlx(), Version);
        for (const bool Serial : {false, true}) {
            auto Sim = std::make_unique<SimBox>(!Serial, Serial ? 38400 : 0);
            Sim->Core.SetInterfaceVersion(3);
            Sim->Core.PutFile("sys:default.tlx", Older);
            std::vector<std::string> Args = Serial ? std::vector<std::string>{"--serial", Sim->Pty + ":38400"}
                                                   : std::vector<std::string>{"--network", Sim->Link()};
            Args.push_back("--tlx-read");
            Args.insert(Args.end(), Commands.begin(), Commands.end());
            auto Cmd = std::make_unique<Child>(Args);
            Runs.push_back({std::string(Version) + (Serial ? " serial" : " network"), std::move(Sim), std::move(Cmd)});
        }
        const std::string File = Dir / (std::string(Version) + ".tlx");
        tlxtest::WriteFile(File, Older);
        std::vector<std::string> Args = {"--tlx-load", File};
        Args.insert(Args.end(), Commands.begin(), Commands.end());
        Runs.push_back({std::string(Version) + " file", nullptr, std::make_unique<Child>(Args)});
    }
    for (Run& R : Runs) {
        SCOPED_TRACE(R.What);
        Result Got = R.Cmd->Wait();
        EXPECT_EQ(Got.Code, 0) << Got.Err;
        EXPECT_EQ(Got.Out, Expected);
        EXPECT_EQ(Got.Err, "");
    }

    Bytes Big = tlxtest::ToFormat100(SampleTlx());
    Big.resize(0x30000 + 1, 0);
    const std::string BigFile = Dir / "big100.tlx";
    tlxtest::WriteFile(BigFile, Big);
    Result Got = RunCmd({"--tlx-load", BigFile});
    EXPECT_EQ(Got.Code, 255);
    EXPECT_EQ(Got.Err, "v560cmd: Error loading TLX from " + BigFile + ": TLX is too big\n");
}

// The remote-display query waits ten seconds for further answers, so all
// cases run at once, each against its own simulated controller.
TEST(RemoteDisplay, AnswersAreCheckedAndPrinted)
{
    struct Case {
        std::function<void(sim::UdpKnobs&)> Knob;
        std::vector<std::string> Args;
        int Code;
        std::string Out;
    } Cases[] = {
        {[](sim::UdpKnobs&) {}, {"-v"}, 0, "Received reply...\nHeader 70736944/00000000\nSIM1\nRUN \nOK  \n"},
        {[](sim::UdpKnobs&) {}, {}, 0, "SIM1\nRUN \nOK  \n"},
        {[](sim::UdpKnobs& K) { K.DisplaySize = 155; }, {"-v"}, 0, "Received reply...\n"},
        // A longer datagram is no reply either, although its first 156 bytes are one.
        {[](sim::UdpKnobs& K) { K.DisplaySize = 157; }, {"-v"}, 0, "Received reply...\n"},
        {[](sim::UdpKnobs& K) { K.DisplaySize = 400; }, {"-v"}, 0, "Received reply...\n"},
        {[](sim::UdpKnobs& K) { K.DisplayWrongHeader = true; }, {"-v"}, 0,
         "Received reply...\nHeader 70736958/00000000\n"},
        {[](sim::UdpKnobs& K) { K.DisplaySilent = true; }, {"-v"}, 0, ""},
    };
    std::vector<std::unique_ptr<SimBox>> Sims;
    std::vector<std::unique_ptr<Child>> Runs;
    for (const Case& C : Cases) {
        Sims.push_back(std::make_unique<SimBox>(false));
        uint16_t Port = Sims.back()->Server.StartUdp(0);
        ASSERT_NE(Port, 0);
        C.Knob(Sims.back()->Server.Udp());
        std::vector<std::string> A = C.Args;
        A.insert(A.end(), {"--remdisp", "127.0.0.1"});
        Runs.push_back(std::make_unique<Child>(A, std::map<std::string, std::string>{
                                                      {"V560_REMDISP_PORT", std::to_string(Port)}}));
    }
    Child BadHost({"--remdisp", "no such host"});
    for (size_t I = 0; I < std::size(Cases); ++I) {
        SCOPED_TRACE(I);
        Result R = Runs[I]->Wait();
        EXPECT_EQ(R.Code, Cases[I].Code);
        EXPECT_EQ(R.Out, Cases[I].Out);
        EXPECT_EQ(R.Err, "");
        EXPECT_GE(R.Seconds, 9.5);
    }
    Result R = BadHost.Wait();
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Err.rfind("v560cmd: Socket error: gethostbyname: ", 0), 0u) << R.Err;
}

// A host that keeps sending datagrams, each within ten seconds of the last,
// does not keep the query going beyond its overall limit.
TEST(RemoteDisplay, EndlessAnswersEndAtTheLimit)
{
    int Fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(Fd, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
    socklen_t L = sizeof A;
    ASSERT_EQ(getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L), 0);
    std::atomic<bool> Stop{false};
    std::atomic<int> Sent{0};
    std::thread Chatter([&] {
        sockaddr_in Peer{};
        socklen_t PL = sizeof Peer;
        uint8_t Request[64];
        pollfd P{Fd, POLLIN, 0};
        if (poll(&P, 1, 5000) <= 0 ||
            recvfrom(Fd, Request, sizeof Request, 0, reinterpret_cast<sockaddr*>(&Peer), &PL) != 12)
            return;
        Bytes Noise(100, 0x55);
        while (!Stop) {
            if (sendto(Fd, Noise.data(), Noise.size(), 0, reinterpret_cast<sockaddr*>(&Peer), PL) > 0)
                ++Sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    Result R = Child({"-v", "--remdisp", "127.0.0.1"},
                     {{"V560_REMDISP_PORT", std::to_string(ntohs(A.sin_port))}, {"V560_REMDISP_LIMIT_SECONDS", "2"}})
                   .Wait();
    Stop = true;
    Chatter.join();
    close(Fd);
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(R.Err, "");
    // Ten seconds from the last answer would never come: well below the
    // child's own limit of a minute, and far above the two seconds asked.
    EXPECT_GE(R.Seconds, 1.9);
    EXPECT_LT(R.Seconds, 30.0);
    const std::string Line = "Received reply...\n";
    ASSERT_GE(R.Out.size(), 3 * Line.size()) << R.Out;
    for (size_t I = 0; I < R.Out.size(); I += Line.size())
        EXPECT_EQ(R.Out.substr(I, Line.size()), Line);
    EXPECT_GT(Sent.load(), 5);
}

}  // namespace
