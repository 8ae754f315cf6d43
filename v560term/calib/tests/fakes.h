// A link and a configuration that answer from tables and record every call.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "v560term/calib/IOTestData.h"

// Reads and writes may come from a polling thread while the test thread looks on, so the tables
// and the log are guarded by M and the two switches are atomic.
class FakeLink : public IOLink {
public:
    struct Call {
        WString What, Port;
        double Value = 0;
        int Flags = 0;
    };
    std::map<WString, double> Analog;      // raw values of the analog inputs
    std::map<WString, uint32_t> Digital;   // states of the digital inputs
    std::atomic<int> FailWith{0};          // every command fails with this result
    std::atomic<bool> HoldReads{false};    // reads wait while this is set

    int GetAI(WWindow*, const WString& port, double& value, int flags) override
    {
        // Logged before the delay, so a test can see that a read has begun while HoldReads keeps
        // it waiting.
        Record("GetAI", port, 0, flags);
        Delay();
        std::lock_guard<std::mutex> l(M);
        if (FailWith) {
            value = 12345.0;   // what a failed command may leave behind
            return FailWith;
        }
        // An unknown port reads as 0; asking count first keeps the lookup from adding it to the
        // table.
        value = Analog.count(port) ? Analog[port] : 0.0;
        return 0;
    }
    int SetAO(WWindow*, const WString& port, double raw, int flags) override
    {
        // Logged even when the command is about to fail, so the log shows attempts, not successes.
        Record("SetAO", port, raw, flags);
        return FailWith;
    }
    int GetDI(WWindow*, const WString& port, uint32_t& state, int flags) override
    {
        Record("GetDI", port, 0, flags);
        Delay();
        std::lock_guard<std::mutex> l(M);
        state = Digital.count(port) ? Digital[port] : 0;
        return FailWith;
    }
    int SetDO(WWindow*, const WString& port, uint32_t state, int flags) override
    {
        Record("SetDO", port, state, flags);
        return FailWith;
    }
    int ModuleInit(WWindow*, const WString& port, int flags) override
    {
        // Succeeds whatever FailWith holds.
        Record("ModuleInit", port, 0, flags);
        return 0;
    }
    WString ErrorText(int result) override { return WString("Link error ") + std::to_string(result); }

    void SetAnalog(const WString& port, double v)
    {
        std::lock_guard<std::mutex> l(M);
        Analog[port] = v;
    }
    void SetDigital(const WString& port, uint32_t v)
    {
        std::lock_guard<std::mutex> l(M);
        Digital[port] = v;
    }
    // Returns a copy, so the caller can go through it without the lock while other calls are still
    // being logged.
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> l(M);
        return Log;
    }
    // An empty port counts the command for all ports.
    int CountOf(const WString& what, const WString& port = "")
    {
        std::lock_guard<std::mutex> l(M);
        int n = 0;
        for (auto& c : Log)
            if (c.What == what && (port.IsEmpty() || c.Port == port)) ++n;
        return n;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> l(M);
        Log.clear();
    }

private:
    void Record(const char* what, const WString& port, double v, int flags)
    {
        std::lock_guard<std::mutex> l(M);
        Log.push_back({what, port, v, flags});
    }
    // Must be called without M held: the test thread needs M to log, set values or read the log
    // while a read is held back.
    void Delay()
    {
        while (HoldReads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::mutex M;
    std::vector<Call> Log;
};

// Has no lock of its own, unlike the link.
class FakeConfig : public GainSource {
public:
    struct GO {
        double Gain, Offset;
    };
    std::map<WString, GO> Ports;   // a port missing here fails
    std::vector<WString> Asked;
    bool GetGainAndOffset(const WString& port, double& gain, double& offset) override
    {
        // Noted before the lookup, so Asked also shows the port whose lookup failed and the order
        // of the requests.
        Asked.push_back(port);
        auto it = Ports.find(port);
        if (it == Ports.end()) return false;
        gain = it->second.Gain;
        offset = it->second.Offset;
        return true;
    }
};
