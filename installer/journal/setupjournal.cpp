// setup-journal: the reader of a medium's setup journal, shipped on the
// medium beside its setup programs, which call it for everything they read
// from the prefix.
//
//   setup-journal read FILE PREFIX MEDIUM PART FILES [PART FILES]...
//   setup-journal check TEXT PREFIX MEDIUM PART FILES [PART FILES]...
//   setup-journal cat FILE
//   setup-journal same A B
//   setup-journal sum FILE
//   setup-journal entry FILE
//   setup-journal write FILE TEXT
//   setup-journal append FILE TEXT
//   setup-journal rename FROM TO
//   setup-journal prove undo|finish|complete TEXT PREFIX MEDIUM PART FILES [PART FILES]...
//   setup-journal moved TEXT PREFIX MEDIUM PART FILES [PART FILES]...
//   setup-journal plan PREFIX HERE FILES
//   setup-journal copy FROM TO [LIKE]
//   setup-journal folder DIR
//   setup-journal record PREFIX HERE FILES KEPT [TEXT]
//   setup-journal noted PREFIX TEXT HERE FILES
//
// read takes apart the journal in FILE, check the journal TEXT (a setup's
// own, before it writes it), whose names lie in PREFIX. MEDIUM is the id of
// the medium that runs it;
// each PART with FILES (one a line, relative to the prefix) is a
// part of that medium. A whole journal is printed as it stands, without a
// last line that was cut off while a "done" or "undo" was added, and the exit
// code is 0; 4 when it was written by another medium (its "medium" line
// differs) and names files this medium's part does not have. Otherwise the
// reason is printed and the exit code is 1.
//
// Every reason is printed as one line that starts with "! ", which no
// journal and no sum starts with: a caller tells a reason from the output of
// a reader that printed and then failed.
//
// A journal's "sum SUM NAME" line, after the "old NAME" or "none NAME" line
// it belongs to, records what the setup puts at that name, as sum prints it
// for a file: its size and a 64-bit hash of its bytes. A "was SUM NAME" line
// between an "old NAME" line and its sum records what stood there, which
// the setup sets aside as .NAME.old, as entry prints it. (Journals of an
// earlier setup have no "was" lines, sums after "none" lines only, or none
// at all.)
// "above N" after "dir ." says that the setup made N folders above the prefix
// too, each the one above the last.
//
// cat prints a file whole. same ends with 0 when A and B are two names of one
// entry (links not followed), 5 when they are not or B is missing, 2 with the
// reason printed when that cannot be told. entry prints what FILE is, its
// link not followed: a regular file's sum as sum prints it, a symbolic
// link's as "link:" and the sum of the name it holds, and for anything else
// its kind ("folder", "fifo", "socket", "char:N", "block:N"); a device is
// never opened.
//
// write makes FILE, which must not exist, holding TEXT; append adds TEXT at
// the end of FILE, which must be a regular file. Both end with 0 once TEXT is
// written; 1 with the reason when FILE was not made or not opened, 8 when
// write made FILE but could not write TEXT whole. rename gives the regular
// file FROM the name TO where nothing or a regular file stands there, and
// refuses a link, a folder or anything else at TO as append does: the rename
// never follows a link there nor moves FROM into a folder (as mv does). 0
// once renamed, 1 with the reason when FROM was not renamed. Anything put
// at FROM after it was opened, and renamed in its place, keeps the name TO:
// FROM is then made again with the text it held (1), and 9 says that it
// could not be.
//
// prove tells whether an undo (or the end of a whole install: finish) of the
// journal TEXT acts only on what its records prove to be that install's: a
// file in a place is removed or has the old file put over it only when it is
// the one the journal's sum records; an old copy .NAME.old is put back, or
// removed once the install is whole, only when it is the one whose "was"
// line the journal records (a journal without one for the name goes as
// before); a copy beside a name (.NAME.new, .NAME.old) that is no file of
// this medium's part only when the sum proves it; a folder the install made
// only when it is a folder of this medium's part. 0 when every name is
// proven; else the first name that is not, with why, and 6 (a file of this
// medium's part) or 7 (a name this medium does not know). An undo must also
// put every old file back: 9, with why, when an old file has left its place
// (or another stands there) and no copy of it is set aside beside it.
// complete tells whether a completion of that install, cut off, would make
// it whole and act only on what is proven: each place holds the file the
// journal records putting there, or a new copy beside it is that file and
// takes the place of what stood there before (nothing else); what it sets
// aside goes, as finish removes it. 0 with the names whose new copies take
// their places, one a line; 6 or 7 as above; 9 when a new file is neither in
// its place nor beside it, with how each place stands, and which of the
// copies that an undo or the completion would need is gone.
//
// moved tells whether any file of the install of the journal TEXT has left
// its place or taken one: 0 when none has (every old file stands where it
// stood, a second name beside it at most, and where nothing stood nothing
// stands), 5 when one has, which only the disk proves: a place holds the
// file the journal records putting there (whether or not the old file's copy
// is still beside it), or an old file's place is empty. 6 or 7, as for
// prove, with what stands where, when neither: a place holds a file that
// install did not record.
//
// plan tells what an install of FILES (one a line, relative to the part's
// folder HERE on the medium and to PREFIX) does, and prints the lines of its
// journal after "part": a file that stands in its place as the medium has it
// (a regular file of the same bytes) is left as it is, its time too, and
// named nowhere; a standard package (bin/talix.N/STDLIB.tli, STDERR.tli)
// that differs is updated while it is what the record says an install put
// there ("update NAME") or beside it as NAME.new, which the site took in its
// place ("update-offered NAME"), or one that a release of this tool set
// shipped ("update-shipped NAME": the sums this program carries) where the
// record has no line for it (a record that names it tells that an install
// put another there, and the site this one, a release's or not); else it
// is kept as it is: "keep NAME" where the record has the name (or a link
// stands there, which no install puts), "keep-unrecorded NAME" where nothing
// tells who changed it. Every other file is installed: its "old"/"was" or
// "none" line and its "sum" line, then a "dir" line for each folder the
// install makes, the innermost first. The "keep" and "update" lines come
// first. 1 with the reason when a file cannot be read or looked at, or when
// a package would be kept only as the record, which is there, cannot be read.
//
// copy makes TO, which must not exist, a copy of the medium's file FROM with
// the mode the medium gives it: 0755 for a program, else 0644, whatever the
// umask; or, where LIKE (the file it is to replace) is a regular file, the
// bits of that mode that LIKE's mode gives too (what the site narrowed:
// owner-only, group-only, nothing for others; no bit beyond the medium's,
// no set-id bit; where LIKE was no program, each class that could read it
// may run the medium's), LIKE's group and LIKE's access ACL; or, without LIKE, in
// a folder the site keeps to its group (its mode lets the group in and no
// other user), that folder's group and the medium's mode without other
// users' bits. A group this user cannot give is left to the record to
// tell. Then it reads the copy back and compares it with FROM. 0 when it is
// whole; 1 with the reason when not (what was made of TO is left, for the
// setup's undo to remove with its other copies).
//
// folder gives the folder DIR, just made, the group of the folder it is in
// and 0750 (its set-group-id bit kept) where the site keeps that folder to
// its group; elsewhere nothing changes. 1 with the reason when the mode
// cannot be set.
//
// record writes the record of PREFIX (.setup-record beside the journal) once
// an install of FILES is whole: each file's sum as the medium HERE has it,
// but for the names in KEPT (one a line, the site's, kept in place), whose
// entry stays as it is (or missing): for them NAME.new gets the sum, as the
// setup puts the medium's file there, so that a site that moves that one
// into its place has what an install put there. Entries of other parts stay
// as they are. It is written whole as .setup-record.tmp and
// renamed, only when it changes, readable by every user (0644) whatever the
// umask, or with the group and mode of the record there where the site
// keeps that one to its group; one that stands there unchanged is made so.
// A record that is there and cannot be read is not written over. A standard
// package's NAME.new beside a package that is not kept goes where a setup
// put it there (its sum is the record's or a release's): "dropped NAME". It
// also sets the modes of each file in place but the kept ones and of each
// folder of the files, whatever the umask of the install that made them:
// one that only its owner may use (as a umask 077 leaves it), or that lets
// other users in otherwise than the medium's, gets the medium's mode (0755
// where the medium's file is a program or for a folder, else 0644; a folder
// keeps its set-id and sticky bits): "mode OLD NEW NAME"; one that lets its
// group in and no other user is the site's and kept ("kept-group MODE
// NAME"), and so is a file's mode with set-id bits ("kept-setid MODE
// NAME"). What the journal TEXT (the install's) records putting in place,
// the files it replaced (their old copies .NAME.old still beside them), the
// files it added and the folders it made, has what copy and folder give
// it, set where it differs and said: "setid OLD NAME" for set-id bits the
// old file had, "trimmed OLD NEW NAME" for bits beyond the medium's,
// "given OLD NEW NAME" where it had another (a copy an earlier setup made),
// "kept-group MODE NAME" or "kept-narrow MODE MEDIUM NAME" for a mode the
// site narrowed, "kept-acl NAME" for an access ACL kept ("unacl NAME:
// REASON" where it could not be), "given-group MODE GROUP NAME" for what
// a folder kept to a group gave, and "ungrouped MODE GROUP NAME WHAT" where
// that group could not be given, so that its members can no longer do
// WHAT ("read or run"; what goes into a folder made so is meant for the
// group that folder could not be given). It follows no link below PREFIX: a folder of the
// install that is a link is left as it is with all below it ("linked
// NAME"). "unset NAME: REASON" for a mode it could not set, "unrecorded
// REASON" when the record could not be read or written (only for a part
// with a standard package: for no other file does the record tell
// anything), and "closed MODE" when other users cannot enter PREFIX
// itself ("closed-group MODE GROUP" where its group can). What changed
// comes first, then what the site's choice kept, then whether others can
// enter PREFIX. 0 when it has done what it could; 1 with the reason when
// a file of the medium cannot be read.
//
// noted writes into the record of PREFIX what the journal TEXT records
// putting at each name (its "sum" lines), and sets the modes of the part
// of the medium HERE with FILES as record does, but for a standard package
// that is neither the medium's nor one the journal records: the site's,
// which it names ("keep NAME", or "keep-unrecorded NAME" where the record
// does not name it) for the setup's offer of the medium's beside it, whose
// sum it records as NAME.new. For a recover that completes an install: it
// prints what record prints, and says what the setup would have said.
//
// A file is opened once, without following a link and without waiting, and
// only what that open gave is looked at: a name checked and then opened again
// may by then be a FIFO that holds the reader, and the prefix's lock, for ever.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "shipped.h"
#include "virko/stdoutcheck.h"

