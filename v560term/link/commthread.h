// The link object: every controller command of the terminal runs on a
// worker thread while the calling GUI thread keeps its windows alive, one
// command at a time, with an optional progress window and error box.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "libcomm/libcomm.h"
#include "v560term/link/filetrans.h"
#include "v560term/link/ProgressForm2.h"
#include "v560term/link/V560SysInfo.h"
#include "wlib/thread.h"
#include "wlib/window.h"

// The link commands; each has a row in the command table (commthread.cpp):
// its name, whether the program is stopped first, its caption, progress and
// time-outs, and the library call of the standard sequence.
enum class LinkCommand : int {
    Connect = 0, DisConnect, AutoBaud, Open, NOP, Stop, Start, SendOS, SendProgram3, SendProgram6, SendCfg,
    SetTime, SetPassword, GetPassword, GetCfg, GetProgram, SysInfo, Reboot, GetIFVersion, ClearPersistent,
    SendPersistent, GetPersistent, SendString, Terminal, ModuleInit, ModuleInitAll, GetAI, SetAO, GetDI, SetDO,
    HWError, WriteFileData, ReadFileData, WriteFile, WriteFiles, ReadFile, ReadFiles, DeleteFile, DeleteFiles,
    MoveFile, Directory, Flush, FileSysInfo, None
};
extern const std::array<const char*, 44> LinkCommandNames;  // derived from the command table

// Flags of every link function.
enum : int { ShowProgress = 1, ShowErrors = 2 };

// The result of a command that needs the controller's program stopped when
// the user did not allow the stop: nothing was sent. Apart from the
// library's codes; it says nothing of the link.
constexpr int LinkDeclined = 100;
// The result of a read asked for once the close has begun: nothing was sent.
constexpr int LinkClosing = 101;

struct LinkCommandRow;

class CommThread : public WObject {
public:
    CommThread();
    ~CommThread() override;

    WCriticalSection CS{WCS_GUI_PUMPS};

    int RunCommand(WWindow* owner, LinkCommand cmd, int flags, void* a1 = nullptr, void* a2 = nullptr,
                   void* a3 = nullptr);
    // Waits (keeping the GUI alive) until no worker runs.
    void WaitIdle();
    bool IsBusy() const { return Workers > 0; }
    LinkCommand GetLastCmd() const { return LastCmd; }

    // Longest time a flush may take before the command gives up (ms).
    int FlushLimitMs = 10 * 60 * 1000;
    // The user has asked to close while the terminal is at work (GUI
    // thread): a command under way stops at its next piece (a flush's next
    // poll, a list's next file, a scan's next rate), and one still running
    // after CutGraceMs is cut there, also amid a frame that is going out or
    // a reply it waits for (the library lets go of the request; the
    // controller drops a cut frame); its box names it and what the
    // controller holds now. After a cut no command but the cut of the link
    // runs. It stays asked.
    void AskStop();
    // How long a command under way may still take before the close cuts it
    // (ms): a moment, as a cut send still holds the line silent for up to
    // COMM_CUT_HOLD_MOST after it, and the close ends within 10 s.
    int CutGraceMs = 1000;
    bool IsStopAsked() const { return StopAsked; }
    // The close has cut a command under way.
    bool CutByTheClose() const { return CutAtClose; }
    // Asks the user whether the program may be stopped for the command
    // (GUI thread; true: yes). Set by the main form; without it the answer
    // is no.
    std::function<bool(LinkCommand)> AskStopFor;
    // Asks the user whether the program may be stopped for a command that
    // needs it stopped (Test I/O's reads, Send Config, Send Operating
    // System, a module's initialisation), before anything is sent (GUI
    // thread; true: yes). Without it, or on another thread, the answer is no
    // and the command gives LinkDeclined.
    std::function<bool(LinkCommand)> AskStopBefore;
    // This terminal has stopped the controller's program on this link and
    // not started it since: no command needs to stop it or ask again.
    bool ProgramKnownStopped() const { return ProgramStopped; }
    // Worker: a serial line just opened on which the controller is still
    // sending the rest of a reply that an earlier program asked for (and did
    // not wait for) is read away until it is quiet, the progress window
    // saying so and how long it may take (anyRate: the controller's speed is
    // not known yet, rate is the slowest tried).
    void WaitOutEarlierReply(const char* target, uint32_t rate, bool anyRate);
    // Tests: sees each progress window just before it is closed.
    std::function<void(ProgressForm2&)> OnProgressClosing;
    // Tests: the progress window now open, if any (GUI thread).
    const ProgressForm2* ProgressWindow() const { return PForm; }

private:
    unsigned long ThreadFunc();
    // Runs the command set up in Cmd and the slots on a worker, with its
    // progress window when flags ask for one; its result.
    int RunWorker(int flags);
    bool NeedsStopFirst(LinkCommand cmd);
    void ClosePForm();
    TransferInfo* ArmTransferInfo();
    void SetTimeouts(double rx, double tx);
    void RestoreTimeouts();

