// Placeholder until the listing writer exists: no compiler listing is open.
#include "compiler/Listing.h"

namespace tlc {

std::FILE* ListingFile() { return nullptr; }

}  // namespace tlc