namespace {

// The extended attribute that holds a file's access ACL.
const char* const AclName = "system.posix_acl_access";

// A journal is a few lines a file; nothing larger is read.
constexpr off_t MaxJournal = 1 << 20;

// A setup's journal has a line a file and folder, a sum a file and what stood
// there at most, the header, the medium, the part, the prefix made and the
// folders above it, "end" and a "done" or "undo".
constexpr size_t FixedLines = 8;

int Say(const std::string& text, int code)
{
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    return code;
}

// A reason: one line, marked as such.
int Why(const std::string& text, int code) { return Say("! " + text, code); }

// The length of the UTF-8 sequence at s[at], or 0 when the bytes there are
// none; cp is its code point.
size_t Utf8At(const std::string& s, size_t at, uint32_t& cp)
{
    unsigned char c = (unsigned char)s[at];
    size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
    if (n == 0 || at + n > s.size()) return 0;
    cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t i = 1; i < n; ++i) {
        unsigned char d = (unsigned char)s[at + i];
        if ((d & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3f);
    }
    static const uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < Least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
}

// TEXT as it may be shown on a terminal: control characters (C0, DEL and
// C1, such as U+009B, which a terminal takes for ESC [), bytes that are no
// UTF-8 (a lone 0x9B is C1 to a terminal that reads bytes) and the backslash
// escaped, so that no name from a file moves the cursor or hides a word.
std::string Shown(const std::string& text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        unsigned char c = (unsigned char)text[at];
        uint32_t cp = 0;
        size_t n = Utf8At(text, at, cp);
        char buf[16];
        if (n == 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            n = 1;
        } else if (cp == '\\') {
            out += "\\\\";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp < 0x20 || cp == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(cp));
            out += buf;
        } else if (cp >= 0x80 && cp <= 0x9f) {
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(cp));
            out += buf;
        } else {
            out.append(text, at, n);
        }
        at += n;
    }
    return out;
}

// Opens PATH for reading: a regular file, no link, opened without waiting.
// Its descriptor, with st what that open gave; -1, with why set to a reason
// that follows the file's name, when it cannot be opened or is no such file.
int OpenRegular(const char* path, struct stat& st, std::string& why)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            why = "is a symbolic link, which a journal never is";
        else
            why = std::string("cannot be read: ") + std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "is not a regular file";
        close(fd);
        return -1;
    }
    return fd;
}

// Reads the regular file open at FD (st: its fstat) to its end into text,
// at most limit bytes. False, with why set as OpenRegular sets it, when it
// cannot.
bool ReadOpen(int fd, const struct stat& st, off_t limit, std::string& text, std::string& why)
{
    if (st.st_size > limit) {
        why = "is larger than any journal (" + std::to_string(st.st_size) + " bytes)";
        return false;
    }
    // Read to its end, but never past the limit: the file may grow meanwhile.
    text.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::string("cannot be read: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
        if (off_t(text.size()) > limit) {
            why = "is larger than any journal (more than " + std::to_string(limit) + " bytes)";
            return false;
        }
    }
    return true;
}

// Reads PATH whole into text: a regular file, no link, at most limit bytes.
// False, with why set to a reason that follows the file's name, when it cannot.
bool ReadWhole(const char* path, off_t limit, std::string& text, std::string& why)
{
    struct stat st;
    int fd = OpenRegular(path, st, why);
    if (fd < 0) return false;
    bool read = ReadOpen(fd, st, limit, text, why);
    close(fd);
    return read;
}

// The lines of TEXT; a last line without its line end (a file edited by
// hand, or cut short on a full disk) is a line too.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

struct Part {
    std::string name;
    std::set<std::string> files;
    std::set<std::string> folders;  // every folder above a file
};

// True when S holds anything Shown escapes but the backslash: a control
// character of C0 or C1, DEL, or a byte that is no UTF-8.
bool HasControl(const std::string& s)
{
    for (size_t at = 0; at < s.size();) {
        uint32_t cp = 0;
        size_t n = Utf8At(s, at, cp);
        if (n == 0 || cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f)) return true;
        at += n;
    }
    return false;
}

// True when NAME, relative to the prefix, names something inside it by its
// form: no absolute name, no "." or ".." or empty step. (Whether a step is a
// link out of the prefix is for the setup to look at.)
bool Inside(const std::string& name)
{
    std::string s = "/" + name + "/";
    return s.compare(0, 2, "//") != 0 && s.find("/./") == std::string::npos && s.find("/../") == std::string::npos &&
           s.find("//") == std::string::npos;
}

// A journal taken apart.
struct Journal {
    struct File {
        std::string name;
        bool old = false;   // an "old" line: a file stood there
        std::string sum;    // what the setup puts there; empty when not recorded
        std::string was;    // what stood there (an "old" line); empty when not recorded
        bool known = false; // a file of this medium's part
    };
    std::vector<File> files;
    struct Dir {
        std::string name;
        bool known = false;
    };
    std::vector<Dir> dirs;
    std::string whole;  // the text without a last line cut off
    const Part* part = nullptr;
    bool strange = false;  // names files this medium's part does not have
};

// Takes the journal text apart into j; see the top of this file for the
// result. The reason, when there is one, goes into why.
int Check(const std::string& text, const std::string& prefix, const std::string& medium, const std::vector<Part>& parts,
          Journal& j, std::string& why)
{
    auto no = [&](const std::string& reason) {
        why = reason;
        return 1;
    };
    static const std::string Header = "v560 setup journal\n";
    if (text.compare(0, Header.size(), Header) != 0) return no("is not a setup journal");
    // The last line has no end: only a "done" or "undo" being added may be cut off.
    std::string whole = text;
    std::string cut;
    if (!text.empty() && text.back() != '\n') {
        size_t last = text.rfind('\n') + 1;
        cut = text.substr(last);
        whole = text.substr(0, last);
    }
    std::vector<std::string> lines = Lines(whole);
    size_t at = 1;
    std::string jmedium;
    if (at < lines.size() && lines[at].compare(0, 7, "medium ") == 0) {
        jmedium = lines[at].substr(7);
        if (jmedium.empty() || HasControl(jmedium)) return no("holds a line it cannot hold: " + Shown(lines[at]));
        ++at;
    }
    if (at >= lines.size() || lines[at].compare(0, 5, "part ") != 0) return no("is not a setup journal");
    std::string name = lines[at].substr(5);
    const Part* part = nullptr;
    for (const Part& p : parts)
        if (p.name == name) part = &p;
    if (!part) return no("is for a part this medium does not hold: " + Shown(name));
    ++at;
    // A journal of another medium may name files of its own part, which
    // may have more of them than this one.
    bool foreign = !jmedium.empty() && jmedium != medium;
    size_t bound = FixedLines + 3 * part->files.size() + part->folders.size();
    if (foreign) bound *= 2;
    if (lines.size() > bound)
        return no("holds " + std::to_string(lines.size()) + " lines, more than a journal of " + name + " ever has (" +
                  std::to_string(bound) + ")");

    bool end = false, done = false, undo = false, prefixMade = false, above = false;
    std::set<std::string> seen, seenDirs;
    bool sumMayFollow = false;  // the line before names a file, which a sum may follow
    bool wasMayFollow = false;  // the line before is an "old" line, which a "was" may follow
    for (; at < lines.size(); ++at) {
        const std::string& line = lines[at];
        if (done || undo) return no("holds a line after done or undo");
        auto is = [&](const char* word) {
            size_t n = std::strlen(word);
            return line.size() > n && line.compare(0, n, word) == 0;
        };
        if (HasControl(line)) return no("holds a line it cannot hold: " + Shown(line));
        bool followsFile = sumMayFollow, followsOld = wasMayFollow;
        sumMayFollow = wasMayFollow = false;
        if (!end && (is("old ") || is("none "))) {
            std::string file = line.substr(line.find(' ') + 1);
            if (!Inside(file)) return no("names " + file + ", which is not a name inside " + prefix);
            if (!seen.insert(file).second) return no("names " + file + " twice, which no setup does");
            Journal::File f;
            f.name = file;
            f.old = is("old ");
            f.known = part->files.count(file) != 0;
            if (!f.known) {
                if (!foreign) return no("names " + file + ", which is not a file of " + name + " on this medium");
                j.strange = true;
            }
            j.files.push_back(f);
            sumMayFollow = true;
            wasMayFollow = f.old;
        } else if (!end && (is("was ") || is("sum ")) && line.find(' ', 4) != std::string::npos) {
            // "was SUM NAME" right after NAME's "old" line, "sum SUM NAME"
            // after its file line or its "was" line.
            bool was = is("was ");
            std::string sum = line.substr(4, line.find(' ', 4) - 4);
            std::string file = line.substr(line.find(' ', 4) + 1);
            if (!(was ? followsOld : followsFile) || file != j.files.back().name || sum.empty())
                return no("holds a line it cannot hold: " + Shown(line));
            (was ? j.files.back().was : j.files.back().sum) = sum;
            sumMayFollow = was;
        } else if (!end && line == "dir .") {
            if (prefixMade) return no("names the prefix twice as made, which no setup does");
            prefixMade = true;
        } else if (!end && prefixMade && !above && is("above ") &&
                   line.find_first_not_of("0123456789", 6) == std::string::npos && line.size() <= 8 && line[6] != '0') {
            above = true;
        } else if (!end && is("dir ")) {
            std::string dir = line.substr(4);
            if (!Inside(dir)) return no("names " + dir + ", which is not a name inside " + prefix);
            if (!seenDirs.insert(dir).second) return no("names the folder " + dir + " twice, which no setup does");
            Journal::Dir d{dir, part->folders.count(dir) != 0};
            if (!d.known) {
                if (!foreign) return no("names the folder " + dir + ", which is not a folder of " + name + " on this medium");
                j.strange = true;
            }
            j.dirs.push_back(d);
        } else if (!end && line == "end") {
            end = true;
        } else if (line == "done") {
            done = true;
        } else if (line == "undo") {
            undo = true;
        } else {
            return no("holds a line it cannot hold: " + Shown(line));
        }
    }
    if (j.files.empty()) return no("names no file");
    if (!cut.empty()) {
        bool adding = !done && !undo && (std::string("done").compare(0, cut.size(), cut) == 0 ||
                                         std::string("undo").compare(0, cut.size(), cut) == 0);
        if (!adding) return no("is cut off");
    }
    j.whole = whole;
    j.part = part;
    return j.strange ? 4 : 0;
}

