// The check-failure routine of libcfg (see CfgInit).
#pragma once

#include "libcfg/libcfg.h"

// Stores Callback (null clears it), saves the routine that stands in CheckFailed and installs the
// library's own.
void CfgHookInstall(ErrorCallback Callback);
// Forgets the host callback; failed checks then go to the saved routine.
void CfgHookClearCallback();
