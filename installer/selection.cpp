/*
 * Turns the subfolders of a medium into a list of choices. ScanSelections gathers and sorts their
 * names, loads their selection files into a ProfileFile and has ReadSelection copy both language
 * sections into the next free slot. An entry counts only when both sections have a Command;
 * problems go to the error callback and the scan goes on.
 */
#include "installer/selection.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

#include "installer/ProfileFile.h"

void ReadSelection(LanguageRecord& record, const char* section, const ProfileFile& file)
{
    record.Command = file.Get(section, "Command");
    record.Params = file.Get(section, "Params");
    record.Selection = file.Get(section, "Selection");
    record.Description = file.Get(section, "Description");
    record.Close = CloseValue(file.Get(section, "Close"));
}

bool CloseValue(const std::string& value)
{
    std::string up = value;
    // Only a to z are changed, so the locale plays no part; blanks are not trimmed here.
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return up == "YES" || up == "TRUE";
}

int ScanSelections(const std::string& dir, SelectionList& entries, const std::function<void(const std::string&)>& error)
{
    DIR* d = opendir(dir.c_str());
    if (!d) {
        error("Cannot open " + dir);
        return 0;
    }
    // The order of a listing is the file system's; names in byte order make
    // the choices come out the same on every medium.
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // stat follows symbolic links, so a link to a folder counts too. The name is appended
        // directly, which is why dir must end with a slash.
        if (stat((dir + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());

    int count = 0;
    for (const std::string& name : names) {
        if (count >= SelectionsUsed) break;
        std::string file = dir + name + "/" + SelectionFile;
        struct stat st;
        if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        Selection& s = entries[count];
        // A rejected folder leaves its data here and count unchanged, so the next candidate must
        // start from an empty slot.
        s = Selection();
        s.Dir = dir + name;
        ProfileFile profile;
        profile.Load(file);
        ReadSelection(s.English, "English", profile);
        ReadSelection(s.German, "German", profile);
        if (s.English.Command.empty() || s.German.Command.empty()) {
            error("Selection data in " + file + " is invalid");
            continue;
        }
        ++count;
    }
    return count;
}
