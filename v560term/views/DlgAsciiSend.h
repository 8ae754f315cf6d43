// "Transfer ASCII File": a text file sent to the controller over the
// terminal connection, one line per timer tick, with its progress.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "wlib/bars.h"
#include "wlib/window.h"

// The file dialog's filters for the ASCII transfer, ordered by the extension
// (with its dot) of the file sent last.
void AsciiSendFilters(const WString& lastExtension, WVector<WFileFilter>& filters);

// The reading and sending of the transfer, one step per tick.
class AsciiTransfer {
public:
    // A whole line (without its CR LF) or a piece of an overlong one.
    std::function<void(const std::string& line, int terminator)> SendLine;
    std::function<void(const std::string& piece)> SendPiece;
    // A read error's text, shown before the transfer stops.
    std::function<void(const WString& text)> ReportError;

    AsciiTransfer(const WString& path, int terminator) : Path(path), Terminator(terminator) {}
    ~AsciiTransfer();
    bool Open();   // false: the file cannot be opened
    // One line tick: -1 goes on, 0 ends cancelled or failed, 1 ends complete.
    int Tick();
    // The bar's percentage: 100 for an empty file.
    int Percent() const;
    long GetSize() const { return Size; }
    long GetSent() const { return Sent; }
    const WString& GetPath() const { return Path; }
    void Cancel() { Stop = true; }

private:
    WString Path;
    int Terminator;
    FILE* File = nullptr;
    long Size = 0;
    long Sent = 0;
    bool Stop = false;
    bool Busy = false;
};

class __DlgAsciiSend_Base : public WDialog {
public:
    __DlgAsciiSend_Base();
    WCommandButton* cb_Cancel = nullptr;
    WProgressBar* progb_1 = nullptr;
    WLabel* label_1 = nullptr;
    WLabel* label_2 = nullptr;

protected:
    void CreateControls() override;
};

// Result 1: the whole file was sent; 0: cancelled, a read error, or the file
// cannot be opened.
class DlgAsciiSend : public __DlgAsciiSend_Base {
public:
    DlgAsciiSend(const WString& path, int terminator, uint32_t delay);
    ~DlgAsciiSend() override;
    AsciiTransfer& Transfer() { return Work; }
    uint32_t GetDelay() const { return Delay; }
    // Where the lines go; by default the terminal connection.
    static std::function<void(const std::string& line, int terminator)> SendLineHook;
    static std::function<void(const std::string& piece)> SendPieceHook;

protected:
    void BindEvents() override;

private:
    void ShowProgress();
    AsciiTransfer Work;
    uint32_t Delay;
    std::unique_ptr<WTimer> LineTimer, ProgressTimer;
};
