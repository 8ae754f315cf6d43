// The File and Build commands and the editor start.
#include "v560term/main/FormTerm.h"
#include "v560term/project/ProjectSingle.h"

bool FormTerm::OnBuildCommand(int id)
{
    switch (id) {
    case CmdNewProject: OnNewProject(); return true;
    case CmdOpenCfg: OpenFileOfKind(ID_cfg); return true;
    case CmdOpenTlc: OpenFileOfKind(ID_tlc); return true;
    case CmdOpenTlx: OpenFileOfKind(ID_tlx); return true;
    default: return false;
    }
}
