// v560cmd against the v560sim program itself, over TCP and its pseudo-terminal.
#include "CmdTestUtil.h"

using namespace cmdtest;

namespace {

// The simulator program: started with its options, its announced TCP port
// and pty path read from its output, stopped with SIGTERM.
class SimProgram {
public:
    explicit SimProgram(const std::vector<std::string>& Args)
    {
        int Pipe[2];
        if (pipe(Pipe) != 0)
            return;
        Pid = fork();
        if (Pid == 0) {
            dup2(Pipe[1], 1);
            close(Pipe[0]);
            std::vector<char*> Argv{const_cast<char*>(V560SIM_PATH)};
            for (const std::string& A : Args)
                Argv.push_back(const_cast<char*>(A.c_str()));
            Argv.push_back(nullptr);
            execv(V560SIM_PATH, Argv.data());
            _exit(127);
        }
        close(Pipe[1]);
        // Byte by byte, so that nothing waits in a buffer while poll waits.
        std::string L;
        pollfd P{Pipe[0], POLLIN, 0};
        char C;
        while (poll(&P, 1, 10000) > 0 && read(Pipe[0], &C, 1) == 1) {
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
        close(Pipe[0]);
    }
    ~SimProgram()
    {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
    }
    pid_t Pid = -1;
    std::string Tcp, Pty;
};

TEST(SimProgram, TcpAndSerial)
{
    SimProgram Sim({"--tcp", "127.0.0.1:0", "--pty", "--baud", "19200", "--ng"});
    ASSERT_FALSE(Sim.Tcp.empty());
    ASSERT_FALSE(Sim.Pty.empty());
    std::string Port = Sim.Tcp.substr(Sim.Tcp.rfind(':') + 1);
    Result R = RunCmd({"-v", "--network", Sim.Tcp, "--start", "--stop", "--dir", "usr:"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    std::string Head = Opening(uint16_t(std::stoi(Port))) + "Found next generation controller\n"
                       "Starting tlx ... Ok\nStopping tlx ... Ok\nRetrieving directory for \"usr:\" ... Ok\nROM     64 ";
    EXPECT_EQ(R.Out.compare(0, Head.size(), Head), 0) << R.Out;

    R = RunCmd({"-v", "--serial", Sim.Pty, "-y"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    std::string Serial = "Using autobaud to detect serial connection speed\nTrying 9600 ... Failed\n"
                         "Trying 19200 ... Ok\nChecking the connection with a NOP command ... Ok\n"
                         "Retrieving system info ... Ok\nFound next generation controller\n"
                         "Retrieving system info ... Ok\n"
                         "Flags:             LAN_AVAILABLE LAN_ENABLED NG\n";
    EXPECT_EQ(R.Out.compare(0, Serial.size(), Serial), 0) << R.Out;
}

}  // namespace
