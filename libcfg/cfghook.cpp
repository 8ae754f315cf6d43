// A failed check inside the library is reported to the host's callback when one was given, else to
// the routine that was installed before CfgInit; either way the process then ends.
#include "libcfg/cfghook.h"

#include "virko/libhook.h"

namespace {
struct CfgHookTag;
using Hook = LibraryHook<CfgHookTag>;
}  // namespace

// With a callback the kind and the condition also go to the standard error stream first.
void CfgHookInstall(ErrorCallback Callback) { Hook::Install(Callback, HookEcho::Stderr); }

void CfgHookClearCallback() { Hook::ClearCallback(); }
