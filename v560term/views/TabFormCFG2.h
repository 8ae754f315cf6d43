// The "Config" page: the project's hardware configuration source in a
// read-only view, checked with the configuration library, and the terminal's
// one gate to that library's loaded configuration image (sending, adopting a
// controller's image, unpacking its source, port lists, gains and offsets, and
// writing calibrated values back into a configuration text).
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <vector>

#include "libcfg/libcfg.h"
#include "v560term/base/JTextBox.h"
#include "v560term/main/tabpage.h"
#include "v560term/views/cfgtext.h"
#include "wlib/WFilePath.h"

class WLabel;

class __TabFormCFG2_Base : public TabPage {
protected:
    __TabFormCFG2_Base();
    void CreateControls() override;
    WLabel* label_1 = nullptr;
    JTextBox* jtb_1 = nullptr;
};

class TabFormCFG2 : public __TabFormCFG2_Base {
public:
    // Toolbar buttons; 102 is a separator.
    enum : int { BtnSend = 100, BtnRetrieve = 101, BtnCheck = 103, BtnEdit = 104 };

    TabFormCFG2();
    ~TabFormCFG2() override;

    // Shows an error box for a library result other than 0 and gives true.
    bool ReportCfgError(uint32_t code);
    void LoadFile(const WFilePath& path);
    void Check();
    bool LoadForSend(const WFilePath& path, void*& data, uint32_t& size);
    void FreeData();
    bool SetData(const void* data, uint32_t size);
    bool SaveAs(const WFilePath& target);
    WFilePath& GetFileName(WFilePath& out);
    bool GetAnalogInputs(std::vector<WString>& names);
    bool GetAnalogOutputs(std::vector<WString>& names);
    bool GetDigitalInputs(std::vector<WString>& names);
    bool GetDigitalOutputs(std::vector<WString>& names);
    bool GetGainAndOffset(const char* port, double& gain, double& offset);
    bool IsLoaded() const { return Loaded; }
    bool HasConfiguration() const { return Loaded; }
    void SetFont(const WString& font);
    void EnableLinkButtons(bool on);
    void EnableFileButtons();
    bool ShowFile(const WFilePath& path, long line, long column);
    bool CheckFile(const WFilePath& path, bool keep);

    // The calibration write-back into a configuration text.
    bool ReadCfgText(const WFilePath& path);
    bool ApplyCalibration(const char* port, const char* gainText, const char* offsetText);
    bool WriteCfgText(const WFilePath& path);

    const WFilePath& GetPath() const { return Path; }
    const cfgtext::LineList& GetLines() const { return Lines; }
    // Whether the library holds an image that the queries may read.
    bool HasImage() const { return ImageLoaded; }
    bool AreLinkButtonsEnabled() const;
    WLabel* GetLabel() const { return label_1; }
    JTextBox* GetView() const { return jtb_1; }
    int Loads = 0;   // how often a source was handed over (tests)

    // A file as it was on disk: what the page shows of it (its text, a
    // check's result and marked line) holds only for the file unchanged.
    // The modification time can be set back (cp -p, rsync -a, tar x keep
    // it over a new text of the same size); the change time cannot, as every
    // write and every setting of the times moves it to the clock's time. A
    // change within the clock's tick of the one before can leave it equal,
    // so a stamp holds only for a file whose last change was before the tick
    // in which the stamp was taken (Settled); a file changed just then
    // counts as changed.
    struct FileStamp {
        bool Valid = false;
        bool Settled = false;
        dev_t Device = 0;
        ino_t Inode = 0;
        off_t Size = 0;
        timespec Modified{};
        timespec Changed{};
        static FileStamp Of(const WFilePath& path);
        bool operator==(const FileStamp& other) const;
        // The clock the file system stamps changes with (tests put their
        // own in its place).
        static std::function<timespec()> Clock;
    };
    // Compiles a source into the library's image (tests put their own in
    // its place to act between the compile and what follows it).
    static std::function<int(const char* path, CfgErrorDesc* desc)> Compile;

    // What the page showed of a source: the file as it was then, the label
    // and the marked line (0: none) with its column.
    struct CheckShown {
        WFilePath Path;
        FileStamp Shown;
        WString Label;
        long Line = 0, Column = 0;
    };

    // The label and the marked line of the source shown, the library image
    // the page knows of and a calibration text being written back. The new
    // page takes them over before it loads its source: the load shows the
    // check's result and marks its line in its one reading of the file.
    std::unique_ptr<PageState> HandOver() override;
    void TakeOver(PageState& state) override;

protected:
    void BindPageEvents() override;

private:
    void PlaceControls();
    void OnToolClick(int id);
    static FileStamp SettledStamp(const WFilePath& path);
    // A query needs an image; without one (or for a port the image does not
    // hold) the library would end the program, so the page refuses it here.
    bool NeedImage();
    bool GetPorts(int (*get)(CfgPortList**), std::vector<WString>& names);
    bool IsAnalogPort(const char* port);

    WFilePath Path;
    FileStamp Shown;   // the file shown, as it was when loaded or last checked
    std::unique_ptr<CheckShown> Checked;   // handed over for the next load
    bool Loaded = false;
    cfgtext::LineList Lines;
    bool ImageLoaded = false;
};
