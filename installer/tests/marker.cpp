// A stand-in for a medium's command in the installer's tests: records where
// it ran and the argument vector it got in "marker.txt" of its current folder
// (written whole under another name first, so a reader never sees half), and
// adds a line to "runs.log" there for every start; "fds.txt" lists the open
// descriptors above the standard three that it inherited. With the first
// argument "--fail=TEXT" it then writes TEXT to its standard error and ends
// with exit code 3, as a setup that cannot finish. Every argument
// "--out=TEXT" or "--err=TEXT" writes TEXT as a line to its standard output
// or error, in the order given, as a setup says what it did.
#include <cstdio>
#include <dirent.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    char cwd[4096];
    std::string text = std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    for (int i = 0; i < argc; ++i) text += std::string("arg=") + argv[i] + "\n";
    if (std::FILE* runs = std::fopen("runs.log", "ab")) {
        std::fputs("run\n", runs);
        std::fclose(runs);
    }
    std::string fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd > 2 && fd != own) fds += std::string(e->d_name) + "\n";
        }
        closedir(d);
    }
    if (std::FILE* f = std::fopen("fds.txt", "wb")) {
        std::fputs(fds.c_str(), f);
        std::fclose(f);
    }
    std::FILE* f = std::fopen("marker.tmp", "wb");
    if (!f) return 1;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    ok = ok && std::rename("marker.tmp", "marker.txt") == 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--out=", 0) == 0) std::printf("%s\n", arg.c_str() + 6);
        if (arg.rfind("--err=", 0) == 0) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", arg.c_str() + 6);
        }
    }
    std::fflush(stdout);
    std::string fail = argc > 1 ? argv[1] : "";
    if (fail.rfind("--fail=", 0) == 0) {
        std::fprintf(stderr, "%s\n", fail.c_str() + 7);
        return 3;
    }
    return ok ? 0 : 1;
}
