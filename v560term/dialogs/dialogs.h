// What the main form uses of the settings dialog and the general dialogs.
#pragma once

#include "v560term/dialogs/DlgGlobalSettings.h"
#include "v560term/dialogs/RunTimeErrorInfo.h"
#include "v560term/dialogs/about.h"
