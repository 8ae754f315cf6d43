// Command line, long options and response files.
#include "virko/cmdline.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "virko/check.h"

char** ArgVec = nullptr;
int ArgCount = 0;

namespace {

// The growing argument vector: capacity 8, doubled when full. Its entries are
// never freed: they live as long as the program.
struct ArgBuilder {
    char** Items = nullptr;
    int Count = 0;
    int Limit = 0;

    void Append(char* Arg)
    {
        if (Count == Limit) {
            int NewLimit = Limit == 0 ? 8 : Limit * 2;
            char** NewItems = static_cast<char**>(std::realloc(Items, sizeof(char*) * NewLimit));
            if (NewItems == nullptr)
                FatalError("Out of memory");
            Items = NewItems;
            Limit = NewLimit;
        }
        Items[Count++] = Arg;
    }
};

bool IsSpace(char C) { return C > 0 && C <= ' '; }

// Each line of the file (pieces of at most 255 characters count as lines of
// their own) becomes one argument once trimmed; empty lines are skipped.
void ExpandResponseFile(ArgBuilder& Args, const char* Name)
{
    std::FILE* File = std::fopen(Name, "r");
    if (File == nullptr)
        FatalError("Cannot open \"%s\": %s", Name, std::strerror(errno));
    char Line[256];
    while (std::fgets(Line, sizeof Line, File) != nullptr) {
        size_t End = std::strlen(Line);
        while (End > 0 && IsSpace(Line[End - 1]))
            --End;
        Line[End] = '\0';
        size_t Start = 0;
        while (IsSpace(Line[Start]))
            ++Start;
        if (Line[Start] == '\0')
            continue;
        Args.Append(strdup(Line + Start));
    }
    bool Failed = std::ferror(File) != 0;
    int Err = errno;
    std::fclose(File);
    if (Failed)
        FatalError("Cannot read \"%s\": %s", Name, std::strerror(Err));
}

}  // namespace

void ExpandCmdLine(int& Count, char**& Vector, const char* DefaultName)
{
    ProgName = DefaultName;
    if (Count > 0 && Vector[0] != nullptr) {
        const char* Name = Vector[0];
        for (const char* P = Vector[0]; *P != '\0'; ++P)
            if (*P == '\\' || *P == '/')
                Name = P + 1;
        if (*Name != '\0')
            ProgName = Name;
    }
    ArgBuilder Args;
    for (int I = 0; I < Count; ++I) {
        char* Arg = Vector[I];
        if (Arg != nullptr && Arg[0] == '@')
            ExpandResponseFile(Args, Arg + 1);
        else
            Args.Append(Arg);
    }
    int Expanded = Args.Count;
    Args.Append(nullptr);
    // Vectors live as long as the program; an earlier one stays reachable
    // when a program expands a second time.
    static auto* Built = new std::vector<char**>;  // never destroyed, as the vectors
    Built->push_back(Args.Items);
    ArgVec = Args.Items;
    ArgCount = Expanded;
    Count = Expanded;
    Vector = Args.Items;
}

void ErrUnknownOption(const char* Opt) { FatalError("Unknown option: %s", Opt); }
void ErrOptionReqArg(const char* Opt) { FatalError("Option requires an argument: %s", Opt); }
void ErrInvalidDef(const char* Def) { FatalError("Invalid definition: `%s'", Def); }

void HandleLongOption(unsigned& ArgNum, const LongOpt* Table, unsigned Count)
{
    const char* Opt = ArgVec[ArgNum];
    const LongOpt* Entry = nullptr;
    for (unsigned I = 0; I < Count && Entry == nullptr; ++I)
        if (std::strcmp(Table[I].Name, Opt) == 0)
            Entry = &Table[I];
    if (Entry == nullptr)
        ErrUnknownOption(Opt);
    const char* Arg1 = nullptr;
    const char* Arg2 = nullptr;
    if (Entry->ArgCount >= 1)
        Arg1 = GetLongOptArg(Opt, ArgNum);
    if (Entry->ArgCount >= 2)
        Arg2 = GetLongOptArg(Opt, ArgNum);
    Entry->Handler(Opt, Arg1, Arg2);
}

const char* GetLongOptArg(const char* Opt, unsigned& ArgNum)
{
    // ArgVec[ArgCount] is null, so the end of the line is found without
    // reading past the vector.
    const char* Next = ArgVec[ArgNum + 1];
    if (Next == nullptr)
        ErrOptionReqArg(Opt);
    ++ArgNum;
    return Next;
}

const char* GetOptArg(unsigned& ArgNum, int Len)
{
    const char* Word = ArgVec[ArgNum];
    if (std::strlen(Word) > static_cast<size_t>(Len))
        return Word + Len;
    return GetLongOptArg(Word, ArgNum);
}
