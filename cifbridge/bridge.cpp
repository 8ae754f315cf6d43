/*
 * Serves one command line over a Unix-domain socket and sends back what the command printed.
 * Create must succeed first: it leaves a connected peer in Handle, which Read and Write then use.
 * Run reads the request, splits it into arguments, spawns the program without a shell, collects
 * its output through a pipe and answers with text, NUL and status byte. The command's exit code
 * goes back as Run's result, not in the reply.
 */
#include "cifbridge/bridge.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cifbridge/cmdtoken.h"
#include "virko/tempfiles.h"

extern char** environ;

bool Pipe::Create(const std::string& path, int timeoutMs)
{
    sockaddr_un addr {};
    // The name must leave room for a NUL: addr starts zeroed and the copy below adds none. With
    // the 108 bytes of Linux, 107 characters is the longest path.
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
    // Keeps the trailing slash: "/run/a/s" gives "/run/a/". A name without a slash gives npos + 1
    // = 0, so an empty folder, and is refused.
    std::string folder = path.substr(0, path.find_last_of('/') + 1);
    std::string error;
    if (folder.empty() || !cif::IsPrivateFolder(folder, error)) {
        std::fprintf(stderr, "v560cif: %s\n", error.empty() ? "the socket needs a private folder" : error.c_str());
        return false;
    }
    Listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Listener < 0) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    // The socket's name is removed should INT, TERM or HUP end the bridge
    // while it waits for the terminal: kept from before it exists.
    const int kept = KeepTemporary(AT_FDCWD, path.c_str());
    if (bind(Listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ForgetTemporary(kept);
        Close();
        return false;
    }
    TemporaryMade(kept);
    // Set only after bind succeeded, so that Close on an earlier failure does not unlink a name
    // this object did not make.
    Path = path;
    if (listen(Listener, 4) != 0) {
        Close();
        return false;
    }
    // A fixed deadline: interrupted polls and peers turned away use up the same time instead of
    // restarting it.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Handle < 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p {Listener, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        int fd = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ucred cred {};
        socklen_t len = sizeof(cred);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
            close(fd);   // another user's process: no request of it is run
            continue;
        }
        Handle = fd;
    }
    // One connection per bridge: nobody else can reach it from now on.
    close(Listener);
    Listener = -1;
    unlink(Path.c_str());
    ForgetTemporaryName(Path.c_str());
    // Cleared so that a later Close does not unlink the name again, when something else may have
    // taken it.
    Path.clear();
    if (Handle < 0) return false;
    // The limit holds for each single recv or send, not for the whole exchange.
    timeval tv {10, 0};
    setsockopt(Handle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(Handle, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    return true;
}

std::string Pipe::Read(bool& broken, bool& tooLong)
{
    broken = tooLong = false;
    char buf[cif::RequestLimit];
    size_t have = 0;
    while (have < sizeof(buf)) {
        ssize_t n = recv(Handle, buf + have, sizeof(buf) - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (have == 0) broken = true;
            return std::string(buf, strnlen(buf, have));
        }
        // Searching the new bytes is enough, as earlier ones held no NUL. The string ends at the
        // first NUL; anything received after it is dropped.
        if (std::memchr(buf + have, '\0', static_cast<size_t>(n))) return std::string(buf);
        have += static_cast<size_t>(n);
    }
    tooLong = true;
    return {};
}

bool Pipe::Write(const std::string& text, char status)
{
    std::string msg = text;
    msg += '\0';
    msg += status;
    size_t done = 0;
    while (done < msg.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE. A send may
        // take part of the message, hence the loop.
        ssize_t n = send(Handle, msg.data() + done, msg.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// May be called repeatedly, and the destructor does so: each member is reset to its unset value.
void Pipe::Close()
{
    if (Handle >= 0) close(Handle);
    if (Listener >= 0) close(Listener);
    if (!Path.empty()) {
        unlink(Path.c_str());
        ForgetTemporaryName(Path.c_str());
    }
    Handle = Listener = -1;
    Path.clear();
}

namespace {
// A command may exit with 255 too; the status byte tells the two cases apart.
int Fail(Pipe& pipe, const std::string& text)
{
    pipe.Write(text, cif::ReplyBridgeFailed);
    return 255;
}
}  // namespace

int CmdHandler::Run(Pipe& pipe)
{
    bool broken = false, tooLong = false;
    std::string request = pipe.Read(broken, tooLong);
    if (broken) std::fprintf(stderr, "v560cif: Communication Pipe Breakdown\n");
    if (tooLong) return Fail(pipe, "Error: command line too long");
    std::vector<std::string> tokens = cif::SplitCommandLine(request);
    // Also reached after a breakdown, since Read then returns an empty request.
    if (tokens.empty()) return Fail(pipe, "Error: no command");
    std::vector<std::string> args = cif::ArgumentsOf(tokens);
    std::vector<char*> argv;
    // These pointers lead into args, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Fail(pipe, std::string("Fail create pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    // The bridge ignores SIGPIPE for itself; the command gets the default back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    // The bridge's own write end must go before reading, or the loop below would never see the end
    // of the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return Fail(pipe, "\"" + tokens[0] + "\": " + std::strerror(rc));
    }

    // Everything the command and its children write, until the last of them
    // has closed the pipe; CR is dropped, and Ctrl-Z (or the reply limit)
    // ends the text while the rest is still drained so that no writer is
    // left blocked.
    std::string reply;
    bool ended = false;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && !ended; ++i) {
            if (buf[i] == '\r') continue;
            if (buf[i] == '\x1a' || reply.size() >= cif::ReplyLimit) ended = true;
            else reply += buf[i];
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Exit 3 gives 3; death by signal 9 gives 128 + 9 = 137.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pipe.Write(reply, cif::ReplyCommandRan);
    return code & 0xFF;
}
