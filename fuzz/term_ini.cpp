// The terminal's ini reader: a file of any bytes is read into lines; every
// section and key it seems to name answers the typed reads with defaults;
// the lines, with a key changed, one added and one deleted, are written and
// read back unchanged.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "v560term/base/IniFile.h"

namespace {

// Names that look like "[section]" and "key =" in the lines, at most a few.
void Names(const IniFile& F, std::vector<std::pair<WString, WString>>& Out)
{
    WString Section;
    for (int I = 0; I < F.GetLineCount() && Out.size() < 32; ++I) {
        std::string L = F.GetLine(I).str();
        if (!L.empty() && L[0] == '[') {
            size_t E = L.find(']');
            Section = WString(L.substr(1, E == std::string::npos ? std::string::npos : E - 1));
            Out.push_back({Section, WString("")});
        } else if (size_t Eq = L.find('='); Eq != std::string::npos) {
            std::string Key = L.substr(0, Eq);
            while (!Key.empty() && (Key.back() == ' ' || Key.back() == '\t')) Key.pop_back();
            Out.push_back({Section, WString(Key)});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::CatchChecks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    std::string Path = fuzz::WriteInput("fuzz.ini", Data, Size);
    IniFile F{WString(Path)};
    if (!F.Read()) return 0;
    std::vector<std::pair<WString, WString>> Found;
    Names(F, Found);
    for (const auto& [Section, Key] : Found) {
        (void)F.HasSection(Section);
        (void)F.HasKey(Section, Key);
        (void)F.GetInt(Section, Key, 7L);
        (void)F.GetHex(Section, Key, 7UL);
        (void)F.GetDouble(Section, Key, 7.0);
        (void)F.GetString(Section, Key, "d");
        (void)F.GetBool(Section, Key, true);
    }
    if (!Found.empty()) {
        const auto& [Section, Key] = Found.back();
        F.SetString(Section, Key, WString("a \"b\" c"));
        F.SetInt(Section, WString("FuzzKey"), -5);
        F.DeleteKey(Found.front().first, Found.front().second);
        // What was written reads back line for line, trimmed as reading
        // trims (an empty key gives a line that starts with a blank); a line
        // made longer than a line may be is cut on reading. A key
        // set behind a line that begins with "[" but is no header is, by the
        // lookup rules, not found again: the values are not compared.
        if (F.Write()) {
            IniFile G{WString(Path)};
            if (!G.Read() || G.GetLineCount() != F.GetLineCount()) std::abort();
            for (int I = 0; I < F.GetLineCount(); ++I)
                if (F.GetLine(I).GetLength() <= IniFile::MaxLineLength && G.GetLine(I) != F.GetLine(I).Trim())
                    std::abort();
        }
    }
    return 0;
}
