/*
 * Carries out the graph window's stop, file transfers and error texts through the controller link.
 * A failure goes to the Failed hook first, and to a default when the hook is unset or gives false.
 * SendGraphStop leaves its result in StopResult, which StopFailed reads, so the stop has to come
 * first.
 */
#include "v560term/graphs/LinkGraphHost.h"

#include "v560term/base/boxes.h"
#include "v560term/graphs/remoteset.h"
#include "v560term/link/commthread.h"
#include "v560term/link/modmgr.h"

int LinkGraphHost::SendStop() { return LinkSendString(Owner, 11000, "", 0); }

void LinkGraphHost::ReadFailed(WWindow* owner, int code, const WString& text)
{
    if (!Failed || !Failed(owner, code, text)) GraphWindowHost::ReadFailed(owner, code, text);
}

// A stop that failed because the link is gone says so, with the link's
// reason; one the controller refused is the stop's own failure.
void LinkGraphHost::StopFailed(WWindow* owner)
{
    // Codes 7 to 11 count as the controller's refusal: 9 gives the plain stop text, 12 the link's
    // reason.
    const bool linkGone = StopResult != 0 && (StopResult < 7 || StopResult > 11);
    const WString text = linkGone ? GraphStopLinkGoneText(GetCommErrMsg(StopResult)) : WString(GraphStopFailedText);
    if (Failed && Failed(owner, StopResult, text)) return;
    if (linkGone) {
        ShowError(owner, text);
        return;
    }
    GraphWindowHost::StopFailed(owner);
}

int LinkGraphHost::ReadFile(const WString& hostFile, const WString& controllerFile)
{
    return LinkReadFile(Owner, hostFile, controllerFile, 0);
}

int LinkGraphHost::WriteFile(const WString& hostFile, const WString& controllerFile)
{
    return LinkWriteFile(Owner, hostFile, controllerFile, ShowProgress | ShowErrors);
}

uint32_t LinkGraphHost::GetReplyError() { return DllCommGetReplyError(); }

WString LinkGraphHost::GetErrorText(int code) { return GetCommErrMsg(code); }
