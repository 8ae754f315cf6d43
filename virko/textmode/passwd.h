// Users of a text-mode program: the password file, the check of a user ID
// and password, and the access log.  Names and passwords are stored
// scrambled (String::Scramble), which hides them from a casual look at the
// file and protects nothing.
#pragma once

#include <cstdint>

#include "virko/collection.h"
#include "virko/datetime.h"
#include "virko/String.h"

namespace tmode {

// Registers the classes 224, 226 and 225 (in this order), once.
void RegisterPasswordClasses();

class PasswordEntry : public Streamable {
public:
    enum { ClassID = 224 };
    String Name, UserID, Password;
    uint32_t Level = 0;
    PasswordEntry() = default;
    PasswordEntry(const String& aName, const String& aUserID, const String& aPassword, uint32_t aLevel)
        : Name(aName), UserID(aUserID), Password(aPassword), Level(aLevel)
    {
    }
    // The password is wiped before its memory is given back.
    ~PasswordEntry() override;
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();

private:
    void ScrambleAll();
};

class PasswordList : public SortedCollection<PasswordEntry, String> {
public:
    enum { ClassID = 225 };
    PasswordList() : SortedCollection<PasswordEntry, String>(50, 10, 1) {}
    explicit PasswordList(StreamableInitMarker M) : SortedCollection<PasswordEntry, String>(M) {}
    ~PasswordList() override { FreeAll(); }
    int Compare(const String* A, const String* B) const override;
    const String* KeyOf(const PasswordEntry* E) const override { return &E->UserID; }
    void PutItem(Stream& S, void* Item) const override;
    void* GetItem(Stream& S) override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    bool Contains(const PasswordEntry& E) const;
    PasswordEntry* Detach(int Index);
};

class PasswordLogEntry : public Streamable {
public:
    enum { ClassID = 226 };
    enum : int8_t { evLogin = 0, evLogout = 1, evFailed = 2 };
    String Name, UserID;
    uint32_t Level = 0;
    Time Stamp;
    int8_t Event = 0;
    PasswordLogEntry() = default;
    PasswordLogEntry(const String& aName, const String& aUserID, uint32_t aLevel, int8_t aEvent)
        : Name(aName), UserID(aUserID), Level(aLevel), Event(aEvent)
    {
    }
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();

private:
    void ScrambleAll();
};

// The current user of the program.
extern String CurrentUserName;
extern String CurrentUserID;
extern uint32_t CurrentUserLevel;
void ClearCurrentUser();

// Level of the entry with UserID when Password matches; 0 otherwise.
uint32_t CheckPassword(PasswordList& L, const String& UserID, const String& Password);
// The list of a password file (the caller owns it).  A file that cannot be
// opened is an empty list; one that does not hold a list gives message 701
// and an empty list.
PasswordList* LoadPasswordList(const String& FileName);
// Appends one record to the access log; failures are not reported.
void AppendLogEntry(const String& LogFile, const String& Name, const String& UserID, uint32_t Level, int8_t Event);
// Ends the current user's login (logged when the level is not 0).
void Logout(const String& LogFile);
// A new copy of O, made through its stored form.
Streamable* CloneObject(const Streamable& O);

} // namespace tmode

namespace tmode {

class ResourceFile;

// Asks for a user ID and a password (the windows "PASSWORD.UserID-Window"
// and "PASSWORD.Password-Window" of the resource file) and makes a known
// user the current user; every attempt is logged.
void Login(const String& PasswordFile, const String& LogFile);
// The password editor for one file ("PASSWORD.Editorwindow").
void EditPasswordFile(const String& FileName);
void EditPasswordList(PasswordList& L, int& Aborted, int& Changed);
// The entry window ("PASSWORD.EntryEditwindow") on one entry.
void EditPasswordEntry(PasswordEntry& E, int& Aborted, int& Changed);
// Puts those four windows, in our layout, into a resource file.
void PutPasswordWindows(ResourceFile& Res);

} // namespace tmode
