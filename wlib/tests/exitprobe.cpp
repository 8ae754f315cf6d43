// Ends with the exit code named by WLIB_PROBE, so a test can see that the
// environment it gave reached the started program.
#include <cstdlib>

int main()
{
    const char* code = std::getenv("WLIB_PROBE");
    return code ? std::atoi(code) : 100;
}
