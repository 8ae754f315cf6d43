// installer: the setup menu of an installation medium.
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "installer/forms.h"
#include "virko/stdoutcheck.h"

namespace {
// The application object: the start makes the main form, the run is the
// message loop, the end deletes the form.
class ApplicationClass : public WObject {
public:
    explicit ApplicationClass(WApplication& gui) : Gui(gui)
    {
        Gui.StartEvent.Bind(this, &ApplicationClass::Start);
        Gui.EndEvent.Bind(this, &ApplicationClass::End);
    }

private:
    bool Start(WObject*, WAppEventData* d)
    {
        Main = std::make_unique<Form1>();
        Gui.SetMainForm(Main.get());
        if (!Main->Create(nullptr)) {
            Gui.SetMainForm(nullptr);
            Main.reset();
            d->Abort = true;
            d->ExitCode = -1;
        }
        return true;
    }
    bool End(WObject*, WAppEventData*)
    {
        Gui.SetMainForm(nullptr);
        if (Main && Main->IsCreated()) Main->Destroy();
        Main.reset();
        return true;
    }
    WApplication& Gui;
    std::unique_ptr<Form1> Main;
};
}  // namespace

int main(int argc, char** argv)
{
    // No file or socket opened from here on takes the number of a closed standard stream.
    HoldClosedStandardStreams();
    // The setups run in their parts' folders: a relative prefix is taken
    // from the folder the user started the installer in. (Where that cannot
    // be told, the setup refuses the prefix, which then lies in the medium.)
    if (const char* prefix = std::getenv("V560_PREFIX"); prefix && *prefix && *prefix != '/') {
        std::error_code ec;
        std::filesystem::path here = std::filesystem::current_path(ec);
        if (!ec) setenv("V560_PREFIX", (here / prefix).c_str(), 1);
    }
    WApplication gui(argc, argv);
    ApplicationClass application(gui);
    return gui.Run();
}
