#include "v560term/link/signalend.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "libcomm/libcomm.h"
#include "virko/tempfiles.h"
#include "wlib/window.h"
#include "wlib/winextra.h"

namespace {
using Handler = void (*)(int);

constexpr int Ending[] = {SIGINT, SIGTERM, SIGHUP};

// Per signal: the handler found (the one that ends the program), and the
// whole disposition found, given back by LetGoEndingSignals.
std::atomic<Handler> Found[NSIG];
struct sigaction Kept[NSIG];
bool Taken[NSIG];
std::atomic<Handler> EndInstead{nullptr};
std::atomic<int> WakeWrite{-1};
std::atomic<bool> Holding{false};
// A thread has taken the end in hand: later signals change nothing.
std::atomic<bool> Claimed{false};

// The words are written into the buffer the foundation does not hold, then
// handed over; once a signal has come they stand.
std::mutex WordsLock;
char Words[2][768];
int WordsAt = 0;
bool WordsFixed = false;

void FixWords()
{
    std::lock_guard<std::mutex> lock(WordsLock);
    WordsFixed = true;
}

Handler EndFor(int sig)
{
    const Handler instead = EndInstead.load();
    return instead ? instead : Found[sig].load();
}

// Only what a signal handler may do: the watcher is woken by a byte.
void OnEndingSignal(int sig)
{
    const int interrupted = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    const int fd = WakeWrite.load();
    if ((fd < 0 || ::write(fd, &b, 1) != 1) && !Claimed.exchange(true)) {
        // No way to the watcher: the end runs here, as it did without it.
        if (const Handler end = EndFor(sig)) end(sig);
    }
    errno = interrupted;
}

// The window's thread: every window goes before the wait begins, and the
// window's thread waits in the handler, where it can show nothing more (a
// box of a command whose line has been taken away).
void EndOnTheWindowsThread(int sig)
{
    wlib::HideAllWindows();
    if (Claimed.exchange(true)) {
        // The watcher has the end in hand already.
        if (EndInstead.load()) return;
        for (;;) ::pause();
    }
    if (const Handler end = EndFor(sig)) end(sig);
}

void Watch(int fd)
{
    for (;;) {
        unsigned char b = 0;
        const ssize_t n = ::read(fd, &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) break;
        const int sig = b;
        if (Claimed.load()) continue;
        FixWords();
        wlib::PostToGuiThread([sig] { EndOnTheWindowsThread(sig); });
        for (int i = 0; i < 100 && !Claimed.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A window's thread held in a wait (or gone): the end runs here.
        if (!Claimed.exchange(true))
            if (const Handler end = EndFor(sig)) end(sig);
    }
    ::close(fd);
}
}  // namespace

void HoldEndingSignals(void (*end)(int))
{
    if (Holding.load()) return;
    // The foundation puts its handler in place at its first use: the words
    // do that (nothing is said while no frame goes out).
    WordsOnEndingSignal(nullptr, 0, 0);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    EndInstead = end;
    Claimed = false;
    WakeWrite = fds[1];
    struct sigaction act = {};
    act.sa_handler = OnEndingSignal;
    sigemptyset(&act.sa_mask);
    for (int sig : Ending) sigaddset(&act.sa_mask, sig);
    act.sa_flags = SA_RESTART;
    for (int sig : Ending) {
        struct sigaction old = {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        // A signal the program ignores (started under nohup) stays ignored.
        const bool handled = !(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN;
        if (!handled && !end) continue;
        Found[sig] = handled ? old.sa_handler : nullptr;
        Kept[sig] = old;
        Taken[sig] = ::sigaction(sig, &act, nullptr) == 0;
    }
    std::thread(Watch, fds[0]).detach();
    Holding = true;
}

void LetGoEndingSignals()
{
    if (!Holding.exchange(false)) return;
    for (int sig : Ending)
        if (Taken[sig]) {
            ::sigaction(sig, &Kept[sig], nullptr);
            Taken[sig] = false;
        }
    // The watcher reads the end of its pipe and goes.
    ::close(WakeWrite.exchange(-1));
    EndInstead = nullptr;
    Claimed = false;
    std::lock_guard<std::mutex> lock(WordsLock);
    WordsFixed = false;
}

void WordsOnEndingSignal(const char* command, double frameQuiet, uint32_t baud)
{
    std::lock_guard<std::mutex> lock(WordsLock);
    if (WordsFixed) return;
    WordsAt ^= 1;
    char* w = Words[WordsAt];
    const size_t size = sizeof Words[0];
    const int n = std::snprintf(w, size,
                                "v560term: ended by a signal amid %s: the controller did not receive the request "
                                "under way whole and does not take it; the line is kept silent for ",
                                command ? command : "a command on the link");
    const size_t at = n > 0 ? std::min(size_t(n), size - 1) : 0;
    if (frameQuiet <= 0) {
        std::snprintf(w + at, size - at, "at most %.0f s first, so that the controller drops the part it got\n",
                      std::ceil(COMM_CUT_HOLD_MOST));
    } else if (frameQuiet <= COMM_CUT_HOLD_MOST) {
        std::snprintf(w + at, size - at, "%.0f s first, so that the controller drops the part it got\n",
                      std::ceil(frameQuiet));
    } else {
        // At the slow speeds the controller may need longer than the
        // program may wait: the next program's first request then finds no
        // reply, and it waits for the rest itself.
        std::snprintf(w + at, size - at,
                      "%.0f s first; at %u baud the controller may need %.0f s to drop the part it got, and the "
                      "next program on the line waits for the rest\n",
                      std::ceil(COMM_CUT_HOLD_MOST), unsigned(baud), std::ceil(frameQuiet));
    }
    SetSignalWords(w, nullptr);
}
