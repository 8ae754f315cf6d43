// A failed check inside the library is reported to the host's callback when one was given, else to
// the routine that was installed before NetCfgInit; either way the process then ends.
#include "libnetset/netcfghook.h"

#include "virko/libhook.h"

namespace {
struct NetCfgHookTag;
using Hook = LibraryHook<NetCfgHookTag>;
}  // namespace

// With a callback the kind and the condition also go to the standard error stream first.
void NetCfgHookInstall(ErrorCallback Callback) { Hook::Install(Callback, HookEcho::Stderr); }
