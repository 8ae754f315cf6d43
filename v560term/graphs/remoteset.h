// The remote settings set of a graph window: the controller keeps it in one ini
// file ("sys:ytgraph.ini", "sys:xygraph.ini") that travels through a file of the
// host's temporary folder. Both graph windows read, save and switch their sets
// the same way; only the set's type, file names and what follows differ.
#pragma once

#include <functional>

#include "v560term/base/IniFile.h"
#include "v560term/graphs/FormGraphWindow.h"

// Reads the controller file into `load`. True when the set was loaded; false
// when the controller has none yet (nothing shown) or after an error was shown
// (a link error also cuts the link).
bool ReadRemoteSet(WWindow* owner, GraphWindowHost& host, const char* tempName, const char* controllerFile,
                   const std::function<void(const IniFile&)>& load);

// Writes the set that `save` puts into an ini file to the controller file, after
// asking when a valid remote set would be overwritten. True when the controller
// file now holds the set; false when the user declined or an error was shown.
bool WriteRemoteSet(WWindow* owner, GraphWindowHost& host, bool remoteValid, bool localActive,
                    const char* tempName, const char* controllerFile, const std::function<void(IniFile&)>& save);

// The text of a failed graph stop's box.
inline constexpr const char* GraphStopFailedText = "Failed to send graph-stop command";
// The text of a graph stop that failed because the link is gone, with the
// link's reason ("No reply").
inline WString GraphStopLinkGoneText(const WString& reason)
{
    return "The link to the controller is gone (" + reason + "): the graph output was not stopped";
}

// Stops the graph output before the window switches sets: true when the link is
// down or the stop went out, false after the host was told of the failure.
bool StopGraphForSwitch(WWindow* owner, GraphWindowHost* host);

// Shows which set is active on the window's two option buttons.
void ShowActiveSet(WOptionButton* local, WOptionButton* remote, bool localActive);
