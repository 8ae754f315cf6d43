/*
 * Keeps the code and addresses of a controller's run-time error and asks the user whether to
 * locate it. SetFromController fills the report; AskLocate checks it and shows GetQuestionText,
 * which takes the message from GetErrorText. The text source is one setting shared by all reports.
 */
#include "v560term/dialogs/RunTimeErrorInfo.h"

#include "v560term/base/format.h"
#include "v560term/link/modmgr.h"
#include "wlib/WMessageBox.h"

namespace {
constexpr uint32_t NoAddress = 0xFFFFFFFFu;
std::function<WString(int)> TextSource;
}  // namespace

void RunTimeErrorInfo::SetTextSource(std::function<WString(int code)> source) { TextSource = std::move(source); }

bool RunTimeErrorInfo::SetFromController(uint32_t code, const uint32_t* stored, int count)
{
    // Cleared before the checks, so a refused call leaves no earlier error behind.
    ErrorCode = 0;
    ErrorAdr.reset();
    ErrorAdrCount = 0;
    if (code == 0 || !stored || count < 1 || stored[0] == NoAddress) return false;
    // Stored addresses 101, 57, all ones, 9 give n = 2 and the entries 100 and 56; the 9 after the
    // end mark is ignored.
    int n = 1;
    while (n < count && stored[n] != NoAddress) ++n;
    ErrorCode = code;
    ErrorAdr = std::make_unique<uint32_t[]>(size_t(n));
    for (int i = 0; i < n; ++i) ErrorAdr[i] = stored[i] - 1;
    ErrorAdrCount = n;
    return true;
}

void RunTimeErrorInfo::GetErrorText(WString& out) const
{
    if (ErrorCode == 0) out = WString();
    else out = TextSource ? TextSource(int(ErrorCode)) : GetTLXRunErrMsg(int(ErrorCode));
}

WString RunTimeErrorInfo::GetQuestionText() const
{
    uint32_t first = ErrorAdrCount > 0 && ErrorAdr ? ErrorAdr[0] : 0;
    WString text = FormatStr("Runtime error %d at address %d:\r\n", int(ErrorCode), int(first));
    WString message;
    GetErrorText(message);
    if (!message.IsEmpty()) text += FormatStr("\"%s\"\r\n", message.c_str());
    text += "\r\nPress the OK-button for locating the error.";
    return text;
}

bool RunTimeErrorInfo::AskLocate() const
{
    if (ErrorCode == 0 || ErrorAdrCount < 1 || !ErrorAdr || ErrorAdr[0] == 0 || ErrorAdr[0] == NoAddress - 1)
        return false;
    return WMessageBox::Message(nullptr, GetQuestionText(), "Execution Aborted",
                                WMB_OKCANCEL | WMB_ICONERROR | WMB_SYSTEMMODAL | WMB_TOPMOST) == WIDOK;
}
