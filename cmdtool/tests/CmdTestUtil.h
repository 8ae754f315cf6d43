// Helpers of the v560cmd tests: the tool run as a child process (its output
// caught in files, a time limit on every run), a private folder, the
// simulated controller in-process, and a small hand-made controller for
// replies the simulator cannot give.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "libtlx/tests/tlx_builder.h"
#include "sim/Server.h"
#include "testkit/TempDir.h"
#include "testkit/childend.h"
#include "testkit/fork.h"

namespace cmdtest {

using sim::Bytes;

inline std::string ReadText(const std::string& Path)
{
    std::string S;
    FILE* F = std::fopen(Path.c_str(), "rb");
    if (!F)
        return S;
    char Buf[4096];
    size_t N;
    while ((N = std::fread(Buf, 1, sizeof Buf, F)) > 0)
        S.append(Buf, N);
    std::fclose(F);
    return S;
}

inline void WriteText(const std::string& Path, const std::string& Text)
{
    FILE* F = std::fopen(Path.c_str(), "wb");
    ASSERT_NE(F, nullptr) << Path;
    std::fwrite(Text.data(), 1, Text.size(), F);
    std::fclose(F);
}

inline bool Exists(const std::string& Path)
{
    struct stat St;
    return lstat(Path.c_str(), &St) == 0;
}

// A Unix-domain socket bound at Path, as a server leaves one in a folder: a
// name that is there and cannot be opened as a file. The descriptor, or -1.
inline int BoundSocket(const std::string& Path)
{
    const int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    if (Fd < 0 || Path.size() >= sizeof A.sun_path)
        return Fd < 0 ? -1 : (close(Fd), -1);
    std::memcpy(A.sun_path, Path.c_str(), Path.size() + 1);
    if (bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
        close(Fd);
        return -1;
    }
    return Fd;
}

// A private folder, removed with its contents.
class TempDir : public testkit::TempDir {
public:
    TempDir() : testkit::TempDir("v560cmd-test") {}
    // Every path below the folder, relative, sorted.
    std::vector<std::string> List() const
    {
        std::vector<std::string> Out;
        Walk(Path, "", Out);
        std::sort(Out.begin(), Out.end());
        return Out;
    }
    const std::string Path = testkit::TempDir::Path();

private:
    static void Walk(const std::string& Abs, const std::string& Rel, std::vector<std::string>& Out);
};

inline void TempDir::Walk(const std::string& Abs, const std::string& Rel, std::vector<std::string>& Out)
{
    std::unique_ptr<DIR, int (*)(DIR*)> D(opendir(Abs.c_str()), closedir);
    if (!D)
        return;
    while (dirent* E = readdir(D.get())) {
        std::string N = E->d_name;
        if (N == "." || N == "..")
            continue;
        std::string R = Rel.empty() ? N : Rel + "/" + N;
        Out.push_back(R);
        if (E->d_type == DT_DIR)
            Walk(Abs + "/" + N, R, Out);
    }
}

struct Result {
    int Code = -1;
    std::string Out, Err;
    double Seconds = 0;
};

// One run of the tool, started at once and collected by Wait, so that runs
// that wait on time-outs can overlap.
class Child {
public:
    Child(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env = {},
        int TimeLimit = 60, const std::string& Program = V560CMD_PATH)
        : Limit(TimeLimit)
    {
        std::string Dir = Files.Path;
        OutPath = Dir + "/out";
        ErrPath = Dir + "/err";
        std::vector<std::string> Argv{Program}, Set;
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        for (const auto& [K, V] : Env)
            Set.push_back(K + "=" + V);
        // Made before the fork: the child only opens, copies and execs.
        const testkit::Exec Command(Program, Argv, Set);
        Start = std::chrono::steady_clock::now();
        // The child holds no descriptor of the test's but what it opens.
        Pid = testkit::Fork({}, [&] {
            int O = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int E = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(O, 1);
            dup2(E, 2);
            int N = open("/dev/null", O_RDONLY);
            dup2(N, 0);
            Command.Run();
        });
    }
    // A signal to the running program.
    void Signal(int Sig) { kill(Pid, Sig); }
    // Whether the run has not ended yet; Wait still collects it.
    bool Running()
    {
        siginfo_t Info{};
        return waitid(P_PID, id_t(Pid), &Info, WEXITED | WNOHANG | WNOWAIT) == 0 && Info.si_pid == 0;
    }
    Result Wait()
    {
        Result R;
        int Status = 0;
        for (;;) {
            pid_t W = waitpid(Pid, &Status, WNOHANG);
            if (W == Pid)
                break;
            if (std::chrono::steady_clock::now() - Start > std::chrono::seconds(Limit)) {
                kill(Pid, SIGKILL);
                waitpid(Pid, &Status, 0);
                ADD_FAILURE() << "v560cmd did not end within " << Limit << " s";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 1000 + WTERMSIG(Status);
        R.Out = ReadText(OutPath);
        R.Err = ReadText(ErrPath);
        return R;
    }

private:
    TempDir Files;
    std::string OutPath, ErrPath;
    pid_t Pid = -1;
    int Limit;
    std::chrono::steady_clock::time_point Start;
};

inline Result RunCmd(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env = {})
{
    return Child(Args, Env).Wait();
}

// The simulated controller on loopback TCP (and UDP when asked).
class SimFixture : public testing::Test {
protected:
    sim::Controller Core;
    sim::Server Server{Core};
    uint16_t TcpPort = 0;
    TempDir Dir;

    void SetUp() override
    {
        TcpPort = Server.StartTcp(0);
        ASSERT_NE(TcpPort, 0);
    }
    void TearDown() override { Server.Stop(); }

    std::string Link() const { return "127.0.0.1:" + std::to_string(TcpPort); }
    // "--network 127.0.0.1:PORT" followed by the commands (after a leading
    // "-v", so that the opening is shown too).
    Result Cmd(std::vector<std::string> Args, const std::map<std::string, std::string>& Env = {})
    {
        Args.insert(Args.begin() + (!Args.empty() && Args[0] == "-v" ? 1 : 0), {"--network", Link()});
        return RunCmd(Args, Env);
    }
    // Removes a file of the simulator as a delete request would.
    void DeleteSimFile(const std::string& Name)
    {
        Bytes P(Name.begin(), Name.end());
        P.push_back(0);
        sim::Parser::Frame F{0x19, P, true};
        Core.Handle(F);
    }
    Bytes SimFile(const std::string& Name)
    {
        sim::SimFile F;
        return Core.GetFile(Name, F) && F.Data ? *F.Data : Bytes{};
    }
};

// A simulated controller of its own, for tests that need several at once.
struct SimBox {
    sim::Controller Core;
    sim::Server Server{Core};
    uint16_t Port = 0;
    std::string Pty;
    explicit SimBox(bool Tcp = true, uint32_t Baud = 0)
    {
        if (Tcp)
            Port = Server.StartTcp(0);
        if (Baud) {
            Core.SetBaud(Baud);
            Pty = Server.StartPty();
        }
    }
    std::string Link() const { return "127.0.0.1:" + std::to_string(Port); }
};

// The simulator program: started with its options, its announced TCP port
// and pty path read from its output, stopped with SIGTERM.
class SimProgram {
public:
    explicit SimProgram(const std::vector<std::string>& Args)
    {
        testkit::Pipe Out;
        if (!Out.Made())
            return;
        std::vector<char*> Argv{const_cast<char*>(V560SIM_PATH)};
        for (const std::string& A : Args)
            Argv.push_back(const_cast<char*>(A.c_str()));
        Argv.push_back(nullptr);
        const int Write = Out.Write;
        Pid = testkit::Fork({Write}, [&] {
            dup2(Write, 1);
            execv(V560SIM_PATH, Argv.data());
            _exit(127);
        });
        Out.CloseWrite();
        // Byte by byte, so that nothing waits in a buffer while poll waits.
        std::string L;
        pollfd P{Out.Read, POLLIN, 0};
        char C;
        while (poll(&P, 1, 10000) > 0 && read(Out.Read, &C, 1) == 1) {
            if (C != '\n') {
                L += C;
                continue;
            }
            if (L.rfind("tcp ", 0) == 0)
                Tcp = L.substr(4);
            else if (L.rfind("pty ", 0) == 0)
                Pty = L.substr(4);
            else if (L == "ready")
                break;
            L.clear();
        }
    }
    ~SimProgram()
    {
        if (Pid > 0) {
            std::string End = testkit::StopChild(Pid);
            if (End.rfind("did not end", 0) == 0)
                ADD_FAILURE() << "v560sim " << End;
        }
    }
    pid_t Pid = -1;
    std::string Tcp, Pty;
};

// A whole TLX executable of one source module, Module, whose code section
// holds CodeBytes bytes (a multiple of 4), so that its size can be chosen.
inline Bytes Executable(const std::string& Module, size_t CodeBytes, uint32_t Time = 1700000000)
{
    using namespace tlxtest;
    const std::string Text = "PROGRAM p;\nEND.\n";
    TLXImage T;
    T.Data = {0, 0, 0, 0};
    T.Code.assign(CodeBytes, 0x5A);
    T.Strings = Coded(StringPoolBytes({Module}), 0);
    T.Lines = Coded(LineTableBytes({{0, 1, 0}}), 0);
    FileRec F{0, int32_t(CodeBytes), Time, uint32_t(Text.size()), uint32_t(Text.size()), 0, 0, 0, 0};
    T.Files = Coded(FileTableBytes({F}), 0);
    T.Sources = Coded(tlxtest::ToBytes(Text), 0);
    return T.Build();
}

// The progress lines of opening a TCP link to 127.0.0.1:Port.
inline std::string Opening(uint16_t Port)
{
    return "Establishing network connection to 127.0.0.1:" + std::to_string(Port) +
           " ... Ok\nChecking the connection with a NOP command ... Ok\nRetrieving system info ... Ok\n";
}

inline const char* Closing = "Disconnecting ... Ok\n";

// A hand-made controller on loopback TCP for replies the simulator cannot
// give: it answers NOP, system information and the interface version, and leaves every other request
// to a handler (code, payload -> reply code, reply payload). The handler runs
// on the controller's thread under a lock; a test that shares data with it
// reads and changes that data through Shared, under the same lock.
class FakeController {
public:
    using Handler = std::function<void(uint8_t Code, const Bytes& In, uint8_t& ReplyCode, Bytes& Out)>;
    explicit FakeController(Handler H) : Handle(std::move(H))
    {
        Fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int One = 1;
        setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
        bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A);
        listen(Fd, 2);
        socklen_t L = sizeof A;
        getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L);
        Port = ntohs(A.sin_port);
        Thread = std::thread([this] { Serve(); });
    }
    ~FakeController()
    {
        Stop = true;
        Thread.join();
        close(Fd);
    }
    uint16_t Port = 0;
    template <typename F>
    auto Shared(F&& Fn)
    {
        std::lock_guard<std::mutex> G(DataLock);
        return Fn();
    }

private:
    void Serve()
    {
        while (!Stop) {
            pollfd P{Fd, POLLIN, 0};
            if (poll(&P, 1, 50) <= 0)
                continue;
            int C = accept(Fd, nullptr, nullptr);
            if (C < 0)
                continue;
            sim::Parser Parser;
            uint8_t Buf[4096];
            while (!Stop) {
                pollfd Q{C, POLLIN, 0};
                if (poll(&Q, 1, 50) <= 0)
                    continue;
                ssize_t N = read(C, Buf, sizeof Buf);
                if (N <= 0)
                    break;
                Parser.Feed(Buf, size_t(N), [&](sim::Parser::Frame& F) {
                    uint8_t Code = uint8_t(F.Code | 0x80);
                    Bytes Out;
                    if (F.Code == 0x09) {
                        Out.assign(172, 0);
                        for (int I = 24; I < 88; ++I)
                            Out[size_t(I)] = 0xFF;
                    } else if (F.Code == 0x0C) {
                        sim::PutLE(Out, 10, 4);  // the interface version of that layout
                    } else if (F.Code != 0x41) {
                        std::lock_guard<std::mutex> G(DataLock);
                        Handle(F.Code, F.Payload, Code, Out);
                    }
                    Bytes Frame = sim::Encode(Code, Out);
                    ssize_t W = send(C, Frame.data(), Frame.size(), MSG_NOSIGNAL);
                    (void)W;
                });
            }
            close(C);
        }
    }
    Handler Handle;
    std::mutex DataLock;
    int Fd = -1;
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

// A directory listing as the controller sends it.
struct ListEntry {
    std::string Name;
    uint32_t Size, MTime, CTime;
    uint16_t Attr;
};

inline Bytes Listing(const std::vector<ListEntry>& Entries)
{
    Bytes B;
    sim::PutLE(B, uint32_t(Entries.size()), 2);
    for (const ListEntry& E : Entries) {
        B.insert(B.end(), E.Name.begin(), E.Name.end());
        B.push_back(0);
        sim::PutLE(B, E.Size, 4);
        sim::PutLE(B, E.MTime, 4);
        sim::PutLE(B, E.CTime, 4);
        sim::PutLE(B, E.Attr, 2);
    }
    return B;
}

// A loopback port on which nothing listens.
inline uint16_t ClosedPort()
{
    int S = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
    socklen_t L = sizeof A;
    getsockname(S, reinterpret_cast<sockaddr*>(&A), &L);
    close(S);
    return ntohs(A.sin_port);
}

// 2001-09-09 01:46:40 UTC, the clock the tests give the simulated controller.
inline const uint32_t T0 = 1000000000;
inline const char* const T0Text = "09.09.2001 01:46:40";

inline std::string DateOf(uint32_t Seconds)
{
    time_t T = time_t(Seconds);
    struct tm F;
    gmtime_r(&T, &F);
    char B[64];
    std::snprintf(B, sizeof B, "%02d.%02d.%04d %02d:%02d:%02d", F.tm_mday, F.tm_mon + 1, F.tm_year + 1900,
                  F.tm_hour, F.tm_min, F.tm_sec);
    return B;
}

// The controller's clock runs on while the tool starts and works, and on a
// loaded machine that takes seconds: a time printed after Label that is
// within a minute of T0 is right. Returns the text with the first such
// time that is not T0 already written as T0.
inline std::string FixClock(std::string Text, const std::string& Label)
{
    for (uint32_t D = 1; D < 60; ++D) {
        std::string Line = Label + DateOf(T0 + D);
        size_t At = Text.find(Line);
        if (At != std::string::npos) {
            Text.replace(At, Line.size(), Label + T0Text);
            break;
        }
    }
    return Text;
}

}  // namespace cmdtest