std::vector<Part> Parts(int argc, char** argv, int from)
{
    std::vector<Part> parts;
    for (int i = from; i + 1 < argc; i += 2) {
        Part p;
        p.name = argv[i];
        for (const std::string& f : Lines(std::string(argv[i + 1]) + "\n")) {
            if (f.empty()) continue;
            p.files.insert(f);
            for (size_t slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1))
                p.folders.insert(f.substr(0, slash));
        }
        parts.push_back(std::move(p));
    }
    return parts;
}

// FILE's size and hash as a journal's sum line records them, into sum; the
// reason, after the file's name, into why when it cannot be read.
//
// The hash is FNV-1a's step (xor a byte, multiply by the 64-bit FNV prime)
// from a start of 1469598103934665603, one digit short of FNV's own offset
// basis 14695981039346656037. It stays so: the sums in journals already
// written were made so, and a setup or recover must tell by them what an
// install put where, whichever medium wrote the journal. Any start but zero
// spreads the sums as well; none of them guards against a file made to match.
constexpr uint64_t HashStart = 1469598103934665603ull;

uint64_t Hash(uint64_t hash, const char* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) hash = (hash ^ (unsigned char)bytes[i]) * 1099511628211ull;
    return hash;
}

std::string SumText(uint64_t size, uint64_t hash)
{
    char out[64];
    std::snprintf(out, sizeof out, "%llu:%016llx", (unsigned long long)size, (unsigned long long)hash);
    return out;
}

bool SumOf(const char* path, std::string& sum, std::string& why)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        why = "it is not a regular file";
        return false;
    }
    uint64_t hash = HashStart;
    uint64_t size = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        hash = Hash(hash, buf, size_t(n));
        size += uint64_t(n);
    }
    close(fd);
    sum = SumText(size, hash);
    return true;
}

// What stands at PATH, its link not followed, as a journal's "was" line
// records it (see entry at the top of this file), into sum; the reason into
// why when it cannot be told. Only a regular file is opened.
bool EntrySum(const char* path, std::string& sum, std::string& why)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) return SumOf(path, sum, why);
    if (S_ISLNK(st.st_mode)) {
        std::string target(size_t(st.st_size) + 1, '\0');
        ssize_t n = readlink(path, target.data(), target.size());
        if (n < 0) {
            why = std::strerror(errno);
            return false;
        }
        sum = "link:" + SumText(uint64_t(n), Hash(HashStart, target.data(), size_t(n)));
        return true;
    }
    if (S_ISDIR(st.st_mode))
        sum = "folder";
    else if (S_ISFIFO(st.st_mode))
        sum = "fifo";
    else if (S_ISSOCK(st.st_mode))
        sum = "socket";
    else
        sum = std::string(S_ISCHR(st.st_mode) ? "char:" : "block:") + std::to_string((unsigned long long)st.st_rdev);
    return true;
}

int Entry(const char* path)
{
    std::string sum, why;
    if (!EntrySum(path, sum, why)) return Why(std::string("cannot look at ") + path + ": " + why, 1);
    return Say(sum, 0);
}

int Sum(const char* path)
{
    std::string sum, why;
    if (!SumOf(path, sum, why)) return Why(std::string("cannot read ") + path + ": " + why, 1);
    return Say(sum, 0);
}

// lstat of PATH: 0 when nothing is there, 1 when something is (into st), -1
// with why when that cannot be told.
int Look(const std::string& path, struct stat& st, std::string& why)
{
    if (lstat(path.c_str(), &st) == 0) return 1;
    // A file where a folder of the name would be: nothing is there.
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    why = "cannot look at " + path + ": " + std::strerror(errno);
    return -1;
}

int Same(const char* a, const char* b)
{
    struct stat sb;
    if (lstat(b, &sb) != 0) {
        if (errno == ENOENT) return 5;
        return Why(std::string("cannot look at ") + b + ": " + std::strerror(errno), 2);
    }
    struct stat sa;
    if (lstat(a, &sa) != 0) return Why(std::string("cannot look at ") + a + ": " + std::strerror(errno), 2);
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 0 : 5;
}

// The names a setup uses for the file F of a journal: its place t and the
// copies new and old beside it.
struct Names {
    std::string t, nw, old;
    Names(const std::string& prefix, const std::string& name)
    {
        size_t slash = name.rfind('/');
        std::string dir = slash == std::string::npos ? prefix : prefix + "/" + name.substr(0, slash);
        std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
        t = prefix + "/" + name;
        nw = dir + "/." + base + ".new";
        old = dir + "/." + base + ".old";
    }
};

// True when what stands at PATH is what the journal records as SUM, a sum
// of its "sum" or "was" line (empty: none is recorded). A link, a FIFO or a
// device there is looked at, never opened.
bool IsRecorded(const std::string& path, const std::string& sum)
{
    std::string have, ignored;
    return !sum.empty() && EntrySum(path.c_str(), have, ignored) && have == sum;
}

// What stands at the names of a journal's file: its place and the copies
// beside it, each looked at once, no link followed.
struct Standing {
    Names n;
    std::string why;  // why one of them could not be looked at
    struct stat st {}, sn {}, so {};
    int hasT, hasNew, hasOld;
    Standing(const std::string& prefix, const std::string& name)
        : n(prefix, name), hasT(Look(n.t, st, why)), hasNew(Look(n.nw, sn, why)), hasOld(Look(n.old, so, why))
    {
    }
    bool Failed() const { return hasT < 0 || hasNew < 0 || hasOld < 0; }
    // The old copy is a second name of the file in place, which has not left it.
    bool Same() const { return hasT > 0 && hasOld > 0 && st.st_dev == so.st_dev && st.st_ino == so.st_ino; }
};

// Which file stands in the place of a journal's file.
enum class Place {
    Before,     // what stood there before that install: its old file, or nothing where none stood
    Installed,  // the file that install recorded putting there
    Gone,       // nothing, where an old file stood
    Other,      // a file that install recorded neither way, which may be the user's
};

Place PlaceOf(const Journal::File& f, const Standing& s)
{
    if (!s.hasT) return f.old ? Place::Gone : Place::Before;
    if (f.old && (s.Same() || IsRecorded(s.n.t, f.was))) return Place::Before;
    if (IsRecorded(s.n.t, f.sum)) return Place::Installed;
    // A journal of an earlier setup records nothing of what stood there:
    // without an old copy to tell it from, what stands there is taken for it.
    if (f.old && f.was.empty() && !s.hasOld) return Place::Before;
    return Place::Other;
}

// True when the old copy beside the place of F is the file that install set
// aside (or a second name of the file in place). A journal of an earlier
// setup records nothing of it: any copy there goes for it.
bool SetAside(const Journal::File& f, const Standing& s)
{
    return s.hasOld && (s.Same() || f.was.empty() || IsRecorded(s.n.old, f.was));
}

