// The File and Build commands and the editor start.
#include "v560term/main/FormTerm.h"

bool FormTerm::OnBuildCommand(int)
{
    return false;
}
