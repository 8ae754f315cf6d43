#include "v560term/graphs/LinkGraphHost.h"

#include "v560term/link/commthread.h"
#include "v560term/link/modmgr.h"

bool LinkGraphHost::SendStop() { return LinkSendString(Owner, 11000, "", 0) == 0; }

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
