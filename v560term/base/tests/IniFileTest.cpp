// IniFile against hand-written files: the line rules, lookups, insertion
// places, text forms of the typed values and the safe write, also of
// read-only files and folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sstream>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "testkit/DeepFolder.h"
#include "testkit/childend.h"
#include "testkit/fork.h"
#include "testutil.h"
#include "v560term/base/check.h"
#include "v560term/base/IniFile.h"

// flock as the C library has it; or refused with the error set here, as a
// file system that keeps no locks refuses it; or under the rule of a network
// file system that makes it a lock on the file's bytes: an exclusive lock
// only on a descriptor open for writing, a shared one only on a descriptor
// open for reading, else EBADF. linkat as the C library has it, or refused
// with EPERM, as a file system that keeps no links refuses it; the links
// refused as their name is taken are counted.
int FlockRefusal = 0;
namespace {
bool FlockOnBytes = false;
bool LinkRefused = false;
std::atomic<int> LinksToATakenName{0};
}  // namespace
extern "C" int linkat(int oldFolder, const char* oldName, int newFolder, const char* newName, int flags)
{
    if (LinkRefused) {
        errno = EPERM;
        return -1;
    }
    const int linked = static_cast<int>(syscall(SYS_linkat, oldFolder, oldName, newFolder, newName, flags));
    if (linked != 0 && errno == EEXIST) ++LinksToATakenName;
    return linked;
}
extern "C" int flock(int fd, int operation)
{
    if (FlockRefusal != 0) {
        errno = FlockRefusal;
        return -1;
    }
    if (FlockOnBytes) {
        const int access = fcntl(fd, F_GETFL) & O_ACCMODE;
        if (((operation & LOCK_EX) && access == O_RDONLY) || ((operation & LOCK_SH) && access == O_WRONLY)) {
            errno = EBADF;
            return -1;
        }
    }
    return static_cast<int>(syscall(SYS_flock, fd, operation));
}

// fsync, lseek and renameat as the C library has them, each running once
// what a test set to happen at its next call: another writer's whole save at
// the moment a writer flushes its new text, a swap of the file while a writer
// goes back to the file's start to read it again, or of a lock file as a
// writer renames it away.
namespace {
std::function<void()> AtNextFsync, AtNextLseek, AtNextRenameat;
void RunOnce(std::function<void()>& hook)
{
    if (!hook) return;
    std::function<void()> run = std::move(hook);
    hook = nullptr;
    run();
}
}  // namespace
extern "C" int fsync(int fd)
{
    RunOnce(AtNextFsync);
    return static_cast<int>(syscall(SYS_fsync, fd));
}
extern "C" off_t lseek(int fd, off_t offset, int whence)
{
    RunOnce(AtNextLseek);
    return static_cast<off_t>(syscall(SYS_lseek, fd, offset, whence));
}
extern "C" int renameat(int oldFolder, const char* oldName, int newFolder, const char* newName)
{
    RunOnce(AtNextRenameat);
    return static_cast<int>(syscall(SYS_renameat2, oldFolder, oldName, newFolder, newName, 0));
}

namespace {
class Ini : public ::testing::Test {
protected:
    TempDir Dir;
    std::string Path() const { return Dir / "test.ini"; }
    // Writes text, reads it into an IniFile.
    IniFile& Load(const std::string& text)
    {
        WriteWholeFile(Path(), text);
        F = std::make_unique<IniFile>(Path());
        EXPECT_TRUE(F->Read());
        return *F;
    }
    std::string Saved()
    {
        EXPECT_TRUE(F->Write());
        return ReadWholeFile(Path());
    }
    std::unique_ptr<IniFile> F;
};
}  // namespace

TEST_F(Ini, KeyIntoNewFileGivesThreeLines)
{
    IniFile f(Path());
    ASSERT_FALSE(f.Exists());
    ASSERT_TRUE(f.Read());   // creates the file
    EXPECT_TRUE(f.Exists());
    f.SetInt("Sec", "Key", 5);
    ASSERT_TRUE(f.Write());
    EXPECT_EQ(ReadWholeFile(Path()), "\n[Sec]\nKey = 5\n");
}

TEST_F(Ini, NewKeysLandBeforeTheSeparatingLine)
{
    Load("; settings\n[A]\na=1\n\n[B]\nb=2\n");
    F->SetString("A", "x", "v");
    F->SetInt("B", "y", 3);
    F->SetBool("C", "z", true);
    EXPECT_EQ(Saved(), "; settings\n[A]\na=1\nx = \"v\"\n\n[B]\nb=2\ny = 3\n\n[C]\nz = true\n");
}

TEST_F(Ini, EmptySectionBeforeAHeaderTakesTheKeyAfterItsOwnHeader)
{
    Load("[A]\n[B]\nb=2\n");
    F->SetInt("A", "k", 1);
    EXPECT_EQ(Saved(), "[A]\nk = 1\n[B]\nb=2\n");
}

TEST_F(Ini, ReplacingAKeyTakesTheCallersCase)
{
    Load("[Link]\nLINKHOST = old ; comment\nother=1\n");
    F->SetString("LINK", "LinkHost", "plc");
    EXPECT_EQ(Saved(), "[Link]\nLinkHost = \"plc\"\nother=1\n");
}

