// Nothing the user keeps is lost without a word: a dump whose controller
// names meet in one local path or arrive cut short, an executable read cut
// short, a configuration compiled onto its own source, and the reason given
// when a folder cannot be made. Against the v560sim program, its faults
// given on its command line.
#include "CmdTestUtil.h"

using namespace cmdtest;

namespace {

uint16_t PortOf(const SimProgram& Sim) { return uint16_t(std::stoi(Sim.Tcp.substr(Sim.Tcp.rfind(':') + 1))); }

std::vector<std::string> Below(const TempDir& Dir, const std::string& Prefix)
{
    std::vector<std::string> Out;
    for (const std::string& P : Dir.List())
        if (P.rfind(Prefix, 0) == 0)
            Out.push_back(P);
    return Out;
}

// The first name in name order keeps its local path; a later one that would
// land on it, or on its folder, or make a folder of it, is named with the
// holder and left out; a file that arrives with another size than listed is
// kept and named with both sizes. The dump goes on to the end either way and
// the run fails.
TEST(DumpKeepsEveryFileApart, NamesThatMeetAndFilesCutShortAreReported)
{
    const std::string Big(4000, 'b');
    struct Case {
        const char* What;
        std::vector<std::string> Sim;
        bool StaleLink;  // a link left in the dump folder from before leads "usr:link" onto dat/a.txt
        std::vector<std::string> Warnings;  // with the target folder as T
        std::string Summary;
        std::vector<std::string> Usr;
        std::map<std::string, std::string> Content;
    } Cases[] = {
        {"names that map to one path",
         {"--put", "usr:/dat/a.txt=ONE", "--put", "usr:dat/a.txt=TWO", "--put", "usr:\\dat\\a.txt=THREE", "--put",
          "usr:link=L"},
         true,
         {"\"usr:\\dat\\a.txt\" left out: the local path `T/usr/dat/a.txt' is taken by \"usr:/dat/a.txt\"",
          "\"usr:dat/a.txt\" left out: the local path `T/usr/dat/a.txt' is taken by \"usr:/dat/a.txt\"",
          "\"usr:link\" left out: the local path `T/usr/link' is taken by \"usr:/dat/a.txt\""},
         "3 files left out, 0 files of another size than listed",
         {"dump/usr", "dump/usr/dat", "dump/usr/dat/a.txt", "dump/usr/dat/default.rom", "dump/usr/link"},
         {{"usr/dat/a.txt", "ONE"}}},
        {"a file where a folder is, a folder where a file is",
         {"--put", "usr:/dat/a.txt=ONE", "--put", "usr:/dat/a.txt/x=X", "--put", "usr:/f/g=G", "--put", "usr:f=F"},
         false,
         {"\"usr:/dat/a.txt/x\" left out: the local path `T/usr/dat/a.txt' is taken by \"usr:/dat/a.txt\"",
          "\"usr:f\" left out: the local path `T/usr/f' is taken by \"usr:/f/g\""},
         "2 files left out, 0 files of another size than listed",
         {"dump/usr", "dump/usr/dat", "dump/usr/dat/a.txt", "dump/usr/dat/default.rom", "dump/usr/f", "dump/usr/f/g"},
         {{"usr/dat/a.txt", "ONE"}, {"usr/f/g", "G"}}},
        {"a file cut short",
         {"--put", "usr:/big.txt=" + Big, "--fault", "18:short:3000:1"},
         false,
         {"\"usr:/big.txt\" received with 3000 bytes, the listing gave 4000"},
         "0 files left out, 1 file of another size than listed",
         {"dump/usr", "dump/usr/big.txt", "dump/usr/dat", "dump/usr/dat/default.rom"},
         {{"usr/big.txt", Big.substr(0, 3000)}}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        std::vector<std::string> Args = {"--tcp", "127.0.0.1:0"};
        Args.insert(Args.end(), C.Sim.begin(), C.Sim.end());
        SimProgram Sim(Args);
        ASSERT_FALSE(Sim.Tcp.empty());
        TempDir Dir;
        const std::string T = Dir / "dump";
        if (C.StaleLink) {
            ASSERT_EQ(mkdir(T.c_str(), 0777), 0);
            ASSERT_EQ(mkdir((T + "/usr").c_str(), 0777), 0);
            ASSERT_EQ(symlink("dat/a.txt", (T + "/usr/link").c_str()), 0);
        }
        Result R = RunCmd({"--network", Sim.Tcp, "--dump", T});
        EXPECT_EQ(R.Code, 255);
        std::string Err;
        for (std::string W : C.Warnings) {
            for (size_t At; (At = W.find("`T/")) != std::string::npos;)
                W.replace(At, 3, "`" + T + "/");
            Err += "v560cmd: Warning: " + W + "\n";
        }
        EXPECT_EQ(R.Err, Err + "v560cmd: Dump incomplete: " + C.Summary + "\n");
        EXPECT_EQ(Below(Dir, "dump/usr"), C.Usr);
        for (const auto& [Path, Text] : C.Content)
            EXPECT_EQ(ReadText(T + "/" + Path), Text) << Path;
        // The dump went on to the end: sys: came after usr:.
        EXPECT_EQ(ReadText(T + "/sys/default.pwd"), std::string("secret\0", 7));
    }
}

// A link left in the dump folder, to a file or to a folder outside it, is not
// followed: the file that would go through it is left out and named, the
// dump goes on and the run fails; what lies outside stays as it was.
TEST(DumpKeepsEveryFileApart, LinksOutOfTheFolderAreNotFollowed)
{
    SimProgram Sim({"--tcp", "127.0.0.1:0", "--put", "usr:/notes.txt=NEW", "--put", "usr:/proj/a.txt=NEWA", "--put",
                    "usr:/b.txt=B"});
    ASSERT_FALSE(Sim.Tcp.empty());
    TempDir Dir;
    const std::string T = Dir / "d";
    ASSERT_EQ(mkdir((Dir / "outside").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((Dir / "outside/proj").c_str(), 0777), 0);
    WriteText(Dir / "outside/notes.txt", "MINE");
    WriteText(Dir / "outside/proj/a.txt", "MINE TOO");
    ASSERT_EQ(mkdir(T.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((T + "/usr").c_str(), 0777), 0);
    ASSERT_EQ(symlink("../../outside/notes.txt", (T + "/usr/notes.txt").c_str()), 0);
    ASSERT_EQ(symlink("../../outside/proj", (T + "/usr/proj").c_str()), 0);
    Result R = RunCmd({"--network", Sim.Tcp, "--dump", T});
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Err, "v560cmd: Warning: \"usr:/notes.txt\" left out: the local path `" + T +
                         "/usr/notes.txt' is a symbolic link\n"
                         "v560cmd: Warning: \"usr:/proj/a.txt\" left out: the local path `" + T +
                         "/usr/proj' is a symbolic link\n"
                         "v560cmd: Dump incomplete: 2 files left out, 0 files of another size than listed\n");
    EXPECT_EQ(ReadText(Dir / "outside/notes.txt"), "MINE");
    EXPECT_EQ(ReadText(Dir / "outside/proj/a.txt"), "MINE TOO");
    EXPECT_EQ(Below(Dir, "outside"), (std::vector<std::string>{"outside", "outside/notes.txt", "outside/proj",
                                                               "outside/proj/a.txt"}));
    EXPECT_EQ(Below(Dir, "d/usr"), (std::vector<std::string>{"d/usr", "d/usr/b.txt", "d/usr/dat",
                                                             "d/usr/dat/default.rom", "d/usr/notes.txt",
                                                             "d/usr/proj"}));
    EXPECT_EQ(ReadText(T + "/usr/b.txt"), "B");
    EXPECT_EQ(ReadText(T + "/sys/default.pwd"), std::string("secret\0", 7));
}

// The executable read is checked with the reader of the TLX commands: one
// cut short is an error, and the file of that name stays as it was; the TLX
// loaded before stays loaded, and no temporary file is left behind.
TEST(ReadTlx, AnExecutableCutShortIsAnErrorAndTheOldFileStays)
{
    SimProgram Sim({"--tcp", "127.0.0.1:0", "--fault", "18:short:3000:1"});
    ASSERT_FALSE(Sim.Tcp.empty());
    TempDir Dir, Tmp;
    const std::map<std::string, std::string> Env = {{"TMPDIR", Tmp.Path}};
    const Bytes Whole = Executable("big.tlc", 4000);
    ASSERT_GT(Whole.size(), 3000u);
    const std::string BigFile = Dir / "big.tlx", SmallFile = Dir / "small.tlx", Got = Dir / "got.tlx";
    tlxtest::WriteFile(BigFile, Whole);
    tlxtest::WriteFile(SmallFile, Executable("small.tlc", 8, T0));
    WriteText(Got, "OLD");
    Result R = RunCmd({"--network", Sim.Tcp, "--send-tlx", BigFile});
    ASSERT_EQ(R.Code, 0) << R.Err;

    R = RunCmd({"-v", "--network", Sim.Tcp, "--read-tlx", Got}, Env);
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Out, Opening(PortOf(Sim)) + "Retrieving TLX ... Failed\n");
    EXPECT_EQ(R.Err, "v560cmd: Read error: the TLX received is damaged: Cannot open/access/read the file\n");
    EXPECT_EQ(ReadText(Got), "OLD");
    EXPECT_EQ(Dir.List(), (std::vector<std::string>{"big.tlx", "got.tlx", "small.tlx"}));
    EXPECT_EQ(Tmp.List(), std::vector<std::string>{});

    // The fault is spent: now the whole executable replaces the file.
    R = RunCmd({"--network", Sim.Tcp, "--tlx-load", SmallFile, "--read-tlx", Got, "--tlx-filelist"}, Env);
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(tlxtest::ReadFile(Got), Whole);
    EXPECT_EQ(R.Out, " File name                                         Size        Timestamp\n" + std::string(80, '-') +
                         "\n small.tlc" + std::string(40, ' ') + "      16  " + T0Text + "\n");
    EXPECT_EQ(Tmp.List(), std::vector<std::string>{});
}

// An executable that tlc made, cut by its last one to five bytes, is no
// executable either, though every section still unpacks (the file table's
// zlib end marker carries no data): --tlx-load refuses the file, and
// --read-tlx a reply cut so, the file of that name kept.
TEST(ReadTlx, AnExecutableCutByItsLastBytesIsRefused)
{
    const Bytes Whole = tlxtest::ReadFile(V560_COMPILED_TLX);
    ASSERT_GT(Whole.size(), 192u);
    TempDir Dir, Tmp;
    const std::map<std::string, std::string> Env = {{"TMPDIR", Tmp.Path}};
    const std::string Sent = Dir / "whole.tlx", Cut = Dir / "cut.tlx", Got = Dir / "got.tlx";
    tlxtest::WriteFile(Sent, Whole);
    for (size_t K = 1; K <= 5; K++) {
        SCOPED_TRACE(K);
        const size_t Keep = Whole.size() - K;
        tlxtest::WriteFile(Cut, Bytes(Whole.begin(), Whole.begin() + long(Keep)));
        Result R = RunCmd({"--tlx-load", Cut, "--tlx-filelist"});
        EXPECT_EQ(R.Code, 255);
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err, "v560cmd: Error loading TLX from " + Cut + ": Cannot open/access/read the file\n");

        SimProgram Sim({"--tcp", "127.0.0.1:0", "--fault", "18:short:" + std::to_string(Keep) + ":1"});
        ASSERT_FALSE(Sim.Tcp.empty());
        ASSERT_EQ(RunCmd({"--network", Sim.Tcp, "--send-tlx", Sent}).Code, 0);
        WriteText(Got, "OLD");
        R = RunCmd({"--network", Sim.Tcp, "--read-tlx", Got}, Env);
        EXPECT_EQ(R.Code, 255);
        EXPECT_EQ(R.Err, "v560cmd: Read error: the TLX received is damaged: Cannot open/access/read the file\n");
        EXPECT_EQ(ReadText(Got), "OLD");
        EXPECT_EQ(Tmp.List(), std::vector<std::string>{});
        // The fault is spent: the whole executable comes back whole.
        R = RunCmd({"--network", Sim.Tcp, "--read-tlx", Got}, Env);
        EXPECT_EQ(R.Code, 0) << R.Err;
        EXPECT_EQ(tlxtest::ReadFile(Got), Whole);
    }
    Result R = RunCmd({"--tlx-load", Sent});
    EXPECT_EQ(R.Code, 0) << R.Err;
}

// An image never replaces the source it is made from, by whatever name the
// output reaches it.
// Compiles, in Dir, a program whose packed sources bring its executable to
// within 2 KiB above (Over) or below the reader's limit of 0x50000 bytes: a
// comment of pseudo-random text, which packs to a size close to its own,
// tuned over a few compiles. Returns the executable's path, empty when no
// compile came close.
std::string CompileNearTheLimit(const TempDir& Dir, bool Over)
{
    const long Limit = 0x50000, Target = Over ? Limit + 1024 : Limit - 1024;
    const std::string Name = Over ? "over" : "under";
    auto Compile = [&](long Lines) -> long {
        uint32_t Seed = 12345;
        std::string Src = "{ ";
        for (long L = 0; L < Lines; ++L) {
            for (int C = 0; C < 79; ++C) {
                Seed = Seed * 1103515245u + 12345u;
                char Ch = char('!' + (Seed >> 16) % 90);  // '!' to 'z': no brace
                Src += Ch;
            }
            Src += '\n';
        }
        Src += "}\nPROGRAM Big;\nCONFIG\n  VERSION = $62333031;\nVAR\n  x: INTEGER;\nBEGIN\n  x := 1;\nEND.\n";
        WriteText(Dir / (Name + ".tlc"), Src);
        Result R = Child({"-S", "-w-", "-s", Dir / (Name + ".tlc")}, {}, 120, TLC_PATH).Wait();
        EXPECT_EQ(R.Code, 0) << R.Err;
        struct stat St;
        return R.Code == 0 && stat((Dir / (Name + ".tlx")).c_str(), &St) == 0 ? long(St.st_size) : -1;
    };
    const long Base = Compile(0), First = Compile(1000);
    if (Base < 0 || First <= Base)
        return "";
    double PerLine = double(First - Base) / 1000.0;
    long Lines = long(double(Target - Base) / PerLine), Size = -1;
    for (int Try = 0; Try < 6; ++Try) {
        Size = Compile(Lines);
        if (Size < 0)
            return "";
        if (Over ? (Size > Limit && Size <= Limit + 2048) : (Size <= Limit && Size >= Limit - 2048))
            return Dir / (Name + ".tlx");
        Lines += long(double(Target - Size) / PerLine);
    }
    ADD_FAILURE() << "no executable of the size wanted: the last has " << Size << " bytes";
    return "";
}

// An executable that the reader refuses only for its size (over 0x50000
// bytes) or its format version is not damaged: --read-tlx writes it as the
// controller sent it and says that it could not be checked; one just under
// the limit is checked and written without a word.
TEST(ReadTlx, AnExecutableTheReaderCannotCheckIsWrittenWithAWarning)
{
    TempDir Dir, Tmp;
    const std::map<std::string, std::string> Env = {{"TMPDIR", Tmp.Path}};
    const std::string Over = CompileNearTheLimit(Dir, true), Under = CompileNearTheLimit(Dir, false);
    ASSERT_FALSE(Over.empty());
    ASSERT_FALSE(Under.empty());
    const std::string Got = Dir / "got.tlx";
    for (const std::string& Sent : {Over, Under}) {
        SCOPED_TRACE(Sent);
        const Bytes Whole = tlxtest::ReadFile(Sent);
        SimBox Sim;
        Result R = RunCmd({"--network", Sim.Link(), "--send-tlx", Sent});
        ASSERT_EQ(R.Code, 0) << R.Err;
        WriteText(Got, "OLD");
        R = RunCmd({"-v", "--network", Sim.Link(), "--read-tlx", Got}, Env);
        EXPECT_EQ(R.Code, 0) << R.Err;
        EXPECT_EQ(R.Out, Opening(Sim.Port) + "Retrieving TLX ... Ok\n" + Closing);
        EXPECT_EQ(R.Err, Sent == Over ? "v560cmd: Warning: the TLX received could not be checked: TLX is too big (" +
                                            std::to_string(Whole.size()) +
                                            " bytes, the TLX reader takes at most 327680); it was written as received\n"
                                      : "");
        EXPECT_TRUE(tlxtest::ReadFile(Got) == Whole);
        EXPECT_EQ(Tmp.List(), std::vector<std::string>{});
    }

    // Another format version (the "103" after "TLX!" changed): written, with a warning.
    Bytes Other = tlxtest::ReadFile(Under);
    ASSERT_EQ(std::string(Other.begin() + 4, Other.begin() + 7), "103");
    Other[6] = '4';
    SimBox Sim;
    Sim.Core.PutFile("sys:default.tlx", Other);
    WriteText(Got, "OLD");
    Result R = RunCmd({"--network", Sim.Link(), "--read-tlx", Got}, Env);
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Err, "v560cmd: Warning: the TLX received could not be checked: TLX file has wrong version; it was "
                     "written as received\n");
    EXPECT_TRUE(tlxtest::ReadFile(Got) == Other);
    EXPECT_EQ(Tmp.List(), std::vector<std::string>{});
}

