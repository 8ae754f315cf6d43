// setup-journal: the reader of a medium's setup journal, shipped on the
// medium beside its setup programs, which call it for everything they read
// from the prefix.
//
//   setup-journal read FILE PREFIX MEDIUM PART FILES [PART FILES]...
//   setup-journal check TEXT PREFIX MEDIUM PART FILES [PART FILES]...
//   setup-journal cat FILE
//   setup-journal same A B
//   setup-journal sum FILE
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
// A journal's "sum SUM NAME" line, after the "none NAME" line it belongs to,
// records what the setup puts where nothing stood, as sum prints it for a
// file: its size and a 64-bit FNV-1a hash of its bytes.
//
// cat prints a file whole. same ends with 0 when A and B are two names of one
// entry (links not followed), 5 when they are not or B is missing, 2 with the
// reason printed when that cannot be told.
//
// A file is opened once, without following a link and without waiting, and
// only what that open gave is looked at: a name checked and then opened again
// may by then be a FIFO that holds the reader, and the prefix's lock, for ever.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A journal is a few lines a file; nothing larger is read.
constexpr off_t MaxJournal = 1 << 20;

// A setup's journal has a line a file and folder, a sum a file at most, the
// header, the medium, the part, the prefix made, "end" and a "done" or "undo".
constexpr size_t FixedLines = 7;

int Say(const std::string& text, int code)
{
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    return code;
}

