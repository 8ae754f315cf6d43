// Starting a choice: its command in its folder, with an argument vector.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// Params split at blanks; double quotes group blanks into one argument and are
// dropped. Nothing else is interpreted: no variables, patterns or escapes.
std::vector<std::string> SplitParams(const std::string& params);

enum class LaunchResult { Started, NoDirectory, NotStarted };

// A started program whose end the installer waits for, so that what a setup
// did, or why it could not finish, is told to the user. What the program
// writes to its standard output and error is kept, in the order written, in
// an anonymous file of its own; the program keeps running when this object
// goes.
class StartedCommand {
public:
    StartedCommand(std::string command, pid_t pid, int errorFile);
    ~StartedCommand();
    StartedCommand(const StartedCommand&) = delete;
    StartedCommand& operator=(const StartedCommand&) = delete;

    // True once the program has ended (looked at without waiting).
    bool Ended();
    // Waits until the program has ended.
    void Wait();
    // Waits at most seconds for the program to end: true when it has.
    bool WaitFor(int seconds);
    // Ends the program and everything it started (its process group, which
    // it leads) at once, whatever signals it ignores, and waits for it.
    void Stop();
    // Sends sig to the program alone (not to what it started).
    void Signal(int sig);
    // Once ended: true when signal sig ended it.
    bool EndedBySignal(int sig) const;
    // The last lines the program wrote so far.
    std::string Said() const { return ErrorTail(); }
    // Once ended: empty when it ended with exit code 0; otherwise the command
    // and how it ended ("setup failed with exit code 3").
    std::string HowEnded() const;
    // Once ended: empty when it ended with exit code 0; otherwise how it
    // ended and the last lines it wrote.
    std::string FailureText() const;
    // Copies all it wrote so far to fd.
    void CopyErrors(int fd) const;

private:
    std::string ErrorTail() const;
    std::string Command;
    pid_t Pid;
    int ErrorFile;
    bool Done = false;
    int Status = 0;
};

// Changes the current folder to dir and starts command (relative to dir or
// absolute) detached: an executable file with argv {command, params...}, any
// other existing file with {opener, file}. Started only once the new process
// has begun to run the program; a failed start is reported back by it.
// With watch, the program is the caller's child, its standard output and
// error go to a file of its own, and *watch receives it to wait for.
LaunchResult LaunchCommand(const std::string& dir, const std::string& command, const std::string& params,
                           const std::string& opener = "xdg-open", std::unique_ptr<StartedCommand>* watch = nullptr);
