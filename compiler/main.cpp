// tlc: the TALIX compiler.
#include "compiler/driver.h"

int main(int argc, char** argv) { return tlc::TLCMain(argc, argv); }
