// Ready-made questions on top of the menus: a choice among the lines of a
// text, yes/no questions and running a menu stored in the resource file.
#pragma once

#include "virko/textmode/menu.h"

namespace tmode {

// The number of the chosen line of Text (1 = first), 0 when aborted.
int16_t ChoiceBox(const String& Header, const String& Text);
// 2 for the first answer of message 104, 1 for the second, 0 when aborted.
int16_t AskYesNo(const String& Question);
// ChoiceBox over the lines of message 105.
int16_t AskChoice(const String& Header);
int16_t AskYesNo101();
int16_t AskYesNo103();
int16_t AskChoice102();
int16_t AskChoice100();
// Runs the menu stored under Name; the ID chosen, 0 when aborted.
int16_t RunResourceMenue(const String& Name);

} // namespace tmode
