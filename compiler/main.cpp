// tlc: the TALIX compiler.
#include "compiler/driver.h"
#include "virko/textmode/tmode.h"

int main(int argc, char** argv)
{
    // The text-mode framework's persistent classes are registered at start,
    // as in every program that links it.
    tmode::RegisterClasses();
    return tlc::TLCMain(argc, argv);
}