TEST_F(Ini, LookupRules)
{
    Load("[ A ]\nk=1\n[abc]\n   key  =   value  \n;hidden=1\nplain text\n[broken\nlate=2\n\n[D]\nd=\n");
    struct Case { const char* section; const char* key; const char* value; bool found; } cases[] = {
        {"A", "k", "", false},             // blanks inside the brackets do not match
        {" A ", "k", "1", true},
        {"ABC", "key", "value", true},     // lower-case header, trimmed key and value
        {"abc", "KEY", "value", true},
        {"abc", ";hidden", "", false},     // behind ';' never found
        {"abc", "hidden", "", false},
        {"abc", "late", "", false},        // a line beginning with '[' ends the search
        {"D", "d", "", true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(F->GetIniValue(c.section, c.key), c.value) << c.section << "/" << c.key;
        EXPECT_EQ(F->HasKey(c.section, c.key), c.found) << c.section << "/" << c.key;
    }
    EXPECT_TRUE(F->HasSection("abc"));
    EXPECT_FALSE(F->HasSection("broken"));
}

TEST_F(Ini, TypedReadsFollowTheirTextForms)
{
    Load("[T]\noct=010\nmixed=12abc\nhex0x=0x1F\nneg=-7\nempty=\nh=0000aBcD\nhlong=123456789\n"
         "d=1.25000000E+01\ndplain=2.5\nbad=x\ns=\"a \"b\" c\"\nunq=abc\nq2=\"\"\nq1=\"\nyes=yes\nOn=On\n"
         "zero=0\ntwo=2\nbig=4294967297\nhuge=99999999999999999999\nhugeneg=-0x8000000000000001\n");
    // A number beyond a long is no number: the default, never a value cut to size.
    struct IntCase { const char* key; long value; } ints[] = {
        {"oct", 8}, {"mixed", 12}, {"hex0x", 31}, {"neg", -7}, {"empty", 99}, {"bad", 99}, {"missing", 99},
        {"big", 4294967297L}, {"huge", 99}, {"hugeneg", 99}};
    for (auto& c : ints) EXPECT_EQ(F->GetInt("T", c.key, 99), c.value) << c.key;
    EXPECT_EQ(F->GetHex("T", "h", 1), 0xabcdul);
    EXPECT_EQ(F->GetHex("T", "hlong", 1), 0x12345678ul);   // at most eight digits
    EXPECT_EQ(F->GetHex("T", "bad", 1), 1ul);
    EXPECT_DOUBLE_EQ(F->GetDouble("T", "d", 0), 12.5);
    EXPECT_DOUBLE_EQ(F->GetDouble("T", "dplain", 0), 2.5);
    EXPECT_DOUBLE_EQ(F->GetDouble("T", "s", -1), -1);
    EXPECT_EQ(F->GetString("T", "s", "def"), "a \"b\" c");
    EXPECT_EQ(F->GetString("T", "unq", "def"), "def");
    EXPECT_EQ(F->GetString("T", "q2", "def"), "");
    EXPECT_EQ(F->GetString("T", "q1", "def"), "");
    EXPECT_TRUE(F->GetBool("T", "yes", false));
    EXPECT_TRUE(F->GetBool("T", "On", false));
    EXPECT_FALSE(F->GetBool("T", "zero", true));
    EXPECT_TRUE(F->GetBool("T", "two", true));
    EXPECT_FALSE(F->GetBool("T", "two", false));
}

TEST_F(Ini, TypedWritesUseTheirTextForms)
{
    Load("");
    F->SetInt("W", "i", -5);
    F->SetHex("W", "h", 0xAB);
    F->SetDouble("W", "d", 12.5);
    F->SetDouble("W", "small", -0.000123);
    F->SetString("W", "s", "x \"y\"");
    F->SetBool("W", "b", false);
    EXPECT_EQ(Saved(), "\n[W]\ni = -5\nh = 000000ab\nd = 1.25000000E+01\nsmall = -1.23000000E-04\n"
                       "s = \"x \"y\"\"\nb = false\n");
    // And every type reads back from what was written.
    IniFile again(Path());
    ASSERT_TRUE(again.Read());
    EXPECT_EQ(again.GetInt("W", "i", 0), -5);
    EXPECT_EQ(again.GetHex("W", "h", 0), 0xABul);
    EXPECT_DOUBLE_EQ(again.GetDouble("W", "small", 0), -0.000123);
    EXPECT_EQ(again.GetString("W", "s", ""), "x \"y\"");
    EXPECT_TRUE(again.GetBool("W", "b", false) == false && again.GetBool("W", "b", true) == false);
}

TEST_F(Ini, ByteRulesOfTheReader)
{
    struct Case { std::string bytes; std::vector<std::string> lines; } cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},                 // CR LF gives no extra empty line
        {"a\nlast", {"a", "last"}},                 // a last line without line end
        {"\n\nx\n", {"", "", "x"}},
        {std::string("a\0b\n", 4), {"a", "b"}},     // NUL ends a line that holds characters
        {std::string("\0xyz\nq\n", 7), {"", "q"}},  // at the start it leaves the line empty
        {"a\x1a" "b\n", {"a", "b"}},
        {"\x1a" "ab\n", {"\x1a" "ab"}},             // at the start SUB becomes part of the line
        {"  k = v \t \n", {"k = v \t"}},            // blanks trimmed, tabs stay
    };
    for (auto& c : cases) {
        Load(c.bytes);
        std::vector<std::string> got;
        for (int i = 0; i < F->GetLineCount(); ++i) got.push_back(F->GetLine(i).str());
        EXPECT_EQ(got, c.lines);
    }
}

TEST_F(Ini, OverlongLineIsCutWithoutHarmToTheNext)
{
    std::string longValue(5000, 'x');
    Load("[L]\nk=" + longValue + "\nnext=1\n");
    EXPECT_EQ(F->GetLine(1).GetLength(), IniFile::MaxLineLength);
    EXPECT_EQ(F->GetInt("L", "next", 0), 1);
}

TEST_F(Ini, RemovingLines)
{
    const std::string text = "[A]\na=1\n\n[B]\nb=1\nc=2\n\n[C]\nd=1\n";
    Load(text);
    F->ClearSection("B");
    EXPECT_EQ(Saved(), "[A]\na=1\n\n[B]\n\n[C]\nd=1\n");
    Load(text);
    F->ClearSection("C");
    EXPECT_EQ(Saved(), "[A]\na=1\n\n[B]\nb=1\nc=2\n\n[C]\n");
    Load(text);
    F->DeleteSection("B");
    EXPECT_EQ(Saved(), "[A]\na=1\n\n\n[C]\nd=1\n");
    Load(text);
    F->DeleteKey("B", "C");
    F->DeleteKey("B", "missing");
    F->DeleteSection("missing");
    EXPECT_EQ(Saved(), "[A]\na=1\n\n[B]\nb=1\n\n[C]\nd=1\n");
}

TEST_F(Ini, UnknownSectionsAndCommentsSurvive)
{
    const std::string text = "; made by hand\n[Window]\npos=1,2,3,4\n; keep me\n\n[EDITOR]\nEditor = \"vi\"\n"
                             "\n[Recent]\nfile0=\"a.tlc\"\n";
    Load(text);
    F->SetString("EDITOR", "EditFormat", "x");
    EXPECT_EQ(Saved(), "; made by hand\n[Window]\npos=1,2,3,4\n; keep me\n\n[EDITOR]\nEditor = \"vi\"\n"
                       "EditFormat = \"x\"\n\n[Recent]\nfile0=\"a.tlc\"\n");
}

TEST_F(Ini, MissingFolderFailsWithTheRunTimesText)
{
    IniFile f(Dir / "no/such/folder/x.ini");
    EXPECT_FALSE(f.Read());
    EXPECT_EQ(f.GetErrorText(), "No such file or directory (2)");
}

TEST_F(Ini, MustExistReadsReportAndReturnZero)
{
    ReportCapture reports;
    Load("[S]\nk=abc\nn=4\n");
    EXPECT_EQ(F->GetInt("S", "n"), 4);
    EXPECT_TRUE(reports.Messages().empty());
    EXPECT_EQ(F->GetInt("S", "k"), 0);
    EXPECT_EQ(F->GetString("S", "none"), "");
    EXPECT_EQ(F->GetInt("S", "none", 7, false), 7);
    EXPECT_EQ(F->GetInt("S", "none", 7, true), 7);
    ASSERT_EQ(reports.Messages().size(), 3u);
    EXPECT_EQ(reports.Messages()[0], "Internal error: File: " + Path() + " Section: S Key: k not found (0, inifile:246)");
}

TEST_F(Ini, FailedWriteKeepsTheOldFile)
{
    const std::string text = "[A]\na=1\n";
    Load(text);
    for (int i = 0; i < 200; ++i) F->SetInt("A", WString::Sprintf("key%d", i), i);
    // A file size limit makes every write past 64 bytes fail, as a full disk does.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldSig = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    bool ok = F->Write();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSig);
    EXPECT_FALSE(ok);
    EXPECT_EQ(F->GetErrorText(), "File too large (27)");
    EXPECT_EQ(ReadWholeFile(Path()), text);
    // No temporary file is left behind.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(Dir.Path())) (void)e, ++files;
    EXPECT_EQ(files, 1);
}

namespace {
std::vector<std::string> Checks;
void CaptureCheck(const char* kind, const char* message, int, const char* file, int)
{
    Checks.push_back(std::string(kind) + message + " @" + file);
}
}  // namespace

TEST_F(Ini, MisuseGoesToTheCheckRoutineAndHarmsNoFile)
{
    WriteWholeFile(Path(), "[A]\na=1\n");
    TermCheckRoutine old = SetTermCheckRoutine(CaptureCheck);
    Checks.clear();
    IniFile f(Path());
    EXPECT_FALSE(f.Write());   // never read: the file must stay as it is
    ASSERT_TRUE(f.Read());
    EXPECT_FALSE(f.Read());    // a second read
    SetTermCheckRoutine(old);
    EXPECT_EQ(Checks, (std::vector<std::string>{"Check failed: IniFile != 0 @inifile",
                                                "Check failed: IniFile == 0 @inifile"}));
    EXPECT_EQ(ReadWholeFile(Path()), "[A]\na=1\n");
    EXPECT_EQ(f.GetInt("A", "a", 0), 1);
}

