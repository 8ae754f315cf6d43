// tlc run as a user runs it: the executable, the listings and the console report of a whole
// compilation, read back through libtlx.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TlcRun.h"
#include "libtlx/libtlx.h"

namespace tlc::test {
namespace {

const char* const MainSource =
    "PROGRAM Small;\n"
    "CONFIG VERSION = $62333031;\n"
    "INCLUDE \"part.tli\";\n"
    "VAR x: INTEGER;\n"
    "BEGIN\n"
    "  x := Start;\n"
    "  x := x + 2;\n"
    "  IF x > 2 THEN\n"
    "    x := 0;\n"
    "END.\n";
// The CR LF line ends are deliberate: the file unpacked from the executable is compared byte for
// byte, so a compiler that stored converted text would fail.
const char* const PartSource = "{ constants }\r\nCONST Start: INTEGER = 1;\r\n";

// Googletest builds a new fixture for each test, so each one starts with a fresh folder holding
// only these two sources. The runs use that folder as their working folder, which is why arguments
// and expected messages have bare file names.
class TlcOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir.Write("small.tlc", MainSource);
    Dir.Write("part.tli", PartSource);
  }
  ProcessResult Compile(const std::vector<std::string>& Args) { return RunTlc(Args, Dir.Path()); }
  TempDir Dir;
};

