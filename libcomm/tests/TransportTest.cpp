// The serial carrier's view of its line.
#include "libcomm/Transport.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

// A pseudo-terminal carries bytes as fast as its peer writes them, whatever
// its speed setting: replies are not held to that speed on it.
TEST(SerialCarrier, APseudoTerminalKeepsNoSpeed)
{
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    uint32_t result = 99;
    std::unique_ptr<Transport> t = OpenSerialTransport(name, 115200, 1.0, 1.0, result);
    ASSERT_TRUE(t != nullptr) << result;
    EXPECT_EQ(t->Baud(), 115200u);
    EXPECT_FALSE(t->KeepsItsSpeed());
    t.reset();
    close(slave);
    close(master);
}