// A file whose header is not an executable's (no mark "TLX!", no format
// version of three digits after it, or not even the 192 bytes of a header)
// is damaged whatever its size: refused, and the file named keeps what it
// held. A header that is an executable's over its format's limit (0x50000
// bytes, for the older format 0x30000) is written with the warning.
TEST(ReadTlx, AFileWithoutAnExecutablesHeaderIsRefusedWhateverItsSize)
{
    TempDir Dir, Tmp;
    const std::map<std::string, std::string> Env = {{"TMPDIR", Tmp.Path}};
    const std::string Got = Dir / "got.tlx";
    auto Headed = [](const std::string& Head, size_t Size) {
        Bytes B(Head.begin(), Head.end());
        B.resize(Size, 0);
        return B;
    };
    const std::string Damaged = "v560cmd: Read error: the TLX received is damaged: ";
    const struct Case {
        const char* What;
        Bytes Held;
        std::string Err;  // empty: written as received
    } Cases[] = {
        {"400 000 zero bytes", Bytes(400000, 0), Damaged + "Probably not an TLX file\n"},
        {"the mark and no version, over the limit", Headed("TLX!", 400000),
         Damaged + "TLX file has wrong version\n"},
        {"the mark and no version, under the limit", Headed("TLX!", 4000), Damaged + "TLX file has wrong version\n"},
        {"the mark, a version and less than a header", Headed(std::string("TLX!104b"), 100),
         Damaged + "Probably not an TLX file\n"},
        // The older format of interface 3 is held to its own limit, 0x30000 bytes.
        {"the mark and version 100, over the limit", Headed("TLX!100b", 400000),
         "v560cmd: Warning: the TLX received could not be checked: TLX is too big (400000 bytes, the TLX reader "
         "takes at most 196608); it was written as received\n"},
        {"the mark and version 099, over its own limit only", Headed("TLX!099b", 200000),
         "v560cmd: Warning: the TLX received could not be checked: TLX is too big (200000 bytes, the TLX reader "
         "takes at most 196608); it was written as received\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        SimBox Sim;
        Sim.Core.PutFile("sys:default.tlx", C.Held);
        WriteText(Got, "OLD");
        Result R = RunCmd({"--network", Sim.Link(), "--read-tlx", Got}, Env);
        EXPECT_EQ(R.Code, C.Err.rfind(Damaged, 0) == 0 ? 255 : 0);
        EXPECT_EQ(R.Err, C.Err);
        const std::string Kept = ReadText(Got);
        if (C.Err.rfind(Damaged, 0) == 0)
            EXPECT_TRUE(Kept == "OLD") << "the file holds " << Kept.size() << " bytes";
        else
            EXPECT_TRUE(tlxtest::ReadFile(Got) == C.Held);
        EXPECT_EQ(Tmp.List(), std::vector<std::string>{});
    }
}

TEST(CompileCfg, AnOutputThatIsTheSourceItselfIsRefused)
{
    TempDir Dir;
    const std::string Source = Dir / "p1.cfg", Text = ReadText(V560_EXAMPLES_DIR "/plant.cfg");
    ASSERT_FALSE(Text.empty());
    WriteText(Source, Text);
    ASSERT_EQ(mkdir((Dir / "sub").c_str(), 0777), 0);
    ASSERT_EQ(symlink("p1.cfg", (Dir / "link.cfg").c_str()), 0);
    ASSERT_EQ(link(Source.c_str(), (Dir / "hard.cfg").c_str()), 0);
    const struct {
        std::string In, Out;
    } Cases[] = {
        {Source, Source},
        {Source, Dir / "sub/../p1.cfg"},
        {Source, Dir / "link.cfg"},
        {Dir / "link.cfg", Source},
        {Source, Dir / "hard.cfg"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.In + " -> " + C.Out);
        Result R = RunCmd({"-v", "--compile-cfg", C.In, C.Out});
        EXPECT_EQ(R.Code, 255);
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err, "v560cmd: Cannot write \"" + C.Out + "\": it is the same file as the source \"" + C.In + "\"\n");
        EXPECT_EQ(ReadText(Source), Text);
        EXPECT_EQ(Dir.List(), (std::vector<std::string>{"hard.cfg", "link.cfg", "p1.cfg", "sub"}));
    }
}