namespace {
// In a child already: becomes an unprivileged user (root ignores permission
// bits), then runs body.
std::string AsUnprivilegedHere(const std::function<std::string()>& body)
{
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        return "cannot become another user";
    return body();
}

// Runs body in a child process as an unprivileged user and gives back what it
// reported: empty when all held. A child that does not end within its bound,
// or ends otherwise, is said so.
std::string AsUnprivileged(const std::function<std::string()>& body)
{
    return testkit::InChild([&] { return AsUnprivilegedHere(body); });
}
}  // namespace

TEST_F(Ini, AReadOnlyFileIsReadAndLeftAsItIs)
{
    const std::string text = "[LINK]\nLinkHost = \"ctl\"\nLinkTCPPort = 54490\n";
    WriteWholeFile(Path(), text);
    chmod(Dir.Path().c_str(), 0777);
    chmod(Path().c_str(), 0444);
    std::string report = AsUnprivileged([this] {
        IniFile f(Path());
        if (!f.Read()) return "not read: " + f.GetErrorText().str();
        if (f.GetString("LINK", "LinkHost", "none") != "ctl" || f.GetInt("LINK", "LinkTCPPort", 0) != 54490)
            return std::string("values not read");
        f.SetInt("LINK", "LinkTCPPort", 1);
        if (f.Write()) return std::string("written");
        return "refused: " + f.GetErrorText().str();
    });
    EXPECT_EQ(report, "refused: Permission denied (13)");
    EXPECT_EQ(ReadWholeFile(Path()), text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
}

TEST_F(Ini, AFolderThatTakesNoNewFileHasItsWritableFileWrittenInPlace)
{
    // The folder belongs to another user and is not writable; the file is.
    const std::string text = "[A]\na=1\n";
    WriteWholeFile(Path(), text);
    chmod(Dir.Path().c_str(), 0755);
    chmod(Path().c_str(), 0666);
    std::string report = AsUnprivileged([this, &text] {
        IniFile f(Path());
        if (!f.Read()) return "not read: " + f.GetErrorText().str();
        for (int i = 0; i < 200; ++i) f.SetInt("A", WString::Sprintf("key%d", i), i);
        // First past a file size limit, as on a full disk: the write fails and
        // the old text is put back whole.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit small = old;
        small.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &small);
        const bool cut = f.Write();
        setrlimit(RLIMIT_FSIZE, &old);
        if (cut) return std::string("written past the limit");
        if (f.GetErrorText() != "File too large (27)") return "limited: " + f.GetErrorText().str();
        if (ReadWholeFile(Path()) != text) return "old text not kept: " + ReadWholeFile(Path()).substr(0, 40);
        if (!f.Write()) return "not written: " + f.GetErrorText().str();
        return std::string();
    });
    EXPECT_EQ(report, "");
    const std::string saved = ReadWholeFile(Path());
    EXPECT_EQ(saved.substr(0, 20), "[A]\na=1\nkey0 = 0\nkey");
    EXPECT_NE(saved.find("\nkey199 = 199\n"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
}

// Two writers, as two terminals would be, save their own keys into one file
// at the same moment, round after round: afterwards every key of both is
// there once and no line is cut or glued to another, whether the file is
// replaced whole or, in a folder that takes no new file, written in place,
// and also where locks follow a network file system's rule (an exclusive
// lock only on a file open for writing).
TEST_F(Ini, TwoWritersAtOnceKeepEveryKeyOfBoth)
{
    const int rounds = 100;
    const char* const sections[2] = {"One", "Two"};
    const struct {
        const char* what;
        mode_t folder;
        bool locksOnBytes;
    } cases[] = {{"replaced whole", 0777, false},
                 {"written in place", 0755, false},
                 {"replaced whole, locks on bytes", 0777, true},
                 {"written in place, locks on bytes", 0755, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWholeFile(Path(), "; mine\n[Global Settings]\nHost = \"ctl\"\n");
        chmod(Dir.Path().c_str(), c.folder);
        chmod(Path().c_str(), 0666);
        std::string report = AsUnprivileged([&] {
            FlockOnBytes = c.locksOnBytes;
            std::string failed[2];
            auto writer = [&](int w) {
                for (int i = 0; i < rounds && failed[w].empty(); ++i) {
                    IniFile f(Path());
                    if (!f.Read()) failed[w] = "not read: " + f.GetErrorText().str();
                    f.SetInt(sections[w], WString::Sprintf("Key%03d", i), i);
                    if (failed[w].empty() && !f.Write()) failed[w] = "not written: " + f.GetErrorText().str();
                }
            };
            std::thread one(writer, 0), two(writer, 1);
            one.join();
            two.join();
            return failed[0] + failed[1];
        });
        EXPECT_EQ(report, "");
        IniFile after(Path());
        ASSERT_TRUE(after.Read());
        std::string missing;
        for (const char* section : sections)
            for (int i = 0; i < rounds; ++i)
                if (after.GetInt(section, WString::Sprintf("Key%03d", i), -1) != i)
                    missing += WString::Sprintf(" %s.Key%03d", section, i).str();
        EXPECT_EQ(missing, "");
        EXPECT_EQ(after.GetString("Global Settings", "Host", "none"), "ctl");
        // The three lines written first, and an empty line, a header and the
        // keys for each writer.
        EXPECT_EQ(after.GetLineCount(), 3 + 2 * (2 + rounds)) << ReadWholeFile(Path());
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
    }
}

// In a working folder deeper than the path limit the file is replaced whole
// at every write, never added to.
TEST(IniDeepFolder, TheFileIsReplacedWholeAtEveryWrite)
{
    TempDir dir;
    testkit::DeepFolder deep(dir.Path());
    ASSERT_TRUE(deep.Write("v560term.ini", "[A]\na=1\n"));
    pid_t child = testkit::Fork({deep.Fd()}, [&] {
        if (!deep.Enter()) _exit(2);
        for (int run = 1; run <= 3; ++run) {
            IniFile f("v560term.ini");
            if (!f.Read()) _exit(3);
            f.SetInt("A", "b", run);
            if (!f.Write()) _exit(4);
        }
        _exit(0);
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(testkit::WaitEnd(child, 60), "exit 0");
    EXPECT_EQ(deep.Read("v560term.ini"), "[A]\na=1\nb = 3\n");
    EXPECT_EQ(deep.List(), "v560term.ini");
}

namespace {
std::vector<std::string> LinesOf(const IniFile& f)
{
    std::vector<std::string> lines;
    for (int i = 0; i < f.GetLineCount(); ++i) lines.push_back(f.GetLine(i).str());
    return lines;
}

// Runs write in a child as an unprivileged user and kills it at the entry of
// its call number kill (1 for the first call write makes): true when the child
// was killed there, false when write made fewer calls and the child ended.
bool KilledAtCall(const std::function<void()>& prepare, const std::function<void()>& write, int kill)
{
    pid_t child = testkit::Fork({}, [&] {
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        prepare();
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
        raise(SIGSTOP);
        write();
        _exit(0);
    });
    if (child < 0) {
        ADD_FAILURE() << "no child: " << std::strerror(errno);
        return false;
    }
    // The waits for the traced child's stops block; a child stuck in a call
    // is killed at the bound, which ends them.
    testkit::Watchdog dog(child, 60, "the traced save");
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        ADD_FAILURE() << "the child did not stop: " << status << " " << dog.Fired();
        return false;
    }
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int calls = 0;
    bool entry = true;
    long pass = 0;  // a signal the child is to get
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, pass) != 0) break;
        pass = 0;
        if (waitpid(child, &status, 0) != child) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << dog.Fired();
            return false;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pass = WSTOPSIG(status) == SIGSTOP ? 0 : WSTOPSIG(status);
            continue;
        }
        if (entry && ++calls == kill) {
            ::kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return true;
        }
        entry = !entry;
    }
    ADD_FAILURE() << "lost the child " << dog.Fired();
    return false;
}

// The edits both kill tables make of their text.
struct KillCase {
    const char* what;
    std::function<void(IniFile&)> change;
};
const std::string KillText = "; mine\n[A]\na=1\nb=2\nc = \"three\"\n\n[B]\nd=4\n";
const KillCase KillCases[] = {
    {"shorter", [](IniFile& f) {
         f.DeleteSection("B");
         f.DeleteKey("A", "b");
     }},
    {"longer", [](IniFile& f) { for (int i = 0; i < 40; ++i) f.SetInt("B", WString::Sprintf("k%d", i), i); }},
};

// Saves C's edit of KillText, killed before each of the save's calls in
// turn until one runs whole: each time the file must read as the old lines
// or the new ones, and the save that ran whole as the new ones. Before each
// run Prepare sets the folder up; after each, Then(lines, killed, call)
// checks more. Both lines must have been seen.
template <class Prepare, class Then>
void KillAtEachCall(const std::string& Path, const KillCase& C, Prepare prepare, Then then)
{
    SCOPED_TRACE(C.what);
    WriteWholeFile(Path, KillText);
    chmod(Path.c_str(), 0666);
    IniFile before(Path);
    ASSERT_TRUE(before.Read());
    const std::vector<std::string> oldLines = LinesOf(before);
    C.change(before);
    const std::vector<std::string> newLines = LinesOf(before);
    std::unique_ptr<IniFile> f;
    bool sawOld = false, sawNew = false;
    int kill = 1;
    for (; kill < 200; ++kill) {
        prepare();
        WriteWholeFile(Path, KillText);
        chmod(Path.c_str(), 0666);
        const bool killed = KilledAtCall(
            [&] {
                f = std::make_unique<IniFile>(Path);
                if (!f->Read()) _exit(4);
                C.change(*f);
            },
            [&] {
                if (!f->Write()) _exit(5);
            },
            kill);
        IniFile after(Path);
        ASSERT_TRUE(after.Read());
        const std::vector<std::string> lines = LinesOf(after);
        sawOld = sawOld || lines == oldLines;
        sawNew = sawNew || lines == newLines;
        EXPECT_TRUE(lines == oldLines || lines == newLines) << "killed at call " << kill << ":\n" << ReadWholeFile(Path);
        then(newLines, killed, kill);
        if (!killed) {
            EXPECT_EQ(lines, newLines);
            break;
        }
    }
    EXPECT_LT(kill, 200);
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
}
}  // namespace

