#include "v560term/sysdlg/syserrmsg.h"

#include "wlib/WMessageBox.h"

namespace {
// The box as a plain modeless message box shown by the GUI thread: a box of
// its own thread could not draw, and a modal one would stop the tabs filling.
int OpenBox = 0;
int Shows = 0;

const char* const Caption = "V560 System Error";
const char* const Text =
    "The V560 controller reports a serious SYSTEM ERROR!\r\n\r\n"
    "Please refer to the \"SystemMsg\" window for details.\r\n";
}  // namespace

void ShowSysErrMsg()
{
    if (SysErrMsgActive()) return;
    OpenBox = WMessageBox::ShowModeless(Text, Caption, WMB_OK | WMB_ICONERROR);
    ++Shows;
}

bool SysErrMsgActive() { return OpenBox && WMessageBox::IsOpen(OpenBox); }

int SysErrMsgShows() { return Shows; }

void CloseSysErrMsg()
{
    if (OpenBox) WMessageBox::CloseModeless(OpenBox);
    OpenBox = 0;
}