// TEXT as it may be shown on a terminal: control bytes and the backslash
// escaped, so that no name from a file moves the cursor or hides a word.
std::string Shown(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

// Reads PATH whole into text: a regular file, no link, at most limit bytes.
// False, with why set to a reason that follows the file's name, when it cannot.
bool ReadWhole(const char* path, off_t limit, std::string& text, std::string& why)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            why = "is a symbolic link, which a journal never is";
        else
            why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "is not a regular file";
        close(fd);
        return false;
    }
    if (st.st_size > limit) {
        why = "is larger than any journal (" + std::to_string(st.st_size) + " bytes)";
        close(fd);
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
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
        if (off_t(text.size()) > limit) {
            why = "is larger than any journal (more than " + std::to_string(limit) + " bytes)";
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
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

bool HasControl(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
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

// Takes the journal text apart; see the top of this file for the result.
int Check(const std::string& text, const std::string& prefix, const std::string& medium, const std::vector<Part>& parts)
{
    static const std::string Header = "v560 setup journal\n";
    if (text.compare(0, Header.size(), Header) != 0) return Say("is not a setup journal", 1);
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
        if (jmedium.empty() || HasControl(jmedium)) return Say("holds a line it cannot hold: " + Shown(lines[at]), 1);
        ++at;
    }
    if (at >= lines.size() || lines[at].compare(0, 5, "part ") != 0) return Say("is not a setup journal", 1);
    std::string name = lines[at].substr(5);
    const Part* part = nullptr;
    for (const Part& p : parts)
        if (p.name == name) part = &p;
    if (!part) return Say("is for a part this medium does not hold: " + Shown(name), 1);
    ++at;
    // A journal of another medium may name files of its own part, which
    // may have more of them than this one.
    bool foreign = !jmedium.empty() && jmedium != medium;
    size_t bound = FixedLines + 2 * part->files.size() + part->folders.size();
    if (foreign) bound *= 2;
    if (lines.size() > bound)
        return Say("holds " + std::to_string(lines.size()) + " lines, more than a journal of " + name + " ever has (" +
                       std::to_string(bound) + ")",
                   1);

    bool end = false, done = false, undo = false, prefixMade = false, anyFile = false, strange = false;
    std::set<std::string> seen, seenDirs;
    std::string lastNone;  // the name of a "none" line just before, which a sum may follow
    for (; at < lines.size(); ++at) {
        const std::string& line = lines[at];
        if (done || undo) return Say("holds a line after done or undo", 1);
        auto is = [&](const char* word) {
            size_t n = std::strlen(word);
            return line.size() > n && line.compare(0, n, word) == 0;
        };
        if (HasControl(line)) return Say("holds a line it cannot hold: " + Shown(line), 1);
        if (!end && (is("old ") || is("none "))) {
            std::string file = line.substr(line.find(' ') + 1);
            if (!Inside(file)) return Say("names " + file + ", which is not a name inside " + prefix, 1);
            lastNone = is("none ") ? file : std::string();
            if (!seen.insert(file).second) return Say("names " + file + " twice, which no setup does", 1);
            if (!part->files.count(file)) {
                if (!foreign) return Say("names " + file + ", which is not a file of " + name + " on this medium", 1);
                strange = true;
            }
            anyFile = true;
        } else if (!end && is("sum ") && line.find(' ', 4) != std::string::npos) {
            std::string sum = line.substr(4, line.find(' ', 4) - 4);
            std::string file = line.substr(line.find(' ', 4) + 1);
            if (file != lastNone || sum.empty()) return Say("holds a line it cannot hold: " + Shown(line), 1);
            lastNone.clear();
        } else if (!end && line == "dir .") {
            if (prefixMade) return Say("names the prefix twice as made, which no setup does", 1);
            prefixMade = true;
        } else if (!end && is("dir ")) {
            std::string dir = line.substr(4);
            if (!Inside(dir)) return Say("names " + dir + ", which is not a name inside " + prefix, 1);
            if (!seenDirs.insert(dir).second) return Say("names the folder " + dir + " twice, which no setup does", 1);
            if (!part->folders.count(dir)) {
                if (!foreign)
                    return Say("names the folder " + dir + ", which is not a folder of " + name + " on this medium", 1);
                strange = true;
            }
        } else if (!end && line == "end") {
            end = true;
        } else if (line == "done") {
            done = true;
        } else if (line == "undo") {
            undo = true;
        } else {
            return Say("holds a line it cannot hold: " + Shown(line), 1);
        }
    }
    if (!anyFile) return Say("names no file", 1);
    if (!cut.empty()) {
        bool adding = !done && !undo && (std::string("done").compare(0, cut.size(), cut) == 0 ||
                                         std::string("undo").compare(0, cut.size(), cut) == 0);
        if (!adding) return Say("is cut off", 1);
    }
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    return strange ? 4 : 0;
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

// Prints FILE's size and hash as a journal's sum line records them.
int Sum(const char* path)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::string why = std::strerror(errno);
        if (fd >= 0) close(fd);
        return Say(std::string("cannot read ") + path + ": " + why, 1);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return Say(std::string(path) + " is not a regular file", 1);
    }
    uint64_t hash = 1469598103934665603ull;
    uint64_t size = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string why = std::strerror(errno);
            close(fd);
            return Say(std::string("cannot read ") + path + ": " + why, 1);
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) hash = (hash ^ (unsigned char)buf[i]) * 1099511628211ull;
        size += uint64_t(n);
    }
    close(fd);
    char out[64];
    std::snprintf(out, sizeof out, "%llu:%016llx", (unsigned long long)size, (unsigned long long)hash);
    return Say(out, 0);
}

int Same(const char* a, const char* b)
{
    struct stat sb;
    if (lstat(b, &sb) != 0) {
        if (errno == ENOENT) return 5;
        return Say(std::string("cannot look at ") + b + ": " + std::strerror(errno), 2);
    }
    struct stat sa;
    if (lstat(a, &sa) != 0) return Say(std::string("cannot look at ") + a + ": " + std::strerror(errno), 2);
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string verb = argc > 1 ? argv[1] : "";
    std::string text, why;
    if (verb == "read" && argc >= 7) {
        if (!ReadWhole(argv[2], MaxJournal, text, why)) return Say(why, 1);
        return Check(text, argv[3], argv[4], Parts(argc, argv, 5));
    }
    if (verb == "check" && argc >= 7) return Check(argv[2], argv[3], argv[4], Parts(argc, argv, 5));
    if (verb == "cat" && argc == 3) {
        if (!ReadWhole(argv[2], MaxJournal, text, why)) return Say(why, 1);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (verb == "same" && argc == 4) return Same(argv[2], argv[3]);
    if (verb == "sum" && argc == 3) return Sum(argv[2]);
    std::fputs("usage: setup-journal read FILE PREFIX MEDIUM PART FILES... | check TEXT PREFIX MEDIUM PART FILES... | cat FILE | "
               "same A B | sum FILE\n",
               stderr);
    return 2;
}
