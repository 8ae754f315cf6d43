// The port commands through the terminal's link object.
#include "v560term/calib/IOTestData.h"

#include "v560term/link/commthread.h"
#include "v560term/link/modmgr.h"

namespace {
// Forwards each port command to the terminal's link functions and hands out one shared object for
// them, so callers depend only on the IOLink interface.
class ControllerLink : public IOLink {
public:
    int GetAI(WWindow* o, const WString& port, double& v, int f) override { return LinkGetAI(o, port, v, f); }
    int SetAO(WWindow* o, const WString& port, double raw, int f) override { return LinkSetAO(o, port, raw, f); }
    int GetDI(WWindow* o, const WString& port, uint32_t& s, int f) override { return LinkGetDI(o, port, s, f); }
    int SetDO(WWindow* o, const WString& port, uint32_t s, int f) override { return LinkSetDO(o, port, s, f); }
    int ModuleInit(WWindow* o, const WString& port, int f) override { return LinkModuleInit(o, port, f); }
    WString ErrorText(int result) override { return GetCommErrMsg(result); }
    // Once a stop is asked, any result counts as ended by the close, whatever its code.
    bool EndedByTheClose(int result) override { return result == LinkClosing || (CT && CT->IsStopAsked()); }
};
}  // namespace

IOLink& ControllerIOLink()
{
    // Built on the first call and shared by every later caller, so nobody may delete it.
    static ControllerLink link;
    return link;
}
