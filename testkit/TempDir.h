// A private folder for one test or one test program: made fresh under $TMPDIR
// (else /tmp) and removed with everything in it, so that two runs of the suite
// on one build tree at once never see each other's files.
#pragma once
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

namespace testkit {

// Removes Path and everything below it, without a shell. Folders a test made
// read-only are opened up first so that they go as well.
inline void RemoveTree(const std::string& Path)
{
    namespace fs = std::filesystem;
    std::error_code Ec;
    if (Path.empty() || !fs::exists(fs::symlink_status(Path, Ec))) return;
    if (fs::is_directory(fs::symlink_status(Path, Ec))) {
        fs::permissions(Path, fs::perms::owner_all, fs::perm_options::add, Ec);
        for (auto It = fs::recursive_directory_iterator(Path, fs::directory_options::skip_permission_denied, Ec);
             !Ec && It != fs::recursive_directory_iterator(); It.increment(Ec)) {
            if (It->is_directory(Ec) && !It->is_symlink(Ec))
                fs::permissions(It->path(), fs::perms::owner_all, fs::perm_options::add, Ec);
        }
        Ec.clear();
    }
    fs::remove_all(Path, Ec);
}

class TempDir {
public:
    explicit TempDir(const std::string& Prefix = "v560test") : Owner_(getpid())
    {
        const char* Base = std::getenv("TMPDIR");
        std::string Pattern = std::string(Base != nullptr && *Base != '\0' ? Base : "/tmp") + "/" + Prefix + "-XXXXXX";
        if (mkdtemp(Pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a private folder from " + Pattern);
        Path_ = Pattern;
    }
    // Only the process that made the folder removes it: a forked child (a death
    // test ending in exit()) must leave it to its parent.
    ~TempDir()
    {
        if (getpid() == Owner_) RemoveTree(Path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return Path_; }
    // The full name of Name inside the folder.
    std::string operator/(const std::string& Name) const { return Path_ + "/" + Name; }
    // Writes Content to Name inside the folder (making the folders on the way)
    // and returns the full name.
    std::string Write(const std::string& Name, const std::string& Content) const
    {
        std::filesystem::path Full = std::filesystem::path(Path_) / Name;
        std::error_code Ec;
        std::filesystem::create_directories(Full.parent_path(), Ec);
        std::ofstream(Full, std::ios::binary | std::ios::trunc) << Content;
        return Full.string();
    }
    // Makes the folder Name inside (with its parents) and returns its full name.
    std::string MkDir(const std::string& Name) const
    {
        std::error_code Ec;
        std::filesystem::create_directories(*this / Name, Ec);
        return *this / Name;
    }

private:
    std::string Path_;
    pid_t Owner_;
};

// One private folder for the whole test program, removed when it ends.
inline const TempDir& ProgramDir()
{
    static TempDir Dir("v560prog");
    return Dir;
}

}  // namespace testkit
