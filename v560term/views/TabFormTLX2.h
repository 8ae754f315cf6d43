// The "Exec" page: one TLX executable with the source files it records, and
// the way from a code address to the source line that produced it. The
// sources come from the executable when they are packed into it, else from
// the local disk while the local file still has the recorded size and time.
#pragma once

#include <cstdint>

#include "libtlx/libtlx.h"
#include "v560term/base/JTextBox.h"
#include "v560term/main/tabpage.h"
#include "v560term/views/TempFile.h"
#include "wlib/bars.h"

struct listtlxdata;

class __TabFormTLX2_Base : public TabPage {
public:
    __TabFormTLX2_Base();
    WTextBox* textb_ErrAddr = nullptr;
    WLabel* label_1 = nullptr;
    WLabel* label_2 = nullptr;
    JTextBox* jtb_1 = nullptr;
    WGroupBox* frame_1 = nullptr;
    WListView* FileList = nullptr;

protected:
    void CreateControls() override;
};

class TabFormTLX2 : public __TabFormTLX2_Base {
public:
    enum : int { ItemFind = 100, ItemRetrieve = 102, ItemUnpack = 103, ItemList = 105, ItemShow = 106 };
    TabFormTLX2();
    ~TabFormTLX2() override;

    void LoadFile(const WFilePath& path);
    bool LoadForSend(const WFilePath& path, const void*& data, uint32_t& size);
    void FreeData();
    void ExtractSources(const WFilePath& tlxPath, WFilePath& first);
    void ShowListing(listtlxdata& data);
    void FocusErrorAddress();
    void EnableRetrieve(bool on);
    bool IsRetrieveEnabled() const { return RetrieveEnabled; }
    bool IsLoaded() const { return Loaded; }
    bool HasExecutable() const { return Loaded; }
    bool HasSources() const { return SourcesIncluded; }
    void SetFont(const WString& font);
    const WFilePath& GetPath() const { return Path; }
    bool IsListShown() const { return ListShown; }
    const TempFile& GetSource() const { return *Source; }
    int Loads = 0;   // how often LoadFile ran

    // The typed address, the selected file and the source shown with its
    // marked line.
    std::unique_ptr<PageState> HandOver() override;
    void TakeOver(PageState& state) override;

    // The steps of the page, also reachable from its buttons.
    void FindError();
    void Reload() { LoadFile(Path); }
    void ShowSelectedFile();
    void ShowListView();
    void ShowFileView();
    void ShowSourceFile(int line);
    void UpdateToolbar();

    // Shared with the listing window; each loads the executable, uses it and
    // frees it again.
    static int FillFileList(const WFilePath& tlxPath, WListView& list, bool& sourcesIncluded);
    static bool FindErrorLocation(const WFilePath& tlxPath, int address, TempFile& source, int& line,
                                  WString& message);
    static bool ShowFileByIndex(const WFilePath& tlxPath, int index, TempFile& source);
    static bool PrepareSource(const TLXFileList* list, int index, TempFile& source, WString& message);
    static bool IsPackage(const WString& fileName);
    static bool SaveExecutableAs(const WFilePath& source, WFilePath& target);
    static bool ReportTlxError(int code);
    // The host file name of a name recorded in an executable: what follows
    // the last '/', '\' or drive colon. false (with the error text) for an
    // empty, "." or ".." name, which must never become a path.
    static bool RecordedFileName(const WString& recorded, WString& fileName, WString& error);
    // The folder for temporary copies: the main form's, or the one set here
    // when there is no main form.
    static WString TempFolder();
    static WString TempFolderWithoutForm;

protected:
    void BindPageEvents() override;

private:
    void Layout();
    void OnDrop(const std::vector<WString>& files);
    WFilePath Path;
    bool ListShown = true;
    WString StatusText;
    TempFile* Source = nullptr;
    bool AddressGiven = false;
    bool Loaded = false;
    bool SourcesIncluded = false;
    bool RetrieveEnabled = false;
};

// The file list's columns: name, date, size and the recorded path; each
// row's data is the file's index in the executable.
// pathTitle: the last column's header.
void InitTlxFileColumns(WListView& list, const char* pathTitle = "Path");
