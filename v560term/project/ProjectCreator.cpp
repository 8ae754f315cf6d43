#include "v560term/project/ProjectCreator.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "compiler/predefnames.h"

#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/main/FLDLG2.h"
#include "v560term/project/ProjectSingle.h"
#include "virko/wholefile.h"

namespace {
// Text-mode output: every line feed is stored as CR LF.
WString WithCrLf(const WString& text)
{
    std::string out;
    for (char c : text.str()) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return WString(out);
}

bool WriteNewFile(const WFilePath& file, const WString& bytes)
{
    if (WriteWholeFile(file.c_str(), bytes.c_str(), bytes.str().size()) != 0) {
        ShowError("Could not create file");
        return false;
    }
    return true;
}

// The words the language reserves; a program may not be named by one.
constexpr const char* ReservedWords[] = {
    "AND", "ASL", "ASR", "ATTRIBUTE", "BEGIN", "BIND", "BITAND", "BITNOT", "BITOR", "BITXOR", "BREAK", "CASE",
    "CONFIG", "CONST", "CONTINUE", "DO", "DOWNTO", "ELSE", "END", "EXTERNAL", "FOR", "FORWARD", "FROM",
    "FUNCTION", "HALT", "IF", "IGNORE", "IN", "INCLUDE", "INLINE", "MODULE", "NOT", "OF", "OR", "PACK",
    "PRIVATE", "PROGRAM", "PUBLIC", "RAMPERSISTENT", "RECORD", "REPEAT", "RETURN", "ROMPERSISTENT", "SHL",
    "SHR", "SIGNAL", "STATIC", "STEP", "THEN", "TO", "TYPE", "UNTIL", "VAR", "WHILE", "XOR",
};

bool IsReserved(const std::string& word)
{
    std::string upper = word;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (const char* r : ReservedWords)
        if (upper == r) return true;
    return false;
}

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// A comment runs to the first closing brace: one in the file's name would
// end it early and leave the rest of the name as code.
std::string CommentSafe(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c == '}') c = '_';
    return out;
}

// Where the next new project starts: the current folder of the first call,
// then kept for the run.
WString& RememberedProjectPath()
{
    static WString path;
    return path;
}
}  // namespace

std::string ProjectCreator::ProgramName(const std::string& name)
{
    // Names are ASCII letters, digits and "_", and do not begin with a
    // digit; each other character (a UTF-8 sequence counts as one) becomes
    // "_", so that "my plant", "my-plant" and names with letters outside
    // ASCII still compile.
    std::string id;
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_') {
            id += char(c);
            ++i;
            continue;
        }
        id += '_';
        size_t len = 1;
        if (c >= 0xC0 && c < 0xF8) len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        size_t k = 1;
        while (k < len && i + k < name.size() && (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80) ++k;
        i += k;
    }
    if (id.empty() || IsAsciiDigit(static_cast<unsigned char>(id[0]))) id.insert(id.begin(), '_');
    // The compiler's predefined names (types, constants, built-ins) cannot be
    // declared again either: one is avoided like a reserved word.
    if (IsReserved(id) || tlc::IsPredefinedName(id)) id += '_';
    return id;
}

WString ProjectCreator::ProjectText(const WFilePath& file)
{
    return WithCrLf(FormatStr("{ Talix Project File }\n\nPROGRAM %s;     { File:%s }\n\n"
                              "INCLUDE \"STDLIB\";   { Standard Library        }\n"
                              "INCLUDE \"STDERR\";   { Standard Error Handling }\n\n"
                              "BEGIN\n    { To do: insert code }\n\nEND.\n",
                              ProgramName(file.GetName().str()).c_str(),
                              CommentSafe(file.GetFileName().str()).c_str()));
}

WString ProjectCreator::IncludeText(const WFilePath& file)
{
    return WithCrLf(FormatStr("{ Talix Include File:   %s }\n\n", file.GetFileName().c_str()));
}

bool ProjectCreator::RefusedForBackslash(const WString& path)
{
    // The project's lists (history, targets, an executable's file table)
    // read a backslash as a folder separator, as names written on Windows
    // have it: a project named with one would be looked for in another
    // folder, and never opened.
    if (path.str().find('\\') == std::string::npos) return false;
    ShowError(FormatStr("\"%s\" holds a backslash, which a project's name and folder cannot hold.\r\n"
                        "Choose another name!",
                        path.c_str()));
    return true;
}

bool ProjectCreator::CreateProject()
{
    WString& remembered = RememberedProjectPath();
    if (remembered.IsEmpty()) {
        char cwd[4096];
        remembered = WString(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/*.tlc";
    }
    const FileFilter filters[] = {FileTypeFilters[FilterMain], FileTypeFilters[FilterAll], FileFilterEnd};
    FLDLG2 dlg(filters, WFilePath(remembered).GetDirectory() + "*.tlc", "Create New Project");
    if (!dlg.Create()) return false;
    WString chosen = dlg.path;
    bool exists = dlg.exists;
    // Refused before anything is written.
    if (RefusedForBackslash(chosen)) return false;
    // The project is opened by its main source's extension: a name with
    // another one ("plant.v2") is the whole name of the program, and the
    // source's extension is added to it.
    if (project::KindOfFile(chosen) != ID_tlc) {
        chosen += WString(".") + project::KindExtension[ID_tlc];
        struct stat st;
        exists = ::stat(chosen.c_str(), &st) == 0;
    }
    if (exists) {
        ShowError("File Exists! Choose another name!");
        return false;
    }
    Path = WFilePath(chosen);
    return WriteProjectTemplate();
}

bool ProjectCreator::WriteProjectTemplate() { return WriteNewFile(Path, ProjectText(Path)); }

bool ProjectCreator::CreateIncludeFile(const WFilePath& file) { return WriteNewFile(file, IncludeText(file)); }
