// The local files v560cmd writes: each is replaced whole or kept. A file the
// user may not write is refused with its reason; a working folder deeper than
// the system's path limit takes every file whole.
#include "CmdTestUtil.h"
#include "testkit/DeepFolder.h"

using namespace cmdtest;

namespace {

const std::string Plant = V560_EXAMPLES_DIR "/plant.cfg";

class LocalWrites : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        tlxtest::WriteFile(Dir / "sent.tlx", Executable("sent.tlc", 64, T0));
        Result R = Cmd({"--send-tlx", Dir / "sent.tlx", "--send-cfg", Plant});
        ASSERT_EQ(R.Code, 0) << R.Err;
    }
};

// Every writer, run as an ordinary user (root writes anyway) on a file made
// read-only in a folder that user may write: refused with the file and the
// system's reason, and the file kept as it was.
TEST_F(LocalWrites, AFileMadeReadOnlyIsRefusedAndKept)
{
    ASSERT_EQ(chmod(Dir.Path.c_str(), 0777), 0);
    WriteText(Dir / "plant.cfg", ReadText(Plant));
    ASSERT_EQ(chmod((Dir / "plant.cfg").c_str(), 0644), 0);
    const std::string F = Dir / "kept";
    const struct {
        std::vector<std::string> Args;
        std::string Err;
    } Cases[] = {
        {{"--read", "usr:/dat/default.rom", F},
         "Read error: File open error (Errcode: 9): cannot write \"" + F + "\": Permission denied"},
        {{"--get-pers", F},
         "Error retrieving persistent data: File open error (Errcode: 9): cannot write \"" + F +
             "\": Permission denied"},
        {{"--read-tlx", F}, "Read error: File open error (Errcode: 9): cannot write \"" + F + "\": Permission denied"},
        {{"--get-cfg", F}, "Error unpacking config to \"" + F + "\" (Errcode: 4): Permission denied"},
        {{"--compile-cfg", Dir / "plant.cfg", F}, "Error creating \"" + F + "\": Permission denied"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Args[0]);
        WriteText(F, "OLD");
        ASSERT_EQ(chmod(F.c_str(), 0444), 0);
        std::vector<std::string> Args = {"--reuid=65534", "--regid=65534", "--clear-groups", V560CMD_PATH,
                                         "--network", Link()};
        Args.insert(Args.end(), C.Args.begin(), C.Args.end());
        Result R = Child(Args, {}, 60, "/usr/bin/setpriv").Wait();
        EXPECT_EQ(R.Code, 255);
        EXPECT_EQ(R.Err, "v560cmd: " + C.Err + "\n");
        EXPECT_EQ(ReadText(F), "OLD");
        struct stat St;
        ASSERT_EQ(stat(F.c_str(), &St), 0);
        EXPECT_EQ(St.st_mode & 07777, 0444u);
        EXPECT_EQ(Dir.List(), (std::vector<std::string>{"kept", "plant.cfg", "sent.tlx"}));
    }
}

// In a working folder deeper than the path limit every writer replaces its
// older file whole, never adding to it.
TEST_F(LocalWrites, AWorkingFolderDeeperThanThePathLimit)
{
    testkit::DeepFolder Deep(Dir.Path);
    ASSERT_TRUE(Deep.Write("plant.cfg", ReadText(Plant)));
    // The image records its source's time: the same as that of the source sent.
    struct stat Sent;
    ASSERT_EQ(stat(Plant.c_str(), &Sent), 0);
    const struct timespec Times[2] = {Sent.st_mtim, Sent.st_mtim};
    ASSERT_EQ(utimensat(Deep.Fd(), "plant.cfg", Times, 0), 0);
    const auto Held = [this](const std::string& Name) {
        const Bytes B = SimFile(Name);
        return std::string(B.begin(), B.end());
    };
    const struct {
        std::string File;
        std::string Expected;
    } Files[] = {
        {"image.bin", Held("sys:default.cfg")},
        {"read.bin", Held("usr:/dat/default.rom")},
        {"pers.rom", Held("usr:/dat/default.rom")},
        {"got.tlx", ReadText(Dir / "sent.tlx")},
        {"got.cfg", ReadText(Plant)},
    };
    for (const auto& F : Files) {
        ASSERT_FALSE(F.Expected.empty()) << F.File;
        ASSERT_TRUE(Deep.Write(F.File, "OLD 17 bytes here"));
    }
    const int Back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(Back, 0);
    ASSERT_TRUE(Deep.Enter());
    Child Run({"--compile-cfg", "plant.cfg", "image.bin", "--network", Link(), "--read", "usr:/dat/default.rom",
               "read.bin", "--get-pers", "pers.rom", "--read-tlx", "got.tlx", "--get-cfg", "got.cfg"});
    ASSERT_EQ(fchdir(Back), 0);
    close(Back);
    Result R = Run.Wait();
    EXPECT_EQ(R.Code, 0) << R.Err;
    for (const auto& F : Files)
        EXPECT_EQ(Deep.Read(F.File), F.Expected) << F.File;
    EXPECT_EQ(Deep.List(), "got.cfg got.tlx image.bin pers.rom plant.cfg read.bin");
}

}  // namespace
