// The screen and keyboard of a terminal: the alternate screen and raw input
// through termios, regions as ANSI sequences, keys from escape sequences.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "virko/check.h"
#include "virko/textmode/ansi.h"
#include "virko/textmode/tmode.h"

namespace tmode {

namespace {

// Terminal state saved when the screen or keyboard opens it; restored by
// RestoreTerminal, which may run in a signal handler (only write and
// tcsetattr there).
struct TermState {
    int OutFd = -1;
    int InFd = -1;
    bool ScreenOpen = false;
    bool InputRaw = false;
    // Holds real settings only after a successful tcgetattr; InputRaw guards its use.
    struct termios Saved;
};
TermState Term;

// Set by the handler and cleared by TextKbd::Poll, which passes the news on outside signal
// context.
volatile sig_atomic_t SizeChanged = 0;
struct sigaction SavedWinch;
bool WinchInstalled = false;

void OnWinch(int)
{
    SizeChanged = 1;
}

// Writes everything, going on after partial writes and interruptions. A full non-blocking
// descriptor is waited for in steps of 100 ms; after another error the rest is dropped without a
// report. RestoreTerminal calls this from a signal handler, so it must keep to calls allowed
// there.
void WriteAll(int Fd, const char* Data, size_t Len)
{
    while (Len > 0) {
        ssize_t n = write(Fd, Data, Len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                struct pollfd p = {Fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return;
        }
        Data += n;
        Len -= static_cast<size_t>(n);
    }
}

const struct {
    uint16_t Mode;
    uint8_t Cols, Rows, Color;
} Modes[] = {
    {0, 40, 25, 0}, {1, 40, 25, 1}, {2, 80, 25, 0}, {3, 80, 25, 1}, {7, 80, 25, 0}, {257, 80, 30, 1},
    {258, 80, 34, 1}, {259, 80, 43, 1}, {260, 80, 50, 1}, {261, 80, 60, 1}, {272, 94, 25, 1},
    {273, 94, 30, 1}, {274, 94, 34, 1}, {275, 94, 43, 1}, {276, 94, 50, 1}, {277, 94, 60, 1},
    {298, 100, 40, 1},
};

// A size of zero counts as unknown, and Cols and Rows are then left as they were.
bool TerminalSize(int Fd, int& Cols, int& Rows)
{
    struct winsize ws;
    if (ioctl(Fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        return false;
    Cols = ws.ws_col;
    Rows = ws.ws_row;
    return true;
}

} // namespace

bool ModeSize(uint16_t Mode, int& Cols, int& Rows, int& Color)
{
    for (const auto& m : Modes)
        if (m.Mode == Mode) {
            Cols = m.Cols;
            Rows = m.Rows;
            Color = m.Color;
            return true;
        }
    return false;
}

// May be called repeatedly: each half is guarded by its flag and clears it, so a destructor
// running after a signal has already restored the terminal does nothing more.
void RestoreTerminal()
{
    if (Term.ScreenOpen && Term.OutFd >= 0) {
        // Resets colours and cursor shape, shows the cursor and leaves the alternate screen, in
        // this order; the shell's screen comes back last.
        static const char seq[] = "\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l";
        WriteAll(Term.OutFd, seq, sizeof seq - 1);
        Term.ScreenOpen = false;
    }
    if (Term.InputRaw && Term.InFd >= 0) {
        // TCSAFLUSH throws away input not yet read, so leftover keys do not reach the shell.
        tcsetattr(Term.InFd, TCSAFLUSH, &Term.Saved);
        Term.InputRaw = false;
    }
}

// --- screen ------------------------------------------------------------------

TextScreen::TextScreen(int OutFd) : Fd(OutFd)
{
    Term.OutFd = OutFd;
    Send("\x1b[?1049h\x1b[0m\x1b[2J");
    Term.ScreenOpen = true;
    // Installing twice would store OnWinch itself as the earlier action, and the destructor could
    // no longer bring the real one back.
    if (!WinchInstalled) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnWinch;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &sa, &SavedWinch);
        WinchInstalled = true;
    }
    SavedCursor = 0x8000 | 20;
    // A marker: SetMode leaves Mode alone when the terminal does not tell its size, so finding the
    // marker afterwards means failure.
    Mode = 0xFFFE;
    SetMode(512);
    if (Mode == 0xFFFE) {
        // The terminal does not tell its size: take the standard mode.
        XSize = 80;
        YSize = 25;
        Mode = 3;
    }
    HideCursor();
}

TextScreen::~TextScreen()
{
    if (WinchInstalled) {
        sigaction(SIGWINCH, &SavedWinch, nullptr);
        WinchInstalled = false;
    }
    if (Term.OutFd == Fd)
        RestoreTerminal();
}

void TextScreen::Send(const char* S)
{
    WriteAll(Fd, S, strlen(S));
}

void TextScreen::GetModeInfo()
{
    // The fields are kept by SetMode; nothing else changes them.
}

// Mode 512 takes the terminal's own size, other numbers come from the table. A mode that is
// unknown or larger than the terminal is refused and changes nothing: 258 needs 34 rows and is
// refused on an 80 x 25 terminal.
void TextScreen::SetMode(uint16_t M)
{
    if (M == 0xFFFF)
        return;
    int maxCols = 0, maxRows = 0;
    if (!TerminalSize(Fd, maxCols, maxRows))
        return;
    // Starts with the present value because mode 512 says nothing about colour.
    int cols, rows, color = static_cast<int>(Color);
    if (M == 512) {
        cols = maxCols;
        rows = maxRows;
    } else if (!ModeSize(M, cols, rows, color)) {
        return;
    }
    if (cols > maxCols || rows > maxRows)
        return;
    // The table has nothing below 40 x 25, so these minimums matter only for mode 512: a terminal
    // of 30 x 20 is treated as 40 x 25.
    if (cols < 40)
        cols = 40;
    if (rows < 25)
        rows = 25;
    XSize = static_cast<uint16_t>(cols);
    YSize = static_cast<uint16_t>(rows);
    Mode = M;
    Color = static_cast<uint32_t>(color);
    GetModeInfo();
    HideCursor();
}

void TextScreen::DisplayBuffer(const Rect& R, const uint16_t* Cells)
{
    if (IsEmpty(R) || R.A.X > XSize || R.A.Y > YSize)
        return;
    std::string out;
    // Only an estimate to save reallocations; the string still grows if the region needs more.
    out.reserve(static_cast<size_t>(Chars(R)) * 3 + static_cast<size_t>(YSize) * 24);
    EncodeRegion(out, R, Cells, XSize, YSize, TransTable);
    // Drawing moves the terminal's cursor, so the same write puts it back at CursorPos. The
    // terminal counts from 1: position 0, 0 is sent as 1;1.
    out += "\x1b[0m\x1b[";
    out += std::to_string(CursorPos.Y + 1);
    out += ';';
    out += std::to_string(CursorPos.X + 1);
    out += 'H';
    WriteAll(Fd, out.data(), out.size());
}

void TextScreen::NormalCursor()
{
    CursorVisible = true;
    // Shape 4 is a steady underline; FatCursor uses 2, a steady block.
    Send("\x1b[4 q\x1b[?25h");
}

void TextScreen::HideCursor()
{
    CursorVisible = false;
    Send("\x1b[?25l");
}

void TextScreen::FatCursor()
{
    CursorVisible = true;
    Send("\x1b[2 q\x1b[?25h");
}

void TextScreen::SetCursorPos(const Point& Pos)
{
    bool ok = Pos.X >= 0 && Pos.Y >= 0 && Pos.X < XSize && Pos.Y < YSize;
    if (!ok) {
        Check(CheckKindText[ckPrecondition], "Pos.X < XSize && Pos.Y < YSize", 1, "ntsrc/textscrn", __LINE__);
        return;
    }
    CursorPos = Pos;
    std::string s = "\x1b[" + std::to_string(Pos.Y + 1) + ";" + std::to_string(Pos.X + 1) + "H";
    WriteAll(Fd, s.data(), s.size());
}

// --- keyboard ------------------------------------------------------------------

TextKbd::TextKbd(int InFd) : Fd(InFd)
{
    NameBase = 1;
    // Leaving before Term is touched keeps the settings saved by the first keyboard.
    if (Kbd != this)
        return;   // a second keyboard (already reported)
    Term.InFd = InFd;
    struct termios t;
    // Fails when the input is no terminal, a pipe for instance; InputRaw then stays false and
    // nothing is restored later.
    if (tcgetattr(InFd, &t) == 0) {
        Term.Saved = t;
        // Bytes now arrive without waiting for Enter and without echo, and Ctrl+C comes in as a
        // byte instead of raising SIGINT. Without ICRNL, Enter stays a carriage return.
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
        // With both at zero read returns at once; the waiting is left to poll.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        if (tcsetattr(InFd, TCSANOW, &t) == 0)
            Term.InputRaw = true;
    }
}

TextKbd::~TextKbd()
{
    if (Term.InFd == Fd && Term.InputRaw) {
        tcsetattr(Fd, TCSAFLUSH, &Term.Saved);
        Term.InputRaw = false;
    }
}

// Returns true with the key left in LookAhead, which stays there until GetRawKey takes it and
// clears it. Key events whose code is 0 are skipped.
bool TextKbd::Poll(int TimeoutMs)
{
    if (LookAhead)
        return true;
    for (;;) {
        if (SizeChanged) {
            // Cleared before the call, so a resize arriving during it is noticed the next time.
            SizeChanged = 0;
            if (CurThread)
                CurThread->NotifyScreenChange();
        }
        // Decode what is there; an incomplete sequence waits for its rest.
        while (PendingLen > 0) {
            KeyEvent ev;
            size_t n = DecodeKey(Pending, PendingLen, false, ev);
            if (n == 0)
                break;
            memmove(Pending, Pending + n, PendingLen - n);
            PendingLen -= n;
            uint16_t code = KeyEventCode(ev);
            if (code) {
                LookAhead = code;
                return true;
            }
        }
        struct pollfd p = {Fd, POLLIN, 0};
        // A started sequence gets 50 ms to complete, whatever the caller's timeout. A lone ESC
        // therefore becomes a key only after that pause.
        int wait = PendingLen > 0 ? 50 : TimeoutMs;
        int r = poll(&p, 1, wait);
        if (r > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(Fd, Pending + PendingLen, sizeof Pending - PendingLen);
            if (n > 0) {
                PendingLen += static_cast<size_t>(n);
                // The caller's wait is used up once bytes have come; if they make no key, Poll
                // looks once more without waiting and returns.
                TimeoutMs = 0;
                continue;
            }
        }
        if (r > 0 && wait > 0 && PendingLen == 0) {
            // An input at its end (or hung up) is always "ready": wait
            // anyway, so that waiting for a key does not spin.
            poll(nullptr, 0, wait);
        }
        if (PendingLen > 0) {
            // Nothing more came within the wait: take the bytes as they are
            // (a lone ESC is the Esc key).
            KeyEvent ev;
            size_t n = DecodeKey(Pending, PendingLen, true, ev);
            // At least one byte must go, or the loop would meet the same bytes forever.
            if (n == 0)
                n = 1;
            memmove(Pending, Pending + n, PendingLen - n);
            PendingLen -= n;
            uint16_t code = KeyEventCode(ev);
            if (code) {
                LookAhead = code;
                return true;
            }
            continue;
        }
        return false;
    }
}

// Blocks until a key comes. Each round of five polls once without waiting and four times for 20
// ms, so signals are looked at between short waits and Idle runs about every 80 ms.
uint16_t TextKbd::GetRawKey()
{
    for (;;) {
        for (int i = 0; i < 5; i++) {
            DispatchSignals();
            if (Poll(i == 0 ? 0 : 20)) {
                uint16_t k = LookAhead;
                LookAhead = 0;
                return k;
            }
            if (i == 1 && CurThread)
                CurThread->Idle();
        }
    }
}

void TextKbd::FillBuffer(int Wait)
{
    // A key found by this Poll stays in LookAhead, so GetRawKey below returns it at once.
    if (!Wait && !Poll(0))
        return;
    uint16_t code = GetRawKey();
    // The keyboard's own translation comes first, the general one works on its result.
    code = tmode::TranslateKey(TranslateKey(code));
    KeyBuffer.Put(code, 1);
}

// --- signals ---------------------------------------------------------------------

namespace {

const int Signals[] = {SIGABRT, SIGFPE, SIGILL, SIGINT, SIGSEGV, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2};
// Indexed by signal number. Repeated arrivals before the next DispatchSignals count as one.
volatile sig_atomic_t SignalPending[65];
bool HandlersInstalled = false;
struct sigaction SavedActions[sizeof Signals / sizeof Signals[0]];

bool IsSynchronous(int Sig)
{
    return Sig == SIGSEGV || Sig == SIGFPE || Sig == SIGILL || Sig == SIGABRT;
}

void OnSignal(int Sig)
{
    if (IsSynchronous(Sig)) {
        // Returning would repeat the fault: put the terminal back and let
        // the default action follow.
        RestoreTerminal();
        // The signal is blocked while its handler runs, so the raised one takes effect when the
        // handler returns, now with the default action.
        signal(Sig, SIG_DFL);
        raise(Sig);
        return;
    }
    if (Sig > 0 && Sig < 65)
        SignalPending[Sig] = 1;
}

} // namespace

void InstallSignalDispatch()
{
    // A second run would save OnSignal as the earlier action and lose the true one.
    if (HandlersInstalled)
        return;
    HandlersInstalled = true;
    for (size_t i = 0; i < sizeof Signals / sizeof Signals[0]; i++) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(Signals[i], &sa, &SavedActions[i]);
    }
}

void RestoreSignalDispatch()
{
    if (!HandlersInstalled)
        return;
    HandlersInstalled = false;
    for (size_t i = 0; i < sizeof Signals / sizeof Signals[0]; i++)
        sigaction(Signals[i], &SavedActions[i], nullptr);
}

// Runs the thread's handlers from ordinary code, where they may do more than a signal handler
// could. An answer of 0, or no current thread, means unhandled: the terminal is restored and the
// signal raised again with its default action.
void DispatchSignals()
{
    for (int s : Signals) {
        if (!SignalPending[s])
            continue;
        // Cleared first, so a signal arriving while the handler runs is kept for later.
        SignalPending[s] = 0;
        int handled = 0;
        if (CurThread) {
            switch (s) {
            case SIGINT: handled = CurThread->OnInterrupt(); break;
            case SIGTERM: handled = CurThread->OnTerminate(); break;
            case SIGQUIT: handled = CurThread->OnBreak(); break;
            case SIGUSR1: handled = CurThread->OnUser1(); break;
            case SIGUSR2: handled = CurThread->OnUser2(); break;
            default: break;
            }
        }
        if (!handled) {
            RestoreTerminal();
            signal(s, SIG_DFL);
            raise(s);
        }
    }
}

} // namespace tmode
