// The record of this process's temporaries and the serial lines it holds
// for its exclusive use, and the handler that removes the one and gives back
// the other when INT, TERM, HUP or PIPE ends the process.
#include "virko/tempfiles.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <ctime>
#include <unistd.h>

namespace {

enum : int { Free, Filling, Live, Taken };

// A slot's fields other than State are written only while the slot is
// Filling (by the thread that took it) and read only while it is Live or
// Taken: the state's release and acquire order the rest.
struct Slot {
    std::atomic<int> State{Free};
    int Folder = AT_FDCWD;
    pid_t Owner = 0;  // after a fork, the child's handler leaves its parent's temporaries alone
    bool IsFolder = false;
    char Name[PATH_MAX];
};

constexpr int SlotCount = 32;
Slot Slots[SlotCount];

// The process whose handler is removing the temporaries, else 0. A pid rather
// than a flag, so that a child that shares this memory for a moment (vfork)
// cannot make its parent's threads wait.
std::atomic<pid_t> Ending{0};

constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The serial lines held with TIOCEXCL: a descriptor plus one (0: a free
// entry), and the process that holds it. Owner is written before the entry
// is set and read after it is seen set.
struct Line {
    std::atomic<int> FdPlusOne{0};
    std::atomic<pid_t> Owner{0};
    // While a frame goes out on the line: how long the line must then stay
    // silent should the frame be cut (ms), else 0.
    std::atomic<int> QuietMs{0};
};
constexpr int LineCount = 8;
Line Lines[LineCount];

// What the program says when a signal ends it amid a send: a frame cut on
// the line, or one that went out whole. Set and read without locks.
std::atomic<const char*> WordsIfCut{nullptr};
std::atomic<const char*> WordsIfWhole{nullptr};

void Say(const char* Text)
{
    if (Text == nullptr)
        return;
    size_t Left = std::strlen(Text);
    while (Left > 0) {
        const ssize_t N = ::write(2, Text, Left);
        if (N <= 0)
            break;
        Text += N;
        Left -= size_t(N);
    }
}

// A frame cut amid its bytes: the writers of the line are given a null
// device in its place, so nothing more reaches it; what the driver still
// holds of the frame goes; the line stays held, silent, until the controller
// has dropped the cut frame (it takes what follows on the line as the rest
// of the frame until the line has been silent for its frame time), so that
// the next program on the line is heard. The longest wait of the lines, ms.
int QuietCutLines(pid_t Me)
{
    int Longest = 0;
    for (Line& L : Lines) {
        const int F = L.FdPlusOne.load();
        const int Quiet = L.QuietMs.load();
        if (F <= 0 || L.Owner.load() != Me || Quiet <= 0)
            continue;
        const int Keep = ::dup(F - 1);
        const int Null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (Keep < 0 || Null < 0)
            continue;
        (void)::dup2(Null, F - 1);
        (void)::close(Null);
        (void)::tcflush(Keep, TCOFLUSH);
        // The exclusive flag is the line's: given back through the kept end.
        (void)::ioctl(Keep, TIOCNXCL);
        if (Quiet > Longest)
            Longest = Quiet;
    }
    return Longest;
}

// Removes what the folder holds, then the folder: what a private folder of
// temporaries holds (files, and folders a few levels deep). Only system
// calls, as in a signal handler.
void RemoveFolder(int At, const char* Name, int Depth = 0)
{
    int Fd = ::openat(At, Name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (Fd >= 0) {
        alignas(8) char Buf[2048];
        for (int Round = 0; Round < 256; ++Round) {
            long Got = ::syscall(SYS_getdents64, Fd, Buf, sizeof Buf);
            if (Got <= 0)
                break;
            for (long Off = 0; Off < Got;) {
                // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
                unsigned short Len;
                std::memcpy(&Len, Buf + Off + 16, sizeof Len);
                const char* Entry = Buf + Off + 19;
                if (std::strcmp(Entry, ".") != 0 && std::strcmp(Entry, "..") != 0 && ::unlinkat(Fd, Entry, 0) != 0 &&
                    errno == EISDIR && Depth < 4)
                    RemoveFolder(Fd, Entry, Depth + 1);
                Off += Len;
            }
        }
        ::close(Fd);
    }
    (void)::unlinkat(At, Name, AT_REMOVEDIR);
}

void Remove(Slot& S)
{
    if (S.IsFolder)
        RemoveFolder(S.Folder, S.Name);
    else
        (void)::unlinkat(S.Folder, S.Name, 0);
}

[[noreturn]] void WaitForEnd()
{
    for (;;)
        ::pause();
}

void OnSignal(int Sig)
{
    // The removals set errno (a file already gone, a folder not empty), and
    // the code this interrupted may read it after the handler returns.
    const int Interrupted = errno;
    const pid_t Me = ::getpid();
    // Another of these signals, taken by another thread while the first is
    // ending the process: the first says what became of a send and keeps the
    // line silent, once; this one waits for it to end the process.
    if (Ending.exchange(Me) == Me)
        WaitForEnd();
    // The files first, then the folders that may hold some of them.
    for (int Pass = 0; Pass < 2; ++Pass) {
        for (Slot& S : Slots) {
            if (S.State.load() != Live || S.Owner != Me || S.IsFolder != (Pass == 1))
                continue;
            int Expected = Live;
            if (S.State.compare_exchange_strong(Expected, Taken))
                Remove(S);
        }
    }
    // A send cut amid its frame: said, and the line kept silent first.
    const int Quiet = QuietCutLines(Me);
    if (Quiet > 0 || WordsIfWhole.load() != nullptr)
        Say(Quiet > 0 ? WordsIfCut.load() : WordsIfWhole.load());
    if (Quiet > 0) {
        struct timespec Left = {Quiet / 1000, long(Quiet % 1000) * 1000000L};
        while (::nanosleep(&Left, &Left) != 0 && errno == EINTR) {
        }
    }
    // A line's exclusive flag stays with the line after this process, for
    // as long as anything else holds it open (a pty's other end does).
    for (Line& L : Lines) {
        const int F = L.FdPlusOne.load();
        if (F > 0 && L.Owner.load() == Me)
            (void)::ioctl(F - 1, TIOCNXCL);
    }
    // The process ends by the signal it got: the default action, raised again;
    // it is blocked while this runs, and strikes as the handler returns. Any
    // other of these signals that came meanwhile (blocked here too: a second
    // Ctrl-C or HUP, a PIPE from the words above) is dropped, so that the
    // handler does not run again, nor the line's silence a second time.
    struct sigaction Ignore = {};
    Ignore.sa_handler = SIG_IGN;
    sigemptyset(&Ignore.sa_mask);
    for (int Other : Signals) {
        struct sigaction Now = {};
        if (Other != Sig && ::sigaction(Other, nullptr, &Now) == 0 && Now.sa_handler == OnSignal)
            ::sigaction(Other, &Ignore, nullptr);
    }
    struct sigaction Default = {};
    Default.sa_handler = SIG_DFL;
    sigemptyset(&Default.sa_mask);
    ::sigaction(Sig, &Default, nullptr);
    ::raise(Sig);
    errno = Interrupted;
}

// The copy of this code in the program itself, not in a shared library: the
// first object that the loader lists is the program.
int FindSelf(struct dl_phdr_info* Info, size_t, void* Data)
{
    auto* Found = static_cast<uintptr_t*>(Data);
    for (int I = 0; I < Info->dlpi_phnum; ++I) {
        const ElfW(Phdr)& P = Info->dlpi_phdr[I];
        uintptr_t Start = Info->dlpi_addr + P.p_vaddr;
        if (P.p_type == PT_LOAD && Found[0] >= Start && Found[0] < Start + P.p_memsz)
            Found[1] = 1;
    }
    return 1;  // the program only
}

bool InProgram()
{
    uintptr_t Found[2] = {reinterpret_cast<uintptr_t>(&OnSignal), 0};
    ::dl_iterate_phdr(FindSelf, Found);
    return Found[1] != 0;
}

void InstallHandler()
{
    if (!InProgram())
        return;
    struct sigaction Act = {};
    Act.sa_handler = OnSignal;
    sigemptyset(&Act.sa_mask);
    for (int Sig : Signals)
        sigaddset(&Act.sa_mask, Sig);
    Act.sa_flags = SA_RESTART;
    for (int Sig : Signals) {
        struct sigaction Old = {};
        if (::sigaction(Sig, nullptr, &Old) == 0 && !(Old.sa_flags & SA_SIGINFO) && Old.sa_handler == SIG_DFL)
            ::sigaction(Sig, &Act, nullptr);
    }
}

}  // namespace

namespace {
void InstallOnce()
{
    static std::once_flag Installed;
    std::call_once(Installed, InstallHandler);
}

// The program's own copy of this record, as a copy inside a shared library
// finds it: the program exports its two entries (posix/lineoffer.cpp). Empty
// in the program itself, and where the program offers none.
struct ProgramLines {
    int (*Keep)(int) = nullptr;
    void (*Forget)(int) = nullptr;
    void (*Sending)(int, int) = nullptr;
};

const ProgramLines& ProgramCopy()
{
    static const ProgramLines Found = [] {
        ProgramLines P;
        if (InProgram())
            return P;
        P.Keep = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_DEFAULT, "VirkoKeepExclusiveLine"));
        P.Forget = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "VirkoForgetExclusiveLine"));
        P.Sending = reinterpret_cast<void (*)(int, int)>(::dlsym(RTLD_DEFAULT, "VirkoLineSending"));
        if (P.Keep == nullptr || P.Forget == nullptr)
            P = ProgramLines();
        return P;
    }();
    return Found;
}
}  // namespace

