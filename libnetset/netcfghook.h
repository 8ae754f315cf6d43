// The check-failure routine of libnetset (see NetCfgInit).
#pragma once

#include "libnetset/libnetset.h"

// Stores Callback, saves the routine that stands in CheckFailed and installs the library's own.
void NetCfgHookInstall(ErrorCallback Callback);