// A folder that cannot be made is reported with the error of the call that
// failed: a file above it is "Not a directory", a file in its place "File exists".
TEST(DumpFolders, TheReasonIsTheErrorOfTheCallThatFailed)
{
    SimProgram Sim({"--tcp", "127.0.0.1:0"});
    ASSERT_FALSE(Sim.Tcp.empty());
    TempDir Dir;
    WriteText(Dir / "afile", "x");
    ASSERT_EQ(mkdir((Dir / "e").c_str(), 0777), 0);
    WriteText(Dir / "e/usr", "x");
    ASSERT_EQ(mkdir((Dir / "g").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((Dir / "g/usr").c_str(), 0777), 0);
    WriteText(Dir / "g/usr/dat", "x");
    const struct {
        std::string Target, Folder, Reason;
    } Cases[] = {
        {Dir / "afile/sub", Dir / "afile/sub/usr", "Not a directory"},
        {Dir / "e", Dir / "e/usr", "File exists"},
        {Dir / "g", Dir / "g/usr/dat", "File exists"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Target);
        Result R = RunCmd({"--network", Sim.Tcp, "--dump", C.Target});
        EXPECT_EQ(R.Code, 255);
        EXPECT_EQ(R.Err, "v560cmd: Error creating directory `" + C.Folder + "': " + C.Reason + "\n");
    }
}

}  // namespace
