// One-line input fields as items of an item window: free text, numbers,
// restricted text, times, dates, hidden text and file names.
#pragma once

#include "virko/CharSet.h"
#include "virko/datetime.h"
#include "virko/textmode/tmode.h"

namespace tmode {

// Registers the nine edit item classes (144 to 152), once.
void RegisterEditItems();

class EditItem : public WindowItem {
public:
    enum { ClassID = 144 };
    String EditText;
    uint16_t EditWidth = 0, EditX = 0, LeftMarkX = 0, RightMarkX = 0;
    int16_t InsertMode = 0;
    uint16_t MaxLen = 2;
    // Transient: never stored.
    uint16_t CursorPos = 0;
    int Fresh = 0;
    uint16_t CursorX = 0, FirstVisible = 0;

    EditItem(const String& Text, int16_t ID, uint16_t MaxLen, uint16_t EditWidth, WindowItem* Next = nullptr);
    explicit EditItem(StreamableInitMarker M);

    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void SetPos(uint16_t aX, uint16_t aY) override;
    void SetWidth(uint16_t W) override;
    uint16_t MinWidth() const override;
    void Draw() override;
    int16_t Choose() override;

    virtual bool AcceptKey(uint16_t& Key);
    virtual bool Validate() { return true; }
    virtual void DrawEdit();

    void SetText(const String& S);
    void Edit(int& Aborted);

protected:
    void Scroll();
    void Type(uint16_t Key);
    void EndFresh();
};

class FloatEditItem : public EditItem {
public:
    enum { ClassID = 145 };
    double Value = 0;
    uint16_t Digits = 0, Decimals = 0;
    double Min = 0, Max = 0;
    FloatEditItem(const String& Text, int16_t ID, uint16_t Digits, uint16_t Decimals, WindowItem* Next = nullptr);
    FloatEditItem(const String& Text, int16_t ID, uint16_t Digits, uint16_t Decimals, double Min, double Max,
                  WindowItem* Next = nullptr);
    explicit FloatEditItem(StreamableInitMarker M) : EditItem(M) {}
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    bool AcceptKey(uint16_t& Key) override;
    bool Validate() override;
    void SetValue(double V);
    void SetLimits(double aMin, double aMax);
};

class LongEditItem : public EditItem {
public:
    enum { ClassID = 146 };
    int32_t Value = 0, Min = 0, Max = 0;
    uint16_t Digits = 0;
    LongEditItem(const String& Text, int16_t ID, uint16_t Digits, WindowItem* Next = nullptr);
    LongEditItem(const String& Text, int16_t ID, uint16_t Digits, int32_t Min, int32_t Max,
                 WindowItem* Next = nullptr);
    explicit LongEditItem(StreamableInitMarker M) : EditItem(M) {}
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    bool AcceptKey(uint16_t& Key) override;
    bool Validate() override;
    void SetValue(int32_t V);
    void SetLimits(int32_t aMin, int32_t aMax);
};

class HexEditItem : public LongEditItem {
public:
    enum { ClassID = 147 };
    HexEditItem(const String& Text, int16_t ID, uint16_t Digits, WindowItem* Next = nullptr)
        : LongEditItem(Text, ID, Digits, Next)
    {
    }
    explicit HexEditItem(StreamableInitMarker M) : LongEditItem(M) {}
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    bool AcceptKey(uint16_t& Key) override;
    bool Validate() override;
    void SetValue(uint32_t V);
};

class CharSetEditItem : public EditItem {
public:
    enum { ClassID = 148 };
    CharSet AllowedChars;
    CharSetEditItem(const String& Text, int16_t ID, uint16_t MaxLen, uint16_t EditWidth, WindowItem* Next = nullptr);
    explicit CharSetEditItem(StreamableInitMarker M) : EditItem(M) {}
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    bool AcceptKey(uint16_t& Key) override;
    bool Validate() override;
    void SetCharSet(const CharSet& S) { AllowedChars = S; }
};

class TimeEditItem : public EditItem {
public:
    enum { ClassID = 149 };
    Time Value;
    TimeEditItem(const String& Text, int16_t ID, WindowItem* Next = nullptr);
    explicit TimeEditItem(StreamableInitMarker M) : EditItem(M), Value(StreamableInit) {}
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    bool AcceptKey(uint16_t& Key) override;
    bool Validate() override;
    void SetValue(const Time& T);
    void SetTime(unsigned Hour, unsigned Min, unsigned Sec);
    void SetSeconds(uint32_t Secs);
};

class DateEditItem : public EditItem {
public:
    enum { ClassID = 150 };
    Time Value;
    DateEditItem(const String& Text, int16_t ID, WindowItem* Next = nullptr);
    explicit DateEditItem(StreamableInitMarker M) : EditItem(M), Value(StreamableInit) {}
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    bool AcceptKey(uint16_t& Key) override;
    bool Validate() override;
    void SetValue(const Time& T);
    void SetDate(unsigned Year, unsigned Month, unsigned Day);
};

class PasswordEditItem : public EditItem {
public:
    enum { ClassID = 151 };
    using EditItem::EditItem;
    ~PasswordEditItem() override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void DrawEdit() override;
};

class FileNameEditItem : public EditItem {
public:
    enum { ClassID = 152 };
    uint16_t FileFlags = 0;
    FileNameEditItem(const String& Text, int16_t ID, uint16_t MaxLen, uint16_t EditWidth, uint16_t Flags,
                     WindowItem* Next = nullptr);
    explicit FileNameEditItem(StreamableInitMarker M) : EditItem(M) {}
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void Draw() override;
    bool AcceptKey(uint16_t& Key) override;
    bool Validate() override;
    virtual void SetFileFlags(uint16_t F) { FileFlags = F; }
};

} // namespace tmode
