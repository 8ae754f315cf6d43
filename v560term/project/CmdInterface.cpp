#include "v560term/project/CmdInterface.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "cifbridge/cmdtoken.h"
#include "v560term/base/format.h"
#include "wlib/WProcess.h"
#include "wlib/thread.h"

namespace {

WString BridgeFolder;
std::atomic<unsigned> Serial {0};
const char* const NotFound = "Command line interface V560CIF.exe not found!";
constexpr int Tries = 10;
constexpr int TryGapMs = 250;

// A short wait that keeps the GUI alive when it runs on the GUI thread.
void Pause(int ms)
{
    if (wlib::OnPumpingThread()) wlib::PumpOnce(ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void EndBridge(WProcess& bridge)
{
    if (bridge.GetPid() > 0 && bridge.IsRunning()) kill(bridge.GetPid(), SIGKILL);
    bridge.Wait();
}

bool SocketExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

void CmdInterface::SetBridgeFolder(const WString& folder) { BridgeFolder = folder; }

CmdInterface::CmdInterface(const WString& command, const WFilePath& workingFolder)
    : Command(command), WorkingFolder(workingFolder)
{
}

bool CmdInterface::Run(WString& output, int& exitCode)
{
    exitCode = -1;
    output = WString();
    WString folder = BridgeFolder.IsEmpty() ? wlib::GetProgramFolder() : BridgeFolder;
    if (!folder.IsEmpty() && folder.str().back() != '/') folder += '/';
    WString program = folder + "v560cif";
    if (access(program.c_str(), X_OK) != 0) {
        output = NotFound;
        return false;
    }
    std::string error;
    std::string sockets = cif::SocketFolder(error);
    sockaddr_un addr {};
    std::string path = sockets + "/v560cif-" + std::to_string(getpid()) + "-" + std::to_string(Serial++) + ".sock";
    if (sockets.empty() || path.size() >= sizeof(addr.sun_path)) {
        output = FormatStr("Create pipe failed (%s)!\n", sockets.empty() ? error.c_str() : std::strerror(ENAMETOOLONG));
        return false;
    }
    unlink(path.c_str());

    // The command runs in the working folder because the bridge starts there;
    // the terminal's own current folder stays as it is.
    WProcess bridge;
    WProcessOptions options;
    options.WorkingDirectory = WorkingFolder.GetPath();
    options.Environment.push_back(WString(cif::SocketVariable) + "=" + path);
    if (!bridge.Start({program, cif::BridgeSwitch}, options)) {
        output = NotFound;
        return false;
    }

    std::unique_ptr<wlib::WaitScope> scope;
    if (wlib::OnPumpingThread()) scope = std::make_unique<wlib::WaitScope>();
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    int fd = -1, lastError = 0;
    for (int t = 0; t < Tries && fd < 0; ++t) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) break;
        lastError = errno;
        if (fd >= 0) close(fd);
        fd = -1;
        if (!bridge.IsRunning()) break;
        // The gap between tries ends early once the bridge's socket is there.
        // A socket that is there but refuses is bound and not yet listening: the gap
        // then starts at a millisecond and doubles, so a busy machine still gets its
        // listen within the tries.
        const bool bound = SocketExists(path);
        const auto gap = bound ? std::chrono::milliseconds(std::min(TryGapMs, 1 << t))
                               : std::chrono::milliseconds(TryGapMs);
        auto end = std::chrono::steady_clock::now() + gap;
        while (std::chrono::steady_clock::now() < end && (bound || !SocketExists(path)) && bridge.IsRunning()) {
            if (wlib::OnPumpingThread()) wlib::PumpOnce(1);
            else std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
    }
    if (fd < 0) {
        EndBridge(bridge);
        unlink(path.c_str());
        output = FormatStr("Create pipe failed (%s)!\n", std::strerror(lastError));
        return false;
    }

    std::string request = Command.str();
    request += '\0';
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    if (sent < request.size()) {
        close(fd);
        EndBridge(bridge);
        output = "Write to pipe failed!\n";
        return false;
    }

    // The reply ends when the bridge closes its end, whatever its length.
    std::string raw;
    char buf[65536];
    int readError = 0;
    for (;;) {
        pollfd p {fd, POLLIN, 0};
        int r = poll(&p, 1, wlib::OnPumpingThread() ? 20 : 1000);
        if (r < 0 && errno != EINTR) {
            readError = errno;
            break;
        }
        if (r <= 0) {
            if (wlib::OnPumpingThread()) Pause(0);
            continue;
        }
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError = errno;
        if (n <= 0) break;
        raw.append(buf, static_cast<size_t>(n));
        if (raw.size() > cif::ReplyLimit + 2) {   // more than any bridge sends
            readError = EMSGSIZE;
            break;
        }
    }
    close(fd);
    // A reply ends with the text's NUL and the status byte.
    if (readError == 0 && (raw.size() < 2 || raw[raw.size() - 2] != '\0')) readError = EPIPE;
    if (readError != 0) {
        EndBridge(bridge);
        output = FormatStr("Error reading from pipe! Error: %s (%d)\n", std::strerror(readError), readError);
        return false;
    }
    bridge.Wait();
    output = WString(raw.c_str());
    exitCode = raw.back() == cif::ReplyCommandRan ? (bridge.GetExitCode() & 0xFF) : -1;
    return true;
}
