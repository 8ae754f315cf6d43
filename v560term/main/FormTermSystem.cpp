// The system and connection commands.
#include "v560term/main/FormTerm.h"

bool FormTerm::OnSystemCommand(int)
{
    return false;
}
