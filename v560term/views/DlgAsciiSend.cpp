/*
 * Sends a text file line by line from a dialog, paced by a timer so that the window stays
 * responsive, and builds the filter list for choosing that file. BindEvents connects the
 * AsciiTransfer callbacks, opens the file and starts two timers. The line timer calls Tick until
 * it returns 0 or 1, which becomes the dialog result; the progress timer only displays the size
 * and position that the transfer keeps. The callbacks have to be set before Open, which already
 * reports failure through ReportError.
 */
#include "v560term/views/DlgAsciiSend.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "v560term/base/format.h"
#include "v560term/commterm/CommHandler.h"
#include "wlib/WFilePath.h"
#include "virko/readfile.h"
#include "wlib/WMessageBox.h"

namespace {
// The ids have to match those passed to Attach in CreateControls.
const WControlSpec AsciiControls[] = {
    {101, WKind::PushButton, "cb_Cancel", "Cancel", 69, 30, 54, 14, WCS_CANCEL | WCS_TABSTOP},
    {102, WKind::ProgressBar, "progb_1", "", 9, 15, 172, 11},
    {103, WKind::Label, "label_1", "Size", 9, 3, 80, 8},
    {104, WKind::Label, "label_2", "Sent", 99, 3, 80, 8},
};

WFormSpec AsciiSpec()
{
    WFormSpec s;
    s.resource = "ID_DlgAsciiSend";
    s.name = "DlgAsciiSend";
    s.caption = "Transfer ASCII File";
    s.font = "8.MS Sans Serif";
    s.w = 193;
    s.h = 47;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME;
    s.controls = AsciiControls;
    return s;
}
// fgets keeps one byte for the terminating zero, so one tick reads at most 4093 characters.
constexpr int LineBuffer = 4094;
}  // namespace

void AsciiSendFilters(const WString& ext, WVector<WFileFilter>& filters)
{
    const WFileFilter data{"Data File (*.dat)", "*.dat"}, text{"Text File (*.txt)", "*.txt"},
        all{"All Files (*.*)", "*.*"};
    filters.clear();
    if (ext == ".txt") {
        filters = {text, data, all};
        return;
    }
    if (!ext.IsEmpty() && !(ext == ".dat")) {
        // Drops the leading dot, which the emptiness test above makes possible: ".log" gives "LOG
        // File (*.log)" as the first filter.
        std::string upper = ext.str().substr(1);
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        filters.push_back({WString(upper + " File (*" + ext.str() + ")"), WString("*" + ext.str())});
    }
    filters.push_back(data);
    filters.push_back(text);
    filters.push_back(all);
}

// ---- the transfer

AsciiTransfer::~AsciiTransfer()
{
    if (File) std::fclose(File);
}

bool AsciiTransfer::Open()
{
    // Opened without waiting and only as a regular file: a FIFO would hold
    // the terminal in the open, a terminal device would never end.
    int why = 0;
    const int fd = OpenRegularFile(Path.c_str(), &why);
    if (fd >= 0 && !(File = fdopen(fd, "r"))) {
        // Saved before close, which may change errno. On success the FILE owns the descriptor, and
        // the destructor closes both.
        why = errno;
        close(fd);
    }
    if (!File) {
        if (ReportError) ReportError(FormatStr("Cannot read %s\r\nError: %s", Path.c_str(), ReadErrorText(why)));
        return false;
    }
    if (std::fseek(File, 0, SEEK_END) == 0) Size = std::ftell(File);
    // ftell returns -1 on failure; 0 then makes Percent report 100.
    if (Size < 0) Size = 0;
    std::fseek(File, 0, SEEK_SET);
    return true;
}

int AsciiTransfer::Tick()
{
    // Tested before end of file, so a cancel gives 0 even when everything has been read.
    if (Stop || !File) return 0;
    if (std::feof(File)) return 1;
    // A callback may let timer events run, as a message box does; a nested tick must not read the
    // next line meanwhile.
    if (Busy) return -1;
    Busy = true;
    char buf[LineBuffer];
    errno = 0;
    if (std::fgets(buf, sizeof buf, File)) {
        size_t len = std::strlen(buf);
        // A zero length here means the data read starts with a NUL byte.
        if (len > 0 || std::feof(File)) {
            std::string text(buf, len);
            bool lineEnd = false;
            if (!text.empty() && text.back() == '\n') {
                text.pop_back();
                lineEnd = true;
                if (!text.empty() && text.back() == '\r') text.pop_back();
            } else if (std::feof(File)) {
                lineEnd = true;   // the last line without a line break
            }
            // A line of 5000 characters goes out as a piece of 4093, then as a line of 907 with
            // the terminator.
            if (lineEnd) {
                if (SendLine) SendLine(text, Terminator);
            } else if (SendPiece) {
                SendPiece(text);
            }
            Sent = std::ftell(File);
        } else {
            if (ReportError) ReportError(FormatStr("Error reading from %s\r\n- probably not a text file", Path.c_str()));
            Stop = true;
        }
    } else if (!std::feof(File)) {
        int e = errno;
        if (ReportError) ReportError(FormatStr("Error reading from %s error: %s (%d)", Path.c_str(), std::strerror(e), e));
        Stop = true;
    }
    Busy = false;
    return -1;
}

