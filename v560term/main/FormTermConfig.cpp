// The configuration commands.
#include "v560term/main/FormTerm.h"

bool FormTerm::OnConfigCommand(int)
{
    return false;
}
