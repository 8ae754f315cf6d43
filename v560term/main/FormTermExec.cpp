// The executable, message, graph, option and help commands.
#include "v560term/main/FormTerm.h"

bool FormTerm::OnExecCommand(int)
{
    return false;
}
