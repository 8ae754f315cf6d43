// The threads this process runs, by name, as the system lists them.
//
// A thread that a row starts and that lives on past the row runs beside every
// later row of the program, and a death test (or any child of test code) of
// those rows then forks beside it. A row that ends its threads shows it here,
// by the name the thread gave itself.
#pragma once
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <dirent.h>

namespace testkit {

// How many threads of this process are named Name (as /proc/self/task/*/comm
// has it: at most 15 characters).
inline int ThreadsNamed(const std::string& Name)
{
    DIR* Tasks = opendir("/proc/self/task");
    if (!Tasks) return -1;
    int Count = 0;
    while (const dirent* E = readdir(Tasks)) {
        if (E->d_name[0] == '.') continue;
        std::ifstream Comm(std::string("/proc/self/task/") + E->d_name + "/comm");
        std::string Line;
        if (std::getline(Comm, Line) && Line == Name) ++Count;
    }
    closedir(Tasks);
    return Count;
}

// Waits until no thread of this process is named Name, at most Bound (a thread
// that has been joined may stay in the list a moment longer); true when none is.
inline bool NoThreadNamed(const std::string& Name,
                          std::chrono::milliseconds Bound = std::chrono::seconds(10))
{
    const auto Deadline = std::chrono::steady_clock::now() + Bound;
    for (;;) {
        if (ThreadsNamed(Name) == 0) return true;
        if (std::chrono::steady_clock::now() > Deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace testkit