    // Progress helpers: nothing happens without a window.
    ProgressForm2& NeedPForm();
    void Action(const WString& text);
    // Words of a wait, too long for the progress window's caption alone.
    void WaitWords(const WString& text);
    void StdStart(bool autoAdvance);
    void StdStart(unsigned limit);
    void StdDone();
    void FileMode(int mode);
    void FileItem();
    void ItemDone();
    void Total(unsigned p);
    int WriteFlush(const WString& caption, const std::function<uint32_t()>& call,
                   const std::function<void()>& beforeFlush = {});
    int FlushFileSystem(const char* device);
    int PollFlush(const char* device, bool bar2);

    int Execute(LinkCommand cmd);
    int RunRow(const LinkCommandRow& row);
    int ExecAutoBaud();
    // AutoBaud: tries each rate once (Arg2; Arg3 gets the one answered);
    // after a scan that no rate answered, leaves the line silent for the
    // slowest rate's frame time (false: the close was asked, or no wait applies).
    int ScanRates();
    bool SilenceBeforeScanAgain();
    int ExecGetIFVersion();
    int ExecWriteFileData();
    int ExecWriteFile();
    int ExecFlush();
    int WriteOneFile(const char* host, const char* target);
    int WriteFileList(FileTransList& list);
    int WriteFilesFlushing(FileTransList& list);
    int ReadOneFile(const char* host, const char* source);
    int ReadFileList(FileTransList& list);
    int DeleteFileList(FileTransList& list);

    WWindow* Owner = nullptr;
    ProgressForm2* PForm = nullptr;
    WThread* Current = nullptr;
    std::atomic<int> Workers{0};
    LinkCommand Cmd = LinkCommand::None;
    LinkCommand LastCmd = LinkCommand::None;
    void* Arg1 = nullptr;
    void* Arg2 = nullptr;
    void* Arg3 = nullptr;
    uint32_t IFVersion = 0;
    double OldRXTimeout = 0, OldTXTimeout = 0;
    std::atomic<bool> StopAsked{false};
    // The running command ended because the stop was asked (its worker's).
    bool Stopped = false;
    // The close asked the library to cut the command under way: until the
    // link is cut, nothing more is sent (GUI thread).
    bool Aborting = false;
    bool CutAtClose = false;
    std::unique_ptr<WTimer> CutTimer;
    // The command running when the close was asked (GUI thread).
    bool CutThisCommand = false;
    // The user said yes to stopping the program for the command (worker reads it).
    bool StopForCommand = false;
    // The program was stopped by this terminal on this link (the worker sets it).
    std::atomic<bool> ProgramStopped{false};
    // The serial link's rate (baud); 0 for a network link (the worker sets it).
    std::atomic<uint32_t> LineRate{0};
    // At the stop asked: fails the command as stopped (the worker's).
    bool StopHere();
    // The link was just opened and nothing asked on it yet (worker).
    bool FirstOnLink = false;
    // The command's caller asked for its progress window (ShowProgress).
    bool ProgressAsked = false;
    bool SilenceBeforeOnceMore(int result);
    void SayOnEndingSignal();
};

