// A program started with standard streams closed: each closed one is held,
// so that no file or socket opened later takes its number, and a read from
// the input or a write to an output still fails as on the closed one.
#include "virko/stdoutcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tempdir.h"
#include "testkit/fork.h"

namespace {

// What is wrong with descriptor Fd after the hold, if it was closed before;
// empty when it fails as a closed one would.
std::string HeldLikeClosed(int Fd)
{
    char C = 'x';
    errno = 0;
    const ssize_t N = Fd == 0 ? ::read(Fd, &C, 1) : ::write(Fd, &C, 1);
    if (N == -1 && errno == EBADF)
        return "";
    return "descriptor " + std::to_string(Fd) + (Fd == 0 ? " was read" : " was written") + ": " +
           std::to_string(N) + ", " + std::strerror(errno) + "; ";
}

TEST(Stdstreams, AClosedStandardStreamIsHeldAndFailsAsClosed)
{
    TempDir Dir;
    const std::vector<std::vector<int>> Cases = {{0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& Closed : Cases) {
        std::string Title = "closed:";
        for (int Fd : Closed)
            Title += " " + std::to_string(Fd);
        SCOPED_TRACE(Title);
        const std::string File = Dir / ("f" + std::to_string(Closed.size()) + std::to_string(Closed[0]));
        EXPECT_EQ(testkit::InChild([&] {
                      // What the open ones are, to see that they stay so.
                      struct stat Before[3] = {};
                      for (int Fd = 0; Fd < 3; ++Fd)
                          ::fstat(Fd, &Before[Fd]);
                      for (int Fd : Closed)
                          ::close(Fd);
                      HoldClosedStandardStreams();
                      std::string Said;
                      const int Opened = ::open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                      const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
                      if (Opened < 3 || Socket < 3)
                          Said += "the file took " + std::to_string(Opened) + ", the socket " +
                                  std::to_string(Socket) + "; ";
                      for (int Fd = 0; Fd < 3; ++Fd) {
                          struct stat Now = {};
                          if (std::find(Closed.begin(), Closed.end(), Fd) != Closed.end())
                              Said += HeldLikeClosed(Fd);
                          else if (::fstat(Fd, &Now) != 0 || Now.st_ino != Before[Fd].st_ino ||
                                   Now.st_dev != Before[Fd].st_dev)
                              Said += "descriptor " + std::to_string(Fd) + " is another now; ";
                      }
                      return Said;
                  }),
                  "");
    }
}

}  // namespace
