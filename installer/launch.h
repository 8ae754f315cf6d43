// Starting a choice: its command in its folder, with an argument vector.
#pragma once

#include <string>
#include <vector>

// Params split at blanks; double quotes group blanks into one argument and are
// dropped. Nothing else is interpreted: no variables, patterns or escapes.
std::vector<std::string> SplitParams(const std::string& params);

enum class LaunchResult { Started, NoDirectory, NotStarted };

// Changes the current folder to dir and starts command (relative to dir or
// absolute) detached: an executable file with argv {command, params...}, any
// other existing file with {opener, file}. Started only once the new process
// has begun to run the program; a failed start is reported back by it.
LaunchResult LaunchCommand(const std::string& dir, const std::string& command, const std::string& params,
                           const std::string& opener = "xdg-open");
