// v560cmd against the v560sim program itself, over TCP and its pseudo-terminal.
#include "CmdTestUtil.h"

using namespace cmdtest;

namespace {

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

// A controller of interface 3 runs the older executable format: the one it
// holds reads back whole, checked as that format without a word, and is
// taken back when it is sent.
TEST(SimProgram, AnInterface3ControllersProgramReadsAndSendsBack)
{
    SimProgram Sim({"--tcp", "127.0.0.1:0", "--version", "3"});
    ASSERT_FALSE(Sim.Tcp.empty());
    TempDir Dir;
    const std::string File = Dir.Path + "/back.tlx";
    Result R = RunCmd({"--network", Sim.Tcp, "--read-tlx", File});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(ReadText(File).substr(0, 7), "TLX!100");
    R = RunCmd({"--network", Sim.Tcp, "--send-tlx", File});
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
}

}  // namespace
