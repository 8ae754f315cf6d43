// Discovery against the simulated controller's UDP responder on loopback.
#include "libdiscover/libdiscover.h"
#include "sim/Server.h"
#include "virko/timer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = server.StartUdp();
        ASSERT_NE(port, 0);
        setenv("V560_DISCOVERY_TARGET", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    }
    void TearDown() override
    {
        server.Stop();
        unsetenv("V560_DISCOVERY_TARGET");
    }
    uint32_t Run(DiscInfo*** list)
    {
        uint32_t count = 99;
        EXPECT_EQ(DiscRun(list, &count), 0u);
        return count;
    }
    sim::Controller core;
    sim::Server server{core};
    uint16_t port = 0;
};

} // namespace

TEST_F(Discovery, OneControllerAnswers)
{
    core.SetRunning(true);
    DiscInfo** list;
    double t0 = ClockSeconds();
    ASSERT_EQ(Run(&list), 1u);
    EXPECT_GE(ClockSeconds() - t0, 0.5); // quiet for half a second at the end
    const DiscInfo* d = list[0];
    EXPECT_EQ(d->InfoVersion, 1u);
    EXPECT_STREQ(d->SerialNumber, "123C450");
    EXPECT_STREQ(d->OSVersion, "V560 OS 4.2.1 (sim)");
    EXPECT_EQ(d->MAC[0], 0x00);
    EXPECT_EQ(d->MAC[5], 0x56);
    EXPECT_EQ(d->IPAddress, 0x7F000001u);
    EXPECT_EQ(d->Netmask, 0xFF000000u);
    EXPECT_EQ(d->RomSize, 4u << 20);
    EXPECT_EQ(d->RamSize, 8u << 20);
    EXPECT_EQ(d->DiscFlags, 0x05u);
}

// Damaged answers are skipped; a 20-character serial number is cut to 19.
TEST_F(Discovery, DamagedAnswers)
{
    struct Case { int size; bool wrongMagic; uint32_t count; };
    for (auto c : {Case{95, false, 0}, Case{97, false, 0}, Case{96, true, 0}}) {
        server.Udp().ReplySize = c.size;
        server.Udp().WrongMagic = c.wrongMagic;
        DiscInfo** list;
        EXPECT_EQ(Run(&list), c.count) << c.size << c.wrongMagic;
    }
    server.Udp().ReplySize = 96;
    server.Udp().WrongMagic = false;
    server.Udp().SerialWithoutNul = true;
    DiscInfo** list;
    ASSERT_EQ(Run(&list), 1u);
    EXPECT_STREQ(list[0]->SerialNumber, "ABCDEFGHIJKLMNOPQRS");
}

// Nine answers grow the array past its first 8 places; a second run frees
// the records of the first.
TEST_F(Discovery, ManyAnswersAndRepeatedRuns)
{
    server.Udp().Answers = 9;
    DiscInfo** list;
    ASSERT_EQ(Run(&list), 9u);
    for (uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(list[i]->MAC[5], 0x56 + i);
    server.Udp().Answers = 2;
    ASSERT_EQ(Run(&list), 2u);
    EXPECT_STREQ(list[1]->SerialNumber, "123C451");
}

// Every answer with the right magic is listed, also one whose address field
// names another address than its sender's (a controller with a stale or
// misconfigured address): the forged answer names 127.0.0.200 and comes
// from 127.0.0.1, beside the controllers answering from 127.0.0.1 up.
TEST_F(Discovery, AnswersNamingAnotherAddressAreListed)
{
    struct Case { int answers; bool forged; };
    for (auto c : {Case{1, true}, Case{3, true}, Case{300, false}, Case{1024, true}}) {
        SCOPED_TRACE(c.answers);
        server.Udp().Answers = c.answers;
        server.Udp().Forged = c.forged;
        DiscInfo** list;
        uint32_t n = Run(&list);
        ASSERT_EQ(n, uint32_t(c.answers + c.forged));
        std::vector<bool> seen(size_t(c.answers), false);
        bool forged = false;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t ip = list[i]->IPAddress;
            if (c.forged && ip == 0x7F0000C8u && !forged) {
                forged = true;
                continue;
            }
            uint32_t k = ip - 0x7F000001u;
            ASSERT_LT(k, uint32_t(c.answers)) << std::hex << ip;
            EXPECT_FALSE(seen[k]);
            seen[k] = true;
        }
        EXPECT_EQ(forged, c.forged);
    }
}

TEST_F(Discovery, NoControllerAndEndlessAnswers)
{
    server.Stop();
    DiscInfo** list;
    double t0 = ClockSeconds();
    EXPECT_EQ(Run(&list), 0u);
    EXPECT_LT(ClockSeconds() - t0, 4.0);

    // A peer that keeps answering cannot hold the caller for ever.
    sim::Server chatty(core);
    chatty.Udp().Continuous = true;
    uint16_t p = chatty.StartUdp();
    setenv("V560_DISCOVERY_TARGET", ("127.0.0.1:" + std::to_string(p)).c_str(), 1);
    t0 = ClockSeconds();
    EXPECT_GT(Run(&list), 10u);
    EXPECT_LT(ClockSeconds() - t0, 15.0);
    chatty.Stop();
}

TEST(DiscoverLibrary, ExportedNames)
{
    void* h = dlopen(DISCOVER_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto version = reinterpret_cast<uint32_t (*)()>(dlsym(h, "_DiscGetLibVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 0x0A00u);
    EXPECT_NE(dlsym(h, "_DiscRun"), nullptr);
    EXPECT_EQ(dlsym(h, "DiscRun"), nullptr);
    // Not closed: the library's process-lifetime objects stay reachable.
}

// The terminal loads the interface-10 build whatever the controller's
// interface version: the other library folders have none.
TEST(DiscoverLibrary, OnlyInTheFolderOfInterface10)
{
    const std::string root = V560_LIB_ROOT;
    EXPECT_EQ(std::string(DISCOVER_SO), root + "/lib10/libdiscover.so");
    for (unsigned v : {3u, 6u, 7u, 8u, 9u}) {
        const std::string folder = root + "/lib" + std::to_string(v);
        EXPECT_EQ(access(folder.c_str(), F_OK), 0) << folder;
        EXPECT_NE(access((folder + "/libdiscover.so").c_str(), F_OK), 0) << folder;
    }
}
