// The main menu's table.
#pragma once

#include "wlib/bars.h"

// The whole menu; the service popup "QUORVANT" only with the service switch.
const WMenuSpec* MainMenuTable(bool service);
// The top-level popups in menu-bar order (texts as stored).
const WVector<const char*>& MainMenuPopups(bool service);