namespace {
// Field 22 of /proc/PID/stat, the process's start in clock ticks after boot;
// the fields after the name follow its last ")". Empty when unreadable.
std::string StartOf(pid_t pid)
{
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return "";
    std::istringstream fields(stat.substr(end + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;
    return field;
}

// A lock file's line for process pid started at start, on this system:
// "PID HOST BOOT-ID PID-NAMESPACE START".
std::string LockLineHere(pid_t pid, const std::string& start)
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string boot = ReadWholeFile("/proc/sys/kernel/random/boot_id");
    while (!boot.empty() && boot.back() == '\n') boot.pop_back();
    return std::to_string(pid) + " " + host + " " + boot + " " + std::filesystem::read_symlink("/proc/self/ns/pid").string() +
           " " + start + "\n";
}

// A lock file's line of a writer on this system that has ended and been reaped.
// Empty, with the row failed, when the writer does not end within its bound.
std::string LockLineOfAnEndedWriter()
{
    const pid_t child = testkit::Fork({}, [] { _exit(0); });
    if (child < 0) {
        ADD_FAILURE() << "no child: " << std::strerror(errno);
        return "";
    }
    const std::string stuck = testkit::WaitUntilZombie(child);
    const std::string line = stuck.empty() ? LockLineHere(child, StartOf(child)) : "";
    if (!stuck.empty()) {
        ADD_FAILURE() << "the writer whose lock line is made: " << stuck;
        kill(child, SIGKILL);
    }
    waitpid(child, nullptr, 0);
    return line;
}
}  // namespace

// The write in place, for a folder that takes no new file, killed before
// each of its calls in turn: the file always reads as the old lines or the
// new ones, for a text that gets shorter and one that gets longer.
TEST_F(Ini, AnInPlaceWriteKilledAtAnyCallLeavesTheOldOrTheNewLines)
{
    chmod(Dir.Path().c_str(), 0755);
    for (const KillCase& c : KillCases)
        KillAtEachCall(
            Path(), c, [] {},
            [&](const std::vector<std::string>&, bool, int) {
                EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
            });
}

// A save that replaces the file whole, killed before each of its calls in
// turn: the file always reads as the old lines or the new ones, and the next
// save, by another process, works and gives the new lines, whatever the killed
// one left beside the file. So also where the file system keeps no locks and
// a lock file stands in for the file's lock, here with a killed writer's lock
// file in place when the save begins: the killed save's lock file, or the one
// it found, is taken over, and none is left once the next save is done.
TEST_F(Ini, ASaveKilledAtAnyCallLeavesTheOldOrTheNewFileAndTheNextSaveWorks)
{
    chmod(Dir.Path().c_str(), 0777);
    const std::string lock = Path() + ".lock", ended = LockLineOfAnEndedWriter();
    const struct {
        const char* what;
        int refusal;
        bool endedWritersLock;
    } locks[] = {{"the file's lock", 0, false}, {"a lock file, a killed writer's in place", ENOLCK, true}};
    for (const auto& l : locks) {
        SCOPED_TRACE(l.what);
        FlockRefusal = l.refusal;
        for (const KillCase& c : KillCases)
            KillAtEachCall(
                Path(), c,
                [&] {
                    for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
                        std::filesystem::remove(e.path());
                    if (l.endedWritersLock) WriteWholeFile(lock, ended);
                },
                [&](const std::vector<std::string>& newLines, bool, int kill) {
                    EXPECT_EQ(AsUnprivileged([&] {
                                  IniFile next(Path());
                                  if (!next.Read()) return "not read: " + next.GetErrorText().str();
                                  c.change(next);
                                  if (!next.Write()) return "not written: " + next.GetErrorText().str();
                                  IniFile saved(Path());
                                  if (!saved.Read() || LinesOf(saved) != newLines)
                                      return std::string("other lines saved");
                                  return std::string();
                              }),
                              "")
                        << "after a kill at call " << kill;
                    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lock)))
                        << "after a kill at call " << kill;
                });
        FlockRefusal = 0;
    }
}

