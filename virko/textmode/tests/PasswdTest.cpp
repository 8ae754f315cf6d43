// The password file, the password check and the access log.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "testkit/TempDir.h"
#include "virko/textmode/passwd.h"
#include "virko/textmode/tests/fixture.h"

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

} // namespace
