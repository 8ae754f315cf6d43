// A private temporary folder for one test, removed with everything in it.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <ftw.h>
#include <unistd.h>

class TempDir {
public:
    TempDir()
    {
        const char* Base = std::getenv("TMPDIR");
        std::string Pattern = std::string(Base != nullptr && *Base != '\0' ? Base : "/tmp") + "/virko-XXXXXX";
        char* Made = mkdtemp(Pattern.data());
        if (Made != nullptr)
            Path_ = Made;
    }
    ~TempDir()
    {
        if (!Path_.empty())
            nftw(Path_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return Path_; }
    // The full name of Name inside the folder.
    std::string operator/(const std::string& Name) const { return Path_ + "/" + Name; }
    // Writes Content to Name inside the folder and returns the full name.
    std::string Write(const std::string& Name, const std::string& Content) const
    {
        std::string Full = *this / Name;
        std::ofstream(Full, std::ios::binary) << Content;
        return Full;
    }

private:
    static int Remove(const char* P, const struct stat*, int, struct FTW*) { return ::remove(P); }
    std::string Path_;
};