// Why an undo cannot put the old file of F, which has no copy beside its
// place, back there; empty when the old file stands there still.
std::string Unrestorable(const Journal::File& f, const Standing& s)
{
    switch (PlaceOf(f, s)) {
    case Place::Installed:
        return "the old file of " + s.n.t + ", which that install set aside as " + s.n.old + ", is gone";
    case Place::Gone:
        return s.n.t + " is gone, and no old file of it is set aside as " + s.n.old;
    case Place::Other:
        return s.n.t + " is neither the file that stood there before that install nor the one it put there, and no old "
                       "file of it is set aside as " + s.n.old;
    default:
        return "";
    }
}

// How the place of F stands, for a completion that cannot be made: the
// version of what is there, and which of its copies that an undo or a
// completion would need is gone.
std::string HowItStands(const Journal::File& f, const Standing& s, Place p, bool setAside, bool newBeside)
{
    const std::string oldGone = "its old file, " + s.n.old, newGone = "its new file, " + s.n.nw;
    switch (p) {
    case Place::Installed:
        return s.n.t + " is of the version it installs" + (setAside ? "" : " (" + oldGone + ", is gone)");
    case Place::Before:
        return s.n.t + (f.old ? " is as before it" : " is not there, as before it") +
               (newBeside ? "" : " (" + newGone + ", is gone)");
    case Place::Gone:
        if (!setAside && !newBeside) return s.n.t + " is gone (" + oldGone + ", and " + newGone + ", are gone too)";
        if (!setAside || !newBeside) return s.n.t + " is gone (" + (setAside ? newGone : oldGone) + ", is gone too)";
        return s.n.t + " is gone";
    default:
        return s.n.t + " is neither the file from before it nor the one it installs, and may be yours";
    }
}

// What prove tells of: an undo, the end of a whole install (finish), or the
// completion of one that was cut off.
enum class Act { Undo, Finish, Complete };

// See the top of this file. Nothing is changed here: the setup acts after.
int Prove(Act act, const Journal& j, const std::string& prefix)
{
    std::string unrestorable;  // Undo: why the first old file that cannot be put back cannot
    std::string moving;        // Complete: the files whose new copies take their places, one a line
    std::string stands;        // Complete: how each place stands
    bool completes = true;     // Complete: every new file is in its place or beside it
    for (const Journal::File& f : j.files) {
        Standing s(prefix, f.name);
        const std::string &t = s.n.t, &nw = s.n.nw, &old = s.n.old;
        int code = f.known ? 6 : 7;
        // True when PATH is the file that the journal records putting at this name.
        auto recorded = [&](const std::string& path) { return IsRecorded(path, f.sum); };
        // An old copy goes back over the place, or goes once the install is
        // whole, only as what the setup set aside: anything else there may
        // be the user's. A journal of an earlier setup records nothing of it.
        auto notSetAside = [&](const std::string& what) {
            return Why(old + ", the old copy that " + what + ", is not the file that install set aside", code);
        };
        auto notIts = [&](const std::string& path, const std::string& what) {
            std::string s = path + ", " + what + ", is not the file that install " +
                            (f.sum.empty() ? "put there (its journal records no sum for it)" : "recorded putting there");
            return Why(s, code);
        };
        if (s.Failed()) return Why(s.why, code);
        // The copies beside a name of this medium's part are setups' own
        // names (a setup removes any it finds there before it writes its
        // journal); beside any other name only the sum tells.
        if (s.hasNew && !f.known && !recorded(nw)) return notIts(nw, "a copy beside " + f.name);
        if (act == Act::Undo) {
            if (!f.old) {
                if (s.hasT && !recorded(t)) return notIts(t, "where nothing stood before that install");
            } else if (s.hasOld) {
                // The old file's second name is removed where it is a second
                // name of the file in place; else the old file is put back
                // over what is there, which must be that install's file (or
                // what stood there before it, the same again).
                if (!SetAside(f, s)) return notSetAside("would be put back at " + t);
                if (s.hasT && !s.Same() && !recorded(t) && !IsRecorded(t, f.was))
                    return notIts(t, "where that install would put its old file back");
            } else if (unrestorable.empty()) {
                // Without its copy the old file must stand in its place still.
                unrestorable = Unrestorable(f, s);
            }
        } else if (act == Act::Finish) {
            if (s.hasOld && !SetAside(f, s)) return notSetAside("would be removed");
            // The old file's copy goes once the install is whole: it must be
            // the one that install set aside, with its own file in place.
            if (s.hasOld && !f.known && (!s.hasT || !recorded(t)))
                return notIts(t, "beside the old copy that would be removed");
        } else {
            Place p = PlaceOf(f, s);
            // A journal of an earlier setup records no sum: a file in the
            // place, with no new copy beside it, is taken for its own.
            bool inPlace = p == Place::Installed || (f.sum.empty() && s.hasT && !s.hasNew);
            bool newBeside = !inPlace && s.hasNew && recorded(nw);
            bool setAside = SetAside(f, s);
            // What stands in the place of a file that moves in is set aside,
            // and goes with the old copies once the install is whole.
            if ((inPlace || newBeside) && s.hasOld && !setAside) return notSetAside("would be removed");
            if (newBeside && p == Place::Other)
                return Why(t + ", where that install would put its new file, is neither the file that stood there "
                               "before it nor the one it put there",
                           code);
            if (newBeside) moving += f.name + "\n";
            completes = completes && (inPlace || newBeside);
            stands += (stands.empty() ? "" : "; ") + HowItStands(f, s, p, setAside, newBeside);
        }
    }
    if (act == Act::Undo) {
        for (const Journal::Dir& d : j.dirs) {
            struct stat st;
            std::string why;
            int has = Look(prefix + "/" + d.name, st, why);
            if (has < 0) return Why(why, d.known ? 6 : 7);
            if (has && !d.known)
                return Why("the folder " + prefix + "/" + d.name + " is no folder of " + j.part->name +
                               " on this medium, which cannot tell it from a folder of yours",
                           7);
        }
    }
    if (!unrestorable.empty()) return Why(unrestorable, 9);
    if (act == Act::Complete) {
        if (!completes) return Why(stands, 9);
        std::fputs(moving.c_str(), stdout);
    }
    return 0;
}

// See the top of this file. Nothing is changed here.
int Moved(const Journal& j, const std::string& prefix)
{
    std::string what;  // the first place that holds a file the install did not record
    int whatCode = 0;
    for (const Journal::File& f : j.files) {
        Standing s(prefix, f.name);
        int code = f.known ? 6 : 7;
        if (s.Failed()) return Why(s.why, code);
        // The install's own file in a place has moved there, whether or not
        // the old one's copy is still beside it.
        Place p = PlaceOf(f, s);
        if (p == Place::Installed || p == Place::Gone) return 5;
        if (p != Place::Other || !what.empty()) continue;
        const std::string& t = s.n.t;
        what = !f.old      ? t + " stands where nothing stood before it, and is none that it recorded"
               : s.hasOld ? t + " is another file than the old copy " + s.n.old + " beside it, and none that it recorded"
                          : t + " is neither the file that stood there before it nor one that it recorded";
        whatCode = code;
    }
    return what.empty() ? 0 : Why(what, whatCode);
}

// Makes PATH holding TEXT (append: adds TEXT at its end), with MODE (less the
// umask) when it is made, and, when durable, on the disk before it ends. 0 once
// written; else the reason into why, and 1 when PATH was not made or not
// opened, 8 when it was made but TEXT could not be written whole.
int WriteText(const char* path, const std::string& text, bool append, mode_t mode, bool durable, std::string& why)
{
    int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : O_CREAT | O_EXCL);
    int fd = open(path, flags, mode);
    if (fd < 0) {
        why = errno == ENXIO ? "it is not a regular file" : errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return 1;
    }
    struct stat st;
    bool statted = fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        why = statted ? "it is not a regular file" : std::strerror(errno);
        close(fd);
        return 1;
    }
    int failed = append ? 1 : 8;
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "nothing was written";
            close(fd);
            return failed;
        }
        at += size_t(n);
    }
    int syncError = durable && fsync(fd) != 0 ? errno : 0;
    if (close(fd) != 0 || syncError != 0) {
        why = std::strerror(syncError != 0 ? syncError : errno);
        return failed;
    }
    return 0;
}

// Makes PATH holding TEXT (write) or adds TEXT at its end (append); see the top of this file.
int Write(const char* path, const std::string& text, bool append)
{
    std::string why;
    int code = WriteText(path, text, append, 0666, false, why);
    return code == 0 ? 0 : Why(std::string("cannot write ") + path + ": " + why, code);
}

