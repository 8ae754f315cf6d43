/*
 * Keeps the user list sorted by user ID, checks an ID and password against it and appends logins
 * and logouts to a log. Entries are scrambled just before they are written and unscrambled after
 * they are read, so in memory they are plain text. Loading gives the caller a list to own, empty
 * when nothing usable was found. The three globals hold the current user; Logout reads them for
 * the log record before it clears them. The classes have to be registered before lists or records
 * are read from a stream.
 */
#include "virko/textmode/passwd.h"

#include <cstring>
#include <mutex>

#include "virko/memstream.h"
#include "virko/textmode/tmode.h"

namespace tmode {

String CurrentUserName;
String CurrentUserID;
uint32_t CurrentUserLevel = 0;

namespace {
void Wipe(String& S)
{
    for (uint32_t i = 0; i < S.GetLength(); i++)
        S.SetChar(i, 0);
}
} // namespace

PasswordEntry::~PasswordEntry()
{
    Wipe(Password);
}

// Serves both directions, so running it twice has to restore the entry. Level is mixed with the
// password length: level 5 with 8 characters becomes 13, and 13 with 8 gives 5 again. That needs
// Scramble to keep the length.
void PasswordEntry::ScrambleAll()
{
    Name.Scramble();
    UserID.Scramble();
    Password.Scramble();
    Level ^= Password.GetLength();
}

void PasswordEntry::Store(Stream& S) const
{
    // Store is const but scrambles the object in place; the second call below puts it back. Until
    // then the entry must not be read elsewhere.
    auto* self = const_cast<PasswordEntry*>(this);
    self->ScrambleAll();
    Name.Store(S);
    UserID.Store(S);
    Password.Store(S);
    S << Level;
    self->ScrambleAll();
}

void PasswordEntry::Load(Stream& S)
{
    Name.Load(S);
    UserID.Load(S);
    Password.Load(S);
    S >> Level;
    ScrambleAll();
}

Streamable* PasswordEntry::Build()
{
    return new PasswordEntry;
}

int PasswordList::Compare(const String* A, const String* B) const
{
    // Byte by byte as unsigned values; a text sorts before its extensions.
    uint32_t la = A->GetLength(), lb = B->GetLength();
    // Only the common length is compared, so neither text is read past its end. "AB" and "ABC"
    // agree in 2 bytes, and the lengths then put "AB" first.
    int c = memcmp(A->c_str(), B->c_str(), la < lb ? la : lb);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

void PasswordList::PutItem(Stream& S, void* Item) const
{
    S.Put(static_cast<PasswordEntry*>(Item));
}

void* PasswordList::GetItem(Stream& S)
{
    Streamable* o = S.Get();
    // An object of another class would later be used as a PasswordEntry through a cast, so it is
    // deleted and the stream is marked as failed.
    if (o && o->GetClassID() != PasswordEntry::ClassID) {
        delete o;
        S.Error(stLoadError, 0);
        return nullptr;
    }
    return o;
}

Streamable* PasswordList::Build()
{
    return new PasswordList(StreamableInit);
}

bool PasswordList::Contains(const PasswordEntry& E) const
{
    int i;
    return Search(&E.UserID, i) != 0;
}

PasswordEntry* PasswordList::Detach(int Index)
{
    PasswordEntry* e = At(Index);
    // Removing an entry from an owning list would delete it. Ownership is switched off for the one
    // call and then restored; the caller owns the entry returned.
    int owns = GetShouldDelete();
    SetShouldDelete(0);
    AtDelete(Index);
    SetShouldDelete(owns);
    return e;
}

void PasswordLogEntry::ScrambleAll()
{
    Name.Scramble();
    UserID.Scramble();
    Level ^= UserID.GetLength();
}

void PasswordLogEntry::Store(Stream& S) const
{
    auto* self = const_cast<PasswordLogEntry*>(this);
    self->ScrambleAll();
    Name.Store(S);
    UserID.Store(S);
    S << Level;
    Stamp.Store(S);
    S << static_cast<int32_t>(Event);
    self->ScrambleAll();
}

void PasswordLogEntry::Load(Stream& S)
{
    int32_t ev = 0;
    Name.Load(S);
    UserID.Load(S);
    S >> Level;
    Stamp.Load(S);
    S >> ev;
    // The event is stored as 32 bits, and its low byte is the part that is kept.
    Event = static_cast<int8_t>(ev & 0xFF);
    ScrambleAll();
}

Streamable* PasswordLogEntry::Build()
{
    return new PasswordLogEntry;
}

void ClearCurrentUser()
{
    CurrentUserName = "";
    CurrentUserID = "";
    CurrentUserLevel = 0;
}

uint32_t CheckPassword(PasswordList& L, const String& UserID, const String& Password)
{
    int i;
    if (!L.Search(&UserID, i))
        return 0;
    const PasswordEntry* e = L.At(i);
    // The lengths are compared first, so memcmp stays inside both texts and a mere beginning of
    // the password does not match.
    if (e->Password.GetLength() != Password.GetLength() ||
        memcmp(e->Password.c_str(), Password.c_str(), Password.GetLength()) != 0)
        return 0;
    return e->Level;
}

PasswordList* LoadPasswordList(const String& FileName)
{
    FileStream f(FileName, "rb", 4096);
    if (f.GetStatus() != stOk)
        return new PasswordList;
    Streamable* o = f.Get();
    auto* list = dynamic_cast<PasswordList*>(o);
    if (!o || f.GetStatus() != stOk || !list) {
        // Outside data: whatever else the file held is not used as a list.
        delete o;
        // Without an application there is no screen to show a box on, so the caller just gets the
        // empty list.
        if (App)
            ErrorBox(701, FileName.c_str());
        return new PasswordList;
    }
    return list;
}

void AppendLogEntry(const String& LogFile, const String& Name, const String& UserID, uint32_t Level, int8_t Event)
{
    if (LogFile.IsEmpty())
        return;
    FileStream f(LogFile, 4096);
    f.SeekToEnd();
    if (f.GetStatus() != stOk)
        return;
    PasswordLogEntry e(Name, UserID, Level, Event);
    f.Put(&e);
    f.Flush();
}

void Logout(const String& LogFile)
{
    if (CurrentUserLevel == 0)
        return;
    AppendLogEntry(LogFile, CurrentUserName, CurrentUserID, CurrentUserLevel, PasswordLogEntry::evLogout);
    ClearCurrentUser();
}

Streamable* CloneObject(const Streamable& O)
{
    // Goes through Put and Get, so the class of O must be registered. The caller owns the copy.
    MemoryStream m(1024);
    m.Put(&O);
    m.Seek(0);
    return m.Get();
}

void RegisterPasswordClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static StreamableClass classes[] = {
            {PasswordEntry::Build, PasswordEntry::ClassID},
            {PasswordLogEntry::Build, PasswordLogEntry::ClassID},
            {PasswordList::Build, PasswordList::ClassID},
        };
        (void)classes;
    });
}

} // namespace tmode
