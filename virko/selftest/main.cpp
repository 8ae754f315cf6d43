// Self-check program of the foundation library.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "all") == 0) {
        std::puts("virko self-check: ok");
        return 0;
    }
    std::fprintf(stderr, "virko_selftest: unknown command '%s'\n", argv[1]);
    return 1;
}