// Gives FROM the name TO; see the top of this file.
int Rename(const char* from, const char* to)
{
    auto no = [&](const std::string& why) { return Why(std::string("cannot write ") + to + ": " + why, 1); };
    // FROM is opened once, and held open until it is renamed, so that what
    // took the name can be told to be that file: anything put at FROM since
    // would be renamed in its place. Its text is kept for that case.
    struct stat st, at;
    std::string text, why;
    int fd = OpenRegular(from, st, why);
    if (fd >= 0 && !ReadOpen(fd, st, MaxJournal, text, why)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) return Why(std::string("cannot rename ") + from + ": it " + why, 1);
    std::string refused;
    if (lstat(to, &at) == 0) {
        if (S_ISLNK(at.st_mode))
            refused = "it is a symbolic link";
        else if (S_ISDIR(at.st_mode))
            refused = std::strerror(EISDIR);
        else if (!S_ISREG(at.st_mode))
            refused = "it is not a regular file";
    } else if (errno != ENOENT) {
        refused = std::strerror(errno);
    }
    // rename() itself never follows a link at TO nor moves FROM into a
    // folder there: one swapped in since the look is replaced or refused.
    if (refused.empty() && rename(from, to) != 0) refused = std::strerror(errno);
    bool renamed = refused.empty() && lstat(to, &at) == 0 && at.st_dev == st.st_dev && at.st_ino == st.st_ino;
    close(fd);
    if (!refused.empty()) return no(refused);
    if (renamed) return 0;
    // What took the name is not the file that was opened: its text goes
    // back to FROM, and the name TO holds what was put there.
    std::string said = std::string("cannot rename ") + from + ": something else was put in its place as it was renamed, and took the name " + to;
    if (WriteText(from, text, false, st.st_mode & 07777, true, why) != 0)
        return Why(said + "; its text could not be put back at " + from + ": " + why, 9);
    return Why(said + "; " + from + " holds its text again", 1);
}

// The record of what installs put into a prefix, by name: the sum of each
// file as an install put it there, also of the medium's package it put
// beside one kept as the site's, NAME.new (see plan and record at the top of
// this file). Its lines are "SUM NAME", as every medium writes them.
const char RecordName[] = "/.setup-record";
const std::string RecordHeader = "v560 setup record\n";

// Reads the record of PREFIX into record. No record there records nothing.
// False, with why, when one is there but cannot be read or is none: then
// nothing tells an install's file from the site's.
bool ReadRecord(const std::string& prefix, std::map<std::string, std::string>& record, std::string& why)
{
    record.clear();
    const std::string path = prefix + RecordName;
    std::string text;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return true;
    if (!ReadWhole(path.c_str(), MaxJournal * 4, text, why)) {
        for (size_t at; (at = why.find("journal")) != std::string::npos;) why.replace(at, 7, "record");
        why = path + ", the record of what installs put there, " + why;
        return false;
    }
    if (text.compare(0, RecordHeader.size(), RecordHeader) != 0) {
        why = path + " is no record of what installs put there";
        return false;
    }
    for (const std::string& line : Lines(text.substr(RecordHeader.size()))) {
        size_t blank = line.find(' ');
        if (blank != std::string::npos && blank > 0 && blank + 1 < line.size()) record[line.substr(blank + 1)] = line.substr(0, blank);
    }
    return true;
}

// The record's text as ReadRecord gave it.
std::string RecordText(const std::map<std::string, std::string>& record)
{
    std::string text = RecordHeader;
    for (auto& [name, sum] : record) text += sum + " " + name + "\n";
    return text;
}

// True when the permission bits PERM let the group in and keep every other
// user out: a site's choice, which a setup keeps.
bool GroupOnly(mode_t perm) { return (perm & 070) != 0 && (perm & 07) == 0; }

// Writes RECORD as the record of PREFIX where it differs from what stands
// there (BEFORE), whole under its own name first; readable by every user of
// the install whatever the umask, as the rest of it is, or, where the site
// keeps the record to a group, with that group and mode. False, with why,
// when it cannot.
bool WriteRecord(const std::string& prefix, const std::map<std::string, std::string>& record, const std::string& before,
                 std::string& why)
{
    const std::string text = RecordText(record);
    const std::string path = prefix + RecordName, tmp = path + ".tmp";
    // A record the site keeps to its group stays so: its members read it
    // for their own setups, and others read nothing of the install.
    mode_t mode = 0644;
    gid_t group = gid_t(-1);
    struct stat was;
    if (lstat(path.c_str(), &was) == 0 && S_ISREG(was.st_mode) && GroupOnly(was.st_mode & 0777)) {
        mode = was.st_mode & 0777;
        group = was.st_gid;
    }
    if (text == before) {
        // An earlier setup's, written with its umask: opened up as it stands.
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st;
        bool fine = fd >= 0 && fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || (st.st_mode & 07777) == mode || fchmod(fd, mode) == 0);
        int err = errno;
        if (fd >= 0) close(fd);
        if (fine) return true;
        if (fd >= 0 || err != ENOENT) {
            why = "cannot make " + path + " readable to every user: " + std::strerror(err);
            return false;
        }
    }
    auto no = [&](const std::string& reason) {
        why = "cannot write " + path + ": " + reason;
        unlink(tmp.c_str());
        return false;
    };
    if (unlink(tmp.c_str()) != 0 && errno != ENOENT) return no(std::strerror(errno));
    std::string reason;
    if (WriteText(tmp.c_str(), text, false, 0600, true, reason) != 0) return no(reason);
    // Where the group cannot be given (this account is not in it), the
    // record is readable by every user, as it always was: it holds sums.
    if (group != gid_t(-1) && lchown(tmp.c_str(), uid_t(-1), group) != 0) mode = 0644;
    if (chmod(tmp.c_str(), mode) != 0) return no(std::strerror(errno));
    // Only a record, or nothing, is replaced: rename() never follows a link
    // there, and a folder there refuses it.
    struct stat at;
    if (lstat(path.c_str(), &at) == 0 && !S_ISREG(at.st_mode)) return no("it is not a regular file");
    if (rename(tmp.c_str(), path.c_str()) != 0) return no(std::strerror(errno));
    return true;
}

std::vector<std::string> NameList(const char* list)
{
    std::vector<std::string> names;
    for (const std::string& f : Lines(std::string(list) + "\n"))
        if (!f.empty()) names.push_back(f);
    return names;
}

// A standard package of a TALIX version: the site's to extend.
bool StandardPackage(const std::string& name)
{
    auto ends = [&](const char* tail) {
        size_t n = std::strlen(tail);
        return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
    };
    return name.compare(0, 10, "bin/talix.") == 0 && (ends("/STDLIB.tli") || ends("/STDERR.tli"));
}

// True when SUM is that of a standard package of NAME's kind (STDLIB.tli,
// STDERR.tli) as this tool set has shipped it in some release: a file of
// those bytes is untouched, whoever's install put it there.
bool Shipped(const std::string& name, const std::string& sum)
{
    const std::string package = name.substr(name.rfind('/') + 1);
    for (const std::string& line : Lines(ShippedSums)) {
        if (line.empty() || line[0] == '#') continue;
        size_t blank = line.find(' ');
        if (blank != std::string::npos && line.compare(0, blank, sum) == 0 && line.substr(blank + 1) == package) return true;
    }
    return false;
}

// True when PATH is a folder, a link to one followed.
bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// See the top of this file. Nothing is changed here.
int Plan(const std::string& prefix, const std::string& here, const std::vector<std::string>& files)
{
    std::map<std::string, std::string> record;
    std::string unread;
    bool readable = ReadRecord(prefix, record, unread);
    std::string said, body, dirs;
    std::set<std::string> newDirs;
    for (const std::string& f : files) {
        std::string want, have, why;
        if (!SumOf((here + "/" + f).c_str(), want, why)) return Why("cannot read " + here + "/" + f + ": " + why, 1);
        const std::string t = prefix + "/" + f;
        struct stat st;
        int has = Look(t, st, why);
        if (has < 0) return Why(why, 1);
        if (has && !EntrySum(t.c_str(), have, why)) return Why("cannot look at " + t + ": " + why, 1);
        // A file as the medium has it stays as it is, its time too.
        if (has && S_ISREG(st.st_mode) && have == want) continue;
        if (has && StandardPackage(f) && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
            // Still what an earlier install put there, or a release shipped:
            // nobody changed it, and the update comes. A link there (never
            // written through) is the site's, as no install puts one.
            auto was = record.find(f), beside = record.find(f + ".new");
            if (S_ISREG(st.st_mode) && was != record.end() && was->second == have) {
                said += "update " + f + "\n";
            } else if (S_ISREG(st.st_mode) && beside != record.end() && beside->second == have) {
                // The site took the medium's copy that a setup put beside its own.
                said += "update-offered " + f + "\n";
            } else if (!readable && S_ISREG(st.st_mode)) {
                // Whether the site changed it only the record could tell.
                return Why("cannot tell whether " + t + " was changed since an install put it there, as " + unread, 1);
            } else if (S_ISREG(st.st_mode) && was == record.end() && Shipped(f, have)) {
                // A release's bytes tell nothing of who put them there where
                // the record names the file: an install put another there,
                // and the site put this one back (an earlier release's, which
                // its programs need).
                said += "update-shipped " + f + "\n";
            } else if (was != record.end() || S_ISLNK(st.st_mode)) {
                said += "keep " + f + "\n";
                continue;
            } else {
                said += "keep-unrecorded " + f + "\n";
                continue;
            }
        }
        body += has ? "old " + f + "\nwas " + have + " " + f + "\n" : "none " + f + "\n";
        body += "sum " + want + " " + f + "\n";
        // The folders it needs that are not there, from the innermost up.
        for (size_t slash = f.rfind('/'); slash != std::string::npos && slash > 0; slash = f.rfind('/', slash - 1)) {
            std::string d = f.substr(0, slash);
            if (IsFolder(prefix + "/" + d)) break;
            if (newDirs.insert(d).second) dirs += "dir " + d + "\n";
        }
    }
    said += body + dirs;
    std::fputs(said.c_str(), stdout);
    return 0;
}