// The new file a save killed on its way left beside the ini goes with the
// next save that holds the file's lock, once it has been left untouched for a
// while (a save that makes a missing file takes no lock and may be at work on
// a fresh one). Where the file system keeps no locks, the lock file beside
// the ini stands in for the file's lock. Nothing else goes: not a file of
// another name, not a folder.
TEST_F(Ini, WhatAKilledSaveLeftBesideTheFileGoesWithTheNextSave)
{
    const struct {
        const char* what;
        int refusal;
        std::string listing;
    } cases[] = {
        {"locked", 0,
         "other.ini.4242.0.tmp test.ini test.ini.1.2.tmp test.ini.4242.tmp test.ini.4243.7.tmp test.ini.bak.tmp "},
        {"without locks", ENOLCK,
         "other.ini.4242.0.tmp test.ini test.ini.1.2.tmp test.ini.4242.tmp test.ini.4243.7.tmp test.ini.bak.tmp "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) std::filesystem::remove_all(e.path());
        WriteWholeFile(Path(), "[A]\na=1\n");
        // An hour old: left by a killed save, or a file or folder of the user.
        for (const char* name : {"test.ini.4242.0.tmp", "test.ini.bak.tmp", "test.ini.4242.tmp", "other.ini.4242.0.tmp"})
            WriteWholeFile(Dir / name, "[A]\na=0\n");
        std::filesystem::create_directory(Dir / "test.ini.1.2.tmp");
        const struct timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
            ASSERT_EQ(utimensat(AT_FDCWD, e.path().c_str(), hourAgo, 0), 0) << e.path();
        // Just made: another save may be at work on it.
        WriteWholeFile(Dir / "test.ini.4243.7.tmp", "[A]\na=2\n");
        FlockRefusal = c.refusal;
        IniFile f(Path());
        const bool read = f.Read();
        f.SetInt("A", "b", 3);
        const bool written = read && f.Write();
        FlockRefusal = 0;
        EXPECT_TRUE(written) << f.GetErrorText().str();
        EXPECT_EQ(ReadWholeFile(Path()), "[A]\na=1\nb = 3\n");
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        std::string listing;
        for (const auto& n : names) listing += n + " ";
        EXPECT_EQ(listing, c.listing);
    }
}

namespace {
using testkit::InChild;

// What stands at path: "regular", "fifo", "link to ..." or "other".
std::string KindAt(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "nothing";
    if (S_ISLNK(st.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
    return S_ISREG(st.st_mode) ? "regular" : S_ISFIFO(st.st_mode) ? "fifo" : "other";
}
}  // namespace

// An ini that is no regular file (a FIFO, a device, a link to one) is refused
// at once with the ini's usual error text, by a read and by a write, and left
// as it stands; nothing waits for a writer or a reader that never comes. A
// link to a regular file is still read and written through.
TEST_F(Ini, AnIniThatIsNoRegularFileIsRefusedAtOnce)
{
    const struct {
        const char* what;
        std::function<void(const std::string& path)> make;
        std::string kind;
    } cases[] = {
        {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0666); }, "fifo"},
        {"a link to a FIFO",
         [this](const std::string& p) {
             mkfifo((Dir / "fifo").c_str(), 0666);
             symlink((Dir / "fifo").c_str(), p.c_str());
         },
         "link to " + (Dir / "fifo")},
        {"a link to a device", [](const std::string& p) { symlink("/dev/null", p.c_str()); }, "link to /dev/null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(Path());
        std::filesystem::remove(Dir / "fifo");
        c.make(Path());
        EXPECT_EQ(InChild([this] {
                      IniFile f(Path());
                      return f.Read() ? std::string("read") : "not read: " + f.GetErrorText().str();
                  }),
                  "not read: Invalid argument (22)");
        EXPECT_EQ(KindAt(Path()), c.kind);
        // Read while it was a regular file, and found so at the write.
        std::filesystem::remove(Path());
        WriteWholeFile(Path(), "[A]\na=1\n");
        EXPECT_EQ(InChild([&] {
                      IniFile f(Path());
                      if (!f.Read()) return "not read: " + f.GetErrorText().str();
                      std::filesystem::remove(Path());
                      std::filesystem::remove(Dir / "fifo");
                      c.make(Path());
                      f.SetInt("A", "b", 2);
                      return f.Write() ? std::string("written") : "not written: " + f.GetErrorText().str();
                  }),
                  "not written: Invalid argument (22)");
        EXPECT_EQ(KindAt(Path()), c.kind);
    }
    // A link to a regular file: the file it names is read and replaced, the
    // link stays; a relative link leads from the folder that holds it, also
    // through a second link.
    std::filesystem::create_directory(Dir / "sub");
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it names
        std::string real;
    } links[] = {
        {"absolute", {{"test.ini", Dir / "real.ini"}}, Dir / "real.ini"},
        {"relative, into a folder", {{"test.ini", "sub/real.ini"}}, Dir / "sub/real.ini"},
        {"relative, through a second link", {{"test.ini", "sub/hop"}, {"sub/hop", "real.ini"}}, Dir / "sub/real.ini"},
    };
    for (const auto& l : links) {
        SCOPED_TRACE(l.what);
        for (const auto& [name, target] : l.links) {
            std::filesystem::remove(Dir / name);
            symlink(target.c_str(), (Dir / name).c_str());
        }
        WriteWholeFile(l.real, "[A]\na=1\n");
        IniFile f(Path());
        ASSERT_TRUE(f.Read()) << f.GetErrorText().str();
        EXPECT_EQ(f.GetInt("A", "a", 0), 1);
        f.SetInt("A", "b", 2);
        EXPECT_TRUE(f.Write()) << f.GetErrorText().str();
        for (const auto& [name, target] : l.links) EXPECT_EQ(KindAt(Dir / name), "link to " + target);
        EXPECT_EQ(ReadWholeFile(l.real), "[A]\na=1\nb = 2\n");
        std::filesystem::remove(l.real);
    }
}

