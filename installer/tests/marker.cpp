// A stand-in for a medium's command in the installer's tests: records where
// it ran and the argument vector it got in "marker.txt" of its current folder
// (written whole under another name first, so a reader never sees half), and
// adds a line to "runs.log" there for every start.
#include <cstdio>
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
    std::FILE* f = std::fopen("marker.tmp", "wb");
    if (!f) return 1;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename("marker.tmp", "marker.txt") == 0 ? 0 : 1;
}
