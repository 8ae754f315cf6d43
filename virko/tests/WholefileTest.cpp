// Whole output files: each kind of target, and failures that must leave the
// old file as it was. Every write runs in a child process, so that a file
// size limit, a umask or a dropped privilege stays there.
#include "virko/wholefile.h"
#include "virko/readfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tempdir.h"
#include "testkit/DeepFolder.h"
#include "testkit/childend.h"
#include "testkit/fork.h"

namespace {

const char NewContent[] = "new content\n";
const char OldContent[] = "old\n";
// As long as a name may be: no tail fits behind it.
const std::string LongName(255, 'n');

std::string Slurp(const std::string& Name)
{
    std::ifstream In(Name, std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

std::vector<std::string> Names(const std::string& Dir)
{
    std::vector<std::string> R;
    if (DIR* D = opendir(Dir.c_str())) {
        while (dirent* E = readdir(D))
            if (std::strcmp(E->d_name, ".") != 0 && std::strcmp(E->d_name, "..") != 0)
                R.push_back(E->d_name);
        closedir(D);
    }
    return R;
}

// How the target is reached from the child.
enum class Via { Name, Stdout, StdoutFile, Fifo };

struct Case {
    const char* Title;
    void (*Prepare)(const TempDir&);
    const char* Target;   // inside the folder, or an absolute name
    Via How;
    bool Unprivileged;    // the write runs as an ordinary user (a root run writes anywhere)
    rlim_t SizeLimit;     // 0: none
    time_t ModTime;       // 0: none asked
    int Result;           // the errno value expected, 0 for success
    const char* Check;    // the file inside the folder whose content is then looked at, or null
    const char* Content;  // what it must hold
    mode_t Mode;          // its permission bits, 0: not looked at
    const char* Link;     // a name that must still be a symbolic link, or null
    int NewMode = -1;     // the mode asked for a new file, -1: none
};

void Old0600(const TempDir& D)
{
    D.Write("out", OldContent);
    chmod((D / "out").c_str(), 0600);
}

void OldFile(const TempDir& D) { D.Write("out", OldContent); }

void Old0640(const TempDir& D)
{
    D.Write("out", OldContent);
    chmod((D / "out").c_str(), 0640);
}

void OldLong(const TempDir& D)
{
    D.Write(LongName, OldContent);
    chmod((D / LongName).c_str(), 0666);
}

void LinkToFile(const TempDir& D)
{
    D.Write("real", OldContent);
    chmod((D / "real").c_str(), 0640);
    ASSERT_EQ(symlink("real", (D / "link").c_str()), 0);
}

void DanglingLink(const TempDir& D) { ASSERT_EQ(symlink("made", (D / "link").c_str()), 0); }

void Folder(const TempDir& D) { ASSERT_EQ(mkdir((D / "out").c_str(), 0755), 0); }

void ReadOnlyFolder(const TempDir& D)
{
    // The run as another user must reach the folder to find it read-only.
    chmod(D.Path().c_str(), 0755);
    ASSERT_EQ(mkdir((D / "ro").c_str(), 0755), 0);
    D.Write("ro/out", OldContent);
    chmod((D / "ro/out").c_str(), 0666);
    chmod((D / "ro").c_str(), 0555);
}

void ReadOnlyFile(const TempDir& D)
{
    // A folder the run as another user may write in: only the file says no.
    chmod(D.Path().c_str(), 0777);
    D.Write("out", OldContent);
    chmod((D / "out").c_str(), 0444);
}

void MakeFifo(const TempDir& D) { ASSERT_EQ(mkfifo((D / "fifo").c_str(), 0600), 0); }

void Captured(const TempDir& D) { D.Write("captured", "earlier\n"); }

void Nothing(const TempDir&) {}

const Case Cases[] = {
    {"new file gets 0666 less the umask", Nothing, "out", Via::Name, false, 0, 0, 0, "out", NewContent, 0640,
     nullptr},
    {"existing 0600 file keeps its mode", Old0600, "out", Via::Name, false, 0, 0, 0, "out", NewContent, 0600,
     nullptr},
    // The child's umask 027 would make 0660 into 0640 and leaves 0600 alone.
    {"new file gets exactly the mode asked, not less the umask", Nothing, "out", Via::Name, false, 0, 0, 0, "out",
     NewContent, 0660, nullptr, 0660},
    {"existing 0640 file keeps its mode over the one asked for new files", Old0640, "out", Via::Name, false, 0, 0,
     0, "out", NewContent, 0640, nullptr, 0600},
    {"dangling link: the file it names is made with the mode asked", DanglingLink, "link", Via::Name, false, 0, 0,
     0, "made", NewContent, 0600, "link", 0600},
    {"name of the longest length", OldLong, LongName.c_str(), Via::Name, false, 0, 0, 0, LongName.c_str(), NewContent,
     0666, nullptr},
    {"modification time is set", OldFile, "out", Via::Name, false, 0, 1000000000, 0, "out", NewContent, 0,
     nullptr},
    {"symbolic link: its file is replaced, the link stays", LinkToFile, "link", Via::Name, false, 0, 0, 0,
     "real", NewContent, 0640, "link"},
    {"dangling link: the file it names is made", DanglingLink, "link", Via::Name, false, 0, 0, 0, "made",
     NewContent, 0, "link"},
    {"standard output on a pipe is written in place", Nothing, "/dev/stdout", Via::Stdout, false, 0, 0, 0,
     nullptr, nullptr, 0, nullptr},
    {"standard output on a file is appended to, not replaced", Captured, "/dev/stdout", Via::StdoutFile, false, 0,
     0, 0, "captured", "earlier\nnew content\n", 0, nullptr},
    {"FIFO with a reader is written in place", MakeFifo, "fifo", Via::Fifo, false, 0, 0, 0, nullptr, nullptr, 0,
     nullptr},
    {"/dev/null takes the bytes and stays a device", Nothing, "/dev/null", Via::Name, false, 0, 0, 0, nullptr,
     nullptr, 0, nullptr},
    {"target is a folder", Folder, "out", Via::Name, false, 0, 0, EISDIR, nullptr, nullptr, 0, nullptr},
    {"folder is not writable", ReadOnlyFolder, "ro/out", Via::Name, true, 0, 0, EACCES, "ro/out", OldContent,
     0666, nullptr},
    {"file made read-only in a writable folder is refused and kept", ReadOnlyFile, "out", Via::Name, true, 0, 0,
     EACCES, "out", OldContent, 0444, nullptr},
    {"disk full (file size limit): old file survives", OldFile, "out", Via::Name, false, 4, 0, EFBIG, "out",
     OldContent, 0, nullptr},
    {"full device", Nothing, "/dev/full", Via::Name, false, 0, 0, ENOSPC, nullptr, nullptr, 0, nullptr},
};

// Runs the write in a child; its result, or -1 when the child did not end normally.
int WriteInChild(const Case& C, const std::string& Target, int StdoutTo)
{
    pid_t Pid = testkit::Fork({StdoutTo}, [&] {
        signal(SIGXFSZ, SIG_IGN);
        umask(027);
        if (StdoutTo >= 0)
            dup2(StdoutTo, 1);
        if (C.SizeLimit) {
            struct rlimit L = {C.SizeLimit, C.SizeLimit};
            setrlimit(RLIMIT_FSIZE, &L);
        }
        if (C.Unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(250);
        time_t T = C.ModTime;
        _exit(WriteWholeFile(Target.c_str(), NewContent, sizeof NewContent - 1, T ? &T : nullptr, C.NewMode));
    });
    if (Pid < 0)
        return -1;
    const std::string End = testkit::WaitEnd(Pid, 60);
    EXPECT_EQ(End.rfind("did not end", 0), std::string::npos) << "the write " << End;
    return End.rfind("exit ", 0) == 0 ? std::stoi(End.substr(5)) : -1;
}

std::string Drain(int Fd)
{
    std::string R;
    char Buf[256];
    ssize_t N;
    while ((N = read(Fd, Buf, sizeof Buf)) > 0)
        R.append(Buf, size_t(N));
    return R;
}

TEST(WholeFile, EachKindOfTarget)
{
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        TempDir D;
        ASSERT_FALSE(D.Path().empty());
        C.Prepare(D);
        std::string Target = C.Target[0] == '/' ? std::string(C.Target) : D / C.Target;
        int Reader = -1, Writer = -1;
        struct stat Before = {};
        if (C.How == Via::Stdout) {
            int P[2];
            ASSERT_EQ(pipe(P), 0);
            Reader = P[0];
            Writer = P[1];
        } else if (C.How == Via::StdoutFile) {
            Writer = open((D / "captured").c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(Writer, 0);
            ASSERT_EQ(stat((D / "captured").c_str(), &Before), 0);
        } else if (C.How == Via::Fifo) {
            Reader = open(Target.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(Reader, 0);
        }
        EXPECT_EQ(WriteInChild(C, Target, Writer), C.Result);
        if (Writer >= 0)
            close(Writer);
        if (Reader >= 0) {
            EXPECT_EQ(Drain(Reader), NewContent);
            close(Reader);
        }
        if (C.Check) {
            EXPECT_EQ(Slurp(D / C.Check), C.Content);
            struct stat St;
            ASSERT_EQ(lstat((D / C.Check).c_str(), &St), 0);
            EXPECT_TRUE(S_ISREG(St.st_mode));
            if (C.Mode) {
                EXPECT_EQ(St.st_mode & 07777, C.Mode);
            }
            if (C.ModTime) {
                EXPECT_EQ(St.st_mtime, C.ModTime);
            }
        }
        if (C.How == Via::StdoutFile) {
            struct stat After;
            ASSERT_EQ(stat((D / "captured").c_str(), &After), 0);
            EXPECT_EQ(After.st_ino, Before.st_ino);  // the same file, still open as standard output
        }
        if (C.Link) {
            struct stat St;
            ASSERT_EQ(lstat((D / C.Link).c_str(), &St), 0);
            EXPECT_TRUE(S_ISLNK(St.st_mode));
        }
        if (C.How == Via::Fifo) {
            struct stat St;
            ASSERT_EQ(lstat(Target.c_str(), &St), 0);
            EXPECT_TRUE(S_ISFIFO(St.st_mode));
        }
        // No temporary file is left behind, whatever happened.
        for (const std::string& Dir : {D.Path(), D / "ro"})
            for (const std::string& N : Names(Dir))
                EXPECT_EQ(N.find(".tmp"), std::string::npos) << N;
        chmod((D / "ro").c_str(), 0755);  // so that the folder can be removed
    }
}

// A working folder whose full path is longer than the path limit: the target
// there, by its name and through a link, is replaced whole, never added to.
TEST(WholeFile, WorkingFolderDeeperThanThePathLimit)
{
    TempDir D;
    testkit::DeepFolder Deep(D.Path());
    ASSERT_TRUE(Deep.Write("out", OldContent, 0640));
    ASSERT_TRUE(Deep.Write("real", OldContent));
    ASSERT_EQ(symlinkat("real", Deep.Fd(), "link"), 0);
    pid_t Pid = testkit::Fork({Deep.Fd()}, [&] {
        if (!Deep.Enter())
            _exit(250);
        int Rc = WriteWholeFile("out", NewContent, sizeof NewContent - 1);
        if (Rc == 0)
            Rc = WriteWholeFile("link", NewContent, sizeof NewContent - 1);
        if (Rc == 0)
            Rc = WriteWholeFile("new", NewContent, sizeof NewContent - 1);
        _exit(Rc);
    });
    ASSERT_GT(Pid, 0);
    EXPECT_EQ(testkit::WaitEnd(Pid, 60), "exit 0");
    for (const char* Name : {"out", "real", "new"})
        EXPECT_EQ(Deep.Read(Name), NewContent) << Name;
    struct stat St;
    ASSERT_EQ(fstatat(Deep.Fd(), "out", &St, 0), 0);
    EXPECT_EQ(St.st_mode & 07777, 0640u);
    ASSERT_EQ(fstatat(Deep.Fd(), "link", &St, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISLNK(St.st_mode));
    EXPECT_EQ(Deep.List(), "link new out real");
}

TEST(WholeFile, DiscardedWriterLeavesTheOldFile)
{
    TempDir D;
    std::string Out = D.Write("out", OldContent);
    {
        WholeFileWriter W(Out);
        ASSERT_EQ(W.Open(), 0);
        EXPECT_FALSE(W.InPlace());
        ASSERT_EQ(W.Write(NewContent, sizeof NewContent - 1), 0);
    }  // never committed
    EXPECT_EQ(Slurp(Out), OldContent);
    EXPECT_EQ(Names(D.Path()), std::vector<std::string>{"out"});
    // A commit without an open fails and touches nothing.
    WholeFileWriter Unopened(Out);
    EXPECT_NE(Unopened.Commit(), 0);
    EXPECT_EQ(Slurp(Out), OldContent);
}

// A program that refuses special targets (the terminal) names a FIFO (also
// behind a link), a device or a socket, never waits in an open (the FIFO has
// no reader), and leaves the target as it was; a regular file or a new name
// is written as ever. Run in a child, as the switch holds for the process.
TEST(WholeFile, SpecialTargetsRefusedAreNamedAndNeverWaitedOn)
{
    TempDir D;
    const std::string Fifo = D / "fifo", Link = D / "link", Plain = D.Write("plain", "old"), Fresh = D / "new";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", Link.c_str()), 0);
    const std::string Said = testkit::InChild(
        [&] {
            RefuseSpecialTargets(true);
            const struct {
                std::string Name;
                int Check, Write;
            } Rows[] = {{Fifo, NotRegularFile, NotRegularFile},  {Link, NotRegularFile, NotRegularFile},
                        {"/dev/null", NotRegularFile, NotRegularFile}, {D.Path(), EISDIR, EISDIR},
                        {Plain, 0, 0},                             {Fresh, 0, 0}};
            std::string Out;
            for (const auto& R : Rows) {
                if (int E = CheckOutputTarget(R.Name.c_str()); E != R.Check)
                    Out += "check " + R.Name + ": " + std::to_string(E) + "\n";
                if (int E = WriteWholeFile(R.Name.c_str(), "new", 3); E != R.Write)
                    Out += "write " + R.Name + ": " + std::to_string(E) + "\n";
            }
            return Out;
        },
        20);
    EXPECT_EQ(Said, "");
    struct stat St;
    ASSERT_EQ(lstat(Fifo.c_str(), &St), 0);
    EXPECT_TRUE(S_ISFIFO(St.st_mode));
    EXPECT_EQ(Slurp(Plain), "new");
    EXPECT_EQ(Slurp(Fresh), "new");
}

TEST(WholeFile, ReadableRegularFile)
{
    TempDir D;
    std::string File = D.Write("f", "x");
    ASSERT_EQ(mkfifo((D / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("f", (D / "link").c_str()), 0);
    struct {
        std::string Name;
        int Expect;
    } Rows[] = {{File, 1}, {D / "link", 1}, {D.Path(), 0}, {D / "fifo", 0}, {D / "missing", 0}, {"/dev/null", 0}};
    for (const auto& R : Rows)
        EXPECT_EQ(IsReadableRegularFile(R.Name.c_str()), R.Expect) << R.Name;
    EXPECT_EQ(IsReadableRegularFile(nullptr), 0);
}

}  // namespace
