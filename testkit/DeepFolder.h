// A folder whose full path is longer than the system's path limit, made below
// a given folder by mkdir and chdir steps, for programs that must work there
// without ever naming it by its full path. Removed with everything in it,
// through descriptors, as no path reaches its bottom.
#pragma once
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testkit {

class DeepFolder {
public:
    // Made below Parent, which stays; 0777 folders, so that an unprivileged
    // run may work there too.
    explicit DeepFolder(const std::string& Parent) : Owner(getpid())
    {
        Top = ::open(Parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Top < 0)
            throw std::runtime_error("cannot open " + Parent);
        int At = ::dup(Top);
        for (size_t Depth = 0; Depth <= PATH_MAX / (Step.size() + 1); ++Depth) {
            if (::mkdirat(At, Step.c_str(), 0777) != 0 || ::fchmodat(At, Step.c_str(), 0777, 0) != 0)
                throw std::runtime_error("cannot make a deep folder");
            int Next = ::openat(At, Step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(At);
            if (Next < 0)
                throw std::runtime_error("cannot open a deep folder");
            At = Next;
        }
        Bottom = At;
    }
    ~DeepFolder()
    {
        if (getpid() == Owner)
            RemoveBelow(Top, Step);
        ::close(Bottom);
        ::close(Top);
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    // The deepest folder, open.
    int Fd() const { return Bottom; }
    // Makes it the working folder of this process (a child's, usually).
    bool Enter() const { return ::fchdir(Bottom) == 0; }
    // The content of the file Name in it; empty when there is none.
    std::string Read(const std::string& Name) const
    {
        std::string S;
        int Fd = ::openat(Bottom, Name.c_str(), O_RDONLY | O_CLOEXEC);
        if (Fd < 0)
            return S;
        char Buf[4096];
        for (ssize_t N; (N = ::read(Fd, Buf, sizeof Buf)) > 0;)
            S.append(Buf, size_t(N));
        ::close(Fd);
        return S;
    }
    // Writes Text as the file Name in it.
    bool Write(const std::string& Name, const std::string& Text, mode_t Mode = 0666) const
    {
        int Fd = ::openat(Bottom, Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, Mode);
        if (Fd < 0)
            return false;
        bool Ok = ::write(Fd, Text.data(), Text.size()) == ssize_t(Text.size());
        return ::close(Fd) == 0 && Ok && ::fchmodat(Bottom, Name.c_str(), Mode, 0) == 0;
    }
    // The names in it, sorted.
    std::string List() const
    {
        std::string Out;
        int Fd = ::openat(Bottom, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* D = Fd >= 0 ? ::fdopendir(Fd) : nullptr;
        if (!D)
            return Out;
        std::string Names[64];
        size_t N = 0;
        while (dirent* E = ::readdir(D))
            if (std::strcmp(E->d_name, ".") != 0 && std::strcmp(E->d_name, "..") != 0 && N < 64)
                Names[N++] = E->d_name;
        ::closedir(D);
        for (size_t I = 1; I < N; ++I)
            for (size_t J = I; J > 0 && Names[J] < Names[J - 1]; --J)
                std::swap(Names[J], Names[J - 1]);
        for (size_t I = 0; I < N; ++I)
            Out += (I ? " " : "") + Names[I];
        return Out;
    }

private:
    static void RemoveBelow(int At, const std::string& Name)
    {
        int Fd = ::openat(At, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (Fd >= 0) {
            ::fchmod(Fd, 0700);
            if (DIR* D = ::fdopendir(Fd)) {
                while (dirent* E = ::readdir(D)) {
                    if (std::strcmp(E->d_name, ".") == 0 || std::strcmp(E->d_name, "..") == 0)
                        continue;
                    if (::unlinkat(::dirfd(D), E->d_name, 0) != 0)
                        RemoveBelow(::dirfd(D), E->d_name);
                }
                ::closedir(D);
            } else {
                ::close(Fd);
            }
        }
        ::unlinkat(At, Name.c_str(), AT_REMOVEDIR);
    }

    const std::string Step = std::string(200, 'd');
    int Top = -1, Bottom = -1;
    pid_t Owner;
};

}  // namespace testkit
