/*
 * Moves a settings set between the controller and an IniFile, with a file in the host's temporary
 * folder as the stop in between. Reading fetches the controller file first and then hands the
 * parsed ini to the caller's callback; writing lets the callback fill the ini first and then sends
 * the file. The callbacks alone know the set's type, so both directions serve either window. The
 * remaining functions stop the output, report link failures and tick the buttons.
 */
#include "v560term/graphs/remoteset.h"

#include <cerrno>
#include <unistd.h>

#include "v560term/base/boxes.h"
#include "v560term/base/savefile.h"
#include "wlib/WMessageBox.h"

namespace {
// Shared by both directions, so reading and writing word a local file failure alike.
WString TempFileError(const WString& path, const WString& reason)
{
    return "Cannnot open temporary file: " + path + "\r\nError: " + reason;
}
}  // namespace

bool ReadRemoteSet(WWindow* owner, GraphWindowHost& host, const char* tempName, const char* controllerFile,
                   const std::function<void(const IniFile&)>& load)
{
    const WString tmp = host.GetTempFolder() + tempName;
    const int r = host.ReadFile(tmp, controllerFile);
    if (r != 0) {
        ::unlink(tmp.c_str());
        // This pair of codes is an expected state, so it returns false without a box and leaves
        // the link up.
        if (r == 8 && host.GetReplyError() == 29) return false;   // no settings on the controller yet
        host.ReadFailed(owner, r, host.GetErrorText(r));
        return false;
    }
    {
        IniFile ini(tmp);
        if (!ini.Exists() || !ini.Read()) {
            ShowError(owner, TempFileError(tmp, ini.Exists() ? ini.GetErrorText() : ErrorText(ENOENT)));
            return false;
        }
        // Reached only after the file was parsed, so a failed transfer or parse leaves the
        // caller's set as it was.
        load(ini);
        ini.Close();
    }
    ::unlink(tmp.c_str());
    return true;
}

bool WriteRemoteSet(WWindow* owner, GraphWindowHost& host, bool remoteValid, bool localActive,
                    const char* tempName, const char* controllerFile, const std::function<void(IniFile&)>& save)
{
    // Any answer but Yes returns here, before a file or the controller is touched.
    if (remoteValid) {
        const char* q = localActive ? "Overwrite remote settings with local settings?" : "Overwrite settings?";
        if (WMessageBox::Message(owner, q, "Save settings", WMB_YESNO | WMB_ICONQUESTION) != WIDYES) return false;
    }
    const WString tmp = host.GetTempFolder() + tempName;
    {
        IniFile ini(tmp);
        if (!ini.Read()) {
            ShowError(owner, TempFileError(tmp, ini.GetErrorText()));
            return false;
        }
        save(ini);
        const bool written = ini.Write();
        ini.Close();
        if (!written) {
            ::unlink(tmp.c_str());
            ShowError(owner, TempFileError(tmp, ini.GetErrorText()));
            return false;
        }
    }
    const int r = host.WriteFile(tmp, controllerFile);
    ::unlink(tmp.c_str());
    // A failed write was reported by the link layer; what the controller's
    // file holds is then unknown, so the remote set is not taken as matching it.
    return r == 0;
}

bool StopGraphForSwitch(WWindow* owner, GraphWindowHost* host)
{
    // The tests run left to right: a null host or a link that is down counts as nothing to stop
    // and gives true.
    if (host && host->IsLinkConnected() && !host->SendGraphStop()) {
        host->StopFailed(owner);
        return false;
    }
    return true;
}

void GraphWindowHost::ReadFailed(WWindow* owner, int, const WString& text)
{
    ShowError(owner, text);
    LinkCut();
}

void GraphWindowHost::StopFailed(WWindow* owner) { ShowError(owner, GraphStopFailedText); }

void ShowActiveSet(WOptionButton* local, WOptionButton* remote, bool localActive)
{
    local->SetChecked(localActive);
    remote->SetChecked(!localActive);
}
