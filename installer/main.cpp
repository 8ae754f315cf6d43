// installer: the setup menu of an installation medium.
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // Asked for its usage, the installer answers before anything starts: no
    // window, and no recover run on the install its setups write to.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs("Usage: installer [--help]\n"
                   "The setup menu of an installation medium: it lists the parts that the\n"
                   "quorvant.sel files in the subfolders of its own folder describe, in German\n"
                   "or English, and starts the one clicked. First it runs the medium's recover,\n"
                   "which completes or undoes a setup that was cut off. The setups read\n"
                   "V560_PREFIX, the folder they install into (a relative name is taken from\n"
                   "the folder the installer was started in).\n",
                   stdout);
        // A usage that could not be written is no answer.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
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
