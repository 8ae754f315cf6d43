// A program for the bridge tests: shows its arguments, or writes a given
// amount of output, or ends with a given code.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

static void WriteAll(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--bytes" && argc > 2) {   // N bytes of a-z over and over
        long n = std::atol(argv[2]);
        std::string s;
        for (long i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
        WriteAll(1, s);
        return 0;
    }
    if (mode == "--sigpipe") {   // how SIGPIPE reaches the program
        struct sigaction sa {};
        sigaction(SIGPIPE, nullptr, &sa);
        WriteAll(1, sa.sa_handler == SIG_IGN ? "ignored" : "default");
        return 0;
    }
    if (mode == "--exit" && argc > 2) return std::atoi(argv[2]);
    if (mode == "--crlf") {   // both streams, Windows line ends
        WriteAll(1, "one\r\ntwo\r\n");
        WriteAll(2, "err\r\n");
        return 0;
    }
    if (mode == "--ctrlz" && argc > 2) {   // text, Ctrl-Z, then much more
        WriteAll(1, "kept\x1a");
        WriteAll(1, std::string(static_cast<size_t>(std::atol(argv[2])), 'x'));
        return 4;
    }
    // Otherwise each argument in angle brackets; one of the form --exit=N sets the exit code.
    int code = 0;
    for (int i = 1; i < argc; ++i) {
        WriteAll(1, std::string("<") + argv[i] + ">\n");
        if (std::strncmp(argv[i], "--exit=", 7) == 0) code = std::atoi(argv[i] + 7);
    }
    return code;
}