// What an install gives a file or folder it puts into the prefix: its mode
// and, where group is set, the group that mode lets in.
struct Grant {
    mode_t mode = 0;
    gid_t gid = 0;
    bool group = false;
};

// The name of the folder that NAME (a path) is in.
std::string FolderOf(const std::string& name)
{
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// A file that replaces the regular file OLD keeps what the site narrowed
// of the medium's mode MEDIUM (owner-only, group-only, nothing for others)
// and OLD's group; a bit the medium's mode does not give is not taken, nor
// are set-id bits, which are no grant for another program.
Grant Replacing(const struct stat& old, mode_t medium)
{
    const mode_t perm = old.st_mode & 0777;
    mode_t mode = perm & medium;
    // Whether a file is a program is the medium's to say: where the old
    // one was none, each class that could read it may run the new one.
    if ((perm & 0111) == 0) mode |= medium & 0111 & ((perm & 0444) >> 2);
    return {mode, old.st_gid, true};
}

// A file or folder an install adds to the folder IN (its stat): where the
// site keeps that folder to its group, it takes that group and the
// medium's mode without other users' bits (a folder also the set-group-id
// bit, as the system gives it); elsewhere the medium's mode.
Grant Adding(const struct stat& in, mode_t medium, bool folder)
{
    if (!GroupOnly(in.st_mode & 0777)) return {medium, 0, false};
    return {mode_t((medium & 0770) | (folder ? in.st_mode & S_ISGID : 0)), in.st_gid, true};
}

// The access ACL of an entry (the fd given, or the name): empty where it
// has none beyond its mode, or the file system keeps none.
std::string AclOf(int fd, const char* path)
{
    char buf[8192];
    ssize_t n = fd >= 0 ? fgetxattr(fd, AclName, buf, sizeof buf) : lgetxattr(path, AclName, buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// See the top of this file.
int Copy(const char* from, const char* to, const char* like)
{
    auto no = [](const std::string& what, int err) { return Why(what + ": " + std::strerror(err), 1); };
    int in = open(from, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) {
        int err = errno;
        if (in >= 0) close(in);
        return no(std::string("cannot read ") + from, err);
    }
    if (!S_ISREG(st.st_mode)) {
        close(in);
        return Why(std::string("cannot read ") + from + ": it is not a regular file", 1);
    }
    const mode_t medium = (st.st_mode & 0111) ? 0755 : 0644;
    // The file it replaces gives what the site narrowed, its group and its
    // ACL; a file it adds takes its folder's group where the site keeps
    // that folder to one. So no other user gets in for a moment either.
    struct stat ls, ds;
    Grant grant{medium, 0, false};
    std::string acl;
    if (like && lstat(like, &ls) == 0 && S_ISREG(ls.st_mode)) {
        grant = Replacing(ls, medium);
        acl = AclOf(-1, like);
    } else if (stat(FolderOf(to).c_str(), &ds) == 0) {
        grant = Adding(ds, medium, false);
    }
    const mode_t mode = grant.mode;
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode & 0700);
    // Where this user may not give the copy that group (it is not in it),
    // the mode still keeps other users out; the record tells what the
    // group's members lose.
    struct stat os;
    if (out >= 0 && grant.group && fstat(out, &os) == 0 && os.st_gid != grant.gid) {
        int given = fchown(out, uid_t(-1), grant.gid);
        (void)given;
    }
    if (out >= 0 && !acl.empty() && fsetxattr(out, AclName, acl.data(), acl.size(), 0) != 0) {
        int err = errno;
        close(in);
        close(out);
        return no(std::string("cannot give ") + to + " the access ACL of " + like, err);
    }
    if (out < 0 || fchmod(out, mode) != 0) {
        int err = errno;
        close(in);
        if (out >= 0) close(out);
        return no(std::string("cannot write ") + to, err);
    }
    uint64_t hash = HashStart, size = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(in);
            close(out);
            return no(std::string("cannot read ") + from, err);
        }
        if (n == 0) break;
        hash = Hash(hash, buf, size_t(n));
        size += uint64_t(n);
        for (ssize_t at = 0; at < n;) {
            ssize_t w = write(out, buf + at, size_t(n - at));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                int err = w < 0 ? errno : ENOSPC;
                close(in);
                close(out);
                return no(std::string("cannot write ") + to, err);
            }
            at += w;
        }
    }
    close(in);
    if (close(out) != 0) return no(std::string("cannot write ") + to, errno);
    // Read back as the disk gives it: a copy that lost or changed a byte is no copy.
    std::string sum, why;
    if (!SumOf(to, sum, why)) return Why(std::string("cannot compare the copy ") + to + " with the medium's " + from + ": " + why, 1);
    if (sum != SumText(size, hash)) return Why(std::string("the copy ") + to + " differs from the medium's " + from, 1);
    return 0;
}

// What a setup makes of the mode HAVE (07777) of an entry of the install
// whose mode on the medium is WANT (0755 or 0644): into to the mode it sets.
enum class Verdict {
    Same,       // as the medium has it, or the site's own bits beside it (a folder's set-group-id)
    Opened,     // open to its owner only, as an earlier umask 077 closed it: opened as the medium has it
    Set,        // another mode that lets others in: set to the medium's
    KeptGroup,  // lets its group in and other users not: the site's choice, kept
    KeptSetId,  // a file with set-id bits: the site's grant, kept
};

Verdict ModeFor(mode_t have, bool folder, mode_t want, mode_t& to)
{
    const mode_t perm = have & 0777, special = have & 07000;
    to = have;
    if (!folder && special) return Verdict::KeptSetId;
    if (perm == want) return Verdict::Same;
    if (GroupOnly(perm)) return Verdict::KeptGroup;
    to = special | want;
    return (perm & 077) == 0 ? Verdict::Opened : Verdict::Set;
}

std::string Octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// The name of the group GID as the system knows it, else its number.
std::string GroupName(gid_t gid)
{
    struct group* g = getgrgid(gid);
    return g && g->gr_name && *g->gr_name ? std::string(g->gr_name) : std::to_string(gid);
}

// The modes of the files (each with its mode on the medium) and folders of
// an install in PREFIX set as ModeFor says, each changed or kept one said
// on a line of its own ("mode OLD NEW NAME", "kept-group MODE NAME",
// "kept-setid MODE NAME"). No link is followed below the prefix: a folder
// of the install that is one ("linked NAME") and what lies below it are
// left as they are, as is a file that is one (no install puts one there).
// Each entry is taken once, without opening it (a folder others may enter
// but not read, a file only its owner reads), and its mode set on what was
// taken. "unset NAME: REASON" for one that cannot be set; "closed MODE"
// when other users cannot enter the prefix itself.
std::string SetModes(const std::string& prefix, const std::map<std::string, mode_t>& files,
                     const std::set<std::string>& folders)
{
    std::string said;
    std::set<std::string> linked;
    auto under = [&](const std::string& name) {
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            if (linked.count(name.substr(0, slash))) return true;
        return false;
    };
    int top = open(prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // One entry: every step below the prefix opened without following a link.
    auto set = [&](const std::string& name, bool folder, mode_t want) {
        if (top < 0 || under(name)) return;
        int at = top;
        size_t from = 0;
        for (;;) {
            size_t slash = name.find('/', from);
            bool last = slash == std::string::npos;
            std::string step = name.substr(from, last ? std::string::npos : slash - from);
            int fd = openat(at, step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (last && !folder ? 0 : O_DIRECTORY));
            int err = errno;
            if (at != top) close(at);
            if (fd < 0) {
                // A step that is a link is left as it is; a file of the install
                // that is gone, or a folder that is a file, has no mode to set.
                if (err == ELOOP || err == ENOTDIR) {
                    std::string upto = name.substr(0, last ? name.size() : slash);
                    struct stat ls;
                    if (fstatat(top, upto.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode) &&
                        (folder || !last)) {
                        linked.insert(upto);
                        said += "linked " + upto + "\n";
                    }
                } else if (err != ENOENT) {
                    said += "unset " + name + ": " + std::strerror(err) + "\n";
                }
                return;
            }
            if (last) {
                struct stat st;
                if (fstat(fd, &st) != 0) {
                    said += "unset " + name + ": " + std::strerror(errno) + "\n";
                } else if (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) {
                    mode_t to = 0, have = st.st_mode & 07777;
                    switch (ModeFor(have, folder, want, to)) {
                    case Verdict::Same:
                        break;
                    case Verdict::KeptGroup:
                        said += "kept-group " + Octal(have) + " " + name + "\n";
                        break;
                    case Verdict::KeptSetId:
                        said += "kept-setid " + Octal(have) + " " + name + "\n";
                        break;
                    default:
                        if (chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), to) == 0)
                            said += "mode " + Octal(have) + " " + Octal(to) + " " + name + "\n";
                        else
                            said += "unset " + name + ": " + std::strerror(errno) + "\n";
                    }
                }
                close(fd);
                return;
            }
            at = fd;
            from = slash + 1;
        }
    };
    // The folders first, each before those in it, so that a linked one is
    // known before anything below it is looked at.
    for (const std::string& d : folders) set(d, true, 0755);
    for (auto& [f, mode] : files) set(f, false, mode);
    if (top >= 0) close(top);
    // A prefix that others cannot enter keeps them from the install: it is
    // the site's folder, and said.
    struct stat ps;
    if (stat(prefix.c_str(), &ps) == 0 && (ps.st_mode & S_IXOTH) == 0) {
        if (ps.st_mode & S_IXGRP)
            said += "closed-group " + Octal(ps.st_mode) + " " + GroupName(ps.st_gid) + "\n";
        else
            said += "closed " + Octal(ps.st_mode) + "\n";
    }
    return said;
}

