// The system, user and serial logs of one terminal run: files in a private
// folder of this process that exist while the terminal runs.
#pragma once

#include "wlib/string.h"

namespace LogMgr {
// Makes the private folder inside folder and opens the three logs empty.
void Init(const WString& folder);
// Closes and deletes the logs and the private folder.
void Done();

void WriteSysLog(const WString& text);
void WriteUserLog(const WString& text);
void WriteSerLog(const WString& text);
void SaveSysLog();
void SaveUserLog();
void SaveSerLog();
void ClearSysLog();
void ClearUserLog();
void ClearSerLog();
void ViewSysLog();
void ViewUserLog();
void ViewSerLog();
bool SysLogHasData();
bool UserLogHasData();
bool SerLogHasData();

// The path of log i (0 system, 1 user, 2 serial); empty before Init.
WString GetLogPath(int i);
}  // namespace LogMgr