int KeepTemporary(int Folder, const char* Name, bool IsFolder)
{
    InstallOnce();
    if (Name == nullptr || std::strlen(Name) >= PATH_MAX)
        return -1;
    for (int I = 0; I < SlotCount; ++I) {
        Slot& S = Slots[I];
        int Expected = Free;
        if (!S.State.compare_exchange_strong(Expected, Filling))
            continue;
        S.Folder = Folder;
        S.Owner = ::getpid();
        S.IsFolder = IsFolder;
        std::strcpy(S.Name, Name);
        S.State.store(Live);
        return I;
    }
    return -1;
}

void TemporaryMade(int Token)
{
    // Either the handler saw this slot live and removes what it names, or it
    // started after this load and removes it itself: a handler that had begun
    // before finds Ending set here.
    if (Token < 0 || Ending.load() != ::getpid())
        return;
    Remove(Slots[Token]);
    WaitForEnd();
}

void ForgetTemporary(int Token)
{
    if (Token < 0 || Token >= SlotCount)
        return;
    int Expected = Live;
    if (Slots[Token].State.compare_exchange_strong(Expected, Free))
        return;
    if (Expected == Taken && Ending.load() == ::getpid())
        WaitForEnd();
    // Taken in a parent before a fork: the slot stays taken in this child.
}

