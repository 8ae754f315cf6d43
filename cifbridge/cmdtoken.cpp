#include "cifbridge/cmdtoken.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace cif {

std::vector<std::string> SplitCommandLine(std::string_view t, std::string_view seps)
{
    std::vector<std::string> out;
    std::string cur;
    bool inToken = false;
    char quote = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (quote) {
            if (c == '\\' && i + 1 < t.size() && (t[i + 1] == quote || t[i + 1] == '\\')) {
                cur += t[++i];
                continue;
            }
            cur += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (seps.find(c) != std::string_view::npos) {
            if (inToken) out.push_back(cur);
            cur.clear();
            inToken = false;
            continue;
        }
        if ((c == '"' || c == '\'') && !(i > 0 && t[i - 1] == '\\')) quote = c;
        cur += c;
        inToken = true;
    }
    if (inToken) out.push_back(cur);
    return out;
}

std::vector<std::string> ArgumentsOf(const std::vector<std::string>& tokens)
{
    std::string line;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (i) line += ' ';
        line += tokens[i];
    }
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::vector<std::string> out;
    size_t i = 0, n = line.size();
    while (i < n && blank(line[i])) ++i;
    if (i >= n) return out;
    // The program name knows no backslash escapes: quotes group, and two of
    // them inside a quoted stretch are one, so that any name can be given.
    std::string a;
    bool quoted = false;
    for (; i < n; ++i) {
        if (line[i] == '"') {
            if (quoted && i + 1 < n && line[i + 1] == '"') a += line[i++];
            else quoted = !quoted;
        } else if (!quoted && blank(line[i])) {
            break;
        } else {
            a += line[i];
        }
    }
    out.push_back(a);
    for (;;) {
        while (i < n && blank(line[i])) ++i;
        if (i >= n) break;
        a.clear();
        quoted = false;
        while (i < n) {
            char c = line[i];
            if (c == '\\') {
                size_t count = 0;
                while (i < n && line[i] == '\\') ++count, ++i;
                if (i < n && line[i] == '"') {
                    a.append(count / 2, '\\');
                    if (count % 2) a += '"', ++i;
                } else {
                    a.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    a += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && blank(c)) break;
            a += c;
            ++i;
        }
        out.push_back(a);
    }
    return out;
}

std::string QuoteArgument(std::string_view arg, bool program)
{
    // As the start-up code reads it: a run of backslashes that a '"' follows
    // (a doubled one or the closing one) is doubled, since such a run is
    // halved there; the program's name keeps its backslashes as they are.
    std::string line = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '"') {
            if (!program) line.append(backslashes, '\\');
            line += "\"\"";
        } else {
            line += c;
        }
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    if (!program) line.append(backslashes, '\\');
    line += '"';
    // As the tokenizer reads it: everything lies inside quoted stretches,
    // where two backslashes stand for one.
    std::string out;
    for (char c : line) {
        if (c == '\\') out += c;
        out += c;
    }
    return out;
}

bool IsPrivateFolder(const std::string& folder, std::string& error)
{
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = folder + " is not a folder";
        return false;
    }
    if (st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        error = folder + " is open to other users";
        return false;
    }
    return true;
}

// A TMPDIR that is gone, no folder, or another user's (not a shared one
// with the sticky bit, as /tmp is) cannot hold this user's folder: the
// folder is then made under /tmp, as without TMPDIR.
bool TempBaseServes(const std::string& base)
{
    struct stat st;
    if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != getuid() && (st.st_mode & S_ISVTX) == 0) return false;
    return access(base.c_str(), W_OK | X_OK) == 0;
}

std::string SocketFolder(std::string& error)
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    std::string ignored;
    if (xdg && xdg[0] == '/' && IsPrivateFolder(xdg, ignored)) return xdg;
    // The terminal's own lock folder (WInstanceLock::Folder): under TMPDIR
    // when that is an absolute name of a folder that can serve, else under /tmp.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (!TempBaseServes(base)) base = "/tmp";
    if (base == "/") base.clear();
    std::string folder = base + "/v560-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = std::strerror(errno);
        return {};
    }
    if (!IsPrivateFolder(folder, error)) return {};
    return folder;
}

}  // namespace cif
