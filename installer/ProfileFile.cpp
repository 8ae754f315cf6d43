#include "installer/ProfileFile.h"

#include <cstdio>
#include <sys/stat.h>

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The name of a section line "[name]", or false for any other line.
bool SectionName(const std::string& line, std::string& name)
{
    if (line.empty() || line[0] != '[') return false;
    size_t close = line.find(']');
    name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}
}  // namespace

bool ProfileFile::Load(const std::string& path)
{
    Lines.clear();
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > FileMax) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= FileMax) text.append(buf, n);
    bool ok = !std::ferror(f) && text.size() <= FileMax;
    std::fclose(f);
    if (!ok) return false;
    SetText(text);
    return true;
}

void ProfileFile::SetText(const std::string& text)
{
    Lines.clear();
    // An editor may save the file with a UTF-8 byte-order mark in front.
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        Lines.push_back(Trim(text.substr(start, end - start)));
        start = end + 1;
    }
}

std::string ProfileFile::Get(const std::string& section, const std::string& key) const
{
    bool inSection = false;
    for (const std::string& line : Lines) {
        std::string name;
        if (SectionName(line, name)) {
            // Only the first section of the name counts.
            if (inSection) return std::string();
            inSection = SameName(name, section);
            continue;
        }
        if (!inSection) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos || !SameName(Trim(line.substr(0, eq)), key)) continue;
        std::string value = Trim(line.substr(eq + 1));
        // A value written in quotes reads without them: one matching pair of
        // double or single quotes around the whole value is dropped.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (value.size() > ValueMax) value.resize(ValueMax);
        return value;
    }
    return std::string();
}
