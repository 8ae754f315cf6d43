// The configuration text as lines and the calibration write-back: golden
// files in and out, written by hand from the format of the comment block.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

#include "testkit/TempDir.h"
#include "v560term/views/cfgtext.h"

namespace {

using cfgtext::Patch;

// Reads in binary, so that CR LF and NUL bytes are compared as they stand. A file that cannot be
// opened gives an empty string.
std::string ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Block repeats this date in its text; the two must be changed together.
const char* const Date = "Tue 05.Mar 2024 - 14:03:07";

// The six comment lines as they must stand in the file, CR LF included.
std::string Block(const std::string& port, const std::string& oldGain, const std::string& newGain,
                  const std::string& oldOffset, const std::string& newOffset)
{
    return "#\r\n"
           "# The following changes where made by the V560 calibration utility:\r\n"
           "#    Date:   Tue 05.Mar 2024 - 14:03:07\r\n"
           "#    Port:   \"" + port + "\"\r\n"
           "#    Gain:   from " + oldGain + " to " + newGain + "\r\n"
           "#    Offset: from " + oldOffset + " to " + newOffset + "\r\n";
}

// One calibration to write back. The old values are numbers, which the comment block shows with
// eight decimals (2 becomes 2.00000000); the new ones are finished text and go into the file as
// they are.
struct Port {
    const char* Name;
    double OldGain, OldOffset;
    const char* Gain;
    const char* Offset;
};
const Port AI1{"AI1", 1.0, 0.0, "1.02340000", "0.00120000"};
const std::string AI1Block = Block("AI1", "1.00000000", "1.02340000", "0.00000000", "0.00120000");

struct Row {
    const char* Name;
    std::string In;
    // Applied in this order to the same lines, so a later port meets the changes and the block of
    // an earlier one.
    std::vector<Port> Ports;
    Patch Result;                       // of the last call
    std::optional<std::string> Out;     // the file after the write-back; none: not written
};

// Takes each row through the whole path: write the input, read it as lines, change the lines in
// memory, write them back when that succeeded, then compare the bytes of the file.
TEST(CfgWriteBack, GoldenFiles)
{
    // In the rows that succeed, the block stands right above the MODULE line of the port, not at
    // the head of the file, and every line ends in CR LF even where the input had a bare line
    // feed. With two ports the second block comes below the first, both above the MODULE line.
    // Blanks, comments and the case of keywords stay as they were; just the two numbers change.
    // The rows that fail name the reason and expect no output.
    const Row rows[] = {
        {"one-line module", "MODULE 100 { PORT 0 { NAME \"AI1\"; GAIN 1.0; OFFSET 0.0; } } SLOT 0;\n", {AI1}, Patch::Done,
         AI1Block + "MODULE 100 { PORT 0 { NAME \"AI1\"; GAIN 1.02340000; OFFSET 0.00120000; } } SLOT 0;\r\n"},
        {"module over several lines",
         "# head\nMODULE 100 {\n  PORT 0 {\n    NAME \"AI1\";\n    GAIN 2;\n    OFFSET -1.5;\n  }\n} SLOT 0;\n",
         {{"AI1", 2, -1.5, "1.02340000", "0.00120000"}}, Patch::Done,
         "# head\r\n" + Block("AI1", "2.00000000", "1.02340000", "-1.50000000", "0.00120000") +
             "MODULE 100 {\r\n  PORT 0 {\r\n    NAME \"AI1\";\r\n    GAIN 1.02340000;\r\n    OFFSET 0.00120000;\r\n"
             "  }\r\n} SLOT 0;\r\n"},
        {"lower-case keywords; the port name's case counts",
         "Module 5 { Port 0 { Name \"ai1\"; Gain 3; Offset 3; } } Slot 1;\n"
         "module 100 { port 0 { name   \"AI1\"; gain 1.0; offset 0.0; } } slot 0;\n",
         {AI1}, Patch::Done,
         "Module 5 { Port 0 { Name \"ai1\"; Gain 3; Offset 3; } } Slot 1;\r\n" + AI1Block +
             "module 100 { port 0 { name   \"AI1\"; gain 1.02340000; offset 0.00120000; } } slot 0;\r\n"},
        {"GAIN inside a comment is not touched",
         "MODULE 100 { # GAIN 7 here\n  PORT 0 { NAME \"AI1\"; # GAIN 9\n  GAIN 1.0; OFFSET 0.0; } } SLOT 0;\n", {AI1},
         Patch::Done,
         AI1Block + "MODULE 100 { # GAIN 7 here\r\n  PORT 0 { NAME \"AI1\"; # GAIN 9\r\n"
                    "  GAIN 1.02340000; OFFSET 0.00120000; } } SLOT 0;\r\n"},
        {"two ports: the second skips the first block",
         "MODULE 100 {\n    PORT 0 { NAME \"AI1\"; GAIN 1.0; OFFSET 0.0; }\n"
         "    PORT 1 { NAME \"AI2\"; GAIN 0.125; OFFSET -20; }\n} SLOT 0;\n",
         {AI1, {"AI2", 0.125, -20, "0.25000000", "-19.00000000"}}, Patch::Done,
         AI1Block + Block("AI2", "0.12500000", "0.25000000", "-20.00000000", "-19.00000000") +
             "MODULE 100 {\r\n    PORT 0 { NAME \"AI1\"; GAIN 1.02340000; OFFSET 0.00120000; }\r\n"
             "    PORT 1 { NAME \"AI2\"; GAIN 0.25000000; OFFSET -19.00000000; }\r\n} SLOT 0;\r\n"},
        {"last line without a line feed", "MODULE 1 {\r\nPORT 0 { NAME \"AI1\"; GAIN 1; OFFSET 0; } } SLOT 0;", {AI1},
         Patch::Done,
         AI1Block + "MODULE 1 {\r\nPORT 0 { NAME \"AI1\"; GAIN 1.02340000; OFFSET 0.00120000; } } SLOT 0;\r\n"},
        {"GAIN without a number", "MODULE 1 { PORT 0 { NAME \"AI1\"; GAIN ; OFFSET 0; } }\n", {AI1},
         Patch::GainWithoutNumber, std::nullopt},
        {"OFFSET without a number", "MODULE 1 { PORT 0 { NAME \"AI1\"; GAIN 1; OFFSET x; } }\n", {AI1},
         Patch::OffsetWithoutNumber, std::nullopt},
        {"lines with code and no matching NAME end the search",
         "MODULE 1 { PORT 0 { NAME \"AI2\"; NAME x; NAME; GAIN 1; OFFSET 0; } }\nNAME \"AI10\" NAME \"AI\"\n", {AI1},
         Patch::PortNotFound, std::nullopt},
        {"the port is the second NAME of its line",
         "MODULE 1 { PORT 0 { NAME \"AI0\"; } PORT 1 { NAME \"AI1\"; GAIN 1; OFFSET 0; } }\n", {AI1}, Patch::Done,
         AI1Block + "MODULE 1 { PORT 0 { NAME \"AI0\"; } PORT 1 { NAME \"AI1\"; GAIN 1.02340000; OFFSET 0.00120000; } }\r\n"},
        {"port found, OFFSET missing", "MODULE 1 { PORT 0 { NAME \"AI1\"; GAIN 1; } }\n", {AI1}, Patch::ValuesNotFound,
         std::nullopt},
        {"a line starting with NUL keeps its bytes",
         std::string(1, '\0') + "MODULE 1 {\n PORT 0 { NAME \"AI1\"; GAIN 1; OFFSET 0; }\n}\n", {AI1}, Patch::Done,
         AI1Block + std::string(1, '\0') + "MODULE 1 {\r\n" +
             " PORT 0 { NAME \"AI1\"; GAIN 1.02340000; OFFSET 0.00120000; }\r\n}\r\n"},
        {"GAIN is a word: PREGAIN stays; an exponent is part of the number; OFFSET may come first",
         "MODULE 310 { PORT 0 { NAME \"AI1\"; OFFSET 0; PREGAIN 4; GAIN 2.5E-1; } } SLOT 1;\n",
         {{"AI1", 0.25, 0, "1.02340000", "0.00120000"}}, Patch::Done,
         Block("AI1", "0.25000000", "1.02340000", "0.00000000", "0.00120000") +
             "MODULE 310 { PORT 0 { NAME \"AI1\"; OFFSET 0.00120000; PREGAIN 4; GAIN 1.02340000; } } SLOT 1;\r\n"},
        {"no MODULE before the port: the block goes before the port's line",
         "# ports\nPORT 0 { NAME \"AI1\"; GAIN 1; OFFSET 0; }\n", {AI1}, Patch::Done,
         "# ports\r\n" + AI1Block + "PORT 0 { NAME \"AI1\"; GAIN 1.02340000; OFFSET 0.00120000; }\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        // A new folder for each row, so no row sees the file of another.
        testkit::TempDir dir;
        std::string file = dir.Write("plant.cfg", r.In);
        cfgtext::LineList lines;
        ASSERT_EQ(cfgtext::ReadLines(file.c_str(), lines), 0);
        Patch result = Patch::Done;
        for (const Port& p : r.Ports) {
            result = cfgtext::ApplyCalibration(lines, p.Name, p.OldGain, p.OldOffset, p.Gain, p.Offset, Date);
            // Stops at the first failure, so result is the code of the call that failed and not of
            // a later one.
            if (result != Patch::Done) break;
        }
        // Compared as int, so that a mismatch is printed as numbers.
        EXPECT_EQ(int(result), int(r.Result));
        // Lines changed in part must not reach the file: with GAIN found and OFFSET missing, the
        // file has to stay as it was.
        if (result == Patch::Done) {
            ASSERT_EQ(cfgtext::WriteLines(file.c_str(), lines), 0);
        }
        // Without an expected output the file must equal the input byte for byte, its bare line
        // feeds included.
        EXPECT_EQ(ReadBytes(file), r.Out ? *r.Out : r.In);
    }
}

TEST(CfgWriteBack, ReadLinesSplitsAsTheFileFormatSays)
{
    struct ReadRow {
        std::string In;
        cfgtext::LineList Lines;
    };
    // Texts with a NUL are built with a length, as the constructor would otherwise stop at the
    // NUL. A NUL after characters ends the line, so "ab", NUL, "cd" gives two lines, but a NUL at
    // the start of a line is kept as part of it. The literal after \x1A is split because the c
    // would be read as one more hex digit.
    const ReadRow rows[] = {
        {"a\r\nb\n", {"a", "b"}},                           // CR dropped, no empty last line
        {"a\n\n\nb", {"a", "", "", "b"}},                   // empty lines stay, a last line without LF counts
        {"a\nb\x1A" "c\nd\n", {"a", "b"}},                  // Ctrl-Z ends the data
        {std::string("ab\0cd\n", 6), {"ab", "cd"}},         // a NUL ends a line that holds characters
        {std::string("\0x\n\0\n", 5), {std::string("\0x", 2), std::string("\0", 1)}},
        {"", {}},
    };
    testkit::TempDir dir;
    for (const ReadRow& r : rows) {
        std::string file = dir.Write("t.cfg", r.In);
        // Starts with a line in it, to show that reading replaces the list and does not add to it.
        cfgtext::LineList lines{"old"};
        ASSERT_EQ(cfgtext::ReadLines(file.c_str(), lines), 0);
        EXPECT_EQ(lines, r.Lines) << testing::PrintToString(r.In);
    }
    // A file that cannot be read leaves the lines as they were.
    cfgtext::LineList lines{"kept"};
    // The result is the errno value itself, not just something other than 0.
    EXPECT_EQ(cfgtext::ReadLines((dir / "missing.cfg").c_str(), lines), ENOENT);
    EXPECT_EQ(lines, cfgtext::LineList{"kept"});
}

TEST(CfgWriteBack, WriteLinesReplacesTheFileWholeOrNotAtAll)
{
    testkit::TempDir dir;
    std::string file = dir.Write("t.cfg", "old\n");
    // Set by chmod, which the umask does not touch, so that the check below can tell whether the
    // rewritten file keeps its mode.
    chmod(file.c_str(), 0640);
    ASSERT_EQ(cfgtext::WriteLines(file.c_str(), {"a", "", "b"}), 0);
    // An empty line is a bare CR LF, and the last line gets its CR LF as well.
    EXPECT_EQ(ReadBytes(file), "a\r\n\r\nb\r\n");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A folder that cannot be written: an error, and the old file stays.
    std::string ro = dir.MkDir("ro");
    // Written while the folder still allows it; the next step takes the write permission away.
    std::string kept = dir.Write("ro/k.cfg", "kept\n");
    // Read and search stay allowed, so ReadBytes can still open the file afterwards.
    chmod(ro.c_str(), 0500);
    if (access(ro.c_str(), W_OK) != 0) {   // not when the tests run as root
        EXPECT_NE(cfgtext::WriteLines(kept.c_str(), {"new"}), 0);
        EXPECT_EQ(ReadBytes(kept), "kept\n");
    }
    // Gives the write permission back, without which the file in the folder could not be removed.
    chmod(ro.c_str(), 0700);
}

TEST(CfgWriteBack, DateAndNumbersAreWrittenAsInTheCLocale)
{
    const char* oldTz = std::getenv("TZ");
    // Copied, because setenv may make the pointer from getenv invalid. Below, oldTz is just tested
    // for null.
    std::string keepTz = oldTz ? oldTz : "";
    // The expected dates are in GMT, so the local time zone is set to it; tzset makes the change
    // take effect.
    setenv("TZ", "GMT0", 1);
    tzset();
    // Copied as well: a later setlocale may overwrite the string it returned before.
    std::string keepTime = std::setlocale(LC_TIME, nullptr), keepNumeric = std::setlocale(LC_NUMERIC, nullptr);
    // German has other day names and a decimal comma, so a formatter that follows the locale would
    // give itself away here. Without that locale the checks still run. They are EXPECTs, so a
    // failure does not skip the restoring below.
    bool german = std::setlocale(LC_TIME, "de_DE.UTF-8") && std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (!german) std::printf("no German locale here: the C locale only\n");
    EXPECT_EQ(cfgtext::CalibrationDate(1709647387), "Tue 05.Mar 2024 - 14:03:07");
    // The last second of a year; one second more would change day, month and year.
    EXPECT_EQ(cfgtext::CalibrationDate(1735689599), "Tue 31.Dec 2024 - 23:59:59");
    // The new values are no plain numbers on purpose: "1,5" and "x" must come out unchanged, while
    // the old ones are formatted with a point.
    cfgtext::LineList block = cfgtext::CommentBlock("d", "P", 0.125, -20, "1,5", "x");
    // Counted from 0: the lone #, the heading, date and port come before the gain at 4 and the
    // offset at 5.
    EXPECT_EQ(block[4], "#    Gain:   from 0.12500000 to 1,5");
    EXPECT_EQ(block[5], "#    Offset: from -20.00000000 to x");
    std::setlocale(LC_TIME, keepTime.c_str());
    std::setlocale(LC_NUMERIC, keepNumeric.c_str());
    // A variable that was not set is removed again, since an empty TZ does not mean the same as
    // none.
    if (oldTz) setenv("TZ", keepTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

}  // namespace
