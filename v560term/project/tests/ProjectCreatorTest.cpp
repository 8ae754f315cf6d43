// New TALIX sources from their templates: the bytes of both templates as the
// terminal writes them, and what stops a new file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testkit/TempDir.h"
#include "v560term/project/ProjectCreator.h"
#include "wlib/testing.h"

namespace {

using wlib::testing::DialogScript;

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class NewFiles : public ::testing::Test {
protected:
    testkit::TempDir Dir{"v560new"};
    void SetUp() override
    {
        wlib::testing::App();
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
    }
};

TEST_F(NewFiles, TheIncludeTemplateIsOneCommentLineAndAnEmptyLine)
{
    const std::string file = Dir / "lib.tli";
    ASSERT_TRUE(ProjectCreator::CreateIncludeFile(WString(file)));
    EXPECT_EQ(ReadAll(file), "{ Talix Include File:   lib.tli }\r\n\r\n");
    // An existing file is replaced.
    std::ofstream(file) << "old text that is longer than the template\n";
    ASSERT_TRUE(ProjectCreator::CreateIncludeFile(WString(file)));
    EXPECT_EQ(ReadAll(file), "{ Talix Include File:   lib.tli }\r\n\r\n");
}

TEST_F(NewFiles, ANewProjectGetsTheProjectTemplate)
{
    DialogScript s;
    s.ExpectFile().Answer(WString(Dir / "test"));
    ProjectCreator c;
    ASSERT_TRUE(c.CreateProject());
    EXPECT_EQ(c.GetPath().GetPath(), WString(Dir / "test.tlc"));
    EXPECT_EQ(ReadAll(Dir / "test.tlc"),
              "{ Talix Project File }\r\n"
              "\r\n"
              "PROGRAM test;     { File:test.tlc }\r\n"
              "\r\n"
              "INCLUDE \"STDLIB\";   { Standard Library        }\r\n"
              "INCLUDE \"STDERR\";   { Standard Error Handling }\r\n"
              "\r\n"
              "BEGIN\r\n"
              "    { To do: insert code }\r\n"
              "\r\n"
              "END.\r\n");
}

// Nothing is written, and false comes back, for a cancel, an existing name
// and a folder that cannot hold the file.
TEST_F(NewFiles, NoProjectWithoutANewWritableName)
{
    const std::string existing = Dir.Write("old.tlc", "keep");
    struct Case {
        std::string Answer;   // empty: cancel
        const char* Box;
    } cases[] = {
        {"", nullptr},
        {existing, "File Exists! Choose another name!"},
        {Dir / "no/such/folder/p.tlc", "Could not create file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Answer);
        DialogScript s;
        if (c.Answer.empty()) s.ExpectFile().Cancel();
        else s.ExpectFile().Answer(WString(c.Answer));
        if (c.Box) s.ExpectBox("Error", c.Box);
        ProjectCreator creator;
        EXPECT_FALSE(creator.CreateProject());
    }
    EXPECT_EQ(ReadAll(existing), "keep");
    EXPECT_FALSE(WFilePath(WString(Dir / "no")).Exists());
    DialogScript s;
    s.ExpectBox("Error", "Could not create file");
    EXPECT_FALSE(ProjectCreator::CreateIncludeFile(WString(Dir / "no/such/lib.tli")));
}

}  // namespace
