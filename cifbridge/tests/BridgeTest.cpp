// The bridge driven over its socket as the terminal drives it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cifbridge/cmdtoken.h"
#include "testkit/TempDir.h"
#include "testkit/childend.h"
#include "testkit/fork.h"

extern char** environ;

namespace {

using Strings = std::vector<std::string>;

pid_t Spawn(const Strings& args, const Strings& extraEnv, int outFd = -1, int errFd = -1)
{
    std::vector<char*> argv;
    Strings a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    Strings env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (auto& e : extraEnv) env.push_back(e);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&fa, errFd, 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// The exit code; -1 when a signal ended the program, or when it did not end
// within a bound that only ends a hang (the row then fails saying so).
int WaitExit(pid_t pid)
{
    const std::string end = testkit::WaitEnd(pid, 60);
    if (end.rfind("exit ", 0) == 0) return std::stoi(end.substr(5));
    if (end.rfind("did not end", 0) == 0) ADD_FAILURE() << "the program (pid " << pid << ") " << end;
    return -1;
}

// How the process ended: 1000 + the signal that ended it, else its exit code;
// -1 after 30 s (it is killed then).
int EndOf(pid_t pid)
{
    int st = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) return -2;
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFSIGNALED(st) ? 1000 + WTERMSIG(st) : WEXITSTATUS(st);
}

int Connect(const std::string& path)
{
    for (int i = 0; i < 500; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// What comes until the peer closes; *ended (when given) is false when it did
// not close within a bound that only ends a hang.
std::string ReadToEnd(int fd, bool* ended = nullptr)
{
    std::string out;
    const bool closed = testkit::ReadToEnd(fd, out, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    if (ended) *ended = closed;
    return out;
}

struct Exchange {
    std::string Text;    // the reply up to its NUL
    char Status = 'x';   // the byte after the NUL
    bool WellFormed = false;
    int Exit = -2;
};

// One bridge, one request (its bytes as given, then a NUL).
Exchange RunBridge(const std::string& request, const std::string& folder)
{
    std::string sock = folder + "/cif.sock";
    Exchange ex;
    pid_t pid = Spawn({V560CIF_PATH, "-useWithV560Only"}, {std::string("V560CIF_SOCKET=") + sock});
    if (pid < 0) return ex;
    int fd = Connect(sock);
    if (fd >= 0) {
        std::string msg = request;
        msg += '\0';
        send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
        bool ended = false;
        std::string raw = ReadToEnd(fd, &ended);
        close(fd);
        if (!ended) ADD_FAILURE() << "the bridge's reply did not end within 60 s: " << raw;
        if (raw.size() >= 2 && raw[raw.size() - 2] == '\0') {
            ex.WellFormed = true;
            ex.Status = raw.back();
            ex.Text = std::string(raw.c_str());
        }
    }
    ex.Exit = WaitExit(pid);
    return ex;
}

std::string Pattern(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

class Bridge : public ::testing::Test {
protected:
    testkit::TempDir Dir {"cifbridge"};
    Exchange Run(const std::string& request) { return RunBridge(request, Dir.Path()); }
};

const std::string Probe = CHILDPROBE_PATH;

}  // namespace

TEST(CommandLineSplit, TokensKeepTheirQuotes)
{
    struct Case {
        const char* text;
        Strings tokens;
    } cases[] = {
        {"\"/a b/tlc\" -x \"f g.tlc\"", {"\"/a b/tlc\"", "-x", "\"f g.tlc\""}},
        {"tlc -I\"a;b c;\" x", {"tlc", "-I\"a;b c;\"", "x"}},
        {"\"a\\\"b c\" d", {"\"a\"b c\"", "d"}},           // \" inside quotes: the stretch goes on
        {"\"a\\\\\" b", {"\"a\\\"", "b"}},                 // \\ inside quotes: one backslash, then the close
        {"\"ends\\\" more", {"\"ends\" more"}},            // a closing quote escaped: runs to the end
        {"x\\\"y z", {"x\\\"y", "z"}},                      // a quote after a backslash opens nothing
        {"'a b' \"c'd\"", {"'a b'", "\"c'd\""}},
        {"\"a\\b\"", {"\"a\\b\""}},                         // other backslashes stay
        {"  a\t\tb\r\nc  ", {"a", "b", "c"}},
        {"", {}},
        {" \t\r\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(cif::SplitCommandLine(c.text), c.tokens) << c.text;
    // Lines of a command's output: only line ends separate, quotes may span them.
    EXPECT_EQ(cif::SplitCommandLine("x y\r\n\r\n\"p\nq\"\nz", "\r\n"), (Strings {"x y", "\"p\nq\"", "z"}));
}

TEST(CommandLineSplit, ProgramsGetTheirArgumentsUnquoted)
{
    struct Case {
        Strings tokens, args;
    } cases[] = {
        {{"\"/a b/tlc\"", "-x", "\"f g.tlc\""}, {"/a b/tlc", "-x", "f g.tlc"}},
        {{"p", "-I\"a;b;\""}, {"p", "-Ia;b;"}},
        {{"p", "\"a\\b\""}, {"p", "a\\b"}},
        {{"p", "\"x\\\\\""}, {"p", "x\\"}},          // two backslashes before the quote: one stays
        {{"p", "x\\\"y"}, {"p", "x\"y"}},            // one backslash: a literal quote
        {{"p", "'a b'"}, {"p", "'a", "b'"}},         // single quotes do not group
        {{"p", "\"\""}, {"p", ""}},
        {{"\"a\\b\"c"}, {"a\\bc"}},                  // the program name knows no escapes
        {{"\"a\"\"b\""}, {"a\"b"}},                     // but two quotes inside quotes are one
        {{"p", "\"a\"\"b\""}, {"p", "a\"b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(cif::ArgumentsOf(c.tokens), c.args) << c.tokens.back();
}

// Whatever a name holds but NUL, quoted it comes back whole from the
// tokenizer and the start-up code, as a program's name and as an argument.
TEST(CommandLineSplit, AQuotedArgumentComesBackWhole)
{
    const Strings args = {"plain", "", "my\"plant.tlc", "\"", "\"\"", "\"lead", "trail\"", "a\\b", "ends\\",
                          "ends\\\\", "\\\"", "a\\\"b", "a\\\\\"b", "\\", "'single'", "it's", "a b\tc\nd\re",
                          "-I\"x;y\";", "`cmd`", "$HOME", "%FILE", "\xC3\xBC"};
    for (const std::string& a : args) {
        for (const std::string& other : {std::string("x"), a}) {
            SCOPED_TRACE(a + " | " + other);
            const std::string line = cif::QuoteArgument(a, true) + " -o " + cif::QuoteArgument(other) + "\t" +
                                     cif::QuoteArgument(a);
            EXPECT_EQ(cif::ArgumentsOf(cif::SplitCommandLine(line)), (Strings {a, "-o", other, a})) << line;
        }
    }
    // Names without quotes or backslashes are quoted as they always were.
    EXPECT_EQ(cif::QuoteArgument("/a b/tlc", true), "\"/a b/tlc\"");
    EXPECT_EQ(cif::QuoteArgument("f g.tlc"), "\"f g.tlc\"");
}

TEST_F(Bridge, StartsTheProgramWithTheSplitArguments)
{
    std::string spaced = Dir / "with blank";
    ASSERT_EQ(mkdir(spaced.c_str(), 0700), 0);
    ASSERT_EQ(symlink(Probe.c_str(), (spaced + "/probe").c_str()), 0);
    const std::string odd = Dir / "q\"uote\\d";
    ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
    ASSERT_EQ(symlink(Probe.c_str(), (odd + "/probe").c_str()), 0);
    struct Case {
        std::string request, output;
    } cases[] = {
        {"\"" + spaced + "/probe\" -x \"f g.tlc\"", "<-x>\n<f g.tlc>\n"},
        {Probe + "  -I\"/p/;inc dir;\"\t-w3", "<-I/p/;inc dir;>\n<-w3>\n"},
        // The split leaves "q"uoted": the program's own parsing pairs the quotes.
        {Probe + " \"q\\\"uoted\"", "<quoted>\n"},
        // Quoted arguments and a program whose folder holds '"' and '\\'.
        {cif::QuoteArgument(odd + "/probe", true) + " " + cif::QuoteArgument("my\"plant.tlc") + " " +
             cif::QuoteArgument("a\\\"b\\") + " -I" + cif::QuoteArgument(odd + "/;x\"y;"),
         "<my\"plant.tlc>\n<a\\\"b\\>\n<-I" + odd + "/;x\"y;>\n"},
    };
    for (const auto& c : cases) {
        Exchange ex = Run(c.request);
        EXPECT_TRUE(ex.WellFormed) << c.request;
        EXPECT_EQ(ex.Text, c.output) << c.request;
        EXPECT_EQ(ex.Status, cif::ReplyCommandRan);
        EXPECT_EQ(ex.Exit, 0);
    }
}

TEST_F(Bridge, RepliesOfEverySizeArriveWhole)
{
    for (size_t n : {size_t(10), size_t(4094), size_t(4095), size_t(8190), size_t(100000)}) {
        Exchange ex = Run(Probe + " --bytes " + std::to_string(n));
        ASSERT_TRUE(ex.WellFormed) << n;
        EXPECT_EQ(ex.Text.size(), n);
        EXPECT_EQ(ex.Text, Pattern(n));
        EXPECT_EQ(ex.Exit, 0);
    }
}

TEST_F(Bridge, OutputLosesCarriageReturnsAndEndsAtCtrlZ)
{
    Exchange ex = Run(Probe + " --crlf");
    EXPECT_EQ(ex.Text, "one\ntwo\nerr\n");
    // Much more output after the Ctrl-Z must not leave the program blocked.
    ex = Run(Probe + " --ctrlz 300000");
    EXPECT_EQ(ex.Text, "kept");
    EXPECT_EQ(ex.Exit, 4);
}

TEST_F(Bridge, ACommandLineHasAtMost2047Characters)
{
    std::string line = Probe + " --bytes 3";
    Exchange ex = Run(line + std::string(2047 - line.size(), ' '));
    EXPECT_EQ(ex.Text, "abc");
    EXPECT_EQ(ex.Status, cif::ReplyCommandRan);
    ex = Run(line + std::string(2048 - line.size(), ' '));
    EXPECT_EQ(ex.Text, "Error: command line too long");
    EXPECT_EQ(ex.Status, cif::ReplyBridgeFailed);
    EXPECT_EQ(ex.Exit, 255);
}

TEST_F(Bridge, TheCommandGetsTheDefaultSigpipe)
{
    // The bridge itself ignores it; a compiler writing into a closed pipe must still end.
    EXPECT_EQ(Run(Probe + " --sigpipe").Text, "default");
}

TEST_F(Bridge, ExitCodesAreTheCommandsLowEightBits)
{
    struct Case {
        int code, exit;
    } cases[] = {{0, 0}, {3, 3}, {255, 255}, {256, 0}, {-1, 255}};
    for (const auto& c : cases) {
        Exchange ex = Run(Probe + " --exit " + std::to_string(c.code));
        EXPECT_EQ(ex.Exit, c.exit) << c.code;
        EXPECT_EQ(ex.Text, "");
        // A command's 255 is the command's, not a failure of the bridge.
        EXPECT_EQ(ex.Status, cif::ReplyCommandRan) << c.code;
    }
}

TEST_F(Bridge, FailuresOfTheBridgeAreMarked)
{
    struct Case {
        std::string request, text;
    } cases[] = {
        {"", "Error: no command"},
        {" \t ", "Error: no command"},
        {"no-such-program-v560 -x", "\"no-such-program-v560\": No such file or directory"},
        {"\"no such program\" -x", "\"\"no such program\"\": No such file or directory"},
        {std::string(3000, 'a'), "Error: command line too long"},
    };
    for (const auto& c : cases) {
        Exchange ex = Run(c.request);
        EXPECT_TRUE(ex.WellFormed) << c.request.substr(0, 40);
        EXPECT_EQ(ex.Text, c.text);
        EXPECT_EQ(ex.Status, cif::ReplyBridgeFailed);
        EXPECT_EQ(ex.Exit, 255);
    }
}

TEST(BridgeStart, WrongArgumentsGiveTheUsageTexts)
{
    const std::string usage = "V560 command line inteface Version 2\n\n"
                              "This program is called automatically from the V560 program!\n"
                              "There is no sense in executing this program explicitely.\n\n";
    // Asked for with --help, the texts are the answer and no failure.
    const std::string asked = usage + "Usage: v560cif -useWithV560Only (started by the terminal, which passes the "
                                      "socket in V560CIF_SOCKET)\n";
    const struct {
        Strings Args;
        std::string Out;
        int Exit;
    } rows[] = {
        {{}, usage, 255},
        {{"-useWithV560Only", "x"}, usage, 255},
        {{"-usewithv560only"}, usage, 255},
        {{"--help", "x"}, usage, 255},
        {{"--help"}, asked, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.Args));
        testkit::Pipe text;
        ASSERT_TRUE(text.Made());
        Strings argv = {V560CIF_PATH};
        argv.insert(argv.end(), r.Args.begin(), r.Args.end());
        pid_t pid = Spawn(argv, {}, text.Write);
        text.CloseWrite();
        std::string out;
        EXPECT_TRUE(testkit::ReadToEnd(text.Read, out, std::chrono::steady_clock::now() + std::chrono::seconds(60)))
            << "the usage text did not end within 60 s: " << out;
        EXPECT_EQ(out, r.Out);
        EXPECT_EQ(WaitExit(pid), r.Exit);
    }
}

// The notice printed when the bridge is run by hand is checked like any
// printed result: when it is lost, standard error says so and why.
TEST(BridgeStart, ALostNoticeIsReportedWithItsReason)
{
    struct Case {
        const char* title;
        bool full;  // else a pipe that nobody reads, with SIGPIPE ignored
        const char* reason;
    } const cases[] = {
        {"/dev/full", true, "No space left on device"},
        {"a pipe whose reader has gone", false, "Broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        testkit::TempDir dir("cifbridge");
        int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(err, 0);
        int out = -1, fds[2] = {-1, -1};
        if (c.full) {
            out = open("/dev/full", O_WRONLY);
        } else {
            ASSERT_EQ(pipe(fds), 0);
            close(fds[0]);
            out = fds[1];
        }
        ASSERT_GE(out, 0);
        auto old = signal(SIGPIPE, SIG_IGN);
        pid_t pid = Spawn({V560CIF_PATH}, {}, out, err);
        signal(SIGPIPE, old);
        close(out);
        close(err);
        EXPECT_EQ(EndOf(pid), 255);
        std::ifstream in(dir / "err");
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), std::string("v560cif: standard output could not be written: ") + c.reason + "\n");
    }
}

// A bridge that INT, TERM or HUP ends while it waits for the terminal takes
// its socket's name with it.
TEST(BridgeStart, ASignalWhileWaitingRemovesTheSocket)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        testkit::TempDir dir("cifbridge");
        std::string sock = dir / "cif.sock";
        pid_t pid = Spawn({V560CIF_PATH, "-useWithV560Only"}, {"V560CIF_SOCKET=" + sock});
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 1000 && access(sock.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(access(sock.c_str(), F_OK), 0) << "no socket after 10 s";
        kill(pid, sig);
        EXPECT_EQ(EndOf(pid), 1000 + sig);
        EXPECT_NE(access(sock.c_str(), F_OK), 0);
    }
}

TEST(BridgeStart, RefusesASocketFolderOthersCanEnter)
{
    testkit::TempDir dir("cifbridge");
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    pid_t pid = Spawn({V560CIF_PATH, "-useWithV560Only"}, {"V560CIF_SOCKET=" + dir / "cif.sock"});
    EXPECT_EQ(WaitExit(pid), 255);
    EXPECT_NE(access((dir / "cif.sock").c_str(), F_OK), 0);
}

TEST(BridgeStart, EndsWhenNoClientComes)
{
    testkit::TempDir dir("cifbridge");
    auto start = std::chrono::steady_clock::now();
    pid_t pid = Spawn({V560CIF_PATH, "-useWithV560Only"}, {"V560CIF_SOCKET=" + dir / "cif.sock"});
    EXPECT_EQ(WaitExit(pid), 255);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_NE(access((dir / "cif.sock").c_str(), F_OK), 0);
}

TEST(BridgeStart, APeerOfAnotherUserIsRefused)
{
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    testkit::TempDir dir("cifbridge");
    std::string sock = dir / "cif.sock";
    pid_t bridge = Spawn({V560CIF_PATH, "-useWithV560Only"}, {"V560CIF_SOCKET=" + sock});
    for (int i = 0; i < 500 && access(sock.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Open the way for the stranger once the bridge has checked its folder.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(sock.c_str(), 0777), 0);
    pid_t stranger = testkit::Fork({}, [&] {
        // The folders above the test's own may be closed to others (a private
        // TMPDIR): the stranger enters the folder first and names the socket
        // from there.
        if (chdir(dir.Path().c_str()) != 0) _exit(6);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        int fd = Connect("cif.sock");
        if (fd < 0) _exit(4);
        std::string msg = Probe + " --bytes 3";
        send(fd, msg.c_str(), msg.size() + 1, MSG_NOSIGNAL);
        bool ended = false;
        const std::string reply = ReadToEnd(fd, &ended);
        _exit(!ended ? 7 : reply.empty() ? 0 : 5);   // turned away without a reply
    });
    ASSERT_GT(stranger, 0);
    EXPECT_EQ(WaitExit(stranger), 0);
    // The bridge still serves its own user.
    int fd = Connect(sock);
    ASSERT_GE(fd, 0);
    std::string msg = Probe + " --bytes 3";
    send(fd, msg.c_str(), msg.size() + 1, MSG_NOSIGNAL);
    bool ended = false;
    std::string raw = ReadToEnd(fd, &ended);
    close(fd);
    EXPECT_TRUE(ended) << "the bridge's reply did not end within 60 s";
    EXPECT_EQ(raw, std::string("abc\0\0", 5));
    EXPECT_EQ(WaitExit(bridge), 0);
}
