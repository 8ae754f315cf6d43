// Input files opened without waiting and read only when regular: what each
// kind of name gives, a FIFO with and without a writer among them, none of
// which may hold the caller.
#include "virko/readfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tempdir.h"

namespace {

void Put(const std::string& Path, const std::string& Text)
{
    const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(write(Fd, Text.data(), Text.size()), ssize_t(Text.size()));
    close(Fd);
}

}  // namespace

TEST(ReadFile, EachKindOfName)
{
    TempDir Dir("readfile");
    const std::string Plain = Dir / "plain.txt", Empty = Dir / "empty.txt", Fifo = Dir / "pipe";
    const std::string Sock = Dir / "sock", Link = Dir / "link.txt";
    Put(Plain, std::string("a\0b\n", 4));
    Put(Empty, "");
    ASSERT_EQ(symlink(Plain.c_str(), Link.c_str()), 0);
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    const int Bound = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un At{};
    At.sun_family = AF_UNIX;
    ASSERT_LT(Sock.size(), sizeof At.sun_path);
    std::memcpy(At.sun_path, Sock.c_str(), Sock.size() + 1);
    ASSERT_EQ(bind(Bound, reinterpret_cast<sockaddr*>(&At), sizeof At), 0);
    // A writer that holds the FIFO open and has written into it: still no
    // regular file, and its bytes are not taken.
    const int Writer = open(Fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(Writer, 0);
    struct Case {
        std::string Name;
        int Error;
        std::string Bytes;
    } Cases[] = {
        {Plain, 0, std::string("a\0b\n", 4)},
        {Link, 0, std::string("a\0b\n", 4)},
        {Empty, 0, ""},
        {Dir / "missing", ENOENT, ""},
        {Plain + "/below", ENOTDIR, ""},
        {Dir.Path(), EISDIR, ""},
        {Fifo, NotRegularFile, ""},
        {Sock, NotRegularFile, ""},
        {"/dev/null", NotRegularFile, ""},
    };
    for (bool WithWriter : {false, true}) {
        if (WithWriter) {
            ASSERT_EQ(write(Writer, "xyz", 3), 3);
        }
        for (const Case& C : Cases) {
            SCOPED_TRACE(C.Name + (WithWriter ? " (a writer)" : ""));
            std::string Got = "left over";
            EXPECT_EQ(ReadRegularFile(C.Name.c_str(), Got), C.Error);
            EXPECT_EQ(Got, C.Bytes);
            int Why = -1;
            const int Fd = OpenRegularFile(C.Name.c_str(), &Why);
            EXPECT_EQ(Why, C.Error);
            EXPECT_EQ(Fd >= 0, C.Error == 0);
            if (Fd >= 0) {
                // Blocking again, as a file's descriptor is, and closed on exec.
                EXPECT_EQ(fcntl(Fd, F_GETFL) & O_NONBLOCK, 0);
                EXPECT_NE(fcntl(Fd, F_GETFD) & FD_CLOEXEC, 0);
                close(Fd);
            }
        }
    }
    // Past the limit the read fails and hands nothing back.
    std::string Got;
    EXPECT_EQ(ReadRegularFile(Plain.c_str(), Got, 3), EFBIG);
    EXPECT_EQ(Got, "");
    EXPECT_STREQ(ReadErrorText(NotRegularFile), "not a regular file");
    EXPECT_STREQ(ReadErrorText(EISDIR), std::strerror(EISDIR));
    close(Writer);
    close(Bound);
}