// Where the file system keeps no locks (flock refused with ENOLCK or
// EOPNOTSUPP, as on some network and FUSE mounts) the ini is read without
// one and written under a lock file beside it, and nothing is said of it.
TEST_F(Ini, AFileSystemWithoutLocksHasTheIniReadAndWrittenAllTheSame)
{
    const struct {
        const char* what;
        int refusal;
    } cases[] = {{"ENOLCK", ENOLCK}, {"EOPNOTSUPP", EOPNOTSUPP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportCapture reports;
        WriteWholeFile(Path(), "[A]\na=1\n");
        FlockRefusal = c.refusal;
        IniFile f(Path());
        const bool read = f.Read();
        const std::string readError = read ? std::string() : f.GetErrorText().str();
        f.SetInt("A", "b", 2);
        const bool written = read && f.Write();
        const std::string writeError = !read || written ? std::string() : f.GetErrorText().str();
        FlockRefusal = 0;
        EXPECT_TRUE(read) << readError;
        EXPECT_EQ(f.GetInt("A", "a", 0), 1);
        EXPECT_TRUE(written) << writeError;
        EXPECT_EQ(ReadWholeFile(Path()), "[A]\na=1\nb = 2\n");
        EXPECT_TRUE(reports.Messages().empty());
        f.Close();
    }
}

// Where the file system keeps no locks and the folder takes no new file, no
// lock file can stand in for the file's lock: a save fails and says why, and
// leaves the file as it was, rather than write it in place while another
// writer may be at work on it.
TEST_F(Ini, WithoutLocksAFolderThatTakesNoNewFileHasTheSaveRefused)
{
    const std::string text = "[A]\na=1\n";
    WriteWholeFile(Path(), text);
    chmod(Dir.Path().c_str(), 0755);
    chmod(Path().c_str(), 0666);
    FlockRefusal = ENOLCK;
    const std::string report = AsUnprivileged([this] {
        IniFile f(Path());
        if (!f.Read()) return "not read: " + f.GetErrorText().str();
        f.SetInt("A", "b", 2);
        return f.Write() ? std::string("written") : "not written: " + f.GetErrorText().str();
    });
    FlockRefusal = 0;
    EXPECT_EQ(report, "not written: No locks available (37)");
    EXPECT_EQ(ReadWholeFile(Path()), text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
}

// Where flock is refused, another save that comes while a writer is between
// reading the file again and putting its new text in place (here: at the
// moment the writer flushes its new text) waits for that writer's lock file
// and is then made on what that writer left: its keys and what it removed are
// kept, and so are the writer's. A change another program made in place
// without changing the length, which takes no lock, is seen before the new
// text takes the file's place and kept.
TEST_F(Ini, WithoutLocksASaveInTheMiddleOfAnotherIsKept)
{
    const std::string text = "[A]\na=1\n\n[B]\nold=1\n";
    const struct {
        const char* what;
        int refusal;
        bool save;  // a save of another IniFile, which waits; else another program's write
        std::function<bool(const std::string& path)> other;
        std::string after;
    } cases[] = {
        {"another writer adds a key", ENOLCK, true,
         [](const std::string& p) {
             IniFile o(p);
             if (!o.Read()) return false;
             o.SetInt("B", "b", 2);
             return o.Write();
         },
         "[A]\na=1\n\n[B]\nold=1\nb = 2\n\n[Mine]\nm = 3\n"},
        {"another writer removes a key and adds one", EOPNOTSUPP, true,
         [](const std::string& p) {
             IniFile o(p);
             if (!o.Read()) return false;
             o.DeleteKey("B", "old");
             o.SetInt("A", "c", 4);
             return o.Write();
         },
         "[A]\na=1\nc = 4\n\n[B]\n\n[Mine]\nm = 3\n"},
        {"another program rewrites it in place", ENOLCK, false,
         [](const std::string& p) {
             const std::string edited = "[A]\na=9\n\n[B]\nold=1\n";
             int fd = open(p.c_str(), O_WRONLY | O_TRUNC);
             const bool ok = fd >= 0 && write(fd, edited.data(), edited.size()) == ssize_t(edited.size());
             if (fd >= 0) close(fd);
             return ok;
         },
         "[A]\na=9\n\n[B]\nold=1\n\n[Mine]\nm = 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWholeFile(Path(), text);
        FlockRefusal = c.refusal;
        IniFile mine(Path());
        const bool read = mine.Read();
        mine.SetInt("Mine", "m", 3);
        enum { NotRun, Saved, Failed } other = NotRun;
        std::atomic<bool> ended{false};
        bool endedWhileMineWrote = false;
        std::thread saver;
        AtNextFsync = [&] {
            if (!c.save) {
                other = c.other(Path()) ? Saved : Failed;
                return;
            }
            // The other save, in a thread of its own: given a while, it is
            // still waiting when this one goes on.
            saver = std::thread([&] {
                other = c.other(Path()) ? Saved : Failed;
                ended = true;
            });
            for (int i = 0; i < 30 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            endedWhileMineWrote = ended;
        };
        const bool written = read && mine.Write();
        AtNextFsync = nullptr;
        if (saver.joinable()) saver.join();
        FlockRefusal = 0;
        EXPECT_TRUE(read);
        EXPECT_TRUE(written) << mine.GetErrorText().str();
        EXPECT_FALSE(endedWhileMineWrote);
        EXPECT_EQ(other, Saved);
        EXPECT_EQ(ReadWholeFile(Path()), c.after);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
    }
}

// A write looks at what stands at the ini's name and writes only through what
// it looked at. Something renamed into the name while the writer reads the
// file again is looked at anew: a FIFO, a link to one or to a device is
// refused at once with the usual error text and left standing, never waited
// on or written into; a link to another regular file has that file's lines
// kept and the change made on them, the link staying.
TEST_F(Ini, WhatIsRenamedInDuringAWriteIsLookedAtBeforeItIsWritten)
{
    const std::string fifo = Dir / "fifo", other = Dir / "other.ini", swap = Dir / "swap";
    const struct {
        const char* what;
        std::function<void()> make;  // makes what is renamed into the name, at swap
        std::string outcome, kind, listing;
    } cases[] = {
        {"a FIFO", [&] { mkfifo(swap.c_str(), 0666); }, "not written: Invalid argument (22)", "fifo", "test.ini"},
        {"a link to a FIFO",
         [&] {
             mkfifo(fifo.c_str(), 0666);
             symlink(fifo.c_str(), swap.c_str());
         },
         "not written: Invalid argument (22)", "link to " + fifo, "fifo test.ini"},
        {"a link to a device", [&] { symlink("/dev/null", swap.c_str()); }, "not written: Invalid argument (22)",
         "link to /dev/null", "test.ini"},
        {"a link to another ini",
         [&] {
             WriteWholeFile(other, "[O]\no=1\n");
             symlink(other.c_str(), swap.c_str());
         },
         "written", "link to " + other, "other.ini test.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(Path());
        std::filesystem::remove(fifo);
        std::filesystem::remove(other);
        WriteWholeFile(Path(), "[A]\na=1\n");
        EXPECT_EQ(InChild([&] {
                      IniFile f(Path());
                      if (!f.Read()) return "not read: " + f.GetErrorText().str();
                      f.SetInt("A", "b", 2);
                      AtNextLseek = [&] {
                          c.make();
                          rename(swap.c_str(), Path().c_str());
                      };
                      const bool written = f.Write();
                      if (AtNextLseek) return std::string("never swapped");
                      return written ? std::string("written") : "not written: " + f.GetErrorText().str();
                  }),
                  c.outcome);
        EXPECT_EQ(KindAt(Path()), c.kind);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        std::string sorted;
        for (const auto& n : names) sorted += (sorted.empty() ? "" : " ") + n;
        EXPECT_EQ(sorted, c.listing);
        if (c.listing.find("other.ini") != std::string::npos) {
            EXPECT_EQ(ReadWholeFile(other), "[O]\no=1\n\n[A]\nb = 2\n");
        }
    }
}

// Where the file system keeps no locks (flock refused), eight writers, each a
// process of its own as eight terminals would be, save their own keys into
// one file at the same moment, round after round: afterwards every key whose
// save said it was saved is there, and no save failed (each waited for the
// lock file beside the ini), also where the file system keeps no links.
TEST_F(Ini, WithoutLocksEightWritersAtOnceLoseNoKeyUnsaid)
{
    const int writers = 8, rounds = 50;
    const struct {
        const char* what;
        int refusal;
        bool linkRefused;
    } cases[] = {{"ENOLCK", ENOLCK, false}, {"EOPNOTSUPP", EOPNOTSUPP, false}, {"ENOLCK, no links", ENOLCK, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWholeFile(Path(), "; mine\n[Global Settings]\nHost = \"ctl\"\n");
        testkit::Pipe start;
        ASSERT_TRUE(start.Made());
        struct Writer {
            pid_t pid;
            int report;
        };
        std::vector<Writer> children;
        FlockRefusal = c.refusal;
        LinkRefused = c.linkRefused;
        for (int w = 0; w < writers; ++w) {
            testkit::Pipe report;
            ASSERT_TRUE(report.Made());
            const int out = report.Write, go = start.Read;
            const pid_t child = testkit::Fork({out, go}, [&] {
                // All start together: at the end of the start pipe.
                char c;
                (void)!read(go, &c, 1);
                // One line per round: the key, and whether its save said so.
                std::string said;
                for (int i = 0; i < rounds; ++i) {
                    IniFile f(Path());
                    const bool read = f.Read();
                    f.SetInt(WString::Sprintf("W%d", w), WString::Sprintf("Key%03d", i), i);
                    const bool saved = read && f.Write();
                    const WString outcome = saved ? WString("saved") : f.GetErrorText();
                    said += WString::Sprintf("W%d Key%03d %s\n", w, i, outcome.c_str()).str();
                }
                (void)!write(out, said.data(), said.size());
                _exit(0);
            });
            ASSERT_GT(child, 0);
            children.push_back({child, report.TakeRead()});
        }
        FlockRefusal = 0;
        LinkRefused = false;
        start.CloseRead();
        start.CloseWrite();
        std::string reports;
        // Each round's saves wait at most the lock's wait: the bound only ends a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (const Writer& w : children) {
            EXPECT_TRUE(testkit::ReadToEnd(w.report, reports, deadline))
                << "the report of writer " << w.pid << " did not end within 120 s";
            close(w.report);
            const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
            EXPECT_EQ(testkit::WaitEnd(w.pid, int(std::max<long long>(left.count(), 1))), "exit 0");
        }
        IniFile after(Path());
        ASSERT_TRUE(after.Read());
        std::string lostUnsaid, failed;
        std::istringstream lines(reports);
        int told = 0;
        for (std::string line; std::getline(lines, line); ++told) {
            std::istringstream words(line);
            std::string section, key, outcome;
            words >> section >> key;
            std::getline(words >> std::ws, outcome);
            if (outcome != "saved") failed += " " + section + "." + key + ": " + outcome;
            else if (after.GetInt(section, key, -1) != std::stoi(key.substr(3)))
                lostUnsaid += " " + section + "." + key;
        }
        EXPECT_EQ(told, writers * rounds);
        EXPECT_EQ(lostUnsaid, "");
        EXPECT_EQ(failed, "");
        EXPECT_EQ(after.GetString("Global Settings", "Host", "none"), "ctl");
        // No lock file and no new file is left.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
    }
}

// Where the file system keeps no locks, a lock file that stands beside the
// ini when a save begins is judged by its line: one whose writer is provably
// gone is taken over at once, one of another system once two minutes old, one
// whose writer is provably at work never. A save that gets no lock within its
// wait fails with the usual error text and leaves the file, and the lock, as
// they were; one whose lock is let go during the wait is made. Something that
// is no lock file at its name is refused at once and left standing. A save
// that fails at the lock file names it and says what stands there: the
// error alone points at the ini.
TEST_F(Ini, ALockFileBesideTheIniIsTakenOverOnlyWhenItsWriterIsGone)
{
    // Processes whose numbers the lines name: one at work, one ended and not
    // yet reaped, one ended and reaped.
    const pid_t atWork = testkit::Fork({}, [] {
        pause();
        _exit(0);
    });
    const pid_t ended = testkit::Fork({}, [] { _exit(0); });
    ASSERT_GT(atWork, 0);
    ASSERT_GT(ended, 0);
    struct Reaper {
        pid_t AtWork, Ended;
        ~Reaper()
        {
            // Killed, as one that has not ended by now never does.
            for (pid_t p : {AtWork, Ended}) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
    } reaper{atWork, ended};
    const std::string stuck = testkit::WaitUntilZombie(ended);
    ASSERT_EQ(stuck, "") << "the writer whose process has ended";
    const std::string atWorkStart = StartOf(atWork), endedStart = StartOf(ended);
    const std::string reaped = LockLineOfAnEndedWriter();
    ASSERT_FALSE(atWorkStart.empty() || endedStart.empty());
    const std::string elsewhere = "1 otherhost 3c5b1c9e-0d4a-4c1e-9a57-7e2f61a0b0c4 pid:[4026531836] 1\n";
    const std::string atWorkLine = LockLineHere(atWork, atWorkStart);
    // Another process that now has the number atWork has.
    const std::string numberGiven = LockLineHere(atWork, std::to_string(std::stoull(atWorkStart) + 1));
    const std::string written = "written", waited = "not written: Resource temporarily unavailable (11)",
                      refused = "not written: Invalid argument (22)";
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const bool root = getuid() == 0;
    // What stands at the lock's name: a lock file holding a line, or what
    // the maker makes there (false: it cannot be made here, the case is left
    // out).
    using Maker = std::function<bool(const std::string& lock)>;
    auto holding = [](const std::string& line) -> Maker {
        return [line](const std::string& lock) {
            WriteWholeFile(lock, line);
            return true;
        };
    };
    const std::string noLockFile = ", no lock file; saves go on once it is moved away.";
    const struct {
        const char* what;
        Maker make;
        time_t age;
        std::string outcome;
        std::string told;       // what a failed save says of the lock file, after its name
        bool letGo = false;     // the lock is removed while the save waits
        bool otherUser = false; // the save is made by another user than the lock's
    } cases[] = {
        {"a writer killed on this system", holding(reaped), 0, written, ""},
        {"a writer killed, not yet reaped", holding(LockLineHere(ended, endedStart)), 0, written, ""},
        {"a number given to another process since", holding(numberGiven), 0, written, ""},
        {"a writer of another system, three minutes old", holding(elsewhere), 180, written, ""},
        {"a writer cut off before its line, an hour old", holding(""), 3600, written, ""},
        {"a writer of another system, a minute old", holding(elsewhere), 60, waited,
         "is held by process 1 on host otherhost, of another system; it is taken over once two minutes old."},
        {"a writer at work on this system, an hour old", holding(atWorkLine), 3600, waited,
         "is held by process " + std::to_string(atWork) + " on host " + host + ", which is still at work on it."},
        {"a line nobody can read, a minute old", holding("locked\n"), 60, waited,
         "holds no line of a writer; it is taken over once two minutes old."},
        {"a writer at work that lets go", holding(atWorkLine), 0, written, "", true},
        {"a lock the saving user may not read",
         [&](const std::string& lock) {
             WriteWholeFile(lock, elsewhere);
             return chmod(lock.c_str(), root ? 0600 : 0) == 0;
         },
         0, "not written: Permission denied (13)",
         root ? "is owned by user root (uid 0), and this user may not read it."
              : "is owned by this user, who may not read it.",
         false, true},
        {"a FIFO", [](const std::string& lock) { return mkfifo(lock.c_str(), 0666) == 0; }, 0, refused,
         "is a FIFO" + noLockFile},
        {"a folder", [](const std::string& lock) { return mkdir(lock.c_str(), 0777) == 0; }, 0, refused,
         "is a folder" + noLockFile},
        {"a link to a lock file",
         [&](const std::string& lock) {
             WriteWholeFile(lock + ".real", reaped);
             return symlink("test.ini.lock.real", lock.c_str()) == 0;
         },
         0, refused, "is a symbolic link" + noLockFile},
        {"a device", [](const std::string& lock) { return mknod(lock.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         0, refused, "is a character device" + noLockFile},
    };
    // Each case in a folder and a thread of its own, at the same time: the
    // saves that wait all wait at once.
    const std::string text = "[A]\na=1\n";
    std::vector<std::string> outcomes(std::size(cases)), causes(std::size(cases)), before(std::size(cases));
    std::vector<char> writtenBeforeLetGo(std::size(cases), false), made(std::size(cases), false);
    std::vector<std::thread> saves;
    chmod(Dir.Path().c_str(), 0755);
    FlockRefusal = ENOLCK;
    auto save = [&](const std::string& folder) {
        IniFile f(folder + "/test.ini");
        const bool read = f.Read();
        f.SetInt("A", "b", 2);
        const std::string outcome = !read ? "not read" : f.Write() ? written : "not written: " + f.GetErrorText().str();
        return outcome + "\n" + f.GetErrorCause().str();
    };
    // The saves of another user run in children, each forked before any
    // save's thread starts and let go as its thread starts: a child forked
    // while the other saves allocate could find the allocator locked.
    std::vector<std::unique_ptr<testkit::CuedChild>> others(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string folder = Dir / std::to_string(i);
        std::filesystem::create_directory(folder);
        WriteWholeFile(folder + "/test.ini", text);
        const std::string lock = folder + "/test.ini.lock";
        made[i] = cases[i].make(lock);
        if (!made[i]) continue;
        const struct timespec when[2] = {{time(nullptr) - cases[i].age, 0}, {time(nullptr) - cases[i].age, 0}};
        utimensat(AT_FDCWD, lock.c_str(), when, AT_SYMLINK_NOFOLLOW);
        before[i] = KindAt(lock) + ": " + (KindAt(lock) == "regular" ? ReadWholeFile(lock) : "");
        if (cases[i].otherUser) {
            chmod(folder.c_str(), 0777);
            chmod((folder + "/test.ini").c_str(), 0666);
            others[i] = std::make_unique<testkit::CuedChild>([&, folder] { return AsUnprivilegedHere([&] { return save(folder); }); });
        }
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (!made[i]) continue;
        const std::string folder = Dir / std::to_string(i), lock = folder + "/test.ini.lock";
        saves.emplace_back([&, i, folder, lock] {
            std::thread letGo;
            if (cases[i].letGo)
                letGo = std::thread([&, i, folder, lock] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    // The save still waits: the file is as it was.
                    writtenBeforeLetGo[i] = ReadWholeFile(folder + "/test.ini") != text;
                    std::filesystem::remove(lock);
                });
            const std::string said = others[i] ? others[i]->Result() : save(folder);
            const size_t cut = std::min(said.find('\n'), said.size());
            outcomes[i] = said.substr(0, cut);
            causes[i] = said.substr(std::min(cut + 1, said.size()));
            if (letGo.joinable()) letGo.join();
        });
    }
    for (std::thread& t : saves) t.join();
    FlockRefusal = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        if (!made[i]) continue;  // a device, where this user may make none
        const std::string folder = Dir / std::to_string(i), lock = folder + "/test.ini.lock";
        EXPECT_EQ(outcomes[i], c.outcome);
        EXPECT_EQ(causes[i], c.told.empty() ? "" : "Lock file: \"" + lock + "\" " + c.told);
        EXPECT_FALSE(writtenBeforeLetGo[i]);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        std::string listing;
        for (const auto& n : names) listing += n + " ";
        if (c.outcome == written) {
            EXPECT_EQ(ReadWholeFile(folder + "/test.ini"), "[A]\na=1\nb = 2\n");
            EXPECT_EQ(listing, "test.ini ");
        } else {
            // The file and what stands at the lock's name as they were.
            EXPECT_EQ(ReadWholeFile(folder + "/test.ini"), text);
            const bool link = KindAt(lock).find("link") == 0;
            EXPECT_EQ(listing, std::string("test.ini test.ini.lock ") + (link ? "test.ini.lock.real " : ""));
            EXPECT_EQ(KindAt(lock) + ": " + (KindAt(lock) == "regular" ? ReadWholeFile(lock) : ""), before[i]);
            struct stat st {};
            EXPECT_EQ(lstat(lock.c_str(), &st), 0);
            EXPECT_LE(st.st_mtime, time(nullptr) - c.age);
        }
    }
}

// A save that finds a killed writer's lock file takes it over only when what
// it takes away is the file it judged, where it lay and what it held. Where
// another writer took that one over and put its own in place just before
// (here: as the save renames the lock file away), that one is put back and
// waited for, never removed: also where the file system gave the other
// writer's new file the number of the judged one, freed a moment before (a
// file system that gives a freed number out again at once does so). The
// number, the size and time, and the text each tell some such file apart
// where the others cannot.
TEST_F(Ini, ALockFileIsTakenOverOnlyWhenItIsTheOneJudged)
{
    const std::string text = "[A]\na=1\n", lock = Path() + ".lock", other = Dir / "other";
    // The other writer is this process, at work.
    const std::string live = LockLineHere(getpid(), StartOf(getpid()));
    // A line just as long of a writer on another system: judged by its age.
    std::string elsewhere = live;
    {
        std::string boot = ReadWholeFile("/proc/sys/kernel/random/boot_id");
        while (!boot.empty() && boot.back() == '\n') boot.pop_back();
        const size_t at = elsewhere.find(" " + boot + " ");
        ASSERT_NE(at, std::string::npos) << live;
        for (size_t i = at + 1; i <= at + boot.size(); ++i)
            if (elsewhere[i] != '-') elsewhere[i] = elsewhere[i] == '0' ? '1' : '0';
    }
    // The judged file's number kept by a second name while another taker
    // removes the lock file; the number's new file gets what the other writer
    // puts in it and is linked to the lock's name.
    auto giveTheNumberAgain = [&](const std::string& filled) {
        link(lock.c_str(), other.c_str());
        unlink(lock.c_str());
        WriteWholeFile(other, filled);
    };
    auto putInPlace = [&] {
        link(other.c_str(), lock.c_str());
        unlink(other.c_str());
    };
    const time_t old = time(nullptr) - 3 * 60;
    const struct {
        const char* what;
        std::string judged;          // the killed writer's lock, left three minutes ago
        std::string kept;            // what the other writer's lock holds
        bool sameNumber;             // the other lock lies at the judged one's number
        bool sameSizeAndTime;        // and has its size and last change
        std::function<void(const struct stat&)> swap;  // another taker's step, and the other writer's
    } cases[] = {
        {"the other lock made while the judged one stands", LockLineOfAnEndedWriter(), live, false, false,
         [&](const struct stat&) {
             WriteWholeFile(other, live);
             rename(other.c_str(), lock.c_str());
         }},
        {"the other lock given the judged one's number", LockLineOfAnEndedWriter(), live, true, false,
         [&](const struct stat&) {
             giveTheNumberAgain(live);
             putInPlace();
         }},
        // Only what it holds tells it apart: a line as long as the judged
        // one's, and the judged one's time (a writer may set a file's time,
        // and a coarse clock of the file system dates files of one moment alike).
        {"the other lock given the judged one's number, size and time", elsewhere, live, true, true,
         [&](const struct stat& judged) {
             giveTheNumberAgain(live);
             const struct timespec when[2] = {judged.st_atim, judged.st_mtim};
             utimensat(AT_FDCWD, other.c_str(), when, 0);
             putInPlace();
         }},
        // Only its time tells it apart: on a file system without links a
        // lock file is made first and its line written after, so one whose
        // writer was killed in between, and another writer's just made, both
        // hold nothing yet.
        {"the other lock, its line not yet written, given the number of an empty one", "", "", true, false,
         [&](const struct stat&) {
             giveTheNumberAgain("");
             putInPlace();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWholeFile(Path(), text);
        WriteWholeFile(lock, c.judged);
        const struct timespec left[2] = {{old, 0}, {old, 0}};
        utimensat(AT_FDCWD, lock.c_str(), left, 0);
        struct stat judged {}, swapped {};
        stat(lock.c_str(), &judged);
        std::atomic<bool> swappedIn{false}, saveEnded{false};
        std::atomic<int> takenAtSwap{0};
        AtNextRenameat = [&] {
            c.swap(judged);
            stat(lock.c_str(), &swapped);
            takenAtSwap = LinksToATakenName.load();
            swappedIn = true;
        };
        // Once the other lock is in place, the save's next step: it finds a
        // lock in its way (its link to the lock's name refused), or it ends.
        bool lockKept = false, fileKept = false;
        std::thread letGo([&] {
            while (!saveEnded && !(swappedIn && LinksToATakenName > takenAtSwap))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lockKept = KindAt(lock) == "regular" && ReadWholeFile(lock) == c.kept;
            fileKept = ReadWholeFile(Path()) == text;
            std::filesystem::remove(lock);
        });
        FlockRefusal = ENOLCK;
        IniFile f(Path());
        const bool read = f.Read();
        f.SetInt("A", "b", 2);
        const bool written = read && f.Write();
        saveEnded = true;
        FlockRefusal = 0;
        letGo.join();
        AtNextRenameat = nullptr;
        EXPECT_TRUE(swappedIn);
        EXPECT_EQ(swapped.st_ino == judged.st_ino, c.sameNumber);
        EXPECT_EQ(swapped.st_size == judged.st_size && swapped.st_mtim.tv_sec == judged.st_mtim.tv_sec &&
                      swapped.st_mtim.tv_nsec == judged.st_mtim.tv_nsec,
                  c.sameSizeAndTime);
        EXPECT_TRUE(written) << f.GetErrorText().str();
        EXPECT_TRUE(lockKept);
        EXPECT_TRUE(fileKept);
        EXPECT_EQ(ReadWholeFile(Path()), "[A]\na=1\nb = 2\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
    }
}
