// The terminal's connect as it reaches the Graph page, run from start to exit
// against v560sim on a pseudo-terminal: what the controller received.
#include "UiHarness.h"

#include <algorithm>

#include <termios.h>

namespace {

// The simulator has taken all that the terminal sent once it answers a
// request of ours sent after the terminal's end (it serves one stream at a
// time and logs each request before it answers). A minute at most, so that a
// simulator that never answers fails instead of hanging.
bool SimulatorCaughtUp(const std::string& pty, speed_t speed)
{
    int s = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    bool open = s >= 0 && tcgetattr(s, &t) == 0;
    if (open) {
        cfmakeraw(&t);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        open = tcsetattr(s, TCSANOW, &t) == 0;
    }
    const unsigned char unknown[] = {0x02, 0x7E, 0x00, 0x00, 0xA5, 0xA5};   // answered with an error
    bool answered = open && write(s, unknown, sizeof unknown) == ssize_t(sizeof unknown);
    if (answered) {
        pollfd p{s, POLLIN, 0};
        char c;
        answered = poll(&p, 1, 60000) > 0 && read(s, &c, 1) == 1;
    }
    if (s >= 0) close(s);
    return answered;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A serial Link Connect with the automatic rate finds the rate and stops the
// graph output the controller may still send from an earlier link, as every
// other connect does: after the answered try and the controller's version,
// before any of its sets is read.
TEST_F(TermScript, SerialConnectAtTheAutomaticRateStopsTheGraphOutput)
{
    const std::string log = Box / "requests.log";
    Simulator sim({"--pty", "--baud", "115200", "--pty-file", Box / "pty.txt", "--log", log});
    ASSERT_GT(sim.Port, 0);
    const std::string pty = ReadAll(Box / "pty.txt");
    ASSERT_FALSE(pty.empty());
    WriteAll(Box / "v560term.ini", "[LINK]\nLinkUseNet=0\nLinkPort=\"COM5\"\nLinkBaud=0\n\n[MISC]\nDefaultTalixVer=7\n");
    ExtraEnv = {"V560_COM5=" + pty};
    ASSERT_EQ(Run("graph-autobaud", {{"@BAUD@", "115200"}}), 0) << Log();
    ASSERT_TRUE(SimulatorCaughtUp(pty, B115200)) << "the simulator did not answer";

    const std::string stop = "20 \\370*\\000\\000\\000";
    const std::vector<std::string> lines = Lines(ReadAll(log));
    // The first stop (the graph windows stop the output again as each
    // takes the controller's set).
    const size_t at = size_t(std::find(lines.begin(), lines.end(), stop) - lines.begin());
    ASSERT_LT(at, lines.size()) << ReadAll(log);
    // The try that found the rate is a NOP (code 41); the version (0c) is
    // read after it, the sets (18) after the stop.
    size_t nop = lines.size(), version = lines.size(), firstRead = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string code = lines[i].substr(0, 2);
        if (code == "41" && i < at) nop = i;
        if (code == "0c" && version == lines.size()) version = i;
        if (code == "18" && firstRead == lines.size()) firstRead = i;
    }
    ASSERT_LT(nop, at) << ReadAll(log);
    EXPECT_GT(version, nop) << ReadAll(log);
    EXPECT_LT(version, at) << ReadAll(log);
    EXPECT_GT(firstRead, at) << ReadAll(log);
    EXPECT_NE(firstRead, lines.size()) << ReadAll(log);
}

}  // namespace
