// The login windows and the password editor.  A password is never shown:
// it is typed into a field that shows one "*" per character, the entry
// window shows a mask, and the editor's list shows "********".
#include <cstring>

#include "virko/memstream.h"
#include "virko/strcvt.h"
#include "virko/textmode/crc32.h"
#include "virko/textmode/edititem.h"
#include "virko/textmode/listbox.h"
#include "virko/textmode/menu.h"
#include "virko/textmode/passwd.h"
#include "virko/textmode/stdmenu.h"
#include "virko/textmode/valueitem.h"
#include "virko/wholefile.h"

namespace tmode {

namespace {

void Wipe(String& S)
{
    for (uint32_t i = 0; i < S.GetLength(); i++)
        S.SetChar(i, 0);
}

// Gives eight stars for a password of any length and none for an empty one, so the mask tells
// whether a password is set but not how long it is.
String Mask(const String& Password)
{
    String m;
    m.Fill(0, Password.GetLength() ? 8 : 0, '*');
    return m;
}

// Runs the edit item 1 of the window stored under Name, starting from
// Text; true when accepted (Text then holds what was typed).
bool AskInWindow(const char* Name, String& Text)
{
    Streamable* o = ::LoadResource(Name, 1);
    // A resource of another class gives null here. It is deleted through o, and the caller sees
    // the same false as after a cancelled input.
    auto* w = dynamic_cast<ItemWindow*>(o);
    if (!w) {
        delete o;
        return false;
    }
    auto* item = dynamic_cast<EditItem*>(w->ForcedItemWithID(1));
    bool ok = false;
    if (item) {
        item->EditText = Text;
        w->Show();
        // Starts as aborted, so the text is taken over only when Edit clears it.
        int aborted = 1;
        item->Edit(aborted);
        ok = !aborted;
        if (ok)
            Text = item->EditText;
        // The window's own copy is overwritten whether the input was accepted or not, before the
        // window is deleted.
        Wipe(item->EditText);
    }
    delete w;
    return ok;
}

class PasswordListBox : public ListBox<PasswordEntry> {
public:
    using ListBox<PasswordEntry>::ListBox;
    ~PasswordListBox() override = default;
    void DrawLine(int Index, int LX, int LY, uint16_t Attr) override
    {
        const PasswordEntry* e = Coll->At(Index);
        String line(" ");
        // Each column is cut shorter than its padded width, so at least 3 blanks follow the ID and
        // 4 the name. With the leading blank the line takes 1 + 17 + 34 + 18 + 4 = 74 columns
        // before it is padded to the box.
        String id = e->UserID.SubStr(0, 14);
        id.Pad(String::jLeft, 17);
        String name = e->Name.SubStr(0, 30);
        name.Pad(String::jLeft, 34);
        String pw("********");   // never the password itself
        pw.Pad(String::jLeft, 18);
        String level = U32Str(e->Level, 10).SubStr(0, 4);
        level.Pad(String::jRight, 4);
        line += id;
        line += name;
        line += pw;
        line += level;
        line.Pad(String::jLeft, static_cast<uint32_t>(Size.X));
        Win->Write(LX, LY, line, static_cast<uint8_t>(Attr));
    }
};

} // namespace

void Login(const String& PasswordFile, const String& LogFile)
{
    String id, password;
    // Leaving either window ends the login here: nothing is logged and the current user stays as
    // it was.
    if (!AskInWindow("PASSWORD.UserID-Window", id))
        return;
    if (!AskInWindow("PASSWORD.Password-Window", password))
        return;
    PasswordList* l = LoadPasswordList(PasswordFile);
    int i;
    // The entry belongs to l, so its fields have to be copied to the globals before l is deleted.
    // CheckPassword is not enough here, as it gives only the level and not the name.
    const PasswordEntry* e = l->Search(&id, i) ? l->At(i) : nullptr;
    if (e && e->Password.GetLength() == password.GetLength() &&
        memcmp(e->Password.c_str(), password.c_str(), password.GetLength()) == 0) {
        CurrentUserName = e->Name;
        CurrentUserID = e->UserID;
        CurrentUserLevel = e->Level;
        AppendLogEntry(LogFile, CurrentUserName, CurrentUserID, CurrentUserLevel, PasswordLogEntry::evLogin);
    } else {
        // An unknown ID and a wrong password give the same message. The record holds the ID as
        // typed, no name and level 0, and a user who was logged in before is cleared as well.
        ErrorBox(::LoadMsg(707));
        AppendLogEntry(LogFile, "", id, 0, PasswordLogEntry::evFailed);
        ClearCurrentUser();
    }
    Wipe(password);
    delete l;
}

// Edits E directly. Every accepted field goes into E at once, and the snapshot taken at the start
// brings the old values back when the user gives up.
void EditPasswordEntry(PasswordEntry& E, int& Aborted, int& Changed)
{
    // Changes are found by comparing checksums of the stored form, so a value that is changed and
    // then typed back counts as unchanged.
    uint32_t crc0 = GetStoreCRC(E);
    MemoryStream snapshot(256);
    E.Store(snapshot);
    // These results also hold for the early return below, when the window cannot be loaded.
    Aborted = 1;
    Changed = 0;
    Streamable* o = ::LoadResource("PASSWORD.EntryEditwindow", 1);
    auto* w = dynamic_cast<GenericMenue*>(o);
    if (!w) {
        delete o;
        return;
    }
    w->RegisterItemKeys();
    w->SetStringValue(1, E.UserID);
    w->SetStringValue(2, E.Name);
    w->SetStringValue(3, Mask(E.Password));
    w->SetLongValue(4, static_cast<int32_t>(E.Level));
    // Remembered, so that the pop at the end matches the push even though the status line is
    // optional.
    bool status = App && App->StatLine;
    if (status)
        PushStatusLine(::LoadMsg(146));
    w->Activate();
    for (bool done = false; !done;) {
        int16_t r = w->Choose();
        if (r == 1 || r == 2) {
            // Choose returns the item's ID, and the IDs 1 to 4 are those given in
            // PutPasswordWindows.
            if (String* s = w->GetStringValue(r))
                (r == 1 ? E.UserID : E.Name) = *s;
        } else if (r == 3) {
            // The password is typed in its own hidden field.
            String typed(E.Password);
            if (AskInWindow("PASSWORD.Password-Window", typed)) {
                // The old password is overwritten before the new one replaces it; the window gets
                // only the mask.
                Wipe(E.Password);
                E.Password = typed;
                w->SetStringValue(3, Mask(E.Password));
            }
            Wipe(typed);
        } else if (r == 4) {
            E.Level = static_cast<uint32_t>(w->GetLongValue(4));
        } else if (r == 0 && w->GetEndKey() == vkEsc) {
            // An unchanged entry closes at once. Otherwise the user is asked, and any answer but 2
            // leads back into the window with the changes kept.
            if (GetStoreCRC(E) == crc0 || AskChoice102() == 2) {
                // The snapshot was written by Store, without a class ID, so it is read by Load
                // into the same object and not by Get.
                snapshot.Seek(0);
                E.Load(snapshot);
                Changed = 0;
                Aborted = 1;
                done = true;
            }
        } else if (r == 0) {
            // Reached when a key other than Esc ends the menu, which means accept. The first empty
            // field is reported and the window stays open, so an accepted entry has an ID, a name
            // and a password.
            if (E.UserID.IsEmpty())
                ErrorBox(::LoadMsg(703));
            else if (E.Name.IsEmpty())
                ErrorBox(::LoadMsg(704));
            else if (E.Password.IsEmpty())
                ErrorBox(::LoadMsg(705));
            else {
                Changed = GetStoreCRC(E) != crc0;
                Aborted = 0;
                done = true;
            }
        }
    }
    w->UnregisterItemKeys();
    delete w;
    if (status)
        PopStatusLine();
}

void EditPasswordList(PasswordList& L, int& Aborted, int& Changed)
{
    MemoryStream snapshot(1024);
    // Holds the list as it was on entry, for going back on Esc.
    L.Store(snapshot);
    uint32_t crc0 = GetStoreCRC(L);
    Aborted = 1;
    Changed = 0;
    Streamable* o = ::LoadResource("PASSWORD.Editorwindow", 1);
    auto* w = dynamic_cast<ItemWindow*>(o);
    if (!w) {
        delete o;
        return;
    }
    Rect r = w->OBounds;
    r.A.Y = 2;
    // On a screen of 25 rows the window runs from row 2 up to but not including row 23. That is 21
    // rows, and the box below gets 20 of them.
    r.B.Y = static_cast<short>((Background ? YSize(Background->IBounds) : 25) - 2);
    w->Resize(r);
    auto* box = new PasswordListBox("", 2, Point(static_cast<short>(XSize(r)), static_cast<short>(YSize(r) - 1)), 10,
                                    12, 11);
    box->SetCollection(&L);
    box->SetPos(0, 1);
    w->InsertItem(box);
    box->Select();
    bool status = App && App->StatLine;
    if (status)
        PushStatusLine(::LoadMsg(1810));
    w->Activate();
    box->Draw();
    for (bool done = false; !done;) {
        uint16_t key = tmode::GetKey();
        // The box sees the key first, so Current is already up to date when the key is tested
        // below; -1 means that no line is current.
        box->HandleKey(key);
        int c = box->Current;
        if (key == kbEnter && c != -1) {
            // The entry leaves the list while it is edited. Otherwise the Contains test below
            // would find it and report an unchanged ID as a duplicate.
            PasswordEntry* old = L.Detach(c);
            // The work is done on a copy, so the old entry can go back untouched after a cancel or
            // a duplicate ID. The list is sorted by ID, so it returns to its old place.
            auto* fresh = static_cast<PasswordEntry*>(CloneObject(*old));
            int a = 1, ch = 0;
            EditPasswordEntry(*fresh, a, ch);
            if (a || !ch) {
                delete fresh;
                L.Insert(old);
            } else if (L.Contains(*fresh)) {
                ErrorBox(::LoadMsg(706));
                delete fresh;
                L.Insert(old);
            } else {
                delete old;
                box->Insert(fresh);
                // A changed ID can move the entry to another line, so the box is set up and drawn
                // again.
                box->Reset();
                box->Draw();
            }
        } else if (key == vkIns) {
            auto* n = new PasswordEntry;
            int a = 1, ch = 0;
            EditPasswordEntry(*n, a, ch);
            if (!a && ch && !L.Contains(*n))
                box->Insert(n);
            else {
                // Only an accepted entry gets the duplicate message; a cancelled one is dropped
                // silently.
                if (!a && ch)
                    ErrorBox(::LoadMsg(706));
                delete n;
            }
        } else if (key == vkDel && c != -1) {
            if (AskChoice100() == 2)
                box->Delete(c);
        } else if (key == vkEsc) {
            if (GetStoreCRC(L) == crc0 || AskChoice102() == 2) {
                // The edited entries are freed first, then the list is filled again from the
                // snapshot.
                L.FreeAll();
                snapshot.Seek(0);
                L.Load(snapshot);
                Changed = 0;
                Aborted = 1;
                done = true;
            }
        } else if (key == vkF10) {
            Changed = GetStoreCRC(L) != crc0;
            Aborted = 0;
            done = true;
        }
    }
    // The list belongs to the caller, so it is taken from the box before the window is deleted.
    box->SetCollection(nullptr);
    delete w;
    if (status)
        PopStatusLine();
}

void EditPasswordFile(const String& FileName)
{
    PasswordList* l = LoadPasswordList(FileName);
    int aborted = 1, changed = 0;
    EditPasswordList(*l, aborted, changed);
    if (!aborted && changed) {
        // Written whole: a failed write leaves the old file as it was.  A new
        // file is readable by its owner only, as the passwords in it are only
        // scrambled; a file that exists keeps the mode its owner gave it.
        MemoryStream m(4096);
        // Put, unlike Store, writes the object so that the Get in LoadPasswordList can tell its
        // class. The list is complete in memory before the file is touched.
        m.Put(l);
        WholeFileWriter out(FileName.c_str(), 0600);
        if (out.Open() != 0)
            ErrorBox(700, FileName.c_str());
        else if (m.GetStatus() != stOk || out.Write(m.GetBuf(), m.GetSize()) != 0 || out.Commit() != 0)
            ErrorBox(702, FileName.c_str());
    }
    delete l;
}

// The four windows of the login and the password editor, as the resource
// file holds them for Login and the editor.
void PutPasswordWindows(ResourceFile& Res)
{
    {
        // ID 1 is the one AskInWindow looks for. The frame takes a column on each side and a row
        // above and below, hence Width + 2 and 3 rows.
        auto* item = new EditItem("@User ID", 1, 16, 16);
        ItemWindow w(Rect(0, 0, static_cast<short>(item->Width + 2), 3), wfFramed, 1, 0, item);
        w.SetHeader("Login");
        w.SetOption(3);
        Res.Put(&w, "PASSWORD.UserID-Window");
    }
    {
        // Has to remain a kind of EditItem, or the cast in AskInWindow gives null and no password
        // can be typed.
        auto* item = new PasswordEditItem("@Password", 1, 16, 16);
        ItemWindow w(Rect(0, 0, static_cast<short>(item->Width + 2), 3), wfFramed, 1, 0, item);
        w.SetHeader("Login");
        w.SetOption(3);
        Res.Put(&w, "PASSWORD.Password-Window");
    }
    {
        // Each item takes its successor as an argument, so the chain is built from the end; on the
        // screen it runs user ID, name, password, level.
        auto* level = new LongItem("@Level", 4, 4, 14, 0, 9999);
        auto* pw = new StringItem("@Password", 3, 0, level);
        auto* name = new StringItem("@Name", 2, 12, pw);
        auto* id = new StringItem("@User ID", 1, 11, name);
        Menue m(Point(0, 0), "User", id);
        m.Resize(Rect(0, 0, 46, 6));
        m.SetItemWidths(44);
        m.SetOption(3);
        Res.Put(&m, "PASSWORD.EntryEditwindow");
    }
    {
        // Stored without items: EditPasswordList sets the height to fit the screen and puts the
        // list box in.
        ItemWindow w(Rect(0, 0, 78, 10), wfFramed, 1, 0, nullptr);
        w.SetHeader("Users");
        w.SetOption(1);
        Res.Put(&w, "PASSWORD.Editorwindow");
    }
}

} // namespace tmode
