// The password file, the password check and the access log.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "testkit/TempDir.h"
#include "virko/textmode/edititem.h"
#include "virko/textmode/menu.h"
#include "virko/textmode/passwd.h"
#include "virko/textmode/tests/fixture.h"
#include "virko/textmode/valueitem.h"

using namespace tmode;
using namespace tmode::test;

namespace {

std::string Slurp(const std::string& Path)
{
    std::ifstream f(Path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string B(std::initializer_list<int> L)
{
    std::string s;
    for (int v : L)
        s += static_cast<char>(v);
    return s;
}

class PasswordTest : public FrameworkTest {
protected:
    testkit::TempDir Dir;
    std::string SavedScramble;
    bool HadScramble = false;
    void SetUp() override
    {
        FrameworkTest::SetUp();
        RegisterPasswordClasses();
        const char* s = getenv("VIRKO_SCRAMBLE");
        HadScramble = s != nullptr;
        SavedScramble = s ? s : "";
        setenv("VIRKO_SCRAMBLE", "7", 1);
        ClearCurrentUser();
    }
    void TearDown() override
    {
        if (HadScramble)
            setenv("VIRKO_SCRAMBLE", SavedScramble.c_str(), 1);
        else
            unsetenv("VIRKO_SCRAMBLE");
        FrameworkTest::TearDown();
    }
    void Write(const std::string& Path, const Streamable& O)
    {
        FileStream f(String(Path.c_str()), "wb", 4096);
        f.Put(&O);
    }
};

TEST_F(PasswordTest, FileLayoutWithOneUser)
{
    PasswordList l;
    l.Insert(new PasswordEntry("n", "u", "p", 5));
    std::string path = Dir.Path() + "/pw";
    Write(path, l);
    // Class 225, count 1, delta 10, limit 50, owner flag, class 224, then
    // name, user ID and password each scrambled with 7 (index 0), the level
    // 5 XOR 1, and the duplicates flag.
    std::string expect = B({225, 0, 1, 0, 0, 0, 10, 0, 0, 0, 50, 0, 0, 0, 1, 0, 224, 0,
                            1, 0, 'n' ^ 7, 0, 1, 0, 'u' ^ 7, 0, 1, 0, 'p' ^ 7, 0, 4, 0, 0, 0, 0, 0});
    EXPECT_EQ(Slurp(path), expect);
    EXPECT_EQ(l.At(0)->Name, "n");   // unchanged in memory

    PasswordList* back = LoadPasswordList(path.c_str());
    ASSERT_EQ(back->GetCount(), 1);
    EXPECT_EQ(CheckPassword(*back, "u", "p"), 5u);
    EXPECT_EQ(CheckPassword(*back, "u", "q"), 0u);
    EXPECT_EQ(CheckPassword(*back, "U", "p"), 0u);
    back->Insert(new PasswordEntry("N", "U", "P", 7));   // another user: IDs are case-sensitive
    EXPECT_EQ(back->GetCount(), 2);
    EXPECT_TRUE(back->Contains(PasswordEntry("", "U", "", 0)));
    PasswordEntry* d = back->Detach(0);
    EXPECT_EQ(back->GetCount(), 1);
    auto* copy = static_cast<PasswordEntry*>(CloneObject(*d));
    EXPECT_EQ(copy->Password, d->Password);
    EXPECT_EQ(copy->Level, d->Level);
    delete copy;
    delete d;
    delete back;
}

TEST_F(PasswordTest, MissingAndDamagedFiles)
{
    PasswordList* none = LoadPasswordList((Dir.Path() + "/missing").c_str());
    EXPECT_EQ(none->GetCount(), 0);
    delete none;
    struct {
        const char* What;
        std::string Bytes;
    } damaged[] = {
        {"another object", B({81, 0, 1, 0, 'x', 0})},
        {"cut short", B({225, 0, 1, 0, 0, 0, 10, 0})},
        {"a foreign entry", B({225, 0, 1, 0, 0, 0, 10, 0, 0, 0, 50, 0, 0, 0, 1, 0, 81, 0, 1, 0, 'x', 0, 0, 0})},
        {"an unknown class", B({0x34, 0x12})},
        {"empty", ""},
    };
    for (const auto& c : damaged) {
        std::string path = Dir.Write("bad", c.Bytes);
        Script({vkEsc});   // the error box, message 701
        PasswordList* l = LoadPasswordList(path.c_str());
        ASSERT_NE(l, nullptr) << c.What;
        EXPECT_EQ(l->GetCount(), 0) << c.What;
        EXPECT_TRUE(Keys->Script.empty()) << c.What << ": the error box was shown";
        Keys->Script.clear();
        delete l;
    }
}

TEST_F(PasswordTest, AccessLogAndLogout)
{
    std::string log = Dir.Path() + "/log";
    AppendLogEntry(log.c_str(), "Ann", "ab", 3, PasswordLogEntry::evLogin);
    AppendLogEntry(log.c_str(), "", "zz", 0, PasswordLogEntry::evFailed);
    std::string bytes = Slurp(log);
    // Class 226, name, user ID, level XOR length of the user ID, the time
    // (8 bytes), the event as 32 bits.
    std::string first = B({226, 0, 3, 0, 'A' ^ 7, 'n' ^ 8, 'n' ^ 9, 0, 2, 0, 'a' ^ 7, 'b' ^ 8, 0, 1, 0, 0, 0});
    ASSERT_EQ(bytes.size(), 2 * (first.size() + 8 + 4) - 3);
    EXPECT_EQ(bytes.substr(0, first.size()), first);
    EXPECT_EQ(bytes.substr(first.size() + 8, 4), B({0, 0, 0, 0}));
    size_t second = first.size() + 12;
    EXPECT_EQ(bytes.substr(second, 14), B({226, 0, 0, 0, 0, 2, 0, 'z' ^ 7, 'z' ^ 8, 0, 2, 0, 0, 0}));
    EXPECT_EQ(bytes.substr(bytes.size() - 4), B({2, 0, 0, 0}));

    CurrentUserName = "Bob";
    CurrentUserID = "b";
    CurrentUserLevel = 0;
    Logout(log.c_str());   // level 0: nothing at all
    EXPECT_EQ(CurrentUserID, "b");
    EXPECT_EQ(Slurp(log).size(), bytes.size());
    CurrentUserLevel = 4;
    Logout("");   // no log name: only cleared
    EXPECT_EQ(CurrentUserID, "");
    EXPECT_EQ(CurrentUserLevel, 0u);
    EXPECT_EQ(Slurp(log).size(), bytes.size());
    AppendLogEntry("", "x", "y", 1, 0);   // nothing without a name
}

// The login and the editor with their four windows in an in-memory
// resource file, laid out as the demo program's: hot letters U, N, P and L
// choose the user ID, name, password and level of the entry window.
class PasswordWindowsTest : public PasswordTest {
protected:
    std::vector<std::string> Shown;   // the screen before each key

    void SetUp() override
    {
        PasswordTest::SetUp();
        RegisterEditItems();
        RegisterMenus();
        RegisterValueItems();
        auto* res = new ResourceFile(new MemoryStream(4096));
        PutPasswordWindows(*res);
        TheApp->ResFile = res;
        Keys->Before = [this] {
            // A window that does not close when it should would wait for keys
            // for ever once the script has run out.
            if (Keys->Script.empty() && Keys->Exhausted >= 50) {
                ADD_FAILURE() << "the key script ran out long ago; last screen:\n" << Shown.back();
                std::abort();
            }
            std::string all;
            for (int y = 0; y < 25; y++)
                all += Screen->Row(y) + "\n";
            Shown.push_back(all);
        };
    }
    void TearDown() override
    {
        Keys->Before = nullptr;
        PasswordTest::TearDown();
    }
    bool WasShown(const std::string& Text) const
    {
        for (const auto& s : Shown)
            if (s.find(Text) != std::string::npos)
                return true;
        return false;
    }
    // Keys for typing Text.
    static std::vector<uint16_t> Typed(const std::string& Text)
    {
        return std::vector<uint16_t>(Text.begin(), Text.end());
    }
    void Script(const std::vector<std::vector<uint16_t>>& Parts)
    {
        for (const auto& p : Parts)
            Keys->Script.insert(Keys->Script.end(), p.begin(), p.end());
    }
};

TEST_F(PasswordWindowsTest, LoginWithoutAPasswordFileRefusesAndLogsTheAttempt)
{
    std::string pw = Dir.Path() + "/missing";
    std::string log = Dir.Path() + "/log";
    // A user logged in before: a failed attempt ends that login too.
    CurrentUserName = "Old";
    CurrentUserID = "old";
    CurrentUserLevel = 3;
    Script({Typed("ann"), {kbEnter}, Typed("pw1"), {kbEnter}, {vkEsc}});   // Esc closes the error box
    Time before;
    Login(pw.c_str(), log.c_str());
    Time after;
    EXPECT_TRUE(WasShown("Login refused"));
    EXPECT_FALSE(WasShown("Cannot read"));   // a missing file is an empty list, not a damaged one
    EXPECT_TRUE(Keys->Script.empty());
    EXPECT_EQ(Keys->Exhausted, 0);
    EXPECT_EQ(CurrentUserName, "");
    EXPECT_EQ(CurrentUserID, "");
    EXPECT_EQ(CurrentUserLevel, 0u);
    struct stat st;
    EXPECT_NE(stat(pw.c_str(), &st), 0);   // the login does not make a password file

    // One record: class 226, an empty name, the typed user ID scrambled,
    // level 0 XOR the ID's length, the time, event 2 (failed login).
    std::string rec = Slurp(log);
    const std::string head = B({226, 0, 0, 0, 0, 3, 0, 'a' ^ 7, 'n' ^ 8, 'n' ^ 9, 0, 3, 0, 0, 0});
    ASSERT_EQ(rec.size(), head.size() + 8 + 4);
    EXPECT_EQ(rec.substr(0, head.size()), head);
    double stamp;
    memcpy(&stamp, rec.data() + head.size(), sizeof stamp);
    EXPECT_GE(stamp, before.Seconds);
    EXPECT_LE(stamp, after.Seconds);
    EXPECT_EQ(rec.substr(head.size() + 8), B({2, 0, 0, 0}));
}

TEST_F(PasswordWindowsTest, EscAfterRestoringAnEntryAsksNothing)
{
    // Each change is first left with Esc as it is, which asks whether to
    // drop it (answer 2 drops it); then made and undone by hand before Esc,
    // which leaves an unchanged entry without a question.
    const std::vector<uint16_t> answer2 = {vkDown, kbEnter};
    struct {
        const char* What;
        std::vector<uint16_t> Change, Restore;
    } cases[] = {
        {"user ID", {'u', 'z', kbEnter}, {'u', 'a', 'n', 'n', kbEnter}},
        {"name", {'n', 'X', kbEnter}, {'n', 'A', 'n', 'n', kbEnter}},
        {"password", {'p', 'x', kbEnter}, {'p', 'p', 'w', kbEnter}},
        {"level", {'l', '9', kbEnter}, {'l', '3', kbEnter}},
    };
    // Esc leaves the entry as it came, reported aborted and unchanged.
    auto ExpectAbortedAndIntact = [](const PasswordEntry& e, int aborted, int changed) {
        EXPECT_EQ(aborted, 1);
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(e.UserID, "ann");
        EXPECT_EQ(e.Name, "Ann");
        EXPECT_EQ(e.Password, "pw");
        EXPECT_EQ(e.Level, 3u);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        PasswordEntry e("Ann", "ann", "pw", 3);
        int aborted = -1, changed = -1;
        Shown.clear();
        Script({c.Change, {vkEsc}, answer2});
        EditPasswordEntry(e, aborted, changed);
        EXPECT_TRUE(WasShown("Q102"));
        EXPECT_TRUE(Keys->Script.empty());
        ExpectAbortedAndIntact(e, aborted, changed);

        Shown.clear();
        Script({c.Change, c.Restore, {vkEsc}, answer2});
        EditPasswordEntry(e, aborted, changed);
        EXPECT_FALSE(WasShown("Q102"));
        EXPECT_EQ(Keys->Script.size(), answer2.size());   // nobody asked
        Keys->Script.clear();
        ExpectAbortedAndIntact(e, aborted, changed);
    }
    EXPECT_EQ(Keys->Exhausted, 0);
}

TEST_F(PasswordWindowsTest, AnotherEntrysUserIdIsRefused)
{
    struct {
        const char* What;
        std::vector<uint16_t> Keys;
    } cases[] = {
        {"an entry changed to it", {kbEnter, 'u', 'b', 'o', 'b', kbEnter, vkF10}},
        {"a new entry with it", {vkIns, 'u', 'b', 'o', 'b', kbEnter, 'n', 'X', kbEnter, 'p', 'q', kbEnter, vkF10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        PasswordList l;
        l.Insert(new PasswordEntry("Ann", "ann", "pw", 3));
        l.Insert(new PasswordEntry("Bob", "bob", "pw2", 5));
        int aborted = -1, changed = -1;
        Shown.clear();
        // The error box takes Esc; F10 then leaves the editor.
        Script({c.Keys, {vkEsc, vkF10}});
        EditPasswordList(l, aborted, changed);
        EXPECT_TRUE(WasShown("User ID taken"));
        EXPECT_TRUE(Keys->Script.empty());
        EXPECT_EQ(aborted, 0);
        EXPECT_EQ(changed, 0);
        ASSERT_EQ(l.GetCount(), 2);
        const PasswordEntry* a = l.At(0);
        const PasswordEntry* b = l.At(1);
        EXPECT_EQ(a->UserID, "ann");
        EXPECT_EQ(a->Name, "Ann");
        EXPECT_EQ(a->Password, "pw");
        EXPECT_EQ(a->Level, 3u);
        EXPECT_EQ(b->UserID, "bob");
        EXPECT_EQ(b->Name, "Bob");
        EXPECT_EQ(b->Password, "pw2");
        EXPECT_EQ(b->Level, 5u);
    }
    EXPECT_EQ(Keys->Exhausted, 0);
}

TEST_F(PasswordWindowsTest, ListLinesCutLongFieldsAndHidePasswords)
{
    const std::string longName = "Bartholomew Fitzgerald-Hamilton the Third";   // 41 characters
    struct {
        const char* UserID;
        std::string Name;
        const char* Password;
        uint32_t Level;
        std::string Line;   // 74 columns: blank, ID in 17, name in 34, password in 18, level in 4
    } users[] = {
        {"abcdefghijklmnopqrst", longName, "secret-one", 123456,
         " abcdefghijklmn   " + longName.substr(0, 30) + "    ********          1234"},
        {"bo", "Bo", "x", 7, " bo" + std::string(15, ' ') + "Bo" + std::string(32, ' ') + "********" +
                                 std::string(10, ' ') + "   7"},
    };
    PasswordList l;
    for (const auto& u : users) {
        ASSERT_EQ(u.Line.size(), 74u);
        l.Insert(new PasswordEntry(u.Name.c_str(), u.UserID, u.Password, u.Level));
    }
    int aborted = -1, changed = -1;
    Script({{vkEsc}});
    EditPasswordList(l, aborted, changed);
    EXPECT_EQ(aborted, 1);
    ASSERT_FALSE(Shown.empty());
    for (const auto& u : users) {
        EXPECT_NE(Shown[0].find(u.Line), std::string::npos) << u.UserID << "\n" << Shown[0];
        EXPECT_EQ(Shown[0].find(u.Password), std::string::npos) << u.UserID;
    }
}

TEST_F(PasswordWindowsTest, NewPasswordFileIsPrivateAndAnOldOneKeepsItsMode)
{
    // The process-wide umask would give a new file 0644.
    mode_t savedMask = umask(022);
    struct {
        const char* What;
        mode_t Before;   // 0: no file yet
        mode_t After;
    } cases[] = {
        {"new file", 0, 0600},
        {"existing file", 0640, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::string path = Dir.Path() + "/pw-" + std::to_string(c.Before);
        if (c.Before) {
            PasswordList old;
            old.Insert(new PasswordEntry("Ann", "ann", "pw", 3));
            Write(path, old);
            ASSERT_EQ(chmod(path.c_str(), c.Before), 0);
        }
        // A new entry bob / Bob / s3 / 7, taken with F10, then the list with F10.
        Script({{vkIns, 'u', 'b', 'o', 'b', kbEnter, 'n', 'B', 'o', 'b', kbEnter, 'p', 's', '3', kbEnter, 'l', '7',
                 kbEnter, vkF10, vkF10}});
        EditPasswordFile(path.c_str());
        EXPECT_TRUE(Keys->Script.empty());
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.After);
        PasswordList* back = LoadPasswordList(path.c_str());
        EXPECT_EQ(back->GetCount(), c.Before ? 2 : 1);
        EXPECT_EQ(CheckPassword(*back, "bob", "s3"), 7u);
        delete back;
    }
    umask(savedMask);
}

} // namespace
