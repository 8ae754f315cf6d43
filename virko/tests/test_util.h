// Shared helpers of the foundation library's tests.
#pragma once

#include <string>
#include <vector>

#include "virko/check.h"

// Installs a failure routine that records each report and returns, so that
// a test can see which check failed and how the operation carried on.
class CheckRecorder {
public:
    struct Report {
        std::string Kind, Message;
        int Code;
    };
    CheckRecorder() : Saved(CheckFailed)
    {
        Current = this;
        CheckFailed = &Record;
    }
    ~CheckRecorder()
    {
        CheckFailed = Saved;
        Current = nullptr;
    }
    std::vector<Report> Reports;

    bool Has(const std::string& Message) const
    {
        for (auto& r : Reports)
            if (r.Message == Message)
                return true;
        return false;
    }

private:
    CheckFailedFunc Saved;
    static inline CheckRecorder* Current = nullptr;
    static void Record(const char* Kind, const char* Message, int Code, const char*, int)
    {
        Current->Reports.push_back({Kind ? Kind : "", Message ? Message : "", Code});
    }
};

// Bytes as a string, for comparing written forms.
inline std::string Bytes(std::initializer_list<int> B)
{
    std::string s;
    for (int b : B)
        s += static_cast<char>(b);
    return s;
}
