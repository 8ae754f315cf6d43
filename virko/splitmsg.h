// Splitting a message text into display lines, and system error texts.
#pragma once
#include <cstdint>

#include "virko/app.h"
#include "virko/String.h"

// Splits Msg (consumed) at line feeds into a ring of ListNodes that each hold
// a new String; a line starting with byte 1 is centred in the common width.
// Bounds becomes (0, 0)-(width, lines). Free the ring with FreeMessageLines.
ListNode<String>* SplitMessage(String& Msg, Rect& Bounds, int MinWidth);
void FreeMessageLines(ListNode<String>* First);

// The text of a system error number.
String GetSysErrorMsg(int Code);
