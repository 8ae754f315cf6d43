// The report of a run-time error of the controller's TLX program: its code
// and the call-stack addresses, and the question whether to locate it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "wlib/string.h"

class RunTimeErrorInfo {
public:
    RunTimeErrorInfo() = default;
    ~RunTimeErrorInfo() = default;
    RunTimeErrorInfo(const RunTimeErrorInfo&) = delete;
    RunTimeErrorInfo& operator=(const RunTimeErrorInfo&) = delete;

    // Fills the report from the controller's last error and its stored
    // addresses: nothing (false) for code 0 or a first address of all ones,
    // which the controller stores when there is no error; the list ends
    // before the first later address of all ones; each entry is the stored
    // address minus 1.
    bool SetFromController(uint32_t code, const uint32_t* stored, int count);
    // The message of ErrorCode from the run-time error message file; empty
    // for code 0 or a code the file has no text for.
    void GetErrorText(WString& out) const;
    // The text of the question AskLocate shows.
    WString GetQuestionText() const;
    // "Execution Aborted": true when the user chose OK. No box (false) without
    // an error code or an error address.
    bool AskLocate() const;

    // Where the message texts come from: the run-time error message file of
    // the TLX library binding unless set (null restores it).
    static void SetTextSource(std::function<WString(int code)> source);

    uint32_t ErrorCode = 0;
    std::unique_ptr<uint32_t[]> ErrorAdr;
    int ErrorAdrCount = 0;
};
