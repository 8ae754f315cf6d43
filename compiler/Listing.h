// The compiler listing (".tll") as far as the scanner and the messages write into it.
// Null while no listing is open.
#pragma once
#include <cstdio>

namespace tlc {

std::FILE* ListingFile();

}  // namespace tlc
