// vrescomp: writes a resource file of message collections.
//
//   vrescomp OUTPUT.res [--password-windows] NAME=MESSAGES.txt [...]
//
// --password-windows adds the four windows of the user login and the
// password editor ("PASSWORD.UserID-Window", "PASSWORD.Password-Window",
// "PASSWORD.EntryEditwindow", "PASSWORD.Editorwindow").
//
// Each MESSAGES.txt holds one message a line: its number (0 to 65535), one
// blank, then the text, in which \n, \t, \\ and \xHH stand for a line feed,
// a tab, a backslash and the byte HH.  Empty lines and lines starting with
// "#" are skipped.  Each list becomes a message collection stored under NAME.
// A NUL byte in a line, a message number given twice in a list and a NAME
// given twice (also one of the password windows) are errors: the file would
// not hold what was given.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "virko/memstream.h"
#include "virko/stdoutcheck.h"
#include "virko/textmode/edititem.h"
#include "virko/textmode/passwd.h"
#include "virko/textmode/tmode.h"
#include "virko/textmode/valueitem.h"
#include "virko/wholefile.h"

namespace {

int Fail(const char* Fmt, const char* A, const char* B = "", long N = 0)
{
    fprintf(stderr, "vrescomp: ");
    fprintf(stderr, Fmt, A, B, N);
    fprintf(stderr, "\n");
    return 1;
}

int HexValue(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

struct Entry {
    unsigned short Num;
    std::string Text;
};

// Reads one list into Coll; 0 or 1 after reporting the error.
int ReadList(const char* File, tmode::MsgCollection& Coll)
{
    FILE* f = fopen(File, "rb");
    if (!f)
        return Fail("cannot open %s: %s", File, strerror(errno));
    std::string line;
    long lineNo = 0;
    int rc = 0;
    // The messages are gathered first and put into the collection in the
    // order of their numbers, each at its end: inserted in file order, a
    // list written backwards would move the whole collection every time.
    std::vector<Entry> entries;
    std::vector<bool> seen(65536);
    for (int c = 0; rc == 0 && c != EOF;) {
        line.clear();
        while ((c = fgetc(f)) != EOF && c != '\n')
            line += static_cast<char>(c);
        if (c == EOF && line.empty())
            break;
        lineNo++;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // A message is stored up to its first NUL: one in the line would
        // lose the rest of it.
        if (line.find('\0') != std::string::npos) {
            rc = Fail("%s(%s): a NUL byte in the line", File, std::to_string(lineNo).c_str());
            break;
        }
        size_t i = 0;
        unsigned long num = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && num <= 65535)
            num = num * 10 + static_cast<unsigned long>(line[i++] - '0');
        if (i == 0 || num > 65535 || i >= line.size() || line[i] != ' ') {
            rc = Fail("%s(%s): expected a message number (0 to 65535) and a blank", File,
                      std::to_string(lineNo).c_str());
            break;
        }
        std::string text;
        for (i++; i < line.size(); i++) {
            char ch = line[i];
            if (ch != '\\') {
                text += ch;
                continue;
            }
            char e = i + 1 < line.size() ? line[i + 1] : 0;
            if (e == 'n' || e == 't' || e == '\\') {
                text += e == 'n' ? '\n' : e == 't' ? '\t' : '\\';
                i++;
            } else if (e == 'x' && i + 3 < line.size() + 0 && HexValue(line[i + 2]) >= 0 &&
                       HexValue(line[i + 3]) >= 0 && (HexValue(line[i + 2]) | HexValue(line[i + 3])) != 0) {
                text += static_cast<char>(HexValue(line[i + 2]) * 16 + HexValue(line[i + 3]));
                i += 3;
            } else {
                rc = Fail("%s(%s): bad escape sequence", File, std::to_string(lineNo).c_str());
                break;
            }
        }
        if (rc)
            break;
        if (text.size() > 65000) {
            rc = Fail("%s(%s): message too long", File, std::to_string(lineNo).c_str());
            break;
        }
        if (seen[num]) {
            rc = Fail("%s(%s): message number given twice", File, std::to_string(lineNo).c_str());
            break;
        }
        seen[num] = true;
        entries.push_back({static_cast<unsigned short>(num), std::move(text)});
    }
    if (rc == 0 && ferror(f))
        rc = Fail("cannot read %s: %s", File, strerror(errno));
    fclose(f);
    if (rc == 0) {
        std::sort(entries.begin(), entries.end(), [](const Entry& A, const Entry& B) { return A.Num < B.Num; });
        for (const Entry& e : entries)
            Coll.Insert(new Msg(e.Text.c_str(), e.Num));
    }
    return rc;
}

// Room for Extra more bytes at the end of Mem. The stream itself grows by
// its fixed step, which copies the whole file at every step; here it at
// least doubles, so that the time to write grows with the file's size.
void MakeRoom(MemoryStream& Mem, uint64_t Extra)
{
    const uint64_t Needed = uint64_t(Mem.GetSize()) + Extra;
    // Beyond what the stream can hold its own write fails and says so.
    if (Needed <= Mem.GetLimit() || Needed > 0xFFFFFFFFu)
        return;
    Mem.Reserve(uint32_t(std::min<uint64_t>(std::max<uint64_t>(Needed, 2 * uint64_t(Mem.GetLimit())), 0xFFFFFFFFu)));
}

// A screen that shows nothing: the windows are only built and stored.
class NoScreen : public tmode::Screen {
public:
    void DisplayBuffer(const Rect&, const uint16_t*) override {}
    void SetMode(uint16_t) override {}
    void NormalCursor() override {}
    void HideCursor() override {}
    void FatCursor() override {}
    void SetCursorPos(const Point&) override {}
};

void WritePasswordWindows(tmode::ResourceFile& Res)
{
    using namespace tmode;
    RegisterEditItems();
    RegisterMenus();
    RegisterValueItems();
    NoScreen screen;
    Scr = &screen;
    CreateStandardPalettes();
    auto* root = new RootWindow;
    tmode::PutPasswordWindows(Res);
    delete root;
    DeleteStandardPalettes();
    Scr = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    // No file or socket opened from here on takes the number of a closed standard stream.
    HoldClosedStandardStreams();
    static const char Usage[] = "usage: vrescomp OUTPUT.res NAME=MESSAGES.txt [NAME=MESSAGES.txt ...]\n";
    // Asked for its usage, it is the answer, on standard output, and no failure.
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        WatchStandardOutput(1);
        fputs(Usage, stdout);
        return 0;
    }
    if (argc < 3) {
        fputs(Usage, stderr);
        return 1;
    }
    tmode::RegisterClasses();
    auto* mem = new MemoryStream(4096);
    tmode::ResourceFile res(mem);
    // A name put twice would keep only what was put last.
    for (int i = 2; i < argc; i++) {
        if (!strcmp(argv[i], "--password-windows")) {
            const int32_t before = res.GetCount();
            WritePasswordWindows(res);
            if (res.GetCount() != before + 4)
                return Fail("the password windows are given twice, or a list has the name of one%s", "");
            continue;
        }
        const char* eq = strchr(argv[i], '=');
        if (!eq || eq == argv[i] || eq[1] == 0)
            return Fail("expected NAME=MESSAGES.txt, not \"%s\"", argv[i]);
        std::string name(argv[i], static_cast<size_t>(eq - argv[i]));
        if (res.IndexOf(String(name.c_str())) >= 0)
            return Fail("the name %s is given twice", name.c_str());
        tmode::MsgCollection coll;
        if (ReadList(eq + 1, coll))
            return 1;
        MakeRoom(*mem, GetStoreSize(&coll));
        res.Put(&coll, String(name.c_str()));
    }
    res.Flush();
    if (mem->GetStatus() != stOk)
        return Fail("cannot build the resource file", "");
    WholeFileWriter out(argv[1]);
    int err = out.Open();
    if (!err)
        err = out.Write(mem->GetBuf(), mem->GetSize());
    if (!err)
        err = out.Commit();
    if (err)
        return Fail("cannot write %s: %s", argv[1], strerror(err));
    return 0;
}