TEST_F(TlcOutput, ExecutableReadsBackThroughLibtlx) {
  ProcessResult R = Compile({"-S", "small.tlc"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_NE(R.Out.find("Compiled ok.\n\n"), std::string::npos) << R.Out;
  std::string Tlx = Dir.Path() + "/small.tlx";
  ASSERT_EQ(TLXInit(nullptr), TLX_OK);
  ASSERT_EQ(TLXLoad(Tlx.c_str()), TLX_OK);
  TLXFileList* L = nullptr;
  ASSERT_EQ(TLXGetFileList(&L), TLX_OK);
  ASSERT_EQ(L->Count, 2u);
  EXPECT_EQ(std::filesystem::path(L->List[0]->Name).filename(), "small.tlc");
  EXPECT_EQ(std::filesystem::path(L->List[1]->Name).filename(), "part.tli");
  // The main source has index 0 and the included file index 1. Both come out of the executable
  // itself, so this proves that the sources are stored whole in it, not just named.
  for (uint32_t I = 0; I < 2; ++I) {
    std::string Out = Dir.Path() + "/out" + std::to_string(I);
    ASSERT_EQ(TLXUnpackFile(L, I, Out.c_str()), TLX_OK);
    EXPECT_EQ(Slurp(Out), I == 0 ? MainSource : PartSource);
  }
  // The statements' code maps to their lines of the main source.
  std::set<uint32_t> Lines;
  uint32_t Res[2];
  // The number of code words is read as a little-endian 24-bit value from bytes 16 to 18: bytes 34
  // 12 00 (hex) give 0x1234, or 4660. The uint8_t casts keep a byte of 0x80 or more from being
  // sign-extended when char is signed.
  const uint32_t CodeWords = [&] {
    std::string B = Slurp(Tlx);
    return uint32_t(uint8_t(B[16])) | uint32_t(uint8_t(B[17])) << 8 | uint32_t(uint8_t(B[18])) << 16;
  }();
  // Each code address is looked up in turn. Res[0] is the file's index and Res[1] the line, so
  // addresses without a line and those belonging to the include are passed over.
  for (uint32_t A = 0; A < CodeWords; ++A)
    if (TLXFindAddr(L, A, Res) == TLX_OK && Res[0] == 0) Lines.insert(Res[1]);
  for (uint32_t Line : {6u, 7u, 8u}) EXPECT_TRUE(Lines.count(Line)) << "line " << Line;
  TLXFreeFileList(L);
  TLXFree();
  TLXDone();
}

TEST_F(TlcOutput, AnIncludeFolderWithATrailingSeparatorRecordsOneName) {
  // The terminal names its include folders with a closing "/"; the name
  // recorded for a file found there is the one the file has, whichever way
  // the folder was written.
  Dir.Write("inc/part.tli", PartSource);
  // The copy beside the source has to go, so that the include can only be satisfied from the
  // folder given with -I.
  std::filesystem::remove(Dir.Path() + "/part.tli");
  // Resolved through canonical because the temporary folder may itself be reached through a link.
  // The whole path is compared here, so a doubled separator such as "inc//part.tli" would fail.
  const std::string Want = (std::filesystem::canonical(Dir.Path()) / "inc/part.tli").string();
  for (const std::string& Folder : {std::string("inc/"), Dir.Path() + "/inc/", Dir.Path() + "/inc"}) {
    SCOPED_TRACE(Folder);
    ProcessResult R = Compile({"-S", "-I", Folder, "small.tlc"});
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    ASSERT_EQ(TLXInit(nullptr), TLX_OK);
    ASSERT_EQ(TLXLoad((Dir.Path() + "/small.tlx").c_str()), TLX_OK);
    TLXFileList* L = nullptr;
    ASSERT_EQ(TLXGetFileList(&L), TLX_OK);
    ASSERT_EQ(L->Count, 2u);
    EXPECT_EQ(L->List[1]->Name, Want);
    TLXFreeFileList(L);
    TLXFree();
    TLXDone();
  }
}

// Each executable is compared with one made by the same options in the same folder, so anything
// that varies between runs, such as a time or a memory address, would show. Executables made with
// different options are not compared with each other.
TEST_F(TlcOutput, SameSourcesGiveTheSameExecutable) {
  ProcessResult R = Compile({"-S", "small.tlc"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  std::string First = Slurp(Dir.Path() + "/small.tlx");
  ASSERT_EQ(Compile({"-S", "small.tlc"}).ExitCode, 0);
  EXPECT_EQ(Slurp(Dir.Path() + "/small.tlx"), First);
  for (const char* Opts : {"-O-", "-c-", "--ng"}) {
    ASSERT_EQ(Compile({"-S", Opts, "small.tlc"}).ExitCode, 0) << Opts;
    std::string A = Slurp(Dir.Path() + "/small.tlx");
    ASSERT_EQ(Compile({"-S", Opts, "small.tlc"}).ExitCode, 0) << Opts;
    EXPECT_EQ(Slurp(Dir.Path() + "/small.tlx"), A) << Opts;
  }
}

TEST_F(TlcOutput, ReportOrderAndListings) {
  // Without the short instructions, so that the entry keeps its ENTER # and its mark.
  ProcessResult R = Compile({"-S", "-v", "-v", "-l", "-a", "-Oq-", "small.tlc"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  size_t Result = R.Out.find("Compiled ok.");
  size_t Size = R.Out.find("TLX file size: ");
  size_t Memory = R.Out.find("This is how much memory you used:");
  // These checks must come before the comparisons: npos is the largest size_t, so a missing memory
  // report would otherwise pass as standing after the size.
  ASSERT_NE(Result, std::string::npos);
  ASSERT_NE(Size, std::string::npos);
  ASSERT_NE(Memory, std::string::npos);
  EXPECT_LT(Result, Size);
  EXPECT_LT(Size, Memory);
  std::string Tll = Slurp(Dir.Path() + "/small.tll");
  EXPECT_NE(Tll.find("\n\nCompiled ok.\n\n"), std::string::npos);
  EXPECT_NE(Tll.find("This is how much memory you used:"), std::string::npos);
  std::string Tla = Slurp(Dir.Path() + "/small.tla");
  EXPECT_NE(Tla.find("Assembler Listing, created on "), std::string::npos);
  EXPECT_NE(Tla.find("\n-> "), std::string::npos) << "the program entry is marked";
  EXPECT_NE(Tla.find("; BEGIN"), std::string::npos) << "interlisted source";
}

TEST_F(TlcOutput, AssemblerListingShowsTheOptimisations) {
  Dir.Write("loop.tlc",
            "PROGRAM Loop;\n"
            "CONFIG VERSION = $62333031;\n"
            "VAR i, n: INTEGER;\n"
            "BEGIN\n"
            "  i := 0;\n"
            "  n := 0;\n"
            "  WHILE i < 100 DO\n"
            "  BEGIN\n"
            "    i := i + 1;\n"
            "    IF i > 5 THEN\n"
            "      BREAK;\n"
            "    n := n + 2;\n"
            "  END;\n"
            "END.\n");
  // The instruction texts of the listing, without marks and addresses.
  auto Instructions = [&](const char* Opt) {
    ProcessResult R = Compile({"-S", "-a", Opt, "loop.tlc"});
    std::vector<std::string> Out;
    // A failed compilation gives an empty list, which the ASSERT_FALSE checks below turn into a
    // failure.
    if (R.ExitCode != 0) return Out;
    std::stringstream S(Slurp(Dir.Path() + "/loop.tla"));
    // Counting from 0, an instruction line has "(" at column 9 and ")" at column 14, and its text
    // starts at column 19. The length is tested first, so short lines are never indexed past their
    // end.
    for (std::string L; std::getline(S, L);)
      if (L.size() > 19 && L[14] == ')' && L[9] == '(')
        Out.push_back(L.substr(19));
    return Out;
  };
  // Listing texts start with the opcode number: 004C JMPF, 004D JMPT, 004E JMP, 00E7 I32ADD #,
  // 003C I32LADD [abs],#, 0054 ENTER #, 0000 its short form ENTER #0.
  auto Count = [](const std::vector<std::string>& V, const std::string& Op) {
    // rfind with position 0 matches only at the start of the text, so the same digits inside an
    // operand are not counted.
    return std::count_if(V.begin(), V.end(), [&](const std::string& L) { return L.rfind(Op, 0) == 0; });
  };
  auto JmpfOverJmp = [](const std::vector<std::string>& V) {
    // Written as I + 1 < size because size - 1 would wrap round to a huge value for an empty list.
    for (size_t I = 0; I + 1 < V.size(); ++I)
      if (V[I].rfind("004C", 0) == 0 && V[I + 1].rfind("004E", 0) == 0) return true;
    return false;
  };
  const std::vector<std::string> Plain = Instructions("-O-");
  const std::vector<std::string> Optimised = Instructions("-O");
  ASSERT_FALSE(Plain.empty());
  ASSERT_FALSE(Optimised.empty());
  // BREAK as JMPF over a JMP becomes one JMPT.
  EXPECT_TRUE(JmpfOverJmp(Plain));
  EXPECT_FALSE(JmpfOverJmp(Optimised));
  EXPECT_EQ(Count(Plain, "004D"), 0);
  EXPECT_EQ(Count(Optimised, "004D"), 1);
  // Loads and additions become combined instructions; long forms become short ones.
  EXPECT_EQ(Count(Plain, "003C"), 0);
  // The two are the loop's additions of a constant, i + 1 and n + 2.
  EXPECT_EQ(Count(Optimised, "003C"), 2);
  EXPECT_EQ(Count(Plain, "0054"), 2);
  EXPECT_EQ(Count(Optimised, "0054"), 0);
  EXPECT_EQ(Count(Optimised, "0000 "), 2);
  // A short form replaces its long form one for one, so the two ENTERs do not lower this count; it
  // falls because instructions are merged, as with JMPF and JMP.
  EXPECT_LT(Optimised.size(), Plain.size());
}

TEST_F(TlcOutput, FailedWriteIsAFatalErrorNeverCompiledOk) {
  // A file size limit, inherited by the compiler, fails its writes the way a full disk does.
  Dir.Write("small.tlx", "old");
  struct rlimit Saved;
  getrlimit(RLIMIT_FSIZE, &Saved);
  // Past the limit the system sends SIGXFSZ, which by default kills the process. Ignored, it lets
  // the write fail with "File too large" instead, and an ignored signal stays ignored in the
  // program that RunTlc starts.
  auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit Limited = Saved;
  // Only the soft limit is lowered, so the test can raise it again without privilege. It binds the
  // test program as well, hence the restore straight after the run; the pipes that carry tlc's
  // output are not subject to it.
  Limited.rlim_cur = 300;
  setrlimit(RLIMIT_FSIZE, &Limited);
  ProcessResult R = Compile({"-S", "small.tlc"});
  setrlimit(RLIMIT_FSIZE, &Saved);
  std::signal(SIGXFSZ, OldHandler);
  EXPECT_EQ(R.ExitCode, 3);
  EXPECT_EQ(R.Out.find("Compiled ok."), std::string::npos) << R.Out;
  EXPECT_EQ(R.Err, "small.tlc(10): Fatal error 2: Cannot open output file (small.tlx): File too large\n");
  EXPECT_EQ(Slurp(Dir.Path() + "/small.tlx"), "old") << "the earlier executable stays";
  size_t Files = 0;
  for ([[maybe_unused]] auto& E : std::filesystem::directory_iterator(Dir.Path())) ++Files;
  // The three are small.tlc, part.tli and the old small.tlx.
  EXPECT_EQ(Files, 3u) << "no temporary file left";
}

TEST_F(TlcOutput, OutputsThroughLinksAndDevicesKeepWhatTheyAre) {
  // The executable's name is a link to a private file; the listings go to /dev/null.
  Dir.Write("real.tlx", "old");
  // An unusual mode, so that a target replaced by a file with default permissions is noticed
  // below.
  ASSERT_EQ(chmod((Dir.Path() + "/real.tlx").c_str(), 0600), 0);
  ASSERT_EQ(symlink("real.tlx", (Dir.Path() + "/small.tlx").c_str()), 0);
  for (const char* Listing : {"/small.tll", "/small.tla"})
    ASSERT_EQ(symlink("/dev/null", (Dir.Path() + Listing).c_str()), 0);
  ProcessResult R = Compile({"-S", "-l", "-a", "small.tlc"});
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(Slurp(Dir.Path() + "/real.tlx").substr(0, 4), "TLX!");
  struct stat St;
  ASSERT_EQ(stat((Dir.Path() + "/real.tlx").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  for (const char* Link : {"/small.tlx", "/small.tll", "/small.tla"}) {
    // lstat looks at the link itself, where stat would follow it: an output renamed over the link
    // would show here as a regular file.
    ASSERT_EQ(lstat((Dir.Path() + Link).c_str(), &St), 0);
    EXPECT_TRUE(S_ISLNK(St.st_mode)) << Link;
  }
  // Run as root, a compiler that renamed its output over the link's target would have turned the
  // device into a regular file.
  ASSERT_EQ(stat("/dev/null", &St), 0);
  EXPECT_TRUE(S_ISCHR(St.st_mode));
  size_t Files = 0;
  for ([[maybe_unused]] auto& E : std::filesystem::directory_iterator(Dir.Path())) ++Files;
  // Two sources, real.tlx and the three links make six.
  EXPECT_EQ(Files, 6u) << "no temporary file left";
}

TEST_F(TlcOutput, OutputThatCannotBeOpenedIsOneFatalLine) {
  std::filesystem::create_directory(Dir.Path() + "/small.tlx");
  ProcessResult R = Compile({"-S", "small.tlc"});
  EXPECT_EQ(R.ExitCode, 3);
  EXPECT_EQ(R.Err, "small.tlc(10): Fatal error 2: Cannot open output file (small.tlx): Is a directory\n");
  EXPECT_EQ(R.Out.find("Compiled"), std::string::npos) << R.Out;
  EXPECT_TRUE(std::filesystem::is_directory(Dir.Path() + "/small.tlx"));
  size_t Files = 0;
  for ([[maybe_unused]] auto& E : std::filesystem::directory_iterator(Dir.Path())) ++Files;
  EXPECT_EQ(Files, 3u) << "no temporary file left";
}

// A compilation that fails leaves the old executable and both old listings byte for byte, and
// no temporary file: whether the program has an error, the executable cannot be made or
// written, or a listing cannot be written. The fatal error names the file and the reason.
TEST_F(TlcOutput, FailedCompilationKeepsEveryOldOutput) {
  // Permission bits do not stop root, so a case that relies on them is run as user 65534 through
  // setpriv when the tests run as root. Any other user runs it directly.
  const bool Root = geteuid() == 0;
  const bool HaveSetpriv = access("/usr/bin/setpriv", X_OK) == 0;
  const std::vector<std::string> AsNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  const std::string Err2 = "small.tlc(10): Fatal error 2: Cannot open output file (small.tlx): ";
  const std::string Err8 = "small.tlc(10): Fatal error 8: Cannot open listing file (";
  const struct {
    const char* Name;
    // Makes the case in the folder; the outputs it does not make are old regular files.
    std::function<void(const std::string&)> Make;
    // Set when the case works only for a user whom permission bits can refuse.
    bool Unprivileged;
    int Exit;
    std::string Err;
  } Cases[] = {
      {"an error in the program",
       [](const std::string& D) {
         std::string Text = MainSource;
         Text.replace(Text.find("x + 2"), 5, "x +");
         std::ofstream(D + "/small.tlc") << Text;
       },
       false, 2, ""},
      {"a folder in the executable's place",
       [](const std::string& D) { std::filesystem::create_directory(D + "/small.tlx"); }, false, 3,
       Err2 + "Is a directory\n"},
      {"the executable on a full disk",
       [](const std::string& D) { std::filesystem::create_symlink("/dev/full", D + "/small.tlx"); }, false, 3,
       Err2 + "No space left on device\n"},
      {"the executable in a folder the user may not write",
       [](const std::string& D) {
         // The steps have an order: the old executable must be written before the folder loses its
         // write permission. User 65534 gets everything else, so that only "ro" can refuse the
         // run; lchown changes the link and not its target. Without root the lchown calls change
         // nothing, and the files already belong to the user running the test.
         std::filesystem::create_directory(D + "/ro");
         std::ofstream(D + "/ro/small.tlx") << "old executable";
         std::filesystem::create_symlink("ro/small.tlx", D + "/small.tlx");
         for (auto& E : std::filesystem::recursive_directory_iterator(D)) lchown(E.path().c_str(), 65534, 65534);
         lchown(D.c_str(), 65534, 65534);
         chmod((D + "/ro").c_str(), 0555);
       },
       true, 3, Err2 + "Permission denied\n"},
      {"the compiler listing on a full disk",
       [](const std::string& D) { std::filesystem::create_symlink("/dev/full", D + "/small.tll"); }, false, 3,
       Err8 + "small.tll): No space left on device\n"},
      {"the assembler listing on a full disk",
       [](const std::string& D) { std::filesystem::create_symlink("/dev/full", D + "/small.tla"); }, false, 3,
       Err8 + "small.tla): No space left on device\n"},
  };
  auto Entries = [](const std::string& D) {
    std::set<std::string> Names;
    for (auto& E : std::filesystem::recursive_directory_iterator(D)) Names.insert(E.path().string());
    return Names;
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.Unprivileged && Root && !HaveSetpriv) continue;  // root writes into any folder
    TempDir D;
    D.Write("small.tlc", MainSource);
    D.Write("part.tli", PartSource);
    C.Make(D.Path());
    std::map<std::string, std::string> Old;
    for (const char* Ext : {".tlx", ".tll", ".tla"}) {
      const std::string P = D.Path() + "/small" + Ext;
      // symlink_status does not follow links, so a link to /dev/full counts as present and is not
      // written through. With small.tll made by the case, only small.tlx and small.tla get old
      // text.
      if (std::filesystem::exists(std::filesystem::symlink_status(P))) continue;
      D.Write(std::string("small") + Ext, std::string("old ") + Ext);
      if (C.Unprivileged) lchown(P.c_str(), 65534, 65534);
      Old[P] = std::string("old ") + Ext;
    }
    if (C.Unprivileged) Old[D.Path() + "/ro/small.tlx"] = "old executable";
    // Taken after all the preparation, so any difference after the run is tlc's doing.
    const auto Before = Entries(D.Path());
    ProcessResult R = RunTlc({"-S", "-l", "-a", "small.tlc"}, D.Path(), C.Unprivileged && Root ? AsNobody : std::vector<std::string>{});
    // Entries can be removed from a folder only with write permission on it, so the folder gets it
    // back before the clean-up.
    if (C.Unprivileged) chmod((D.Path() + "/ro").c_str(), 0755);
    EXPECT_EQ(R.ExitCode, C.Exit) << R.Err;
    if (C.Exit == 3) {
      EXPECT_EQ(R.Err, C.Err);
    }
    EXPECT_EQ(R.Out.find("Compiled"), std::string::npos) << R.Out;
    for (const auto& [Path, Text] : Old) EXPECT_EQ(Slurp(Path), Text) << Path;
    EXPECT_EQ(Entries(D.Path()), Before) << "no temporary file left, nothing new";
  }
  // With nothing in the way the same run replaces all three.
  TempDir D;
  D.Write("small.tlc", MainSource);
  D.Write("part.tli", PartSource);
  for (const char* Ext : {".tlx", ".tll", ".tla"}) D.Write(std::string("small") + Ext, "old");
  ProcessResult R = RunTlc({"-S", "-l", "-a", "small.tlc"}, D.Path());
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(Slurp(D.Path() + "/small.tlx").substr(0, 4), "TLX!");
  // Both listings open with a row of dashes, which the text "old" cannot match.
  for (const char* Ext : {".tll", ".tla"}) EXPECT_EQ(Slurp(D.Path() + "/small" + Ext).substr(0, 10), std::string(10, '-'));
}

}  // namespace
}  // namespace tlc::test
