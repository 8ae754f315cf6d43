// tlc: the TALIX compiler.
#include "compiler/Driver.h"

int main(int argc, char** argv) { return tlc::TLCMain(argc, argv); }
