#include "v560term/link/logs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/link/MainFormServices.h"
#include "virko/check.h"
#include "virko/readfile.h"
#include "virko/wholefile.h"
#include "wlib/bars.h"

namespace {
struct LogData {
    WString Name;
    WString Path;
    FILE* LogFile = nullptr;
    bool HasData = false;
    bool WriteFailed = false;
    // Recursive: a writer on the GUI thread may come in while Save's dialog runs.
    std::recursive_mutex LogSema;
};

const char* const Prefixes[3] = {"V560Sys", "V560User", "V560Ser"};
LogData Logs[3];
WString LogFolder;     // the private folder, ending with '/'
WString LastSavePath;

#define LOG_CHECK(cond) Check(CheckKindText[ckCheckFailed], #cond, (cond) ? 0 : 1, VIRKO_FILE, __LINE__)

void Open(int i)
{
    LogData& D = Logs[i];
    LOG_CHECK(D.LogFile == 0);
    D.Path = LogFolder + D.Name;
    D.LogFile = std::fopen(D.Path.c_str(), "wb");
    // A log that cannot be made leaves the terminal running without it;
    // saving it then says so.
    D.HasData = false;
    D.WriteFailed = false;
}

void Close(int i)
{
    LogData& D = Logs[i];
    if (D.LogFile) {
        std::fclose(D.LogFile);
        D.LogFile = nullptr;
    }
    if (!D.Path.IsEmpty()) std::remove(D.Path.c_str());
}

void Write(int i, const WString& text)
{
    LogData& D = Logs[i];
    WString failure;
    {
        std::lock_guard<std::recursive_mutex> l(D.LogSema);
        // Flushed at once, so that a full disk shows here and not at some later write.
        if (D.LogFile && (std::fputs(text.c_str(), D.LogFile) < 0 || std::fflush(D.LogFile) != 0)) {
            // A full disk ends this log, not the terminal.
            std::fclose(D.LogFile);
            D.LogFile = nullptr;
            if (!D.WriteFailed) {
                D.WriteFailed = true;
                failure = FormatStr("Log file %s cannot be written; the log is off.", D.Path.c_str());
            }
        }
        D.HasData = true;
    }
    // The box of a writer on another thread waits for the GUI thread, which
    // may itself be waiting for this log (clearing or saving it): never
    // hold the log while the box is up.
    if (!failure.IsEmpty()) ShowError(failure);
}

// Copies the log to the file the user chose: 0 or an errno value. A
// failure leaves an older file of that name as it was.
int CopyFile(const WString& from, const WString& to)
{
    WholeFileWriter out(to.str());
    int err = out.Open();
    if (err == 0) err = out.WriteFrom(from.c_str());
    if (err == 0) err = out.Commit();
    return err;
}

void Save(int i)
{
    LogData& D = Logs[i];
    std::unique_lock<std::recursive_mutex> l(D.LogSema);
    if (!D.LogFile) {
        ShowError("Log not available");
        return;
    }
    WFileDialog dlg;
    dlg.DialogMode = WFileDialog::Mode::Save;
    dlg.Filters = {{"Data File (*.dat)", "*.dat"}, {"Text File (*.txt)", "*.txt"}, {"All Files (*.*)", "*.*"}};
    if (LastSavePath.IsEmpty()) {
        char cwd[4096];
        LastSavePath = WString(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/*.dat";
    }
    dlg.InitialPath = LastSavePath;
    dlg.Title = "";
    if (!dlg.Run(MainForm)) return;
    LastSavePath = dlg.GetPath();
    std::fclose(D.LogFile);
    int err = CopyFile(D.Path, LastSavePath);
    D.LogFile = std::fopen(D.Path.c_str(), "ab");
    if (err != 0) {
        // The log keeps its data: it has not been saved.
        l.unlock();
        ShowError(FormatStr("Cannot save the log to %s: %s", LastSavePath.c_str(),
                            err == NotRegularFile ? ReadErrorText(err) : std::strerror(err)));
        return;
    }
    D.HasData = false;
}

void Clear(int i)
{
    LogData& D = Logs[i];
    std::lock_guard<std::recursive_mutex> l(D.LogSema);
    Close(i);
    Open(i);
}

void View(int i)
{
    LogData& D = Logs[i];
    if (!D.LogFile) return;
    std::fflush(D.LogFile);
    if (MainFormHost) MainFormHost->EditFile(D.Path, 1, false);
}
}  // namespace

namespace LogMgr {

void Init(const WString& folder)
{
    WString base = folder.IsEmpty() ? WString("/tmp") : folder;
    if (base[base.size() - 1] != '/') base += "/";
    // One folder of this process only, so the names inside need not be secret.
    std::string templ = (base + "v560term-XXXXXX").str();
    if (!mkdtemp(templ.data())) {
        const int err = errno;
        ShowError(FormatStr("Cannot create a folder for the logs in %s: %s", base.c_str(), std::strerror(err)));
        return;
    }
    LogFolder = WString(templ) + "/";
    WString suffix = WString(templ).Substring(int(templ.size()) - 6);
    for (int i = 0; i < 3; ++i) {
        std::lock_guard<std::recursive_mutex> l(Logs[i].LogSema);
        Logs[i].Name = WString(Prefixes[i]) + suffix + ".log";
        Open(i);
    }
}

void Done()
{
    for (int i = 0; i < 3; ++i) {
        std::lock_guard<std::recursive_mutex> l(Logs[i].LogSema);
        Close(i);
        Logs[i].Path = WString();
    }
    if (!LogFolder.IsEmpty()) rmdir(LogFolder.c_str());
    LogFolder = WString();
}

void WriteSysLog(const WString& t) { Write(0, t); }
void WriteUserLog(const WString& t) { Write(1, t); }
void WriteSerLog(const WString& t) { Write(2, t); }
void SaveSysLog() { Save(0); }
void SaveUserLog() { Save(1); }
void SaveSerLog() { Save(2); }
void ClearSysLog() { Clear(0); }
void ClearUserLog() { Clear(1); }
void ClearSerLog() { Clear(2); }
void ViewSysLog() { View(0); }
void ViewUserLog() { View(1); }
void ViewSerLog() { View(2); }
bool SysLogHasData() { return Logs[0].HasData; }
bool UserLogHasData() { return Logs[1].HasData; }
bool SerLogHasData() { return Logs[2].HasData; }
WString GetLogPath(int i) { return Logs[i].Path; }

}  // namespace LogMgr