// Opens NAME below the prefix folder TOP (O_PATH), no link followed at any
// step; -1 where it is gone, is a link, or lies below one.
int OpenBelow(int top, const std::string& name, bool folder)
{
    int at = top;
    for (size_t from = 0;;) {
        size_t slash = name.find('/', from);
        bool last = slash == std::string::npos;
        std::string step = name.substr(from, last ? std::string::npos : slash - from);
        int fd = openat(at, step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (last && !folder ? 0 : O_DIRECTORY));
        if (at != top) close(at);
        if (fd < 0 || last) return fd;
        at = fd;
        from = slash + 1;
    }
}

// What the members of an entry's group lose where it has the mode MODE and
// another group: what its group bits give beyond every other user's.
std::string Lost(mode_t mode, bool folder)
{
    const mode_t only = ((mode >> 3) & 7) & ~(mode & 7);
    std::vector<std::string> words;
    if (only & 4) words.push_back(folder ? "list" : "read");
    if (only & 2) words.push_back(folder ? "add to" : "write");
    if (only & 1) words.push_back(folder ? "enter" : "run");
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

// The files and folders an install put in place (its journal TEXT: "old",
// "none" and "dir" lines), of the files with their medium's modes MODES,
// each given what the setup's copy gives it (Replacing, beside the old file
// its .NAME.old still holds, or Adding): set where it differs (a copy of an
// earlier setup's, which a recover completes) and said, into CHANGED what
// changed (set-id bits dropped, bits beyond the medium's, a group that could
// not be given, an ACL or mode that could not be) and into KEPT what the
// site's choice kept. JUDGED gets each name taken here.
void Installed(const std::string& prefix, const std::string& text, const std::map<std::string, mode_t>& modes,
               std::string& changed, std::string& kept, std::set<std::string>& judged)
{
    std::set<std::string> replaced, added, made;
    for (const std::string& line : Lines(text)) {
        if (line.compare(0, 4, "old ") == 0 && modes.count(line.substr(4))) replaced.insert(line.substr(4));
        if (line.compare(0, 5, "none ") == 0 && modes.count(line.substr(5))) added.insert(line.substr(5));
        if (line.compare(0, 4, "dir ") == 0 && line != "dir .") made.insert(line.substr(4));
    }
    int top = open(prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return;
    // A folder this install made that could not be given the group of the
    // folder it went into has the account's own, which no site chose: what
    // goes into it is meant for the group it was denied.
    std::map<std::string, gid_t> denied;
    auto oldOf = [](const std::string& name) {
        const std::string in = FolderOf(name);
        return (in == "." ? "" : in + "/") + "." + name.substr(name.rfind('/') + 1) + ".old";
    };
    auto replacingKnown = [&](const std::string& name) {
        struct stat old;
        return fstatat(top, oldOf(name).c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    };
    auto judge = [&](const std::string& name, bool folder, mode_t medium) {
        int fd = OpenBelow(top, name, folder);
        struct stat st;
        if (fd < 0) return;
        if (fstat(fd, &st) != 0 || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) {
            close(fd);
            return;
        }
        judged.insert(name);
        if (!folder && replaced.count(name) && !replacingKnown(name)) {
            // Its old copy is gone (a recover completed what could not be
            // undone): its copy has what the setup gave it, which nothing
            // here can tell again.
            close(fd);
            return;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const std::string in = FolderOf(name);
        const std::string oldName = oldOf(name);
        struct stat old, up;
        bool replacing = !folder && replaced.count(name) && fstatat(top, oldName.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(old.st_mode);
        Grant grant{medium, 0, false};
        std::string acl;
        if (replacing) {
            grant = Replacing(old, medium);
            acl = AclOf(-1, (prefix + "/" + oldName).c_str());
        } else if (fstatat(top, in.c_str(), &up, 0) == 0) {
            grant = Adding(up, medium, folder);
            if (auto d = denied.find(in); d != denied.end() && grant.group) grant.gid = d->second;
        }
        std::string unset;
        const mode_t had = st.st_mode & 07777;
        if (grant.group && st.st_gid != grant.gid && fchownat(fd, "", uid_t(-1), grant.gid, AT_EMPTY_PATH) == 0) fstat(fd, &st);
        if (!acl.empty() && AclOf(-1, self.c_str()) != acl && setxattr(self.c_str(), AclName, acl.data(), acl.size(), 0) != 0)
            changed += "unacl " + name + ": " + std::strerror(errno) + "\n";
        const mode_t want = grant.mode | (folder ? st.st_mode & 07000 : 0);
        if ((st.st_mode & 07777) != want || !acl.empty()) {
            if (chmod(self.c_str(), want) != 0) unset = std::strerror(errno);
            fstat(fd, &st);
        }
        close(fd);
        const mode_t now = st.st_mode & 07777;
        if (!unset.empty())
            changed += "unset " + name + ": " + unset + "\n";
        else if (had != want)
            changed += "given " + Octal(had) + " " + Octal(now) + " " + name + "\n";
        if (replacing && (old.st_mode & 07000)) changed += "setid " + Octal(old.st_mode) + " " + name + "\n";
        if (replacing && (old.st_mode & 0777 & ~medium)) changed += "trimmed " + Octal(old.st_mode) + " " + Octal(now) + " " + name + "\n";
        const std::string lost = Lost(now, folder);
        if (folder && grant.group && st.st_gid != grant.gid) denied[name] = grant.gid;
        if (grant.group && st.st_gid != grant.gid && !lost.empty()) {
            changed += "ungrouped " + Octal(now) + " " + GroupName(grant.gid) + " " + name + " " + lost + "\n";
        } else if (replacing) {
            if (GroupOnly(now & 0777))
                kept += "kept-group " + Octal(now) + " " + name + "\n";
            else if ((now & 0777) != medium)
                kept += "kept-narrow " + Octal(now) + " " + Octal(medium) + " " + name + "\n";
        } else if (grant.group) {
            kept += "given-group " + Octal(now) + " " + GroupName(grant.gid) + " " + name + "\n";
        }
        if (!acl.empty() && AclOf(-1, (prefix + "/" + name).c_str()) == acl) kept += "kept-acl " + name + "\n";
    };
    for (const std::string& d : made) judge(d, true, 0755);
    for (const std::string& f : replaced) judge(f, false, modes.at(f));
    for (const std::string& f : added) judge(f, false, modes.at(f));
    close(top);
}

// The folders above the files FILES.
std::set<std::string> FoldersOf(const std::vector<std::string>& files)
{
    std::set<std::string> folders;
    for (const std::string& f : files)
        for (size_t slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1))
            folders.insert(f.substr(0, slash));
    return folders;
}

// The modes of an install in PREFIX set and said (SetModes, and Installed
// for what its journal TEXT records putting in place): what changed is
// returned, what was kept, then whether others can enter the prefix, go
// into KEPT, so that a setup tells what changed first.
std::string Modes(const std::string& prefix, const std::map<std::string, mode_t>& files, const std::vector<std::string>& names,
                  const std::string& text, std::string& kept)
{
    std::string changed, closed;
    std::set<std::string> judged;
    Installed(prefix, text, files, changed, kept, judged);
    std::map<std::string, mode_t> rest;
    for (auto& [f, mode] : files)
        if (!judged.count(f)) rest[f] = mode;
    std::set<std::string> folders;
    for (const std::string& d : FoldersOf(names))
        if (!judged.count(d)) folders.insert(d);
    std::string before, set;
    for (const std::string& line : Lines(SetModes(prefix, rest, folders))) {
        if (line.empty()) continue;
        if (line.compare(0, 7, "closed ") == 0 || line.compare(0, 13, "closed-group ") == 0)
            closed += line + "\n";
        else if (line.compare(0, 5, "kept-") == 0 || line.compare(0, 7, "linked ") == 0)
            before += line + "\n";
        else
            set += line + "\n";
    }
    changed = set + changed;
    // What the install put in place first: the rest was there before.
    kept += before + closed;
    return changed;
}

// A standard package's copy NAME.new beside it that a setup put there (the
// record has its sum, or a release shipped it) goes once the package is
// this medium's: it would offer an older release's. Said as "dropped NAME".
std::string DropOffered(const std::string& prefix, const std::string& name, const std::map<std::string, std::string>& record)
{
    const std::string path = prefix + "/" + name + ".new";
    std::string sum, why;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !SumOf(path.c_str(), sum, why)) return "";
    auto offered = record.find(name + ".new");
    if (!(offered != record.end() && offered->second == sum) && !Shipped(name, sum)) return "";
    return unlink(path.c_str()) == 0 ? "dropped " + name + "\n" : "";
}

// The record's reason it could not be read or written, for a part that has
// a standard package (for no other file does the record tell anything).
std::string Unrecorded(const std::vector<std::string>& files, const std::string& why)
{
    for (const std::string& f : files)
        if (StandardPackage(f)) return "unrecorded " + why + "\n";
    return "";
}

// The mode a file of the medium HERE gives its copy: 0755 for a program.
bool MediumMode(const std::string& here, const std::string& f, mode_t& mode, std::string& why)
{
    struct stat ms;
    if (stat((here + "/" + f).c_str(), &ms) != 0) {
        why = "cannot look at " + here + "/" + f + ": " + std::strerror(errno);
        return false;
    }
    mode = (ms.st_mode & 0111) ? 0755 : 0644;
    return true;
}

// See the top of this file: the record written anew, the modes of the files
// and folders in place set, those the journal TEXT records putting in place
// as its copies gave them.
int Record(const std::string& prefix, const std::string& here, const std::vector<std::string>& files,
           const std::vector<std::string>& kept, const std::string& text)
{
    std::map<std::string, std::string> record;
    std::string unrecorded;
    // A record that cannot be read is never written over: it may hold what
    // the other part's installs put there.
    bool readable = ReadRecord(prefix, record, unrecorded);
    const std::string before = RecordText(record);
    std::set<std::string> keep(kept.begin(), kept.end());
    std::string dropped;
    std::map<std::string, mode_t> modes;
    for (const std::string& f : files) {
        std::string sum, why;
        const std::string from = here + "/" + f;
        if (!SumOf(from.c_str(), sum, why)) return Why("cannot read " + from + ": " + why, 1);
        // A kept package keeps its entry (or its lack of one), and the
        // medium's put beside it as NAME.new gets one: a site that takes
        // that one in its place has what an install put there, and the
        // next update delivers over it.
        if (keep.count(f)) {
            record[f + ".new"] = sum;
            continue;
        }
        if (StandardPackage(f)) dropped += DropOffered(prefix, f, record);
        record[f] = sum;
        record.erase(f + ".new");
        // Programs and the rest as the medium has them, whatever the umask
        // of the install that put them there was.
        if (!MediumMode(here, f, modes[f], why)) return Why(why, 1);
    }
    std::string keptModes;
    std::string said = Modes(prefix, modes, files, text, keptModes) + dropped;
    if (readable && !WriteRecord(prefix, record, before, unrecorded)) readable = false;
    if (!readable) said += Unrecorded(files, unrecorded);
    said += keptModes;
    std::fputs(said.c_str(), stdout);
    return 0;
}

// See the top of this file: what the journal TEXT records putting at each
// name, into the record of PREFIX, and the modes of the part of the medium
// HERE with FILES set as record sets them, but for a standard package that
// is neither this medium's nor the one that install put there: the site's,
// kept as the setup keeps it ("keep NAME", or "keep-unrecorded NAME" where
// the record does not name it), the medium's put beside it recorded.
int Noted(const std::string& prefix, const std::string& text, const std::string& here, const std::vector<std::string>& files)
{
    std::map<std::string, std::string> record, sums;
    std::string why;
    bool readable = ReadRecord(prefix, record, why);
    const std::string before = RecordText(record);
    const std::map<std::string, std::string> found = record;
    for (const std::string& line : Lines(text)) {
        if (line.compare(0, 4, "sum ") != 0) continue;
        size_t blank = line.find(' ', 4);
        if (blank == std::string::npos || blank == 4 || blank + 1 >= line.size()) continue;
        sums[line.substr(blank + 1)] = line.substr(4, blank - 4);
    }
    std::map<std::string, mode_t> modes;
    std::string keep, dropped;
    for (const std::string& f : files) {
        std::string want, have, ignored;
        if (!SumOf((here + "/" + f).c_str(), want, why)) return Why("cannot read " + here + "/" + f + ": " + why, 1);
        if (StandardPackage(f) && !sums.count(f)) {
            struct stat ls;
            bool link = lstat((prefix + "/" + f).c_str(), &ls) == 0 && S_ISLNK(ls.st_mode);
            if (link || (SumOf((prefix + "/" + f).c_str(), have, ignored) && have != want)) {
                keep += (found.count(f) || link ? "keep " : "keep-unrecorded ") + f + "\n";
                record[f + ".new"] = want;
                continue;
            }
        }
        if (StandardPackage(f)) {
            dropped += DropOffered(prefix, f, record);
            record.erase(f + ".new");
        }
        if (!MediumMode(here, f, modes[f], why)) return Why(why, 1);
    }
    for (auto& [name, sum] : sums) record[name] = sum;
    std::string keptModes;
    std::string said = Modes(prefix, modes, files, text, keptModes) + dropped;
    if (readable && !WriteRecord(prefix, record, before, why)) readable = false;
    if (!readable) said += Unrecorded(files, why);
    said += keptModes + keep;
    std::fputs(said.c_str(), stdout);
    return 0;
}

// See the top of this file: the folder DIR, just made, takes the group and
// the mode of the folder it is in where the site keeps that one to a group.
int Folder(const std::string& dir)
{
    struct stat up, st;
    if (stat(FolderOf(dir).c_str(), &up) != 0 || lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    Grant grant = Adding(up, 0755, true);
    if (!grant.group) return 0;
    // Where the group cannot be given, the mode still keeps other users
    // out: the record tells what the group's members lose.
    if (st.st_gid != grant.gid) {
        int given = lchown(dir.c_str(), uid_t(-1), grant.gid);
        (void)given;
    }
    if (chmod(dir.c_str(), grant.mode | (st.st_mode & S_ISGID)) != 0)
        return Why("cannot set the mode of " + dir + ": " + std::strerror(errno), 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // No file or socket opened from here on takes the number of a closed standard stream.
    HoldClosedStandardStreams();
    // A file grown past a size limit is a failed write, said with its reason.
    signal(SIGXFSZ, SIG_IGN);
    std::string verb = argc > 1 ? argv[1] : "";
    std::string text, why;
    if (verb == "read" && argc >= 7) {
        if (!ReadWhole(argv[2], MaxJournal, text, why)) return Why(why, 1);
        Journal j;
        int rc = Check(text, argv[3], argv[4], Parts(argc, argv, 5), j, why);
        if (rc == 1) return Why(why, 1);
        std::fwrite(j.whole.data(), 1, j.whole.size(), stdout);
        return rc;
    }
    if (verb == "check" && argc >= 7) {
        Journal j;
        int rc = Check(argv[2], argv[3], argv[4], Parts(argc, argv, 5), j, why);
        if (rc == 1) return Why(why, 1);
        std::fwrite(j.whole.data(), 1, j.whole.size(), stdout);
        return rc;
    }
    std::string act = argc > 2 ? argv[2] : "";
    if (verb == "prove" && argc >= 8 && (act == "undo" || act == "finish" || act == "complete")) {
        Journal j;
        std::vector<Part> parts = Parts(argc, argv, 6);
        if (Check(argv[3], argv[4], argv[5], parts, j, why) == 1) return Why("its journal " + why, 1);
        return Prove(act == "undo" ? Act::Undo : act == "finish" ? Act::Finish : Act::Complete, j, argv[4]);
    }
    if (verb == "moved" && argc >= 7) {
        Journal j;
        std::vector<Part> parts = Parts(argc, argv, 5);
        if (Check(argv[2], argv[3], argv[4], parts, j, why) == 1) return Why("its journal " + why, 1);
        return Moved(j, argv[3]);
    }
    if (verb == "cat" && argc == 3) {
        if (!ReadWhole(argv[2], MaxJournal, text, why)) return Why(why, 1);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (verb == "same" && argc == 4) return Same(argv[2], argv[3]);
    if (verb == "sum" && argc == 3) return Sum(argv[2]);
    if (verb == "entry" && argc == 3) return Entry(argv[2]);
    if (verb == "rename" && argc == 4) return Rename(argv[2], argv[3]);
    if ((verb == "write" || verb == "append") && argc == 4) return Write(argv[2], argv[3], verb == "append");
    if (verb == "copy" && (argc == 4 || argc == 5)) return Copy(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    if (verb == "plan" && argc == 5) return Plan(argv[2], argv[3], NameList(argv[4]));
    if (verb == "record" && (argc == 6 || argc == 7))
        return Record(argv[2], argv[3], NameList(argv[4]), NameList(argv[5]), argc == 7 ? argv[6] : "");
    if (verb == "folder" && argc == 3) return Folder(argv[2]);
    if (verb == "noted" && argc == 6) return Noted(argv[2], argv[3], argv[4], NameList(argv[5]));
    // Asked for, the usage is the answer, on standard output and no failure.
    const bool asked = verb == "--help" && argc == 2;
    std::fputs("usage: setup-journal read FILE PREFIX MEDIUM PART FILES... | check TEXT PREFIX MEDIUM PART FILES... | cat FILE | "
               "same A B | sum FILE | entry FILE | write FILE TEXT | append FILE TEXT | rename FROM TO | "
               "prove undo|finish|complete TEXT PREFIX MEDIUM PART FILES... | moved TEXT PREFIX MEDIUM PART FILES... | "
               "plan PREFIX HERE FILES | copy FROM TO [LIKE] | folder DIR | record PREFIX HERE FILES KEPT [TEXT] | "
               "noted PREFIX TEXT HERE FILES\n",
               asked ? stdout : stderr);
    // A usage that could not be written is no answer.
    if (asked) return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    return 2;
}
