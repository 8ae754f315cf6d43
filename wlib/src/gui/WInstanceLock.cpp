#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "impl.h"
#include "wlib/WInstanceLock.h"

struct WInstanceLock::Impl {
    WString Name;
    WString Error, Notice;
    int LockFd = -1;
    int ListenFd = -1;
    std::unique_ptr<QSocketNotifier> Notifier;
    WString SocketPath() const { return Folder() + "/" + Name + ".sock"; }
};

WInstanceLock::WInstanceLock(const WString& name) : P(std::make_unique<Impl>()) { P->Name = name; }

WInstanceLock::~WInstanceLock()
{
    P->Notifier.reset();
    if (P->ListenFd >= 0) {
        close(P->ListenFd);
        unlink(P->SocketPath().c_str());
    }
    if (P->LockFd >= 0) close(P->LockFd);
}

WString WInstanceLock::WhyNotPrivate(const WString& dir)
{
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return WString::Sprintf("\"%s\": %s", dir.c_str(), std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return WString::Sprintf("\"%s\" is not a folder", dir.c_str());
    if (st.st_uid != getuid())
        return WString::Sprintf("\"%s\" belongs to another user (uid %u, this user is uid %u)", dir.c_str(),
                                static_cast<unsigned>(st.st_uid), static_cast<unsigned>(getuid()));
    if ((st.st_mode & 077) != 0)
        return WString::Sprintf("\"%s\" is open to other users (mode %04o, not 0700)", dir.c_str(),
                                static_cast<unsigned>(st.st_mode & 07777));
    return WString();
}

// The folder must be ours and private, or another user could hold our lock
// or listen in our place. A runtime folder that is not (another user's,
// kept by su; one made open to all) is passed over for our own.
WString WInstanceLock::Folder(WString* passedOver)
{
    if (passedOver) *passedOver = WString();
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    if (rt && *rt) {
        WString why = WhyNotPrivate(rt);
        if (why.IsEmpty()) return rt;
        if (passedOver) *passedOver = why;
    }
    // The user's own folder under the temporary folder the user names
    // (TMPDIR, as a folder of its own per session or per checkout), else
    // under /tmp; a name that is not absolute would depend on where the
    // program was started.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // A TMPDIR that is gone, no folder, or another user's (not a shared one
    // with the sticky bit, as /tmp is) cannot hold this user's folder: the
    // folder is made under /tmp then, as without TMPDIR.
    struct stat st;
    if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        (st.st_uid != getuid() && (st.st_mode & S_ISVTX) == 0) || access(base.c_str(), W_OK | X_OK) != 0)
        base = "/tmp";
    if (base == "/") base.clear();
    WString dir = WString::Sprintf("%s/v560-%u", base.c_str(), static_cast<unsigned>(getuid()));
    mkdir(dir.c_str(), 0700);
    return dir;
}

static bool SocketAddress(const WString& path, sockaddr_un& a)
{
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    return true;
}

bool WInstanceLock::Acquire()
{
    if (P->LockFd >= 0) return true;
    P->Error = P->Notice = WString();
    WString passedOver;
    WString dir = Folder(&passedOver);
    if (!passedOver.IsEmpty())
        P->Notice = "The runtime folder (XDG_RUNTIME_DIR) " + passedOver + "; the program's lock is kept in \"" + dir +
                    "\" instead.";
    // Only a lock that another process holds means another instance; any
    // other failure is one of its own, told as such.
    if (WString why = WhyNotPrivate(dir); !why.IsEmpty()) {
        P->Error = "Cannot take the program's lock: " + why + ".";
        return false;
    }
    WString lockPath = dir + "/" + P->Name + ".lock";
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        P->Error = WString::Sprintf("Cannot take the program's lock \"%s\": %s.", lockPath.c_str(), std::strerror(errno));
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        close(fd);
        if (e != EWOULDBLOCK)
            P->Error = WString::Sprintf("Cannot take the program's lock \"%s\": %s.", lockPath.c_str(), std::strerror(e));
        return false;
    }
    P->LockFd = fd;
    // What an ended holder said of itself (closing) is not this one's.
    (void)ftruncate(fd, 0);
    // Listen for raise requests; a stale socket of an ended holder goes first.
    sockaddr_un a;
    WString path = P->SocketPath();
    if (!SocketAddress(path, a)) return true;
    unlink(path.c_str());
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return true;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
        close(s);
        return true;
    }
    P->ListenFd = s;
    P->Notifier = std::make_unique<QSocketNotifier>(s, QSocketNotifier::Read);
    QObject::connect(P->Notifier.get(), &QSocketNotifier::activated, [this] {
        int c;
        bool any = false;
        while ((c = accept4(P->ListenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
            // Only our own user may raise us.
            struct ucred cred;
            socklen_t len = sizeof cred;
            if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid()) any = true;
            close(c);
        }
        if (any) {
            WEventData d;
            RaiseEvent.Fire(nullptr, &d);
        }
    });
    return true;
}

void WInstanceLock::MarkClosing()
{
    if (P->LockFd < 0) return;
    static const char Closing[] = "closing\n";
    if (ftruncate(P->LockFd, 0) == 0) (void)!pwrite(P->LockFd, Closing, sizeof Closing - 1, 0);
}

bool WInstanceLock::HolderIsClosing() const
{
    if (P->LockFd >= 0) return false;
    const WString lockPath = Folder() + "/" + P->Name + ".lock";
    const int fd = open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char text[16] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    return n == 8 && std::memcmp(text, "closing\n", 8) == 0;
}

bool WInstanceLock::IsHeld() const { return P->LockFd >= 0; }
const WString& WInstanceLock::Error() const { return P->Error; }
const WString& WInstanceLock::Notice() const { return P->Notice; }

bool WInstanceLock::RaiseFirst()
{
    sockaddr_un a;
    if (!SocketAddress(P->SocketPath(), a)) return false;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}