int AsciiTransfer::Percent() const
{
    if (Size <= 0) return 100;
    // With Size 300 and Sent 100 this is 100 - 66 = 34. The clamp covers a file that grows during
    // the transfer, where Sent can pass Size.
    long long p = 100 - (static_cast<long long>(Size) - Sent) * 100 / Size;
    return int(p < 0 ? 0 : p > 100 ? 100 : p);
}

// ---- the dialog

std::function<void(const std::string&, int)> DlgAsciiSend::SendLineHook = [](const std::string& line, int t) {
    TerminalSendLine(line.c_str(), t);
};
std::function<void(const std::string&)> DlgAsciiSend::SendPieceHook = [](const std::string& piece) {
    TerminalSend(piece.c_str());
};

__DlgAsciiSend_Base::__DlgAsciiSend_Base() : WDialog(AsciiSpec()) {}

void __DlgAsciiSend_Base::CreateControls()
{
    Attach(cb_Cancel, 101);
    Attach(progb_1, 102);
    Attach(label_1, 103);
    Attach(label_2, 104);
}

// A delay of 0 (also a setting that is no number) would tick without pause:
// it is taken as 1 ms.
DlgAsciiSend::DlgAsciiSend(const WString& path, int terminator, uint32_t delay)
    : Work(path, terminator), Delay(delay ? delay : 1)
{
}

DlgAsciiSend::~DlgAsciiSend()
{
    if (LineTimer) LineTimer->Stop();
    if (ProgressTimer) ProgressTimer->Stop();
}

void DlgAsciiSend::BindEvents()
{
    CenterOnOwner();
    cb_Cancel->SetFocus();
    progb_1->SetRange(0, 100);
    progb_1->SetPosition(0);
    SetText(FormatStr("FileTransfer: %s ", WFilePath(Work.GetPath()).GetFileName().c_str()));
    // The hook is looked up at each call, so replacing it also affects an open dialog; an empty
    // hook discards the text.
    Work.SendLine = [](const std::string& l, int t) { if (SendLineHook) SendLineHook(l, t); };
    Work.SendPiece = [](const std::string& p) { if (SendPieceHook) SendPieceHook(p); };
    Work.ReportError = [this](const WString& text) {
        WMessageBox::Message(this, text, "Error", WMB_OK | WMB_ICONERROR);
    };
    // Cancel only sets a flag; the next line tick returns 0 and closes the dialog.
    cb_Cancel->ClickEvent.Bind([this](WObject*, WEventData*) { Work.Cancel(); return true; }, this);
    CancelEvent.Bind([this](WObject*, WEventData*) { Work.Cancel(); return true; }, this);
    if (!Work.Open()) {
        // Posted so that the dialog ends after BindEvents has returned. The handle is captured
        // instead of this, because the window may be gone by then.
        wlib::PostToGuiThread([h = GetHandle()] {
            if (auto* d = dynamic_cast<DlgAsciiSend*>(WWindow::FromHandle(h))) d->EndDialog(0);
        });
        return;
    }
    label_1->SetText(FormatStr("File Size %ld", Work.GetSize()));
    LineTimer = std::make_unique<WTimer>();
    LineTimer->TimerEvent.Bind(
        [this](WObject*, WEventData*) {
            int r = Work.Tick();
            if (r >= 0) {
                LineTimer->Stop();
                // Shows the final position, which the 500 ms timer may not have displayed yet.
                ShowProgress();
                EndDialog(r);
            }
            return true;
        },
        this);
    ProgressTimer = std::make_unique<WTimer>();
    ProgressTimer->TimerEvent.Bind([this](WObject*, WEventData*) { ShowProgress(); return true; }, this);
    LineTimer->Start(int(Delay), true);
    ProgressTimer->Start(500, true);
}

void DlgAsciiSend::ShowProgress()
{
    // Sent is the read position in the file, so it counts line breaks that are stripped before
    // sending.
    label_2->SetText(FormatStr("Sent: %ld", Work.GetSent()));
    progb_1->SetPosition(Work.Percent());
}
