// A failed check inside the library is reported to the host's callback when one was given, else to
// the routine that was installed before CfgInit; either way the process then ends.
#include "libcfg/CfgHook.h"

#include <cstdio>
#include <unistd.h>

#include "virko/check.h"

namespace {

ErrorCallback HostCallback = nullptr;
CheckFailedFunc SavedCheckFailed = nullptr;

void LibraryCheckFailed(const char* Kind, const char* Message, int Code, const char* File, int Line) {
  if (HostCallback) {
    fprintf(stderr, "%s%s", Kind, Message);
    char Text[2048];
    if (Code != 0)
      snprintf(Text, sizeof Text, "%s%s (= %d), file %s, line %d", Kind, Message, Code, File, Line);
    else
      snprintf(Text, sizeof Text, "%s%s, file %s, line %d", Kind, Message, File, Line);
    HostCallback(Text);
  } else if (SavedCheckFailed) {
    SavedCheckFailed(Kind, Message, Code, File, Line);
  }
  fputs("ABNORMAL TERMINATION\n", stderr);
  _exit(255);
}

}  // namespace

void CfgHookInstall(ErrorCallback Callback) {
  HostCallback = Callback;
  if (CheckFailed != LibraryCheckFailed) SavedCheckFailed = CheckFailed;
  CheckFailed = LibraryCheckFailed;
}

void CfgHookClearCallback() { HostCallback = nullptr; }
