// What v560cmd prints is its result: a listing, a report or a help text that
// standard output does not take whole ends the run with 255 and a line on
// standard error that names the reason, also where the run ends through
// exit() in the middle.
#include "CmdTestUtil.h"

namespace cmdtest {
namespace {

// Runs v560cmd with standard output on /dev/full or on a pipe whose reader
// has gone (SIGPIPE ignored, as a shell may leave it), standard error caught.
Result RunLost(const std::vector<std::string>& Args, bool Full)
{
    TempDir Files;
    const std::string ErrPath = Files.Path + "/err";
    int Fds[2] = {-1, -1};
    if (!Full && pipe(Fds) != 0)
        return {};
    pid_t Pid = fork();
    if (Pid == 0) {
        int O = Full ? open("/dev/full", O_WRONLY) : Fds[1];
        int E = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!Full)
            close(Fds[0]);
        dup2(O, 1);
        dup2(E, 2);
        int N = open("/dev/null", O_RDONLY);
        dup2(N, 0);
        signal(SIGPIPE, Full ? SIG_DFL : SIG_IGN);
        std::vector<char*> Argv{const_cast<char*>(V560CMD_PATH)};
        for (const std::string& A : Args)
            Argv.push_back(const_cast<char*>(A.c_str()));
        Argv.push_back(nullptr);
        execv(V560CMD_PATH, Argv.data());
        _exit(127);
    }
    if (!Full) {
        close(Fds[0]);
        close(Fds[1]);
    }
    Result R;
    int Status = 0;
    auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        if (waitpid(Pid, &Status, WNOHANG) == Pid)
            break;
        if (std::chrono::steady_clock::now() > Until) {
            kill(Pid, SIGKILL);
            waitpid(Pid, &Status, 0);
            ADD_FAILURE() << "v560cmd did not end within 60 s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 1000 + WTERMSIG(Status);
    R.Err = ReadText(ErrPath);
    return R;
}

class LostOutput : public SimFixture {};

TEST_F(LostOutput, EndsWith255AndTheReason)
{
    // A listing of some lines and an executable whose file list is printed.
    for (int I = 0; I < 40; ++I)
        Core.PutFile("usr:file" + std::to_string(I) + ".dat", Bytes(size_t(I) + 1, 'f'), 1);
    const std::string Tlx = Dir.Path + "/p.tlx";
    const Bytes Exe = Executable("p.tlc", 64);
    WriteText(Tlx, std::string(Exe.begin(), Exe.end()));
    struct Case {
        const char* Title;
        std::vector<std::string> Args;
    } const Cases[] = {
        {"--dir", {"--network", Link(), "--dir", "usr:"}},
        {"--sysinfo", {"--network", Link(), "--sysinfo"}},
        {"--tlx-filelist", {"--tlx-load", Tlx, "--tlx-filelist"}},
        {"--version", {"--version"}},
        {"--help, which ends through exit()", {"--help"}},
    };
    for (const Case& C : Cases) {
        for (bool Full : {true, false}) {
            SCOPED_TRACE(std::string(C.Title) + (Full ? " into /dev/full" : " into a pipe nobody reads"));
            Result R = RunLost(C.Args, Full);
            EXPECT_EQ(R.Code, 255);
            const std::string Line = std::string("v560cmd: standard output could not be written: ") +
                                     (Full ? "No space left on device" : "Broken pipe") + "\n";
            EXPECT_EQ(R.Err, Line);
        }
    }
}

}  // namespace
}  // namespace cmdtest
