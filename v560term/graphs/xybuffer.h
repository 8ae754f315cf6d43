// YBuffer and XYBuffer: the locked sample rings of the graph windows.
//
// A sample is kept twice: as a double for drawing and as the text it was read
// from (at most 31 characters) for the data list and the export. A full ring
// overwrites its oldest sample. Logical index 0 is the oldest sample held.
#pragma once

#include <cstdint>
#include <memory>

#include "wlib/string.h"
#include "wlib/thread.h"

class YBuffer : public WObject {
public:
    static constexpr uint32_t TextSlot = 32;   // bytes per text slot, NUL included

    YBuffer();   // no rings; only a copy target
    YBuffer(uint32_t capacity, bool storeAll);
    YBuffer(const YBuffer& src);
    YBuffer& operator=(const YBuffer&) = delete;
    ~YBuffer() override;

    void Assign(const YBuffer& src);

    virtual uint32_t GetSize() const { return Size; }
    uint32_t GetCount() const { return Count; }

    void Add(const WString& text);
    void Add(double value);

    void GetValue(uint32_t idx, double& value);
    void GetText(uint32_t idx, WString& text);
    void GetLastValue(double& value);
    void GetLastText(WString& text);

    void KeepNewest(uint32_t n);
    void Clear();

    // Reads one decimal number that takes up the whole text (leading white
    // space allowed, no word or hexadecimal forms, an empty text is 0.0).
    // A rejected text, and a value beyond the range of a double either way,
    // give 0.0 and false.
    static bool ParseValue(const WString& text, double& value);

protected:
    // Slot of a logical index; the caller holds the lock.
    uint32_t SlotOf(uint32_t logicalIdx) const;
    // Moves the indexes on after a sample went into slot WriteIdx.
    void Advance();
    void StoreOne(double v, const WString& text);
    static void PutText(char* slot, const WString& text);

    std::unique_ptr<char[]> Texts;
    std::unique_ptr<double[]> Values;
    uint32_t Size = 0;
    uint32_t Count = 0;
    uint32_t WriteIdx = 0;
    uint32_t LastIdx = 0;
    bool StoreAll = true;
    bool HasRef = false;   // whether LastIdx names a sample for the change test
    WCriticalSection CS;
};

class XYBuffer : public YBuffer {
public:
    XYBuffer() = default;
    XYBuffer(uint32_t capacity, bool storeAll);
    XYBuffer(const XYBuffer& src);
    ~XYBuffer() override;

    void Assign(const XYBuffer& src);

    void Add(const WString& xText, const WString& yText);
    void Add(double x, double y);

    void GetValues(uint32_t idx, double& x, double& y);
    void GetTexts(uint32_t idx, WString& xText, WString& yText);
    void GetX(uint32_t idx, double& x);
    void GetY(uint32_t idx, double& y);

private:
    void Store(double x, const WString* xText, double y, const WString* yText);

    std::unique_ptr<char[]> XTexts;
    std::unique_ptr<double[]> XValues;
};
