#include "v560term/graphs/LinkGraphHost.h"

#include "v560term/graphs/remoteset.h"
#include "v560term/link/commthread.h"
#include "v560term/link/modmgr.h"

int LinkGraphHost::SendStop() { return LinkSendString(Owner, 11000, "", 0); }

void LinkGraphHost::ReadFailed(WWindow* owner, int code, const WString& text)
{
    if (!Failed || !Failed(owner, code, text)) GraphWindowHost::ReadFailed(owner, code, text);
}

void LinkGraphHost::StopFailed(WWindow* owner)
{
    if (!Failed || !Failed(owner, StopResult, GraphStopFailedText)) GraphWindowHost::StopFailed(owner);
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