extern CommThread* CT;
// What the box at the end of a close tells of a command the close cut: its
// name and what the controller holds now. result: the command's (a write
// whose frame was cut gives COMM_WRITE_ERROR).
// state: what the link object knows of the controller at the cut.
struct CutState {
    bool ProgramStopped = false;   // this terminal stopped the controller's program
    uint32_t LineRate = 0;         // the serial link's rate; 0: a network link
    uint32_t ReplyBytesLeft = 0;   // a read: the bytes of the reply the controller has still to send
};
WString StoppedByTheCloseText(LinkCommand cmd, int result, const CutState& state = {});
// What the close's box tells of a command of the user's that the close
// ended between its link commands (the polls of Test I/O): its title, and
// that the program this terminal stopped for it stays stopped.
WString EndedByTheCloseText(const char* title, bool programStopped);
// The command only reads: it changes nothing on the controller.
bool ChangesNothing(LinkCommand cmd);
// The name of a command as the user knows it ("Get System Info").
const char* LinkCommandTitle(LinkCommand cmd);
void CreateCommThread();
// Ends the link object (tests and the end of the program): waits for a
// running command first.
void DeleteCommThread();
void LinkWaitIdle();

// ---- the link functions (GUI thread or any other; one command at a time)

int LinkConnect(WWindow* owner, const WString& address, uint32_t speed, int flags);
int LinkDisConnect(WWindow* owner, int flags);
int LinkAutoBaud(WWindow* owner, const WString& port, const uint32_t* rates, uint32_t& found, int flags);
int LinkNOP(WWindow* owner, int flags);
int LinkStop(WWindow* owner, int flags);
int LinkStart(WWindow* owner, int flags);
int LinkSendOS(WWindow* owner, const WString& osFile, uint32_t reboot, int flags);
int LinkSendProgram3(WWindow* owner, const void* data, uint32_t size, int flags);
int LinkSendProgram6(WWindow* owner, const WString& tlxPath, int flags);
int LinkSendCfg(WWindow* owner, const void* data, uint32_t size, int flags);
int LinkSetTime(WWindow* owner, int flags);
int LinkSetPassword(WWindow* owner, const WString& password, int flags);
// The longest password (in bytes, without its NUL) that LinkSetPassword can
// give a controller of that interface version; 0: no limit of the link's.
// Before interface 6 the password travels in a 16-byte field.
size_t MaxPasswordBytes(uint32_t ifVersion);
int LinkGetPassword(WWindow* owner, WString& password, int flags);
int LinkGetCfg(WWindow* owner, void*& data, uint32_t& size, int flags);
// The controller's retrieve request carries no password; the text is not sent.
int LinkGetProgram(WWindow* owner, const WString& hostFile, const WString& password, int flags);
int LinkSysInfo(WWindow* owner, V560SysInfo* info, int flags);
int LinkReboot(WWindow* owner, int flags);
int LinkGetIFVersion(WWindow* owner, uint32_t& version, int flags);
int LinkClearPersistent(WWindow* owner, int flags);
int LinkSendPersistent(WWindow* owner, const WString& file, int flags);
int LinkGetPersistent(WWindow* owner, const WString& file, int flags);
int LinkSendString(WWindow* owner, uint32_t code, const WString& text, int flags);
int LinkTerminal(WWindow* owner, uint32_t mode, int flags);
int LinkModuleInit(WWindow* owner, const WString& port, int flags);
int LinkModuleInitAll(WWindow* owner, int flags);
int LinkGetAI(WWindow* owner, const WString& port, double& value, int flags);
int LinkSetAO(WWindow* owner, const WString& port, double value, int flags);
int LinkGetDI(WWindow* owner, const WString& port, uint32_t& value, int flags);
int LinkSetDO(WWindow* owner, const WString& port, uint32_t value, int flags);
int LinkWriteFileData(WWindow* owner, const void* data, uint32_t size, const WString& target, int flags);
int LinkReadFileData(WWindow* owner, void*& data, uint32_t& size, const WString& source, int flags);
int LinkWriteFile(WWindow* owner, const WString& hostFile, const WString& target, int flags);
int LinkWriteFiles(WWindow* owner, FileTransList* list, int flags);
int LinkReadFile(WWindow* owner, const WString& hostFile, const WString& source, int flags);
int LinkReadFiles(WWindow* owner, FileTransList* list, int flags);
int LinkDeleteFile(WWindow* owner, const WString& name, int flags);
int LinkDeleteFiles(WWindow* owner, FileTransList* list, int flags);
int LinkMoveFile(WWindow* owner, const WString& from, const WString& to, int flags);
// A listing that is cut short gives COMM_INVALID_REPLY with the entries read so far.
int LinkDirectory(WWindow* owner, const WString& folder, V560DirEntryList* list, int flags);
int LinkFlush(WWindow* owner, const WString& device, int flags);
int LinkFileSysInfo(WWindow* owner, const WString& device, void* info, int flags);
