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
    if (!Full && pipe2(Fds, O_CLOEXEC) != 0)
        return {};
    std::vector<std::string> Argv{V560CMD_PATH};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    const testkit::Exec Command(V560CMD_PATH, Argv);
    const int Write = Fds[1];
    pid_t Pid = testkit::Fork({Write}, [&] {
        int O = Full ? open("/dev/full", O_WRONLY) : Write;
        int E = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(O, 1);
        dup2(E, 2);
        int N = open("/dev/null", O_RDONLY);
        dup2(N, 0);
        signal(SIGPIPE, Full ? SIG_DFL : SIG_IGN);
        Command.Run();
    });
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

// Runs v560cmd with descriptor Closed (1 or 2) closed, standard input on
// /dev/null and the output streams caught in files.
Result RunClosed(const std::vector<std::string>& Args, int Closed)
{
    TempDir Files;
    const std::string OutPath = Files.Path + "/out", ErrPath = Files.Path + "/err";
    std::vector<std::string> Argv{V560CMD_PATH};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    const testkit::Exec Command(V560CMD_PATH, Argv);
    const pid_t Pid = testkit::Fork({}, [&] {
        int O = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int E = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int N = open("/dev/null", O_RDONLY);
        dup2(N, 0);
        dup2(O, 1);
        dup2(E, 2);
        for (int Fd : {O, E, N})
            if (Fd > 2)
                close(Fd);
        close(Closed);
        Command.Run();
    });
    Result R;
    const std::string End = testkit::WaitEnd(Pid, 60);
    R.Code = End.rfind("exit ", 0) == 0 ? std::stoi(End.substr(5)) : -1;
    if (R.Code < 0)
        ADD_FAILURE() << "v560cmd " << End;
    R.Out = ReadText(OutPath);
    R.Err = ReadText(ErrPath);
    return R;
}

class ClosedStream : public SimFixture {
protected:
    // Every byte the simulator got from the runs since the last call. A
    // NOP of the test's own is answered only once the session before it has
    // ended, so no byte of that session is still on its way; the NOP itself
    // is left out.
    Bytes TakeReceived()
    {
        const Bytes Nop = sim::Encode(0x41, {});
        const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        A.sin_port = htons(TcpPort);
        bool Answered = false;
        if (connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0 &&
            send(Fd, Nop.data(), Nop.size(), MSG_NOSIGNAL) == ssize_t(Nop.size())) {
            pollfd P{Fd, POLLIN, 0};
            uint8_t Buf[64];
            Answered = poll(&P, 1, 20000) == 1 && read(Fd, Buf, sizeof Buf) > 0;
        }
        close(Fd);
        EXPECT_TRUE(Answered) << "the simulator did not answer a NOP within 20 s";
        Bytes All = Server.Received();
        Server.ClearReceived();
        if (All.size() >= Nop.size() && std::equal(Nop.begin(), Nop.end(), All.end() - long(Nop.size())))
            All.resize(All.size() - Nop.size());
        else
            ADD_FAILURE() << "the NOP is not the last the simulator got";
        return All;
    }
};

// A closed standard stream is never taken by the link: what is printed into
// a closed standard output fails with the reason, and neither the result
// nor an error line goes down the link. The simulator gets exactly the
// requests of the same run with every stream open.
TEST_F(ClosedStream, NothingPrintedGoesDownTheLink)
{
    for (int I = 0; I < 10; ++I)
        Core.PutFile("usr:file" + std::to_string(I) + ".dat", Bytes(size_t(I) + 1, 'f'), 1);
    const std::string Missing = Dir.Path + "/missing.dat";
    struct Case {
        const char* Title;
        std::vector<std::string> Args;
        int Closed;
        int Code;         // of the run with the stream closed
        std::string Err;  // standard error of that run, where it is open
    } const Cases[] = {
        {"--dir, standard output closed", {"--dir", "usr:"}, 1, 255,
         "v560cmd: standard output could not be written: Bad file descriptor\n"},
        {"--sysinfo, standard output closed", {"--sysinfo"}, 1, 255,
         "v560cmd: standard output could not be written: Bad file descriptor\n"},
        {"--net-dump, standard output closed", {"--net-dump"}, 1, 255,
         "v560cmd: standard output could not be written: Bad file descriptor\n"},
        {"an error line, standard error closed", {"--read", "usr:none.dat", Missing}, 2, 255, ""},
        // The name of the closed standard output reopens only what holds its
        // place: a file read into it is lost, never written there unsaid.
        {"--read into /dev/stdout, standard output closed", {"--read", "usr:file3.dat", "/dev/stdout"}, 1, 255,
         "v560cmd: Read error: File open error (Errcode: 9): cannot write \"/dev/stdout\": Bad file descriptor\n"},
        {"--read into /dev/fd/1, standard output closed", {"--read", "usr:file3.dat", "/dev/fd/1"}, 1, 255,
         "v560cmd: Read error: File open error (Errcode: 9): cannot write \"/dev/fd/1\": Bad file descriptor\n"},
    };
    TakeReceived();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        std::vector<std::string> Args = {"--network", Link()};
        Args.insert(Args.end(), C.Args.begin(), C.Args.end());
        const Result Open = RunCmd(Args);
        EXPECT_EQ(Open.Code, C.Closed == 2 ? 255 : 0) << Open.Err;
        const Bytes Requests = TakeReceived();
        ASSERT_FALSE(Requests.empty());
        const Result R = RunClosed(Args, C.Closed);
        EXPECT_EQ(R.Code, C.Code);
        EXPECT_EQ(R.Err, C.Err);
        EXPECT_EQ(R.Out, "");
        const Bytes Got = TakeReceived();
        EXPECT_TRUE(Got == Requests) << "the simulator got " << Got.size() << " bytes, " << Requests.size()
                                     << " with every stream open: "
                                     << std::string(Got.begin() + long(std::min(Got.size(), Requests.size())),
                                                    Got.end());
    }
}

}  // namespace
}  // namespace cmdtest
