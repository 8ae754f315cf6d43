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

// A file's name need not be a name of the language: the program gets an
// identifier made from it (other characters "_", one for each letter outside
// ASCII, "_" before a leading digit and after a reserved word or a name the
// compiler predefines, in any letter case), and the comment keeps the file's
// name, but for a brace that would end it early.
TEST_F(NewFiles, TheProgramNameIsAnIdentifierMadeFromTheFileName)
{
    struct Case {
        const char* File;
        const char* Line;   // the template's third line
    } cases[] = {
        {"my-plant.tlc", "PROGRAM my_plant;     { File:my-plant.tlc }"},
        {"my plant.tlc", "PROGRAM my_plant;     { File:my plant.tlc }"},
        {"F\xC3\xBCll.tlc", "PROGRAM F_ll;     { File:F\xC3\xBCll.tlc }"},
        {"\xE6\xB0\xB4\xE2\x82\xAC.tlc", "PROGRAM __;     { File:\xE6\xB0\xB4\xE2\x82\xAC.tlc }"},
        {"2nd_line.tlc", "PROGRAM _2nd_line;     { File:2nd_line.tlc }"},
        {"begin.tlc", "PROGRAM begin_;     { File:begin.tlc }"},
        {"Rampersistent.tlc", "PROGRAM Rampersistent_;     { File:Rampersistent.tlc }"},
        {"Begin1.tlc", "PROGRAM Begin1;     { File:Begin1.tlc }"},
        {"a}b{c.tlc", "PROGRAM a_b_c;     { File:a_b{c.tlc }"},
        {"x.y.tlc", "PROGRAM x_y;     { File:x.y.tlc }"},
        // Types, constants, the compiler's own constants and built-in functions.
        {"Integer.tlc", "PROGRAM Integer_;     { File:Integer.tlc }"},
        {"String.tlc", "PROGRAM String_;     { File:String.tlc }"},
        {"True.tlc", "PROGRAM True_;     { File:True.tlc }"},
        {"Pi.tlc", "PROGRAM Pi_;     { File:Pi.tlc }"},
        {"e.tlc", "PROGRAM e_;     { File:e.tlc }"},
        {"nil.tlc", "PROGRAM nil_;     { File:nil.tlc }"},
        {"CompileTime.tlc", "PROGRAM CompileTime_;     { File:CompileTime.tlc }"},
        {"tgt_ng.tlc", "PROGRAM tgt_ng_;     { File:tgt_ng.tlc }"},
        {"Log.tlc", "PROGRAM Log_;     { File:Log.tlc }"},
        {"Min.tlc", "PROGRAM Min_;     { File:Min.tlc }"},
        {"New.tlc", "PROGRAM New_;     { File:New.tlc }"},
        {"RCheck.tlc", "PROGRAM RCheck_;     { File:RCheck.tlc }"},
        {"Pie.tlc", "PROGRAM Pie;     { File:Pie.tlc }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        DialogScript s;
        s.ExpectFile().Answer(WString(Dir / c.File));
        ProjectCreator creator;
        ASSERT_TRUE(creator.CreateProject());
        const std::string text = ReadAll(Dir / c.File);
        const size_t from = text.find("\r\n\r\n") + 4;
        EXPECT_EQ(text.substr(from, text.find("\r\n", from) - from), c.Line);
    }
}

// A name whose extension is not the main source's is the program's whole
// name: the source's extension is added, and the project is that file. One
// that has it, in any letter case, is kept.
TEST_F(NewFiles, ANameWithAnotherExtensionGetsTheSourcesOneAdded)
{
    struct Case {
        const char* Answer;
        const char* File;
        const char* Program;
    } cases[] = {
        {"plant.v2", "plant.v2.tlc", "plant_v2"},
        {"a.b", "a.b.tlc", "a_b"},
        {"pi.e", "pi.e.tlc", "pi_e"},
        {"old.tli", "old.tli.tlc", "old_tli"},
        {"loud.TLC", "loud.TLC", "loud"},
        {"bare", "bare.tlc", "bare"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Answer);
        DialogScript s;
        s.ExpectFile().Answer(WString(Dir / c.Answer));
        ProjectCreator creator;
        ASSERT_TRUE(creator.CreateProject());
        EXPECT_EQ(creator.GetPath().GetPath(), WString(Dir / c.File));
        EXPECT_NE(ReadAll(Dir / c.File).find(std::string("PROGRAM ") + c.Program + ";     { File:" + c.File + " }"),
                  std::string::npos);
    }
    // The name the file gets is the one checked for an existing file.
    std::ofstream(Dir / "kept.v2.tlc") << "keep";
    DialogScript s;
    s.ExpectFile().Answer(WString(Dir / "kept.v2"));
    s.ExpectBox("Error", "File Exists! Choose another name!");
    ProjectCreator creator;
    EXPECT_FALSE(creator.CreateProject());
    EXPECT_EQ(ReadAll(Dir / "kept.v2.tlc"), "keep");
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