void ForgetTemporaryName(const char* Name)
{
    if (Name == nullptr)
        return;
    const pid_t Me = ::getpid();
    for (int I = 0; I < SlotCount; ++I) {
        Slot& S = Slots[I];
        if (S.State.load() == Live && S.Owner == Me && S.Folder == AT_FDCWD && std::strcmp(S.Name, Name) == 0) {
            ForgetTemporary(I);
            return;
        }
    }
}

void HoldIfEnding()
{
    if (Ending.load() == ::getpid())
        WaitForEnd();
}

int KeepExclusiveLine(int Fd)
{
    if (Fd < 0)
        return -1;
    // A line opened inside a shared library is the program's to give back:
    // only the program's copy has the handler.
    if (const ProgramLines& P = ProgramCopy(); P.Keep != nullptr)
        return P.Keep(Fd);
    InstallOnce();
    for (int I = 0; I < LineCount; ++I) {
        Line& L = Lines[I];
        int Expected = 0;
        // Taken with -1 first, so that the owner is in place before the
        // handler can see the descriptor.
        if (!L.FdPlusOne.compare_exchange_strong(Expected, -1))
            continue;
        L.Owner.store(::getpid());
        L.FdPlusOne.store(Fd + 1);
        return I;
    }
    return -1;
}

void ForgetExclusiveLine(int Token)
{
    if (const ProgramLines& P = ProgramCopy(); P.Forget != nullptr) {
        P.Forget(Token);
        return;
    }
    if (Token < 0 || Token >= LineCount)
        return;
    Lines[Token].QuietMs.store(0);
    Lines[Token].FdPlusOne.store(0);
}

void LineSending(int Token, int QuietMs)
{
    if (const ProgramLines& P = ProgramCopy(); P.Keep != nullptr) {
        if (P.Sending != nullptr)
            P.Sending(Token, QuietMs);
        return;
    }
    if (Token < 0 || Token >= LineCount)
        return;
    Lines[Token].QuietMs.store(QuietMs > 0 ? QuietMs : 0);
}

void SetSignalWords(const char* IfCut, const char* IfWhole)
{
    if (IfCut != nullptr || IfWhole != nullptr)
        InstallOnce();
    WordsIfCut.store(IfCut);
    WordsIfWhole.store(IfWhole);
}
