// The program's record of the serial lines it holds, offered to the copies
// of the foundation inside the shared libraries it loads: a line that a
// library opens (the controller link's port) is then given back by the
// program's handler when a signal ends the process, as a line the program
// opens itself is. A program that loads such libraries links this unit and
// exports the three names (virko_offer_lines in virko/CMakeLists.txt); the
// library's copy finds them by name and hands its lines over.
#include "virko/tempfiles.h"

extern "C" {
__attribute__((visibility("default"))) int VirkoKeepExclusiveLine(int Fd) { return KeepExclusiveLine(Fd); }
__attribute__((visibility("default"))) void VirkoForgetExclusiveLine(int Token) { ForgetExclusiveLine(Token); }
__attribute__((visibility("default"))) void VirkoLineSending(int Token, int QuietMs) { LineSending(Token, QuietMs); }
}
