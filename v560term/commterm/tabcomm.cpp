/*
 * Builds the console page by handing its spec to TextPage.
 */
#include "v560term/commterm/tabcomm.h"

TabComm::TabComm() : TextPage(MakeTextPageSpec("TabComm", "CommMsg", "rt_Comm"), 5) {}
