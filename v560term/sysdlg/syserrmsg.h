// The notice of a serious controller system error: an ownerless box that
// points to the system messages and leaves the terminal working while it is
// open. At most one is open at a time.
#pragma once

// Shows the box and returns at once; nothing when one is already open.
// GUI thread only.
void ShowSysErrMsg();
// True while the box is open (until the user closes it).
bool SysErrMsgActive();
// How many boxes were shown so far.
int SysErrMsgShows();
// Closes an open box (end of the program).
void CloseSysErrMsg();
