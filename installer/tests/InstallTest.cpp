// The install tree and the installation medium: installed programs run from
// wherever the tree lies, without the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <poll.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include "installer/tests/run.h"
#include "testkit/TempDir.h"
#include "testkit/childend.h"
#include "testkit/SanitizerEnv.h"

using namespace installer_test;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> Programs = {"v560term", "tlc", "v560cmd", "installer"};
const std::vector<std::string> Libraries = {"libcomm.so", "libtlx.so", "libcfg.so", "libnetset.so", "libdiscover.so"};
const std::vector<std::string> MessageFiles = {"commerrormsg.txt", "commerrorreplymsg.txt", "TlxErrorMsg.txt",
                                               "RunTimeErrorMsg.txt"};

// The search paths (DT_RPATH, DT_RUNPATH) and needed libraries (DT_NEEDED) of
// an ELF64 file, read from its dynamic section; empty for any other file.
std::vector<std::string> DynamicStrings(const std::string& path, std::vector<std::string>* needed = nullptr)
{
    std::string f = ReadAll(path);
    std::vector<std::string> paths;
    auto in = [&](uint64_t off, uint64_t len) { return off <= f.size() && len <= f.size() - off; };
    if (f.size() < sizeof(Elf64_Ehdr) || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0 || f[EI_CLASS] != ELFCLASS64)
        return paths;
    Elf64_Ehdr eh;
    std::memcpy(&eh, f.data(), sizeof eh);
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || !in(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr)))
        return paths;
    auto section = [&](unsigned i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, f.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
        return sh;
    };
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr dyn = section(i);
        if (dyn.sh_type != SHT_DYNAMIC || dyn.sh_link >= eh.e_shnum || !in(dyn.sh_offset, dyn.sh_size)) continue;
        Elf64_Shdr str = section(dyn.sh_link);
        if (!in(str.sh_offset, str.sh_size)) continue;
        for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dyn.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            std::memcpy(&d, f.data() + dyn.sh_offset + at, sizeof d);
            if (d.d_tag == DT_NULL) break;
            if (d.d_tag != DT_RPATH && d.d_tag != DT_RUNPATH && d.d_tag != DT_NEEDED) continue;
            if (d.d_un.d_val >= str.sh_size) continue;
            std::string s(f.data() + str.sh_offset + d.d_un.d_val);
            (d.d_tag == DT_NEEDED ? (needed ? *needed : paths) : paths).push_back(s);
        }
    }
    return paths;
}

// What Contents() gives for a file when it gives digests: its size and a
// hash of its content, short enough for a failure's message.
std::string Digest(const std::string& content)
{
    return std::to_string(content.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(content));
}

// Every entry below root: a file's content (with digest, its Digest()),
// "<folder>" for a folder, "-> TARGET" for a link and "<other>" for anything
// else (a FIFO is never opened), by its path below root; a prefix's record of
// what was installed into it left out.
std::map<std::string, std::string> Contents(const std::string& root, bool digest = false)
{
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().string().substr(root.size());
        // What installs put into a prefix, which its setups keep there.
        if (name == "/.setup-record") continue;
        if (it->is_symlink())
            tree[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[name] = "<folder>";
        else if (it->is_regular_file())
            tree[name] = digest ? Digest(ReadAll(it->path().string())) : ReadAll(it->path().string());
        else
            tree[name] = "<other>";
    }
    return tree;
}

// A part whose programs and libraries are small files of their own, for the
// tables that never run them: what a setup does is the same for any bytes,
// and a table copies, compares and syncs its part once a row (the real
// programs are tens of megabytes, which on a busy disk costs minutes).
// A part's folders in the order its setup takes them: every library folder
// (lib3 ... lib10, as the install tree has them), then the programs.
std::vector<std::string> PartFolders(const std::string& part)
{
    std::vector<std::string> libs;
    for (auto& e : fs::directory_iterator(part))
        if (e.is_directory() && e.path().filename().string().rfind("lib", 0) == 0)
            libs.push_back(e.path().filename().string());
    std::sort(libs.begin(), libs.end());
    libs.push_back("bin");
    return libs;
}

void LightenPart(const std::string& part)
{
    for (const std::string& sub : PartFolders(part)) {
        if (!fs::is_directory(part + "/" + sub)) continue;  // the tools have no libraries
        for (auto& e : fs::recursive_directory_iterator(part + "/" + sub))
            if (e.is_regular_file() && e.file_size() > 4096) {
                auto mode = fs::status(e.path()).permissions();
                WriteAll(e.path().string(), "new " + e.path().filename().string() + "\n");
                fs::permissions(e.path(), mode);
            }
    }
}

// What a part folder of a medium installs, by its path below the prefix.
std::map<std::string, std::string> PartTree(const std::string& part)
{
    std::map<std::string, std::string> tree = Contents(part);
    tree.erase("/setup");
    tree.erase("/quorvant.sel");
    return tree;
}

// A part's files in the order its setup puts them in: the libraries, then the programs.
std::vector<std::string> PartFiles(const std::string& part)
{
    std::vector<std::string> libs, programs;
    for (const std::string& sub : PartFolders(part)) {
        if (!fs::is_directory(part + "/" + sub)) continue;
        for (auto& e : fs::recursive_directory_iterator(part + "/" + sub))
            if (e.is_regular_file()) (sub == "bin" ? programs : libs).push_back(e.path().string().substr(part.size() + 1));
    }
    std::sort(libs.begin(), libs.end());
    std::sort(programs.begin(), programs.end());
    libs.insert(libs.end(), programs.begin(), programs.end());
    return libs;
}

// The folders the files of a part lie in, each named as a path inside the part.
std::set<std::string> PartFoldersOf(const std::vector<std::string>& files)
{
    std::set<std::string> folders;
    for (const std::string& f : files)
        for (size_t slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1))
            folders.insert(f.substr(0, slash));
    return folders;
}

// Gives an install the modes a site set and, where this user may give them
// (as root), the owner and group; chown clears set-id bits, so the modes
// come after it.
void GiveSiteModes(const std::string& prefix, const std::map<std::string, mode_t>& site, uid_t owner, gid_t group,
                   mode_t prefixMode)
{
    const bool root = geteuid() == 0;
    for (auto& [name, mode] : site) {
        EXPECT_TRUE(!root || lchown((prefix + "/" + name).c_str(), owner, group) == 0) << name;
        ASSERT_EQ(chmod((prefix + "/" + name).c_str(), mode), 0) << name;
    }
    EXPECT_TRUE(!root || chown(prefix.c_str(), owner, group) == 0);
    ASSERT_EQ(chmod(prefix.c_str(), prefixMode), 0);
}

// Checks that each file or folder of an install has the mode given and,
// where one is given, the group.
void ExpectModes(const std::string& prefix, const std::map<std::string, mode_t>& want, gid_t group = gid_t(-1))
{
    for (auto& [name, mode] : want) {
        struct stat st;
        ASSERT_EQ(lstat((prefix + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, mode) << name;
        if (group != gid_t(-1)) {
            EXPECT_EQ(st.st_gid, group) << name;
        }
    }
}

// Every process but this one that has path open (as a setup's or recover's
// lock wait has the prefix open), by its process id.
std::vector<pid_t> HoldersOf(const std::string& path)
{
    std::vector<pid_t> holders;
    std::error_code ec;
    const std::string want = fs::canonical(path, ec).string();
    for (auto& proc : fs::directory_iterator("/proc", ec)) {
        const std::string name = proc.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid()) continue;
        std::error_code fdEc;
        for (auto& fd : fs::directory_iterator(proc.path() / "fd", fdEc)) {
            std::error_code linkEc;
            if (fs::read_symlink(fd.path(), linkEc).string() == want) {
                holders.push_back(std::stoi(name));
                break;
            }
        }
    }
    return holders;
}

// Waits a little for what a program that has ended left behind to go: true
// when no process but this one has path open (a child killed with it may
// take a moment to be reaped); false when one stays.
bool NobodyHolds(const std::string& path)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!HoldersOf(path).empty()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// True when process group pgid has no process left, within a little while.
bool GroupGone(pid_t pgid)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (kill(-pgid, 0) == 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Takes the lock a setup takes on folder, or tries to (wait false); the
// descriptor that holds it, -1 when it is not held.
int LockFolder(const std::string& folder, bool wait)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Starts args with env in a process group of its own, its standard output
// and error into a pipe whose reading end is *out; -1 when it failed.
pid_t SpawnToPipe(const std::vector<std::string>& args, const std::vector<std::string>& env, int* out)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawnattr_t attr;
    InitAttributes(&attr, true);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv = CStrings(args), envp = CStrings(env);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    *out = fds[0];
    return pid;
}

// Reads fd into *said until it holds text (or, with text empty, until its
// end), for at most seconds; true when it came. Reacts at once, not at the
// next turn of a polling loop.
bool ReadUntil(int fd, std::string* said, const std::string& text, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (text.empty() || said->find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text.empty();
        said->append(buf, size_t(n));
    }
    return true;
}

// text with every character that a regular expression takes as more than itself escaped.
std::string RegexQuote(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

// A file's sum as a setup journal records it: its size, and the FNV-1a
// step over its bytes from the start the journals have always used
// (1469598103934665603), as 16 hex digits.
std::string JournalSum(const std::string& bytes)
{
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    char out[64];
    std::snprintf(out, sizeof out, "%zu:%016llx", bytes.size(), (unsigned long long)hash);
    return out;
}

// v560sim on a loopback port of its own choice.
class Simulator {
public:
    explicit Simulator(const std::string& log)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<std::string> args = {V560SIM_PATH, "--tcp", "127.0.0.1:0"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        if (posix_spawn(&Pid, argv[0], &fa, nullptr, argv.data(), envp) != 0) Pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        Out = fds[0];
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Pid > 0 && out.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{Out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            ssize_t n = read(Out, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        size_t at = out.find("tcp 127.0.0.1:");
        if (at != std::string::npos) Port = std::stoi(out.substr(at + 14));
    }
    ~Simulator()
    {
        if (Pid > 0) {
            std::string end = testkit::StopChild(Pid);
            if (end.rfind("did not end", 0) == 0) ADD_FAILURE() << "v560sim " << end;
        }
        if (Out >= 0) close(Out);
    }
    int Port = 0;

private:
    pid_t Pid = -1;
    int Out = -1;
};

class InstallTree : public ::testing::Test {
protected:
    testkit::TempDir Box{"installer-tree"};

    void SetUp() override
    {
        // The runtime folder holds the single-instance lock: private, as the programs demand.
        chmod(Box.MkDir("run").c_str(), 0700);
        Box.MkDir("home");
        Box.MkDir("work");
    }
    // The environment of a user's program: nothing of the build tree in it.
    std::vector<std::string> Env(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (Box / "run"),
                                        "HOME=" + (Box / "home"), "LC_ALL=C", "PATH=/usr/bin:/bin",
                                        "WLIB_UISCRIPT_TIMEOUT=45"};
        testkit::AddSanitizerOptions(env);
        // An extra setting of a name replaces the one above (PATH with stand-ins first).
        for (const std::string& e : extra) {
            auto same = std::find_if(env.begin(), env.end(), [&](const std::string& have) {
                return have.compare(0, have.find('=') + 1, e, 0, e.find('=') + 1) == 0;
            });
            if (same != env.end())
                *same = e;
            else
                env.push_back(e);
        }
        return env;
    }
    // A PATH whose first folder (named name) holds stand-ins for the helper
    // programs a setup uses, each a shell script of the given body.
    std::string StandIns(const std::string& name, const std::map<std::string, std::string>& scripts)
    {
        std::string dir = Box.MkDir(name);
        for (auto& [program, body] : scripts) {
            WriteAll(dir + "/" + program, "#!/bin/sh\n" + body);
            chmod((dir + "/" + program).c_str(), 0755);
        }
        return "PATH=" + dir + ":/usr/bin:/bin";
    }
    // Puts a stand-in for a medium's journal reader in its place. With
    // SWAP_COUNT set, it counts in that file its calls whose verb and second
    // argument ("VERB:ARG") match the shell pattern CALLS, and before call
    // SWAP_AT it puts a SWAP_KIND in the place of SWAP_NAME: a FIFO
    // ("fifo"), a folder ("folder") or a link to the folder SWAP_OUTSIDE
    // ("link"). Then, as without SWAP_COUNT, the reader runs.
    static void SwapInReader(const std::string& medium, const std::string& calls)
    {
        fs::rename(medium + "/setup-journal", medium + "/setup-journal.real");
        WriteAll(medium + "/setup-journal", R"(#!/bin/sh
[ -n "${SWAP_COUNT:-}" ] || exec "$0.real" "$@"
case $1:${3:-} in )" + calls + R"()
  n=$(($(cat "$SWAP_COUNT" 2>/dev/null || echo 0) + 1))
  echo $n > "$SWAP_COUNT"
  if [ "$n" = "${SWAP_AT:-0}" ]; then
    case $SWAP_KIND in
    fifo) mkfifo "$SWAP_NAME.x" ;;
    folder) mkdir "$SWAP_NAME.x" ;;
    link) ln -s "$SWAP_OUTSIDE" "$SWAP_NAME.x" ;;
    esac && rm -f "$SWAP_NAME" && mv -fT "$SWAP_NAME.x" "$SWAP_NAME"
  fi ;;
esac
exec "$0.real" "$@"
)");
        chmod((medium + "/setup-journal").c_str(), 0755);
    }
    std::string Log() const { return ReadAll(Box / "log.txt"); }
    // Runs a medium's installer with the UI script Script, installing into Prefix.
    int RunInstaller(const std::string& Medium, const std::string& Script, const std::string& Prefix)
    {
        WriteAll(Box / "setup.uis", Script);
        return installer_test::Run({Medium + "/installer"},
                                   Env({"WLIB_UISCRIPT=" + (Box / "setup.uis"), "V560_PREFIX=" + Prefix}),
                                   Box / "log.txt", Box / "work");
    }

    // Waits until the log holds text; false when it never comes.
    bool WaitForLog(const std::string& text, int seconds = installer_test::WorkSeconds)
    {
        return WaitForText(Box / "log.txt", text, seconds);
    }

    // Starts a setup into prefix, in a process group of its own as a shell
    // starts it, its words into out. With pause, it stops at that point
    // (after-move-N: once its Nth file is in place; after-commit: once the
    // install is recorded whole) and waits there for the test.
    pid_t StartSetup(const std::string& setup, const std::string& prefix, const std::string& out,
                     const std::string& pause = "")
    {
        std::vector<std::string> extra = {"V560_PREFIX=" + prefix};
        if (!pause.empty()) extra.push_back("V560_SETUP_TEST_PAUSE=" + pause);
        return installer_test::Spawn({setup}, Env(extra), out, Box / "work", true);
    }

    // A prefix of the terminal part that a killed setup left cut off, its
    // journal kept, and whose lock another setup holds (Lock, until the row
    // closes it). CutOff: the prefix as the killed setup left it.
    void CutOffAndLocked(const std::string& medium, const std::string& prefix, int& Lock,
                         std::map<std::string, std::string>& CutOff)
    {
        LightenPart(medium + "/terminal");
        OldTree(prefix);
        std::string out = Box / "killed.txt";
        std::remove(out.c_str());
        pid_t setup = StartSetup(medium + "/terminal/setup", prefix, out, "after-move-2");
        ASSERT_TRUE(WaitForText(out, "setup: paused after-move-2\n")) << ReadAll(out);
        kill(setup, SIGKILL);
        ASSERT_EQ(WaitExit(setup, 60), -2000 - SIGKILL);
        CutOff = Snapshot(prefix);
        ASSERT_TRUE(Exists(prefix + "/.setup-journal"));
        Lock = open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(Lock, 0);
        ASSERT_EQ(flock(Lock, LOCK_EX), 0);
    }

    // A medium made by scripts/medium from the build tree.
    std::string MakeMedium()
    {
        std::string medium = Box / "medium";
        EXPECT_EQ(installer_test::Run({"/bin/bash", SOURCE_DIR "/scripts/medium", medium},
                      Env({"V560_BUILD_DIR=" BUILD_DIR, "PATH=" CMAKE_BIN_DIR ":/usr/bin:/bin"}), Box / "log.txt"),
                  0)
            << Log();
        return medium;
    }

    // An older install of the terminal part: every file it puts there, with old contents.
    static void OldTree(const std::string& prefix)
    {
        fs::create_directories(prefix + "/lib10");
        fs::create_directories(prefix + "/bin");
        for (const std::vector<std::string>* names : {&Libraries, &MessageFiles})
            for (const std::string& n : *names) WriteAll(prefix + "/lib10/" + n, "old " + n);
        for (const char* p : {"v560cif", "v560term"}) {
            WriteAll(prefix + "/bin/" + p, std::string("old ") + p);
            chmod((prefix + "/bin/" + p).c_str(), 0755);
        }
    }

    // What OldTree leaves, made in a folder of its own.
    std::map<std::string, std::string> OldTreeSnapshot()
    {
        const std::string other = Box / "other";
        OldTree(other);
        return Snapshot(other);
    }

    // A PATH whose sync says that it has started (the file held) and waits
    // for the file release, at most tenths tenths of a second, before it syncs.
    std::string HeldSync(const std::string& held, const std::string& release, int tenths)
    {
        return StandIns("slow-sync", {{"sync", "touch '" + held + "'\ni=0\nwhile ! [ -e '" + release + "' ] && [ $i -lt " +
                                                   std::to_string(tenths) +
                                                   " ]; do sleep 0.1; i=$((i + 1)); done\nexec /usr/bin/sync \"$@\"\n"}});
    }

    // The installed terminal starts offscreen on the interface-10 libraries
    // of its tree, and ends with 0; with the tree's lib10 gone it cannot.
    void TerminalRuns(const std::string& prefix)
    {
        WriteAll(Box / "v560term.ini", "[MISC]\nDefaultTalixVer=7\n");
        WriteAll(Box / "up.uis", "wait \"Quorvant V560 Controller Terminal\"\nquit\n");
        std::vector<std::string> args = {prefix + "/bin/v560term", "-I", Box / "v560term.ini"};
        EXPECT_EQ(installer_test::Run(args, Env({"WLIB_UISCRIPT=" + (Box / "up.uis")}), Box / "up.txt", Box / "work"), 0)
            << ReadAll(Box / "up.txt");
        // It came up and was closed by the script (not stopped early as a second instance).
        EXPECT_NE(ReadAll(Box / "up.txt").find("uiscript: 2: quit"), std::string::npos) << ReadAll(Box / "up.txt");

        fs::rename(prefix + "/lib10", prefix + "/lib10.away");
        WriteAll(Box / "nolib.uis", "box \"lib10\" OK\nsleep 10000\n");
        EXPECT_EQ(installer_test::Run(args, Env({"WLIB_UISCRIPT=" + (Box / "nolib.uis")}), Box / "log.txt", Box / "work"), 255)
            << Log();
        fs::rename(prefix + "/lib10.away", prefix + "/lib10");
    }

    void CompilerRuns(const std::string& prefix)
    {
        for (auto& e : fs::directory_iterator(EXAMPLES_DIR))
            fs::copy_file(e.path(), Box / ("work/" + e.path().filename().string()));
        EXPECT_EQ(installer_test::Run({prefix + "/bin/tlc", "filling.tlc"}, Env(), Box / "log.txt", Box / "work"), 0) << Log();
        EXPECT_EQ(ReadAll(Box / "work/filling.tlx").substr(0, 4), "TLX!");
    }

    void CommandToolRuns(const std::string& prefix)
    {
        Simulator sim(Box / "sim.txt");
        ASSERT_GT(sim.Port, 0) << ReadAll(Box / "sim.txt");
        std::string out = Box / "sysinfo.txt";
        EXPECT_EQ(installer_test::Run({prefix + "/bin/v560cmd", "--network", "127.0.0.1:" + std::to_string(sim.Port), "--sysinfo"},
                      Env(), out, Box / "work"),
                  0)
            << ReadAll(out);
        EXPECT_NE(ReadAll(out).find("\nOS version:        V560 OS 4.2.1 (sim)\n"), std::string::npos) << ReadAll(out);
    }
};

TEST_F(InstallTree, InstalledProgramsRunFromAMovedTree)
{
    std::string installed = Box / "installed";
    ASSERT_EQ(installer_test::Run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", installed}, Env(), Box / "log.txt"), 0)
        << Log();
    for (const std::string& p : Programs) EXPECT_TRUE(Exists(installed + "/bin/" + p)) << p;
    for (const std::string& l : Libraries) EXPECT_TRUE(Exists(installed + "/lib10/" + l)) << l;
    for (const std::string& m : MessageFiles) EXPECT_TRUE(Exists(installed + "/lib10/" + m)) << m;

    // Search paths are relative to the file; nothing names the build tree.
    for (auto& e : fs::recursive_directory_iterator(installed)) {
        if (!e.is_regular_file()) continue;
        std::vector<std::string> needed;
        std::vector<std::string> paths = DynamicStrings(e.path().string(), &needed);
        for (const std::string& p : paths) {
            EXPECT_EQ(p.find("$ORIGIN"), 0u) << e.path() << ": " << p;
            EXPECT_EQ(p.find(BUILD_DIR), std::string::npos) << e.path() << ": " << p;
        }
        for (const std::string& n : needed) EXPECT_EQ(n.find('/'), std::string::npos) << e.path() << ": " << n;
    }

    // The tree works where it is moved to, run from an unrelated folder with an
    // environment that knows nothing of the build.
    std::string moved = Box / "moved";
    fs::rename(installed, moved);
    CompilerRuns(moved);
    CommandToolRuns(moved);
    TerminalRuns(moved);
}

TEST_F(InstallTree, AMediumInstallsTheTerminalThroughTheInstaller)
{
    std::string medium = Box / "medium";
    ASSERT_EQ(installer_test::Run({"/bin/bash", SOURCE_DIR "/scripts/medium", medium},
                  Env({"V560_BUILD_DIR=" BUILD_DIR, "PATH=" CMAKE_BIN_DIR ":/usr/bin:/bin"}), Box / "log.txt"),
              0)
        << Log();
    ASSERT_TRUE(Exists(medium + "/installer"));
    EXPECT_NE(ReadAll(medium + "/terminal/quorvant.sel").find("[English]"), std::string::npos);

    std::string prefix = Box / "prefix";
    // Each setup says in a box what it installed, where, once everything is in place.
    EXPECT_EQ(RunInstaller(medium, R"(wait Quorvant
expect frame_1 "^V560-Terminal installieren$"
click pictbttn_english
expect frame_1 "^Install the V560 terminal$"
expect frame_2 "^Install the compiler and the command-line tool$"
click frame_1
expect Description "^The terminal with its libraries and the compiler bridge$"
box "^The V560 terminal installed into )" + RegexQuote(prefix) + R"($" OK 300
click frame_2
box "^The TALIX compiler and the command-line tool installed into )" + RegexQuote(prefix) + R"($" OK 300
quit
)", prefix), 0) << Log();
    // What they said is on the installer's standard error too.
    ASSERT_TRUE(WaitForLog("The V560 terminal installed into " + prefix + "\n")) << Log();
    ASSERT_TRUE(WaitForLog("The TALIX compiler and the command-line tool installed into " + prefix + "\n")) << Log();
    for (const std::string& l : Libraries) EXPECT_TRUE(Exists(prefix + "/lib10/" + l)) << l;
    for (const std::string& m : MessageFiles) EXPECT_TRUE(Exists(prefix + "/lib10/" + m)) << m;
    // Nothing of the setups' own is left beside the files but the record of what they installed.
    for (auto& e : fs::recursive_directory_iterator(prefix))
        if (e.path().filename() != ".setup-record") {
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        }
    TerminalRuns(prefix);
    CompilerRuns(prefix);
}

// A site's additions to the standard packages of the TALIX versions stay
// across an install of the terminal's part, as a packaged configuration file
// does: one that is not the file the medium ships (changed, or a link put in
// its place) is kept, the shipped one is put beside it as NAME.new, and the
// installer's box names each; one as shipped, or gone, is installed. A second
// install keeps them again.
TEST_F(InstallTree, ASitesStandardPackagesAreKeptAcrossAnInstall)
{
    std::string medium = MakeMedium();
    std::string part = medium + "/terminal";
    LightenPart(part);
    std::string prefix = Box / "prefix";
    std::string out = Box / "first.txt";
    ASSERT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
        << ReadAll(out);
    const std::string stdlib = "/bin/talix.6/STDLIB.tli", stderrs = "/bin/talix.7/STDERR.tli";
    const std::string siteLib = ReadAll(prefix + stdlib) + "CONST SiteLimit = 12;\n";
    WriteAll(prefix + stdlib, siteLib);
    const std::string siteErr = Box / "site-stderr.tli";
    WriteAll(siteErr, "{ the site's error handling }\n");
    fs::remove(prefix + stderrs);
    fs::create_symlink(siteErr, prefix + stderrs);
    fs::remove(prefix + "/bin/talix.5/STDERR.tli");
    // The rest of the tree is the part's, and beside the two the shipped ones.
    std::map<std::string, std::string> want = PartTree(part);
    want[stdlib] = siteLib;
    want[stderrs] = "-> " + siteErr;
    want[stdlib + ".new"] = ReadAll(part + stdlib);
    want[stderrs + ".new"] = ReadAll(part + stderrs);
    const std::string kept = " differs from the one this medium installs and is kept as the site's own; the medium's is beside it as ";
    // Its lines, each in the box's pattern, with the script's "\n" between them.
    const std::string box = RegexQuote("setup: " + prefix + stdlib + kept + prefix + stdlib + ".new") + "\\n" +
                            RegexQuote("setup: " + prefix + stderrs + kept + prefix + stderrs + ".new") + "\\n" +
                            RegexQuote("The V560 terminal installed into " + prefix);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(RunInstaller(medium, "wait Quorvant\nclick pictbttn_english\nclick frame_1\nbox \"^" + box +
                                           "$\" OK 120\nquit\n",
                               prefix),
                  0)
            << Log();
        EXPECT_EQ(Contents(prefix), want);
        EXPECT_EQ(ReadAll(siteErr), "{ the site's error handling }\n");
    }
}

// A prefix whose name holds ';' (the terminal's settings join include
// folders with it) or '"' (its compiler call puts paths between them), also
// one reached through a link (to the prefix, or to a folder above a prefix
// not yet made), is refused before anything is made or changed, naming the
// character and the real path that holds it; so is a prefix inside the
// medium. A relative name is the user's, from the folder the setup was
// started in, and named whole. Blanks, ', $, \ and % are taken.
TEST_F(InstallTree, APrefixTheTerminalCannotWorkInIsRefusedBeforeAnythingChanges)
{
    std::string medium = MakeMedium();
    std::string tools = medium + "/tools";
    LightenPart(tools);
    const std::string semi = " holds ';', which the terminal's settings use to join include folders, so Make "
                             "there could not find the standard packages; nothing was installed";
    const std::string quote = " holds '\"', which the terminal puts around the paths in its compiler call, so "
                              "Make there could not start the compiler; nothing was installed";
    Box.MkDir("x;y");
    fs::create_symlink(Box / "x;y", Box / "plain");
    Box.MkDir("in\"side");
    const std::string realSemi = fs::canonical(Box / "x;y").string();
    const struct {
        const char* what;
        std::string prefix, cwd, says;  // says: after "cannot install into "
    } cases[] = {
        {"a ';' in the prefix", Box / "semi;colon/v560", Box / "work", Box / "semi;colon/v560: its name" + semi},
        {"a '\"' in the prefix", Box / "a\"b", Box / "work", Box / "a\"b: its name" + quote},
        {"a link to a folder with ';'", Box / "plain", Box / "work", Box / "plain: its real path " + realSemi + semi},
        {"a new prefix through a link to a folder with ';'", Box / "plain/new/v560", Box / "work",
         Box / "plain/new/v560: its real path " + realSemi + "/new/v560" + semi},
        {"a relative name in a folder with '\"'", "v560", Box / "in\"side", Box / "in\"side/v560: its name" + quote},
        {"a prefix inside the medium", tools + "/inside", Box / "work",
         tools + "/inside: it lies in the medium " + fs::canonical(medium).string() +
             ", which it would be installed from; nothing was installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = Box / "refused.txt";
        std::remove(out.c_str());
        auto before = Snapshot(Box.Path());
        EXPECT_EQ(installer_test::Run({tools + "/setup"}, Env({"V560_PREFIX=" + c.prefix}), out, c.cwd), 1) << ReadAll(out);
        EXPECT_EQ(ReadAll(out), "setup: cannot install into " + c.says + "\n");
        auto after = Snapshot(Box.Path());
        after.erase("/refused.txt");
        EXPECT_EQ(after, before);
    }
    std::string fine = Box / "a b'c$d\\e%f";
    std::string out = Box / "fine.txt";
    EXPECT_EQ(installer_test::Run({tools + "/setup"}, Env({"V560_PREFIX=" + fine}), out, Box / "work"), 0) << ReadAll(out);
    EXPECT_EQ(ReadAll(out), "The TALIX compiler and the command-line tool installed into " + fine + "\n");
    EXPECT_EQ(Contents(fine), PartTree(tools));

    // A relative prefix, given to a setup and to the installer (which starts
    // each setup in its part's folder), lands where the user stands.
    out = Box / "relative.txt";
    EXPECT_EQ(installer_test::Run({tools + "/setup"}, Env({"V560_PREFIX=mine"}), out, Box / "work"), 0) << ReadAll(out);
    EXPECT_EQ(ReadAll(out), "The TALIX compiler and the command-line tool installed into " + (Box / "work/mine") + "\n");
    EXPECT_EQ(Contents(Box / "work/mine"), PartTree(tools));
    auto mediumBefore = Snapshot(medium);
    EXPECT_EQ(RunInstaller(medium, "wait Quorvant\nclick pictbttn_english\nclick frame_2\nbox \"^" +
                                       RegexQuote("The TALIX compiler and the command-line tool installed into " +
                                                  (Box / "work/ours")) +
                                       "$\" OK 120\nquit\n",
                           "ours"),
              0)
        << Log();
    EXPECT_EQ(Contents(Box / "work/ours"), PartTree(tools));
    EXPECT_EQ(Snapshot(medium), mediumBefore);
}

// What a setup's arguments do: --help says what it does, where it installs
// and what it reads, and changes nothing; any other argument is refused with
// that, and changes nothing either. recover likewise.
TEST_F(InstallTree, TheMediumsProgramsTakeOnlyTheirArguments)
{
    std::string medium = MakeMedium();
    const std::string home = Box / "home";
    const std::string reads = "It reads V560_PREFIX, the folder it works in (unset or empty: $HOME/.local/v560; a relative "
                              "name is taken from the folder it is started in), and HOME.\n";
    const std::string setupUsage = "usage: setup [--help]\nInstalls the TALIX compiler and the command-line tool from this "
                                   "medium into " + home + "/.local/v560, once an install there that was cut off is "
                                   "completed or undone. A file there as this medium has it is left as it is; a standard "
                                   "package (bin/talix.N/STDLIB.tli, STDERR.tli) changed since an install put it there is "
                                   "kept, the medium's beside it as NAME.new.\n" + reads;
    const std::string recoverUsage = "usage: recover [--help]\nCompletes or undoes an install of this medium into " + home +
                                     "/.local/v560 that was cut off.\n" + reads;
    const struct {
        std::string program;
        std::vector<std::string> args;
        int exit;
        std::string out, err;
    } cases[] = {
        {"/tools/setup", {"--help"}, 0, setupUsage, ""},
        {"/tools/setup", {"-x"}, 2, "", "setup: -x is no argument it takes; nothing was changed\n" + setupUsage},
        {"/tools/setup", {"--remove"}, 2, "", "setup: --remove is no argument it takes; nothing was changed\n" + setupUsage},
        {"/tools/setup", {"--help", "now"}, 2, "", "setup: --help is no argument it takes; nothing was changed\n" + setupUsage},
        {"/recover", {"--help"}, 0, recoverUsage, ""},
        {"/recover", {"-h"}, 2, "", "setup: -h is no argument it takes; nothing was changed\n" + recoverUsage},
    };
    // With an install cut off, so that recover would have work to do.
    const std::string prefix = home + "/.local/v560";
    fs::create_directories(prefix);
    WriteAll(prefix + "/.setup-journal.tmp", "v560 setup journal\n");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + c.args[0]);
        std::string out = Box / ("out" + std::to_string(++n) + ".txt"), err = Box / ("err" + std::to_string(n) + ".txt");
        auto before = Snapshot(Box.Path());
        std::vector<std::string> args = {medium + c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        pid_t pid = installer_test::Spawn(args, Env(), out, Box / "work", false, err);
        EXPECT_EQ(WaitExit(pid, 120), c.exit) << ReadAll(err);
        EXPECT_EQ(ReadAll(out), c.out);
        EXPECT_EQ(ReadAll(err), c.err);
        auto after = Snapshot(Box.Path());
        after.erase("/out" + std::to_string(n) + ".txt");
        after.erase("/err" + std::to_string(n) + ".txt");
        EXPECT_EQ(after, before);
    }
    // A usage that cannot be written (standard output on a full device) is no answer.
    for (const char* program : {"/tools/setup", "/recover"}) {
        SCOPED_TRACE(program);
        const std::string err = Box / "full-err.txt";
        pid_t pid = installer_test::Spawn({medium + program, "--help"}, Env(), "/dev/full", Box / "work", false, err);
        EXPECT_EQ(WaitExit(pid, 120), 1) << ReadAll(err);
    }
}

// The modification times of every entry below root, to the nanosecond.
std::map<std::string, std::string> Times(const std::string& root)
{
    std::map<std::string, std::string> times;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        if (lstat(e.path().c_str(), &st) == 0)
            times[e.path().string().substr(root.size())] =
                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return times;
}

// A reinstall from the same medium leaves every installed file as it is,
// its time too (a project built before is not newer than its standard
// packages all at once), and says that nothing needed writing. An update from a newer medium delivers a standard
// package nobody changed since the install put it there, keeps one the site
// changed with the medium's beside it as NAME.new, and its box says which
// is which. Under a umask of 077 an install still gives folders and programs
// 0755 and other files 0644, for every user of the site.
TEST_F(InstallTree, AReinstallKeepsTimesAndAnUpdateDeliversWhatNobodyChanged)
{
    std::string medium = MakeMedium();
    std::string part = medium + "/terminal";
    LightenPart(part);
    const std::string prefix = Box / "prefix";
    const std::string said = "The V560 terminal in " + prefix + " is as this medium has it; nothing needed writing\n";
    std::string out = Box / "first.txt";
    ASSERT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0) << ReadAll(out);
    auto times = Times(prefix);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out = Box / "again.txt";
    ASSERT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0) << ReadAll(out);
    EXPECT_EQ(ReadAll(out), said);
    EXPECT_EQ(Contents(prefix), PartTree(part));
    EXPECT_EQ(Times(prefix), times);

    // A newer medium whose STDLIB.tli differs in two versions; the site changed the one of talix.6.
    const std::string five = "/bin/talix.5/STDLIB.tli", six = "/bin/talix.6/STDLIB.tli";
    const std::string newer = Box / "newer";
    fs::copy(medium, newer, fs::copy_options::recursive);
    for (const std::string& f : {five, six}) WriteAll(newer + "/terminal" + f, ReadAll(part + f) + "CONST Newer = 1;\n");
    const std::string site = ReadAll(prefix + six) + "CONST SiteLimit = 12;\n";
    WriteAll(prefix + six, site);
    times[six] = Times(prefix)[six];
    std::map<std::string, std::string> want = PartTree(newer + "/terminal");
    want[six] = site;
    want[six + ".new"] = ReadAll(newer + "/terminal" + six);
    const std::string box = RegexQuote("setup: " + prefix + five + " was as an earlier install put it there and is updated "
                                       "to this medium's") + "\\n" +
                            RegexQuote("setup: " + prefix + six + " differs from the one this medium installs and is kept "
                                       "as the site's own; the medium's is beside it as " + prefix + six + ".new") + "\\n" +
                            RegexQuote("The V560 terminal installed into " + prefix);
    EXPECT_EQ(RunInstaller(newer, "wait Quorvant\nclick pictbttn_english\nclick frame_1\nbox \"^" + box + "$\" OK 120\nquit\n",
                           prefix),
              0)
        << Log();
    EXPECT_EQ(Contents(prefix), want);
    // Only the file delivered has a new time.
    auto now = Times(prefix);
    EXPECT_NE(now[five], times[five]);
    for (const std::string& same : {std::string("/lib10/libcomm.so"), std::string("/bin/v560term"), six})
        EXPECT_EQ(now[same], times[same]) << same;

    // Modes under a umask that gives nobody else anything.
    const std::string strict = Box / "strict/v560";
    mode_t mask = umask(077);
    out = Box / "strict.txt";
    int exit = installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + strict}), out, Box / "work");
    umask(mask);
    ASSERT_EQ(exit, 0) << ReadAll(out);
    std::vector<std::string> entries = {strict};
    for (auto& e : fs::recursive_directory_iterator(strict))
        if (e.path().filename() != ".setup-record") entries.push_back(e.path().string());
    for (const std::string& e : entries) {
        struct stat st, ms;
        ASSERT_EQ(lstat(e.c_str(), &st), 0) << e;
        std::string onMedium = part + e.substr(strict.size());
        mode_t wantMode = S_ISDIR(st.st_mode) || (stat(onMedium.c_str(), &ms) == 0 && (ms.st_mode & 0100)) ? 0755 : 0644;
        EXPECT_EQ(st.st_mode & 07777, wantMode) << e;
    }
    EXPECT_EQ(access((strict + "/bin/v560term").c_str(), X_OK), 0);
    // Another user of the site reads the packages and may run the programs.
    if (geteuid() == 0 && Exists("/usr/bin/setpriv")) {
        chmod(Box.Path().c_str(), 0755);
        chmod((Box / "strict").c_str(), 0755);
        out = Box / "other-user.txt";
        EXPECT_EQ(installer_test::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                                       "cat \"$1\" >/dev/null && test -x \"$2\" && ls \"$3\" >/dev/null", "sh",
                                       strict + six, strict + "/bin/v560term", strict + "/lib10"},
                                      Env({}), out, "/"),
                  0)
            << ReadAll(out);
    }
}

// A copy of medium as newer, whose terminal part ships each of files (below
// the prefix) with line added: a newer release's medium.
std::string NewerMedium(const std::string& medium, const std::string& newer, const std::vector<std::string>& files,
                        const std::string& line)
{
    fs::copy(medium, newer, fs::copy_options::recursive);
    for (const std::string& f : files) WriteAll(newer + "/terminal" + f, ReadAll(medium + "/terminal" + f) + line);
    return newer;
}

// Lightens medium's terminal part and makes it ship, as the standard package
// five, one that no release shipped; returns a newer release's medium beside
// it that ships that package changed.
std::string ShipsAPackageNoReleaseShipped(const std::string& medium, const std::string& five, const std::string& newer)
{
    LightenPart(medium + "/terminal");
    WriteAll(medium + "/terminal" + five, "{ a package of a medium no release shipped }\n");
    return NewerMedium(medium, newer, {five}, "CONST Newer = 1;\n");
}

// The standard packages this tree ships are among the sums every medium
// carries of what releases of the tool set shipped, by the journal's sum.
TEST(ShippedPackages, ThisTreesPackagesAreListed)
{
    std::string list = ReadAll(SOURCE_DIR "/compiler/talix/shipped.sums");
    for (const char* package : {"STDLIB.tli", "STDERR.tli"}) {
        std::string bytes = ReadAll(std::string(SOURCE_DIR "/compiler/talix/") + package);
        ASSERT_FALSE(bytes.empty()) << package;
        EXPECT_NE(list.find("\n" + JournalSum(bytes) + " " + package + "\n"), std::string::npos)
            << package << " (" << JournalSum(bytes) << ") is not in compiler/talix/shipped.sums";
    }
}

// An install of an earlier medium has no record (an install of this
// medium with its record taken away stands for one). An update over it
// delivers a standard package as a release shipped it, and keeps one that
// no release shipped, saying that no record shows who changed it, the
// medium's beside it. The next update delivers again, also over a package
// that the site replaced by hand with the copy the update put beside it,
// and still tells of the package no record knows.
TEST_F(InstallTree, UpdatesOverAnEarlierMediumsInstallDeliverWhatNobodyChanged)
{
    std::string medium = MakeMedium();
    LightenPart(medium + "/terminal");
    const std::string prefix = Box / "prefix";
    std::string out = Box / "first.txt";
    ASSERT_EQ(installer_test::Run({medium + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
        << ReadAll(out);
    ASSERT_TRUE(fs::remove(prefix + "/.setup-record"));
    const std::string five = "/bin/talix.5/STDLIB.tli", six = "/bin/talix.6/STDLIB.tli";
    const std::string site = ReadAll(prefix + six) + "CONST SiteLimit = 12;\n";
    WriteAll(prefix + six, site);
    const std::string seven = "/bin/talix.7/STDERR.tli", siteErr = "{ the site's error handling }\n";
    WriteAll(prefix + seven, siteErr);

    std::string newer = NewerMedium(medium, Box / "newer", {five, six}, "CONST Newer = 1;\n");
    auto unrecorded = [&](const std::string& f) {
        return "setup: " + prefix + f + " differs from the one this medium installs, and no record shows who changed it; it "
               "is kept as it is; the medium's is beside it as " + prefix + f + ".new\n";
    };
    out = Box / "newer.txt";
    ASSERT_EQ(installer_test::Run({newer + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
        << ReadAll(out);
    EXPECT_EQ(ReadAll(out), "setup: " + prefix + five + " was as a release of this tool set shipped it, unchanged, and is "
                            "updated to this medium's\n" + unrecorded(six) + unrecorded(seven) +
                            "The V560 terminal installed into " + prefix + "\n");
    std::map<std::string, std::string> want = PartTree(newer + "/terminal");
    want[six] = site;
    want[six + ".new"] = ReadAll(newer + "/terminal" + six);
    want[seven] = siteErr;
    want[seven + ".new"] = ReadAll(newer + "/terminal" + seven);
    EXPECT_EQ(Contents(prefix), want);

    // The site takes the medium's in place of its own.
    fs::rename(prefix + six + ".new", prefix + six);
    std::string newest = NewerMedium(newer, Box / "newest", {five, six}, "CONST Newest = 2;\n");
    out = Box / "newest.txt";
    ASSERT_EQ(installer_test::Run({newest + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
        << ReadAll(out);
    EXPECT_EQ(ReadAll(out), "setup: " + prefix + five + " was as an earlier install put it there and is updated to this "
                            "medium's\nsetup: " + prefix + six + " is the one an earlier install put beside it as " +
                            prefix + six + ".new and is updated to this medium's\n" + unrecorded(seven) +
                            "The V560 terminal installed into " + prefix + "\n");
    want = PartTree(newest + "/terminal");
    want[seven] = siteErr;
    want[seven + ".new"] = ReadAll(newest + "/terminal" + seven);
    EXPECT_EQ(Contents(prefix), want);
}

// A setup killed once its install is recorded whole, before it wrote what
// it installed into the prefix's record: the program that completes the
// install (recover, or the next setup) writes the record, and an update
// after it delivers the standard package that install put there, though no
// release shipped it.
TEST_F(InstallTree, AnInstallThatARecoverCompletedIsRecordedForTheNextUpdate)
{
    std::string earlier = MakeMedium();
    const std::string five = "/bin/talix.5/STDLIB.tli";
    std::string newer = ShipsAPackageNoReleaseShipped(earlier, five, Box / "newer");
    const struct {
        const char* what;
        bool byRecover;
    } cases[] = {{"completed by recover", true}, {"completed by the next setup", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = Box / ("prefix" + std::to_string(++n));
        std::string out = Box / ("killed" + std::to_string(n) + ".txt");
        pid_t setup = StartSetup(earlier + "/terminal/setup", prefix, out, "after-commit");
        ASSERT_TRUE(WaitForText(out, "setup: paused after-commit\n")) << ReadAll(out);
        kill(setup, SIGKILL);
        ASSERT_EQ(WaitExit(setup, 60), -2000 - SIGKILL);
        ASSERT_TRUE(Exists(prefix + "/.setup-journal"));
        const std::string completed = "setup: an interrupted install of The V560 terminal into " + prefix +
                                      " was completed: it had put every file in place\n";
        std::string said;
        if (c.byRecover) {
            out = Box / ("recover" + std::to_string(n) + ".txt");
            ASSERT_EQ(installer_test::Run({earlier + "/recover"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
                << ReadAll(out);
            EXPECT_EQ(ReadAll(out), completed);
        } else {
            said = completed;
        }
        out = Box / ("update" + std::to_string(n) + ".txt");
        ASSERT_EQ(installer_test::Run({newer + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
            << ReadAll(out);
        EXPECT_EQ(ReadAll(out), said + "setup: " + prefix + five + " was as an earlier install put it there and is "
                                "updated to this medium's\nThe V560 terminal installed into " + prefix + "\n");
        EXPECT_EQ(Contents(prefix), PartTree(newer + "/terminal"));
    }
}

// The administrator installs under a umask that keeps others from new files
// (027); the record of that install is readable as the rest of it is, so an
// ordinary user's setup of a newer medium there knows the package as the
// install's, and says that it cannot write the prefix. A record that others
// cannot read (as an earlier medium left it) is said, and nothing is
// claimed of the package, until the administrator's next setup opens it
// up; the user's setup of the tools, which have no standard package, says
// nothing of it. A setup that finds every file as its medium has it says
// that nothing needed writing. A mode the user's setup cannot set is said.
TEST_F(InstallTree, AnOrdinaryUsersSetupReadsTheAdministratorsRecord)
{
    if (geteuid() != 0 || !Exists("/usr/bin/setpriv")) GTEST_SKIP() << "runs as root, with setpriv for the other user";
    chmod(Box.Path().c_str(), 0755);
    std::string earlier = MakeMedium();
    const std::string five = "/bin/talix.5/STDLIB.tli";
    std::string newer = ShipsAPackageNoReleaseShipped(earlier, five, Box / "newer");
    const struct {
        const char* what;
        mode_t record;  // 0: as the setup left it
        std::string says;
    } cases[] = {
        {"the record as the setup wrote it", 0, "cannot write PREFIX/.setup-journal.tmp: Permission denied"},
        {"a record others cannot read", 0600,
         "cannot tell whether PREFIX" + five + " was changed since an install put it there, as PREFIX/.setup-record, "
         "the record of what installs put there, cannot be read: Permission denied"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = Box / ("prefix" + std::to_string(++n));
        std::string out = Box / ("admin" + std::to_string(n) + ".txt");
        mode_t mask = umask(027);
        int exit = installer_test::Run({earlier + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work");
        // The tools too, where the user cannot read the record.
        if (exit == 0 && c.record)
            exit = installer_test::Run({earlier + "/tools/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work");
        umask(mask);
        ASSERT_EQ(exit, 0) << ReadAll(out);
        struct stat st;
        ASSERT_EQ(stat((prefix + "/.setup-record").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        if (c.record) chmod((prefix + "/.setup-record").c_str(), c.record);
        auto before = Snapshot(prefix);
        out = Box / ("user" + std::to_string(n) + ".txt");
        EXPECT_EQ(installer_test::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                       newer + "/terminal/setup"},
                                      Env({"V560_PREFIX=" + prefix}), out, "/"),
                  1)
            << ReadAll(out);
        std::string says = c.says;
        for (size_t at; (at = says.find("PREFIX")) != std::string::npos;) says.replace(at, 6, prefix);
        EXPECT_EQ(ReadAll(out), "setup: cannot install into " + prefix + ": " + says + "\nsetup: nothing was changed in " +
                                    prefix + "\n");
        EXPECT_EQ(Snapshot(prefix), before);
        // The administrator's next setup opens such a record up, though it
        // has nothing to add to it. Before that, the user's reinstall of the
        // same medium, which needs it for nothing, says that it cannot read it.
        if (c.record) {
            out = Box / ("user-same" + std::to_string(n) + ".txt");
            EXPECT_EQ(installer_test::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                           earlier + "/terminal/setup"},
                                          Env({"V560_PREFIX=" + prefix}), out, "/"),
                      0)
                << ReadAll(out);
            EXPECT_EQ(ReadAll(out), "setup: " + prefix + "/.setup-record, the record of what installs put there, cannot be "
                                    "read: Permission denied; a later update cannot tell a standard package this install "
                                    "put there from one the site changed\nThe V560 terminal in " + prefix + " is as this "
                                    "medium has it; nothing needed writing\n");
            EXPECT_EQ(Snapshot(prefix), before);
            // The tools' part has no standard package, which only the record tells apart.
            out = Box / ("user-tools" + std::to_string(n) + ".txt");
            EXPECT_EQ(installer_test::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                           earlier + "/tools/setup"},
                                          Env({"V560_PREFIX=" + prefix}), out, "/"),
                      0)
                << ReadAll(out);
            EXPECT_EQ(ReadAll(out), "The TALIX compiler and the command-line tool in " + prefix + " is as this medium has "
                                    "it; nothing needed writing\n");
            EXPECT_EQ(Snapshot(prefix), before);
            out = Box / ("admin-again" + std::to_string(n) + ".txt");
            EXPECT_EQ(installer_test::Run({earlier + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
                << ReadAll(out);
            EXPECT_EQ(ReadAll(out), "The V560 terminal in " + prefix + " is as this medium has it; nothing needed writing\n");
            ASSERT_EQ(stat((prefix + "/.setup-record").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        }
    }
    // The user's reinstall of the same medium there finds every file in
    // place, and says which mode it could not set as the medium has it.
    const std::string prefix = Box / "prefix1";
    chmod((prefix + "/bin/talix.5").c_str(), 0711);
    auto before = Snapshot(prefix);
    std::string out = Box / "user-again.txt";
    EXPECT_EQ(installer_test::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   earlier + "/terminal/setup"},
                                  Env({"V560_PREFIX=" + prefix}), out, "/"),
              0)
        << ReadAll(out);
    EXPECT_EQ(ReadAll(out), "setup: the mode of " + prefix + "/bin/talix.5 differs from this medium's and could not be set "
                            "to it, so other users may not be able to use it: Operation not permitted\n"
                            "The V560 terminal in " + prefix + " is as this medium has it; nothing needed writing\n");
    EXPECT_EQ(Snapshot(prefix), before);
}

// Every folder and file of an install that only its owner may use, as an
// earlier medium's install under umask 077 left it (its folders 0700, its
// files open to their owner only, the prefix too), is opened to every user
// by the next setup, which names each mode it set on a line of its own and
// the prefix that it did not make and others cannot enter; a mode the site
// set that lets others in otherwise (0711) is set to the medium's likewise.
TEST_F(InstallTree, ASetupOpensWhatOnlyItsOwnerMayUseAndNamesEachModeItSets)
{
    std::string medium = MakeMedium();
    std::string part = medium + "/terminal";
    LightenPart(part);
    const std::vector<std::string> files = PartFiles(part);
    auto program = [&](const std::string& f) { return access((part + "/" + f).c_str(), X_OK) == 0; };
    const std::set<std::string> folders = PartFoldersOf(files);
    const struct {
        const char* what;
        bool closed;  // as under umask 077 by an earlier medium: every folder 0700, files their owner's only
        std::vector<std::pair<std::string, mode_t>> site;  // or these modes the site set
    } cases[] = {
        {"an earlier medium's install under umask 077", true, {}},
        {"modes the site set", false, {{"bin/v560term", 0711}, {"lib10/libcomm.so", 0600}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = Box / ("prefix" + std::to_string(++n));
        std::string out = Box / ("first" + std::to_string(n) + ".txt");
        ASSERT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
            << ReadAll(out);
        // The folders first, then the files, each in the order of their names.
        std::string said;
        auto named = [&](const std::string& name, mode_t was, mode_t now) {
            char text[128];
            std::snprintf(text, sizeof text, (was & 077) == 0 ? "was open to its owner only (mode %04o) and is opened to "
                                                                 "every user as this medium has it (%04o)"
                                                               : "had the mode %04o and is set to this medium's (%04o)",
                          unsigned(was), unsigned(now));
            said += "setup: " + prefix + "/" + name + " " + text + "\n";
        };
        if (c.closed) {
            ASSERT_TRUE(fs::remove(prefix + "/.setup-record"));
            for (const std::string& d : folders) {
                chmod((prefix + "/" + d).c_str(), 0700);
                named(d, 0700, 0755);
            }
            std::vector<std::string> sorted = files;
            std::sort(sorted.begin(), sorted.end());
            for (const std::string& f : sorted) {
                mode_t was = program(f) ? 0700 : 0600;
                chmod((prefix + "/" + f).c_str(), was);
                named(f, was, program(f) ? 0755 : 0644);
            }
            chmod(prefix.c_str(), 0700);
        } else {
            for (auto& [name, mode] : c.site) {
                chmod((prefix + "/" + name).c_str(), mode);
                named(name, mode, program(name) ? 0755 : 0644);
            }
        }
        auto times = Times(prefix);
        times.erase("/.setup-record");
        out = Box / ("again" + std::to_string(n) + ".txt");
        ASSERT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
            << ReadAll(out);
        EXPECT_EQ(ReadAll(out), said +
                                    (c.closed ? "setup: other users cannot enter " + prefix + ", which this setup did not "
                                                "make (its mode is 0700), and so cannot use what is installed there\n"
                                              : "") +
                                    "The V560 terminal in " + prefix + " is as this medium has it; nothing needed writing\n");
        EXPECT_EQ(Contents(prefix), PartTree(part));
        auto now = Times(prefix);
        now.erase("/.setup-record");
        EXPECT_EQ(now, times);
        for (const std::string& f : files) {
            struct stat st;
            ASSERT_EQ(lstat((prefix + "/" + f).c_str(), &st), 0) << f;
            EXPECT_EQ(st.st_mode & 07777, program(f) ? 0755u : 0644u) << f;
        }
        for (const std::string& d : folders) {
            struct stat st;
            ASSERT_EQ(lstat((prefix + "/" + d).c_str(), &st), 0) << d;
            EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
        }
        // Another user of the site reads the packages and runs the programs,
        // once the site opens the prefix it keeps closed.
        if (c.closed && geteuid() == 0 && Exists("/usr/bin/setpriv")) {
            chmod(Box.Path().c_str(), 0755);
            chmod(prefix.c_str(), 0755);
            out = Box / ("other-user" + std::to_string(n) + ".txt");
            EXPECT_EQ(installer_test::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh",
                                           "-c", "cat \"$1\" >/dev/null && test -x \"$2\" && ls \"$3\" >/dev/null", "sh",
                                           prefix + "/bin/talix.5/STDLIB.tli", prefix + "/bin/v560term",
                                           prefix + "/bin/talix.5"},
                                          Env({}), out, "/"),
                      0)
                << ReadAll(out);
        }
    }
}

// The lines a setup says of the modes it keeps in PREFIX: of each folder,
// then of each file (below the prefix), in the order given.
std::string KeptModes(const std::string& prefix, const std::vector<std::pair<std::string, mode_t>>& folders,
                      const std::vector<std::pair<std::string, mode_t>>& files)
{
    std::string said;
    for (auto* entries : {&folders, &files})
        for (auto& [name, mode] : *entries) {
            char text[16];
            std::snprintf(text, sizeof text, "%04o", unsigned(mode));
            said += "setup: " + prefix + "/" + name + " keeps its mode " + text +
                    (entries == &files && (mode & 06000) ? ", whose set-id bits the site gave it\n"
                                                         : ", which lets its group in and no other user\n");
        }
    return said;
}

// The line a setup says of a prefix it did not make that lets in its owner
// and its group (GROUP) and no other user.
// A group as the system's group list names it, else its number.
std::string GroupWord(gid_t group)
{
    struct group* g = getgrgid(group);
    return g ? std::string(g->gr_name) : std::to_string(group);
}

std::string GroupPrefix(const std::string& prefix, gid_t group, const char* mode)
{
    const std::string name = GroupWord(group);
    return "setup: only the owner of " + prefix + " and the members of its group " + name + " can enter it (its mode is " +
           mode + "; this setup did not make it), and so use what is installed there; no other user can\n";
}

// A site that keeps its install to a group (folders and programs 0750,
// other files 0640, the prefix too, a folder set-group-id, a program it
// made set-group-id): an update keeps every other user out, a file it
// replaces taking the mode and group of the one that stood there, without
// set-id bits, which it says first, before what it updates and the modes
// it keeps, each named on a line of its own, and who can enter the prefix;
// a member of the group uses the install where no other user can.
TEST_F(InstallTree, AGroupOnlyInstallKeepsOtherUsersOutAcrossAnUpdate)
{
    std::string medium = MakeMedium();
    std::string part = medium + "/terminal";
    LightenPart(part);
    const std::vector<std::string> files = PartFiles(part);
    auto program = [&](const std::string& f) { return access((part + "/" + f).c_str(), X_OK) == 0; };
    const std::set<std::string> folders = PartFoldersOf(files);
    const std::string prefix = Box / "prefix";
    std::string out = Box / "first.txt";
    ASSERT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0) << ReadAll(out);
    const gid_t plant = 4321;
    std::map<std::string, mode_t> site;
    for (const std::string& d : folders) site[d] = d == "lib10" ? 02750 : 0750;
    for (const std::string& f : files) site[f] = f == "bin/v560term" || f == "bin/v560cif" ? 02750 : program(f) ? 0750 : 0640;
    ASSERT_NO_FATAL_FAILURE(GiveSiteModes(prefix, site, 0, plant, 0750));
    const bool root = geteuid() == 0;

    // The newer medium replaces a standard package and the bridge.
    const std::string five = "bin/talix.5/STDLIB.tli", cif = "bin/v560cif";
    std::string newer = NewerMedium(medium, Box / "newer", {"/" + five, "/" + cif}, "CONST Newer = 1;\n");
    std::map<std::string, mode_t> want = site;
    want[cif] = 0750;
    std::vector<std::pair<std::string, mode_t>> keptFolders, keptFiles, leftFiles;
    for (const std::string& d : folders) keptFolders.push_back({d, want[d]});
    std::vector<std::string> sorted = files;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& f : sorted) {
        keptFiles.push_back({f, want[f]});
        if (f != five && f != cif) leftFiles.push_back({f, want[f]});
    }
    out = Box / "update.txt";
    ASSERT_EQ(installer_test::Run({newer + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
        << ReadAll(out);
    EXPECT_EQ(ReadAll(out), "setup: " + prefix + "/" + cif + " had the mode 2750, whose set-id bits this medium's file in its "
                            "place does not take\nsetup: " + prefix + "/" + five + " was as an earlier install put it there "
                            "and is updated to this medium's\n" +
                                KeptModes(prefix, {}, {{five, want[five]}, {cif, want[cif]}}) +
                                KeptModes(prefix, keptFolders, leftFiles) + GroupPrefix(prefix, root ? plant : getegid(), "0750") +
                                "The V560 terminal installed into " + prefix + "\n");
    EXPECT_EQ(Contents(prefix), PartTree(newer + "/terminal"));
    ASSERT_NO_FATAL_FAILURE(ExpectModes(prefix, want));
    // A repair reinstall keeps them as they are.
    out = Box / "repair.txt";
    ASSERT_EQ(installer_test::Run({newer + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
        << ReadAll(out);
    EXPECT_EQ(ReadAll(out), KeptModes(prefix, keptFolders, keptFiles) + GroupPrefix(prefix, root ? plant : getegid(), "0750") +
                            "The V560 terminal in " + prefix + " is as this medium has it; nothing needed writing\n");
    ASSERT_NO_FATAL_FAILURE(ExpectModes(prefix, want));
    // A member of the group reads the package the update put there and
    // runs the programs; any other user reads nothing of it, even with the
    // prefix opened.
    if (geteuid() == 0 && Exists("/usr/bin/setpriv")) {
        chmod(Box.Path().c_str(), 0755);
        chmod(prefix.c_str(), 0755);
        const std::vector<std::string> look = {"/bin/sh", "-c", "cat \"$1\" >/dev/null && test -x \"$2\" && ls \"$3\" >/dev/null",
                                               "sh", prefix + "/" + five, prefix + "/" + cif, prefix + "/bin/talix.5"};
        std::vector<std::string> member = {"/usr/bin/setpriv", "--reuid=65534", "--regid=" + std::to_string(plant),
                                           "--clear-groups"};
        member.insert(member.end(), look.begin(), look.end());
        out = Box / "member.txt";
        EXPECT_EQ(installer_test::Run(member, Env({}), out, "/"), 0) << ReadAll(out);
        std::vector<std::string> other = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        other.insert(other.end(), look.begin(), look.end());
        out = Box / "other.txt";
        EXPECT_NE(installer_test::Run(other, Env({}), out, "/"), 0) << ReadAll(out);
        for (const std::string& f : {five, cif, std::string("bin/v560term")}) {
            std::vector<std::string> read = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/cat",
                                             prefix + "/" + f};
            out = Box / "other-read.txt";
            EXPECT_NE(installer_test::Run(read, Env({}), out, "/"), 0) << f;
        }
    }
}

// The access ACL of a file as the system stores it (version 2, then its
// entries: tag, permission, id): the owner's bits, a user shut out, the
// group and mask as given, and other users'.
std::string AclBytes(unsigned owner, uint32_t shutOut, unsigned group, unsigned other)
{
    std::string bytes;
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += char((value >> (8 * i)) & 0xff);
    };
    auto entry = [&](unsigned tag, unsigned perm, uint32_t id) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    };
    put(2, 4);
    entry(0x01, owner, 0xffffffff);
    entry(0x02, 0, shutOut);
    entry(0x04, group, 0xffffffff);
    entry(0x10, group, 0xffffffff);
    entry(0x20, other, 0xffffffff);
    return bytes;
}

std::string AclOf(const std::string& path)
{
    char buf[256];
    ssize_t n = lgetxattr(path.c_str(), "system.posix_acl_access", buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Files an update replaces, whose modes the site narrowed: a program only
// its owner runs (with an ACL that shuts one user out), one that others may
// run but not read, set-user-id, and a package only its owner reads, stay
// so; a library whose mode lets in more than the medium's gets the medium's,
// and the set-id bit goes. What changed is said first, then what was kept.
TEST_F(InstallTree, AnUpdateKeepsWhatTheSiteNarrowedOfTheFilesItReplaces)
{
    std::string medium = MakeMedium();
    std::string part = medium + "/terminal";
    LightenPart(part);
    const std::string prefix = Box / "prefix";
    std::string out = Box / "first.txt";
    ASSERT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0) << ReadAll(out);
    const std::string cif = "bin/v560cif", term = "bin/v560term", five = "bin/talix.5/STDLIB.tli", lib = "lib10/libcomm.so";
    const bool libProgram = access((part + "/" + lib).c_str(), X_OK) == 0;
    ASSERT_EQ(chmod((prefix + "/" + cif).c_str(), 0700), 0);
    const std::string acl = AclBytes(7, 65534, 0, 0);
    ASSERT_EQ(lsetxattr((prefix + "/" + cif).c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
    ASSERT_EQ(chmod((prefix + "/" + term).c_str(), 04711), 0);
    ASSERT_EQ(chmod((prefix + "/" + five).c_str(), 0600), 0);
    ASSERT_EQ(chmod((prefix + "/" + lib).c_str(), libProgram ? 0775 : 0664), 0);
    std::string newer = NewerMedium(medium, Box / "newer", {"/" + cif, "/" + term, "/" + five, "/" + lib}, "CONST Newer = 1;\n");

    out = Box / "update.txt";
    ASSERT_EQ(installer_test::Run({newer + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
        << ReadAll(out);
    const std::string at = "setup: " + prefix + "/";
    EXPECT_EQ(ReadAll(out),
              at + term + " had the mode 4711, whose set-id bits this medium's file in its place does not take\n" + at + lib +
                  (libProgram ? " had the mode 0775, which lets in more than this medium's file does, and has the mode 0755\n"
                              : " had the mode 0664, which lets in more than this medium's file does, and has the mode 0644\n") +
                  at + five + " was as an earlier install put it there and is updated to this medium's\n" + at + five +
                  " keeps the mode 0600 that the site gave the file it replaces, narrower than this medium's (0644)\n" + at + cif +
                  " keeps the mode 0700 that the site gave the file it replaces, narrower than this medium's (0755)\n" + at + cif +
                  " keeps the access ACL that the site gave the file it replaces\n" + at + term +
                  " keeps the mode 0711 that the site gave the file it replaces, narrower than this medium's (0755)\n"
                  "The V560 terminal installed into " + prefix + "\n");
    EXPECT_EQ(Contents(prefix), PartTree(newer + "/terminal"));
    const std::map<std::string, mode_t> want = {{cif, 0700}, {term, 0711}, {five, 0600}, {lib, libProgram ? 0755u : 0644u}};
    ASSERT_NO_FATAL_FAILURE(ExpectModes(prefix, want));
    EXPECT_EQ(AclOf(prefix + "/" + cif), acl);
    // The user the ACL shuts out runs nothing of it, though the folder lets it in.
    if (geteuid() == 0 && Exists("/usr/bin/setpriv")) {
        chmod(Box.Path().c_str(), 0755);
        ASSERT_EQ(chmod((prefix + "/" + cif).c_str(), 0711), 0);
        out = Box / "shut-out.txt";
        EXPECT_NE(installer_test::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                                       "test -x \"$1\"", "sh", prefix + "/" + cif},
                                      Env({}), out, "/"),
                  0)
            << ReadAll(out);
    }
}

// An administrator account that owns a group-only install but is not in
// its group cannot give a file an update replaces that group, nor a library
// folder the update adds and the files in it: the setup says so on each
// one's line, with what the group's members can no longer do, does not say
// that they can use all that is installed, and ends with 3, not with success.
TEST_F(InstallTree, AnUpdateByAnAdministratorOutsideTheGroupSaysWhatItsMembersCanNoLongerDo)
{
    if (geteuid() != 0 || !Exists("/usr/bin/setpriv")) GTEST_SKIP() << "runs as root, with setpriv for the administrator";
    chmod(Box.Path().c_str(), 0755);
    std::string medium = MakeMedium();
    std::string part = medium + "/terminal";
    LightenPart(part);
    const std::vector<std::string> files = PartFiles(part);
    auto program = [&](const std::string& f) { return access((part + "/" + f).c_str(), X_OK) == 0; };
    const std::set<std::string> folders = PartFoldersOf(files);
    const std::string prefix = Box / "prefix";
    std::string out = Box / "first.txt";
    ASSERT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0) << ReadAll(out);
    const uid_t admin = 65534;
    const gid_t plant = 4321;
    std::map<std::string, mode_t> site;
    for (const std::string& d : folders) site[d] = 0750;
    for (const std::string& f : files) site[f] = program(f) ? 0750 : 0640;
    site[".setup-record"] = 0640;
    ASSERT_NO_FATAL_FAILURE(GiveSiteModes(prefix, site, admin, plant, 0750));
    const std::string five = "bin/talix.5/STDLIB.tli", cif = "bin/v560cif";
    std::string newer = NewerMedium(medium, Box / "newer", {"/" + five, "/" + cif}, "CONST Newer = 1;\n");
    // An install of a release before the newest library folder: the update adds it.
    const std::string added = "lib10";
    fs::remove_all(prefix + "/" + added);
    auto inAdded = [&](const std::string& f) { return f.compare(0, added.size() + 1, added + "/") == 0; };

    out = Box / "update.txt";
    EXPECT_EQ(installer_test::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   newer + "/terminal/setup"},
                                  Env({"V560_PREFIX=" + prefix}), out, "/"),
              3)
        << ReadAll(out);
    std::vector<std::pair<std::string, mode_t>> keptFolders, keptFiles;
    for (const std::string& d : folders)
        if (d != added) keptFolders.push_back({d, 0750});
    std::vector<std::string> sorted = files;
    std::sort(sorted.begin(), sorted.end());
    const std::string at = "setup: " + prefix + "/";
    const std::string g = GroupWord(plant);
    auto denied = [&](const std::string& name, const char* mode, const char* lost) {
        return at + name + " could not be given the group " + g + ", which this account is not in, and has the mode " + mode +
               " with the account's own group: the members of " + g + " can no longer " + lost + " it\n";
    };
    std::string addedLines;
    for (const std::string& f : sorted) {
        if (inAdded(f))
            addedLines += denied(f, program(f) ? "0750" : "0640", program(f) ? "read or run" : "read");
        else if (f != five && f != cif)
            keptFiles.push_back({f, site[f]});
    }
    EXPECT_EQ(ReadAll(out), denied(added, "0750", "list or enter") + denied(five, "0640", "read") + denied(cif, "0750", "read or run") +
                                addedLines + at + five + " was as an earlier install put it there and is updated to this medium's\n" +
                                KeptModes(prefix, keptFolders, keptFiles) + "setup: only the owner of " + prefix +
                                " and the members of its group " + g + " can enter it (its mode is 0750; this setup did not make "
                                "it); no other user can, and the members of " + g + " cannot use what is named above as not "
                                "given their group\n"
                                "The V560 terminal installed into " + prefix + "\n");
    EXPECT_EQ(Contents(prefix), PartTree(newer + "/terminal"));
    for (const std::string& f : {five, cif}) {
        struct stat st;
        ASSERT_EQ(lstat((prefix + "/" + f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 07777, site[f]) << f;
        EXPECT_EQ(st.st_uid, admin) << f;
    }
}

// An update that adds a library folder to an install the site keeps to
// its group (root's, group-only): the folder and its files take that group
// and its group-only mode, each said, and the record keeps its group and
// mode.
TEST_F(InstallTree, WhatAnUpdateAddsToAGroupOnlyInstallIsTheGroups)
{
    if (geteuid() != 0) GTEST_SKIP() << "runs as root, to give the install a group";
    std::string medium = MakeMedium();
    std::string part = medium + "/terminal";
    LightenPart(part);
    const std::vector<std::string> files = PartFiles(part);
    auto program = [&](const std::string& f) { return access((part + "/" + f).c_str(), X_OK) == 0; };
    const std::set<std::string> folders = PartFoldersOf(files);
    const std::string prefix = Box / "prefix";
    std::string out = Box / "first.txt";
    ASSERT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0) << ReadAll(out);
    const gid_t plant = 4321;
    std::map<std::string, mode_t> site;
    for (const std::string& d : folders) site[d] = 0750;
    for (const std::string& f : files) site[f] = program(f) ? 0750 : 0640;
    site[".setup-record"] = 0640;
    ASSERT_NO_FATAL_FAILURE(GiveSiteModes(prefix, site, 0, plant, 0750));
    // An install of a release before the newest library folder: the update adds it.
    const std::string added = "lib10";
    fs::remove_all(prefix + "/" + added);

    out = Box / "update.txt";
    ASSERT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0) << ReadAll(out);
    std::vector<std::pair<std::string, mode_t>> keptFolders, keptFiles;
    const std::string g = GroupWord(plant);
    std::string given = "setup: " + prefix + "/" + added + " is new in a folder the site keeps to its group " + g + ", and takes "
                        "that group and the mode 0750, which lets the group in and no other user\n";
    for (const std::string& d : folders)
        if (d != added) keptFolders.push_back({d, 0750});
    std::vector<std::string> sorted = files;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& f : sorted) {
        if (f.compare(0, added.size() + 1, added + "/") != 0) {
            keptFiles.push_back({f, site[f]});
            continue;
        }
        given += "setup: " + prefix + "/" + f + " is new in a folder the site keeps to its group " + g + ", and takes that group "
                 "and the mode " + (program(f) ? "0750" : "0640") + ", which lets the group in and no other user\n";
    }
    EXPECT_EQ(ReadAll(out), given + KeptModes(prefix, keptFolders, keptFiles) + GroupPrefix(prefix, plant, "0750") +
                                "The V560 terminal installed into " + prefix + "\n");
    EXPECT_EQ(Contents(prefix), PartTree(part));
    ASSERT_NO_FATAL_FAILURE(ExpectModes(prefix, site, plant));
}

// A setup killed once its update of a group-only install is recorded whole
// (a program set-group-id replaced, a package the site changed kept):
// recover completes it as the setup would have, with its lines: the
// set-group-id bit dropped and named first, the medium's package offered
// beside the site's as NAME.new, every mode as the setup gives it.
TEST_F(InstallTree, ARecoverThatCompletesAnUpdateSetsModesAndOffersCopiesAsTheSetupWould)
{
    std::string medium = MakeMedium();
    std::string part = medium + "/terminal";
    LightenPart(part);
    const std::vector<std::string> files = PartFiles(part);
    auto program = [&](const std::string& f) { return access((part + "/" + f).c_str(), X_OK) == 0; };
    const std::set<std::string> folders = PartFoldersOf(files);
    const std::string prefix = Box / "prefix";
    std::string out = Box / "first.txt";
    ASSERT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0) << ReadAll(out);
    const bool root = geteuid() == 0;
    const gid_t plant = root ? 4321 : getegid();
    const std::string five = "bin/talix.5/STDLIB.tli", six = "bin/talix.6/STDLIB.tli", cif = "bin/v560cif";
    WriteAll(prefix + "/" + six, ReadAll(prefix + "/" + six) + "CONST Site = 1;\n");
    std::map<std::string, mode_t> site;
    for (const std::string& d : folders) site[d] = 0750;
    for (const std::string& f : files) site[f] = program(f) ? 0750 : 0640;
    site[cif] = 02750;
    ASSERT_NO_FATAL_FAILURE(GiveSiteModes(prefix, site, 0, plant, 0750));
    std::string newer = NewerMedium(medium, Box / "newer", {"/" + five, "/" + cif}, "CONST Newer = 1;\n");

    out = Box / "killed.txt";
    pid_t setup = StartSetup(newer + "/terminal/setup", prefix, out, "after-commit");
    ASSERT_TRUE(WaitForText(out, "setup: paused after-commit\n")) << ReadAll(out);
    kill(setup, SIGKILL);
    ASSERT_EQ(WaitExit(setup, 60), -2000 - SIGKILL);
    ASSERT_TRUE(Exists(prefix + "/.setup-journal"));
    out = Box / "recover.txt";
    ASSERT_EQ(installer_test::Run({newer + "/recover"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0) << ReadAll(out);
    std::vector<std::pair<std::string, mode_t>> keptFolders, keptFiles;
    for (const std::string& d : folders) keptFolders.push_back({d, 0750});
    std::vector<std::string> sorted = files;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& f : sorted)
        if (f != five && f != cif && f != six) keptFiles.push_back({f, site[f]});
    const std::string at = "setup: " + prefix + "/";
    EXPECT_EQ(ReadAll(out), at + cif + " had the mode 2750, whose set-id bits this medium's file in its place does not take\n" +
                                at + six + " differs from the one this medium installs and is kept as the site's own; the "
                                "medium's is beside it as " + prefix + "/" + six + ".new\n" +
                                KeptModes(prefix, {}, {{five, 0640}, {cif, 0750}}) + KeptModes(prefix, keptFolders, keptFiles) +
                                GroupPrefix(prefix, plant, "0750") + "setup: an interrupted install of The V560 terminal into " +
                                prefix + " was completed: it had put every file in place\n");
    std::map<std::string, std::string> want = PartTree(newer + "/terminal");
    want["/" + six] = ReadAll(prefix + "/" + six);
    want["/" + six + ".new"] = ReadAll(newer + "/terminal/" + six);
    EXPECT_EQ(Contents(prefix), want);
    site[cif] = 0750;
    site[six + ".new"] = 0640;
    ASSERT_NO_FATAL_FAILURE(ExpectModes(prefix, site, plant));
}

// A library folder the site moved out of the prefix and put back as a
// link (to a folder only its owner may use): a setup sets no mode through
// the link and names the folder it left as it is.
TEST_F(InstallTree, AFolderLinkedOutOfThePrefixIsLeftAsItIs)
{
    std::string medium = MakeMedium();
    std::string part = medium + "/terminal";
    LightenPart(part);
    const std::string prefix = Box / "prefix";
    std::string out = Box / "first.txt";
    ASSERT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0) << ReadAll(out);
    const std::string elsewhere = Box / "elsewhere";
    fs::create_directories(elsewhere);
    fs::rename(prefix + "/lib3", elsewhere + "/lib3");
    fs::create_directory_symlink(elsewhere + "/lib3", prefix + "/lib3");
    chmod((elsewhere + "/lib3").c_str(), 0700);
    for (auto& e : fs::directory_iterator(elsewhere + "/lib3")) chmod(e.path().c_str(), 0600);
    const auto outside = Snapshot(elsewhere);
    out = Box / "again.txt";
    ASSERT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0) << ReadAll(out);
    EXPECT_EQ(ReadAll(out), "setup: " + prefix + "/lib3 is a symbolic link, which no setup follows to set a mode: what it "
                            "leads to is left as it is\nThe V560 terminal in " + prefix + " is as this medium has it; "
                            "nothing needed writing\n");
    EXPECT_EQ(Snapshot(elsewhere), outside);
    EXPECT_TRUE(fs::is_symlink(prefix + "/lib3"));
}

// Runs args like Run, each program it starts bounded in memory, so that a
// reader that grew without bound fails at once rather than take the
// memory of every program on the machine: 512 MiB of address space, or,
// under a sanitizer, which reserves far more than that, its own bound on
// what stays resident.
int RunInBoundedMemory(const std::vector<std::string>& args, std::vector<std::string> env, const std::string& out,
                       const std::string& cwd)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    bool bounded = false;
    for (std::string& e : env)
        if (e.rfind("ASAN_OPTIONS=", 0) == 0 || e.rfind("TSAN_OPTIONS=", 0) == 0) {
            e += ":hard_rss_limit_mb=512";
            bounded = true;
        }
    if (!bounded) env.push_back("ASAN_OPTIONS=hard_rss_limit_mb=512");
    return installer_test::Run(args, env, out, cwd);
#else
    std::vector<std::string> capped = {"/bin/sh", "-c", "ulimit -v 524288 && exec \"$0\" \"$@\""};
    capped.insert(capped.end(), args.begin(), args.end());
    return installer_test::Run(capped, env, out, cwd);
#endif
}

// A record whose last line has no line end (edited by hand, or cut short
// on a full disk): the next setup reads that line as a line, ends and
// installs, in bounded memory: the package that line names is delivered as
// what an install put there. A record past any size a record has is
// refused by name, and nothing is changed.
TEST_F(InstallTree, ARecordWithoutItsLastLineEndIsReadAsItStands)
{
    std::string earlier = MakeMedium();
    const std::string five = "/bin/talix.5/STDLIB.tli";
    std::string newer = ShipsAPackageNoReleaseShipped(earlier, five, Box / "newer");
    const struct {
        const char* what;
        bool huge;
    } cases[] = {{"its last line without its line end", false}, {"a record of more than 4 MiB", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = Box / ("prefix" + std::to_string(++n));
        std::string out = Box / ("first" + std::to_string(n) + ".txt");
        ASSERT_EQ(installer_test::Run({earlier + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
            << ReadAll(out);
        // The package's line last, without its line end.
        const std::string record = prefix + "/.setup-record";
        std::istringstream lines(ReadAll(record));
        std::string text, last;
        for (std::string line; std::getline(lines, line);) {
            // "SUM bin/talix.5/STDLIB.tli"
            if (line.size() > five.size() && line.compare(line.size() - five.size(), std::string::npos, " " + five.substr(1)) == 0)
                last = line;
            else
                text += line + "\n";
        }
        ASSERT_FALSE(last.empty()) << ReadAll(record);
        text += c.huge ? last + "\n" + std::string(4 << 20, '#') : last;
        WriteAll(record, text);
        auto before = Snapshot(prefix);
        out = Box / ("next" + std::to_string(n) + ".txt");
        int exit = RunInBoundedMemory({newer + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work");
        if (c.huge) {
            EXPECT_EQ(exit, 1) << ReadAll(out);
            EXPECT_EQ(ReadAll(out), "setup: cannot install into " + prefix + ": cannot tell whether " + prefix + five +
                                        " was changed since an install put it there, as " + record + ", the record of what "
                                        "installs put there, is larger than any record (" + std::to_string(text.size()) +
                                        " bytes)\nsetup: nothing was changed in " + prefix + "\n");
            EXPECT_EQ(Snapshot(prefix), before);
        } else {
            EXPECT_EQ(exit, 0) << ReadAll(out);
            EXPECT_EQ(ReadAll(out), "setup: " + prefix + five + " was as an earlier install put it there and is updated to "
                                    "this medium's\nThe V560 terminal installed into " + prefix + "\n");
            EXPECT_EQ(Contents(prefix), PartTree(newer + "/terminal"));
        }
    }
}

// A site that put a previous release's standard package back after an
// update (the new one breaks its programs) keeps it at the next setup, a
// repair reinstall of that medium: the record shows that an install put
// another there, so a shipped release's bytes tell nothing of who put them
// there. The medium's goes beside it as NAME.new, and once the site takes
// that in its place and a newer update delivers over it, the NAME.new
// beside it, an older release's, goes too, and is said.
TEST_F(InstallTree, APackageTheSitePutBackIsKeptAndItsOfferedCopyGoesWithTheNextUpdate)
{
    std::string medium = MakeMedium();
    LightenPart(medium + "/terminal");
    const std::string prefix = Box / "prefix";
    const std::string five = "/bin/talix.5/STDLIB.tli";
    std::string out = Box / "first.txt";
    ASSERT_EQ(installer_test::Run({medium + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
        << ReadAll(out);
    const std::string previous = ReadAll(prefix + five);
    ASSERT_NE(ReadAll(SOURCE_DIR "/compiler/talix/shipped.sums").find("\n" + JournalSum(previous) + " STDLIB.tli\n"),
              std::string::npos)
        << "the package is a shipped release's";
    std::string newer = NewerMedium(medium, Box / "newer", {five}, "CONST Newer = 1;\n");
    out = Box / "update.txt";
    ASSERT_EQ(installer_test::Run({newer + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
        << ReadAll(out);
    WriteAll(prefix + five, previous);

    out = Box / "repair.txt";
    ASSERT_EQ(installer_test::Run({newer + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
        << ReadAll(out);
    EXPECT_EQ(ReadAll(out), "setup: " + prefix + five + " differs from the one this medium installs and is kept as the "
                            "site's own; the medium's is beside it as " + prefix + five + ".new\nThe V560 terminal "
                            "installed into " + prefix + "\n");
    std::map<std::string, std::string> want = PartTree(newer + "/terminal");
    want[five] = previous;
    want[five + ".new"] = ReadAll(newer + "/terminal" + five);
    EXPECT_EQ(Contents(prefix), want);

    // The site takes the medium's copy in its place (a copy: the offered one stays).
    WriteAll(prefix + five, ReadAll(prefix + five + ".new"));
    std::string newest = NewerMedium(newer, Box / "newest", {five}, "CONST Newest = 2;\n");
    out = Box / "newest.txt";
    ASSERT_EQ(installer_test::Run({newest + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
        << ReadAll(out);
    EXPECT_EQ(ReadAll(out), "setup: " + prefix + five + ".new, which an earlier setup put beside " + prefix + five +
                            " as its medium's, is removed, as " + prefix + five + " is now this medium's\nsetup: " + prefix +
                            five + " was as an earlier install put it there and is updated to this medium's\nThe V560 "
                            "terminal installed into " + prefix + "\n");
    EXPECT_EQ(Contents(prefix), PartTree(newest + "/terminal"));
}

// A setup killed once its install is recorded whole, over an install whose
// folders an earlier umask closed (0700): recover completes the install and
// opens the folders as a setup does, naming each, so that another user of
// the site runs the programs.
TEST_F(InstallTree, ARecoverOpensTheFoldersAnEarlierUmaskClosed)
{
    std::string earlier = MakeMedium();
    LightenPart(earlier + "/terminal");
    const std::string five = "/bin/talix.5/STDLIB.tli";
    std::string newer = NewerMedium(earlier, Box / "newer", {five}, "CONST Newer = 1;\n");
    const std::string prefix = Box / "prefix";
    std::string out = Box / "first.txt";
    ASSERT_EQ(installer_test::Run({earlier + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
        << ReadAll(out);
    const std::set<std::string> folders = PartFoldersOf(PartFiles(earlier + "/terminal"));
    std::string said;
    for (const std::string& d : folders) {
        ASSERT_EQ(chmod((prefix + "/" + d).c_str(), 0700), 0) << d;
        said += "setup: " + prefix + "/" + d + " was open to its owner only (mode 0700) and is opened to every user as this "
                "medium has it (0755)\n";
    }
    out = Box / "killed.txt";
    pid_t setup = StartSetup(newer + "/terminal/setup", prefix, out, "after-commit");
    ASSERT_TRUE(WaitForText(out, "setup: paused after-commit\n")) << ReadAll(out);
    kill(setup, SIGKILL);
    ASSERT_EQ(WaitExit(setup, 60), -2000 - SIGKILL);
    ASSERT_TRUE(Exists(prefix + "/.setup-journal"));
    out = Box / "recover.txt";
    ASSERT_EQ(installer_test::Run({newer + "/recover"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0) << ReadAll(out);
    EXPECT_EQ(ReadAll(out), said + "setup: an interrupted install of The V560 terminal into " + prefix + " was completed: it "
                            "had put every file in place\n");
    EXPECT_EQ(Contents(prefix), PartTree(newer + "/terminal"));
    for (const std::string& d : folders) {
        struct stat st;
        ASSERT_EQ(lstat((prefix + "/" + d).c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
    }
    if (geteuid() == 0 && Exists("/usr/bin/setpriv")) {
        chmod(Box.Path().c_str(), 0755);
        out = Box / "other-user.txt";
        EXPECT_EQ(installer_test::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                                       "cat \"$1\" >/dev/null && test -x \"$2\" && ls \"$3\" >/dev/null", "sh", prefix + five,
                                       prefix + "/bin/v560term", prefix + "/lib10"},
                                      Env({}), out, "/"),
                  0)
            << ReadAll(out);
    }
}

// scripts/sanitize installs what the build needs before it configures a
// build, as scripts/run and scripts/test do: on a fresh machine CMake
// would not find Qt 6. Here in a copy of the scripts, with a setup that
// leaves a mark and a cmake that finds nothing without it.
TEST_F(InstallTree, TheSanitizerRunInstallsWhatTheBuildNeedsFirst)
{
    std::string scripts = Box.MkDir("tree/scripts");
    fs::copy_file(SOURCE_DIR "/scripts/sanitize", scripts + "/sanitize");
    const std::string mark = Box / "installed";
    WriteAll(scripts + "/setup", "#!/bin/sh\ntouch '" + mark + "'\n");
    chmod((scripts + "/setup").c_str(), 0755);
    std::string path = StandIns("no-qt", {{"cmake", "[ -e '" + mark + "' ] || { echo 'Could not find a package "
                                                     "configuration file provided by \"Qt6\"' >&2; exit 1; }\nexit 3\n"}});
    std::string out = Box / "sanitize.txt";
    EXPECT_EQ(installer_test::Run({"/bin/bash", scripts + "/sanitize", "asan"}, Env({path}), out, Box / "work"), 1)
        << ReadAll(out);
    EXPECT_TRUE(Exists(mark));
    EXPECT_EQ(ReadAll(out).find("Qt6"), std::string::npos) << ReadAll(out);
    EXPECT_NE(ReadAll(out).find("asan: the build failed"), std::string::npos) << ReadAll(out);
}

// The terminal's part carries every library folder of the install tree (one
// per controller interface version) and every compiler folder bin/talix.N,
// byte for byte, an executable as an executable, the libraries first; its
// setup puts them all in place, recover undoes an install of them cut off,
// and a medium that lacks one of those files is refused.
TEST_F(InstallTree, TheTerminalPartCarriesEveryLibraryAndCompilerFolder)
{
    // A build tree whose install has library folders of several interface
    // versions and compiler folders of several TALIX versions: those of the
    // build, and small ones added here where the build has none.
    std::string build = Box.MkDir("build");
    WriteAll(build + "/cmake_install.cmake", R"(include(")" BUILD_DIR R"(/cmake_install.cmake")
if(NOT CMAKE_INSTALL_COMPONENT OR CMAKE_INSTALL_COMPONENT STREQUAL "Unspecified")
  foreach(v 3 6 7 8 9)
    if(NOT EXISTS "${CMAKE_INSTALL_PREFIX}/lib${v}")
      file(WRITE "${CMAKE_INSTALL_PREFIX}/lib${v}/libcomm.so" "libcomm ${v}\n")
      file(WRITE "${CMAKE_INSTALL_PREFIX}/lib${v}/commerrormsg.txt" "messages ${v}\n")
    endif()
  endforeach()
  foreach(v 3 4 5 6 7)
    if(NOT EXISTS "${CMAKE_INSTALL_PREFIX}/bin/talix.${v}")
      file(WRITE "${CMAKE_INSTALL_PREFIX}/bin/talix.${v}/tlc" "#!/bin/sh\necho ${v}\n")
      file(CHMOD "${CMAKE_INSTALL_PREFIX}/bin/talix.${v}/tlc" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      file(WRITE "${CMAKE_INSTALL_PREFIX}/bin/talix.${v}/STDLIB.tli" "stdlib ${v}\n")
      file(WRITE "${CMAKE_INSTALL_PREFIX}/bin/talix.${v}/STDERR.tli" "stderr ${v}\n")
    endif()
  endforeach()
endif()
)");
    // What the terminal's part must hold, from the install tree itself.
    std::string stage = Box / "stage";
    ASSERT_EQ(installer_test::Run({CMAKE_COMMAND, "--install", build, "--prefix", stage}, Env(), Box / "log.txt"), 0)
        << Log();
    std::map<std::string, std::string> expected;
    std::map<std::string, bool> executable;
    auto take = [&](const std::string& sub) {
        for (auto& e : fs::recursive_directory_iterator(stage + "/" + sub)) {
            if (!e.is_regular_file()) continue;
            std::string name = e.path().string().substr(stage.size());
            expected[name] = ReadAll(e.path().string());
            executable[name] = access(e.path().c_str(), X_OK) == 0;
        }
    };
    int libs = 0, compilers = 0;
    for (auto& e : fs::directory_iterator(stage))
        if (e.is_directory() && e.path().filename().string().rfind("lib", 0) == 0) {
            take(e.path().filename().string());
            ++libs;
        }
    for (auto& e : fs::directory_iterator(stage + "/bin"))
        if (e.is_directory() && e.path().filename().string().rfind("talix.", 0) == 0) {
            take("bin/" + e.path().filename().string());
            ++compilers;
        }
    ASSERT_GE(libs, 6);
    ASSERT_GE(compilers, 5);
    for (const char* p : {"/bin/v560term", "/bin/v560cif"}) {
        expected[p] = ReadAll(stage + p);
        executable[p] = true;
    }

    std::string medium = Box / "medium";
    ASSERT_EQ(installer_test::Run({"/bin/bash", SOURCE_DIR "/scripts/medium", medium},
                                  Env({"V560_BUILD_DIR=" + build, "PATH=" CMAKE_BIN_DIR ":/usr/bin:/bin"}), Box / "log.txt"),
              0)
        << Log();
    std::string part = medium + "/terminal";
    auto files = PartTree(part);
    for (auto it = files.begin(); it != files.end();)
        it = it->second == "<folder>" ? files.erase(it) : std::next(it);
    EXPECT_EQ(files.size(), expected.size());
    for (auto& [name, bytes] : expected) {
        EXPECT_TRUE(files.count(name) && files[name] == bytes) << name;
        EXPECT_EQ(access((part + name).c_str(), X_OK) == 0, executable[name]) << name;
    }
    // The setup's own list of the part: every one of those files, the libraries first.
    std::string setup = ReadAll(part + "/setup");
    size_t lastLib = 0, firstProgram = std::string::npos;
    for (auto& [name, bytes] : expected) {
        size_t at = std::string::npos;
        for (const char* before : {"\n", "'"})
            for (const char* after : {"\n", "'"})
                if (at == std::string::npos) at = setup.find(before + name.substr(1) + after);
        ASSERT_NE(at, std::string::npos) << name;
        if (name.rfind("/lib", 0) == 0)
            lastLib = std::max(lastLib, at);
        else
            firstProgram = std::min(firstProgram, at);
    }
    EXPECT_LT(lastLib, firstProgram);

    // Installed into a fresh prefix: all of them, executables as executables.
    LightenPart(part);
    std::string fresh = Box / "fresh";
    std::string out = Box / "fresh.txt";
    EXPECT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + fresh}), out, Box / "work"), 0) << ReadAll(out);
    EXPECT_EQ(ReadAll(out), "The V560 terminal installed into " + fresh + "\n");
    EXPECT_EQ(Contents(fresh), PartTree(part));
    for (auto& [name, x] : executable) EXPECT_EQ(access((fresh + name).c_str(), X_OK) == 0, x) << name;

    // Cut off once a compiler folder's file is in place: recover puts the old tree back.
    std::string prefix = Box / "old";
    OldTree(prefix);
    auto before = Snapshot(prefix);
    std::vector<std::string> order = PartFiles(part);
    auto compiler = std::find_if(order.begin(), order.end(), [](const std::string& f) { return f.rfind("bin/talix.", 0) == 0; });
    ASSERT_NE(compiler, order.end());
    const std::string pause = "after-move-" + std::to_string(compiler - order.begin() + 2);
    out = Box / "killed.txt";
    pid_t pid = StartSetup(part + "/setup", prefix, out, pause);
    ASSERT_TRUE(WaitForText(out, "setup: paused " + pause + "\n")) << ReadAll(out);
    EXPECT_TRUE(Exists(prefix + "/" + *compiler));
    kill(pid, SIGKILL);
    EXPECT_EQ(WaitExit(pid, 60), -2000 - SIGKILL);
    out = Box / "recover.txt";
    EXPECT_EQ(installer_test::Run({medium + "/recover"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0)
        << ReadAll(out);
    EXPECT_EQ(ReadAll(out), "setup: an interrupted install of The V560 terminal into " + prefix +
                                " was undone: the files there are those from before it\n");
    EXPECT_EQ(Snapshot(prefix), before);

    // A medium without one of them is refused before anything is changed.
    fs::remove(part + "/" + *compiler);
    out = Box / "lacking.txt";
    EXPECT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 1) << ReadAll(out);
    EXPECT_EQ(ReadAll(out), "setup: this medium lacks terminal/" + *compiler + ", which The V560 terminal needs; nothing was installed\n");
    EXPECT_EQ(Snapshot(prefix), before);
}

TEST_F(InstallTree, ASetupFailsLoudly)
{
    std::string medium = Box / "medium";
    ASSERT_EQ(installer_test::Run({"/bin/bash", SOURCE_DIR "/scripts/medium", medium},
                  Env({"V560_BUILD_DIR=" BUILD_DIR, "PATH=" CMAKE_BIN_DIR ":/usr/bin:/bin"}), Box / "log.txt"),
              0)
        << Log();
    // A prefix that cannot be made: the setup says so and ends with non-zero.
    WriteAll(Box / "file", "");
    EXPECT_NE(installer_test::Run({medium + "/tools/setup"}, Env({"V560_PREFIX=" + (Box / "file/sub")}), Box / "log.txt",
                  medium + "/tools"),
              0);
    EXPECT_FALSE(Exists(Box / "file/sub"));
    // A prefix whose name holds a line break cannot have a journal of lines: nothing is made there.
    std::string broken = Box / "line\nbreak";
    EXPECT_EQ(installer_test::Run({medium + "/tools/setup"}, Env({"V560_PREFIX=" + broken + "/sub"}), Box / "log.txt",
                  medium + "/tools"),
              1);
    EXPECT_FALSE(Exists(broken)) << Log();
    // Without a prefix the default is under HOME.
    EXPECT_EQ(installer_test::Run({medium + "/tools/setup"}, Env(), Box / "log.txt", medium + "/tools"), 0) << Log();
    EXPECT_TRUE(Exists(Box / "home/.local/v560/bin/tlc"));
    EXPECT_TRUE(Exists(Box / "home/.local/v560/bin/v560cmd"));
}

// scripts/medium whose helper program fails says which step failed and
// leaves what stood at its folder as it was: nothing, or a folder of other
// files, which it never writes into; an older medium, which it writes over in
// place, offers nothing until a run ends well. It needs no helper to find its
// own tree.
TEST_F(InstallTree, AMediumThatCannotBeWrittenSaysWhyAndLeavesTheFolderAsItWas)
{
    std::string older = MakeMedium();
    WriteAll(older + "/installer", "an older installer");
    std::string others = Box.MkDir("others");
    WriteAll(others + "/notes.txt", "the user's own");
    std::string fresh = Box / "fresh";
    struct Case {
        const char* what;
        std::string dir;
        std::map<std::string, std::string> standIns;
        std::string says;  // the whole of what the medium says, with @D@ for its folder
        bool asItWas = true;  // else the older medium is written over in place: it offers nothing any more
    } cases[] = {
        {"a cp that fails and says nothing", fresh, {{"cp", "exit 1\n"}},
         "medium: cannot copy the installer onto the medium: cp failed with exit code 1; no medium was written to @D@\n"},
        // The medium's folder itself is made first: the mkdir fails where the part's folders are made.
        {"a mkdir that fails and says nothing", fresh,
         {{"mkdir", "case $* in *terminal*) exit 1 ;; esac\nexec /bin/mkdir \"$@\"\n"}},
         "medium: cannot copy the terminal's part onto the medium: mkdir failed with exit code 1; no medium was written to "
         "@D@\n"},
        {"a cp that fails on the terminal program, over an older medium", older,
         {{"cp", "case $* in *v560term*) exit 1 ;; esac\nexec /bin/cp \"$@\"\n"}},
         "medium: cannot copy the terminal's part onto the medium: cp failed with exit code 1; @D@ now holds an unfinished "
         "medium, which offers nothing to install until a run of scripts/medium ends there with 0\n",
         false},
        // A failure inside a pipeline names the program, not the variables set for it.
        {"a sort that fails and says nothing", fresh, {{"sort", "exit 1\n"}},
         "medium: cannot copy the terminal's part onto the medium: sort failed with exit code 1; no medium was written "
         "to @D@\n"},
        {"a folder of other files", others, {},
         "medium: @D@ holds notes.txt, which is no part of a medium: a medium is written into a new or empty folder, or "
         "over a medium; nothing was changed\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto before = Snapshot(c.dir);
        std::string path = "PATH=" CMAKE_BIN_DIR ":/usr/bin:/bin";
        ++n;
        if (!c.standIns.empty())
            path = StandIns("medium-stand-ins" + std::to_string(n), c.standIns) + ":" CMAKE_BIN_DIR;
        std::string out = Box / ("medium" + std::to_string(n) + ".txt");
        EXPECT_NE(installer_test::Run({"/bin/bash", SOURCE_DIR "/scripts/medium", c.dir},
                                      Env({"V560_BUILD_DIR=" BUILD_DIR, path}), out),
                  0);
        EXPECT_EQ(ReadAll(out), Replace(c.says, {{"@D@", c.dir}}));
        if (c.asItWas)
            EXPECT_EQ(Snapshot(c.dir), before);
        else
            for (const char* f : {"installer", "recover", "terminal/setup", "terminal/quorvant.sel", "tools/setup",
                                  "tools/quorvant.sel", ".installer.medium-new", "terminal/.setup.medium-new"})
                EXPECT_FALSE(Exists(c.dir + "/" + f)) << f;
        for (auto& e : fs::directory_iterator(Box.Path()))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
    // A dirname that fails: the medium is written whole, its id with the project's version.
    std::string path = StandIns("no-dirname", {{"dirname", "exit 1\n"}}) + ":" CMAKE_BIN_DIR;
    std::string out = Box / "no-dirname.txt";
    EXPECT_EQ(installer_test::Run({"/bin/bash", SOURCE_DIR "/scripts/medium", fresh},
                                  Env({"V560_BUILD_DIR=" BUILD_DIR, path}), out),
              0)
        << ReadAll(out);
    std::smatch version;
    std::string project = ReadAll(SOURCE_DIR "/CMakeLists.txt");
    ASSERT_TRUE(std::regex_search(project, version, std::regex("project\\(V560 VERSION ([0-9.]+)")));
    EXPECT_NE(ReadAll(fresh + "/recover").find("\nmedium='V560 " + version[1].str() + " "), std::string::npos);
    // Written again over itself: the older medium is replaced whole.
    EXPECT_EQ(installer_test::Run({"/bin/bash", SOURCE_DIR "/scripts/medium", older},
                                  Env({"V560_BUILD_DIR=" BUILD_DIR, "PATH=" CMAKE_BIN_DIR ":/usr/bin:/bin"}), out),
              0)
        << ReadAll(out);
    EXPECT_EQ(Contents(older, true), Contents(fresh, true));
    // Its last line lost (standard output on a full device): the medium is
    // whole, and the run fails saying that it is.
    std::string full = Box / "full";
    EXPECT_EQ(installer_test::Run({"/bin/bash", "-c", "exec /bin/bash \"$0\" \"$1\" > /dev/full", SOURCE_DIR "/scripts/medium",
                                   full},
                                  Env({"V560_BUILD_DIR=" BUILD_DIR, "PATH=" CMAKE_BIN_DIR ":/usr/bin:/bin"}), out),
              1);
    const std::string said = ReadAll(out);
    const std::string last = "medium: the medium is written to " + full + ", but this run cannot say so: echo failed with exit code 1\n";
    EXPECT_TRUE(said.size() >= last.size() && said.compare(said.size() - last.size(), last.size(), last) == 0) << said;
    EXPECT_EQ(Contents(full, true), Contents(fresh, true));
}

// The medium written in its folder itself, wherever that is ("." too): what
// else the folder holds is kept (a user's file in a folder named like a part,
// a site's note added inside an older medium), and so are the folder's own
// mode and group. A run killed outright leaves nothing that the next run,
// which ends 0, does not remove, in $TMPDIR or beside the folder.
TEST_F(InstallTree, AMediumIsWrittenInItsFolderAndKeepsWhatElseItHolds)
{
    std::map<std::string, std::string> medium = Contents(MakeMedium(), true);
    std::string d = Box / "d";
    fs::create_directories(d + "/tools");
    WriteAll(d + "/tools/notes.txt", "the user's own");
    ASSERT_EQ(chown(d.c_str(), geteuid(), 65534), 0);
    ASSERT_EQ(chmod(d.c_str(), 02775), 0);
    struct stat was;
    ASSERT_EQ(stat(d.c_str(), &was), 0);
    std::string tmp = Box.MkDir("tmp");
    std::string held = Box / "held.txt";
    std::string path = "PATH=" CMAKE_BIN_DIR ":/usr/bin:/bin";
    struct Case {
        const char* what;
        std::string arg;  // the folder as the run names it
        std::string cwd;
        std::function<void()> arrange;
        bool killed = false;  // a run is killed outright first, as it syncs
    } cases[] = {
        {"a folder that holds a user's file in tools", d, "", [] {}},
        {"\".\", over a medium with a site's file added", ".", d,
         [&] { WriteAll(d + "/terminal/SITE-README.txt", "the site's own"); }},
        {"after a run killed outright", d, "", [] {}, true},
    };
    std::map<std::string, std::string> want = medium;
    want["/tools/notes.txt"] = Digest("the user's own");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        if (Exists(d + "/terminal/SITE-README.txt")) want["/terminal/SITE-README.txt"] = Digest("the site's own");
        std::string out = Box / ("medium" + std::to_string(++n) + ".txt");
        if (c.killed) {
            std::string hold = StandIns("hold", {{"sync", "echo held > '" + held + "'\nexec sleep 600\n"}});
            pid_t pid = installer_test::Spawn({"/bin/bash", SOURCE_DIR "/scripts/medium", c.arg},
                                              Env({"V560_BUILD_DIR=" BUILD_DIR, hold + ":" CMAKE_BIN_DIR, "TMPDIR=" + tmp}),
                                              out, c.cwd, true);
            ASSERT_TRUE(WaitForText(held, "held\n")) << ReadAll(out);
            kill(-pid, SIGKILL);
            EXPECT_EQ(WaitExit(pid, 60), -2000 - SIGKILL);
            // No setup is left to take the medium while it is unfinished.
            for (const char* f : {"terminal/setup", "tools/setup", "terminal/quorvant.sel", "tools/quorvant.sel"})
                EXPECT_FALSE(Exists(d + "/" + f)) << f;
        }
        EXPECT_EQ(installer_test::Run({"/bin/bash", SOURCE_DIR "/scripts/medium", c.arg},
                                      Env({"V560_BUILD_DIR=" BUILD_DIR, path, "TMPDIR=" + tmp}), out, c.cwd),
                  0)
            << ReadAll(out);
        EXPECT_EQ(ReadAll(out), "medium written to " + c.arg + "\n");
        EXPECT_EQ(Contents(d, true), want);
        struct stat is;
        ASSERT_EQ(stat(d.c_str(), &is), 0);
        EXPECT_EQ(is.st_mode, was.st_mode);
        EXPECT_EQ(is.st_gid, was.st_gid);
        EXPECT_TRUE(fs::is_empty(tmp));
        for (auto& e : fs::directory_iterator(Box.Path()))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
}

// The medium written onto the root of a mounted file system that has room
// for one medium: empty, and over the medium it holds.
TEST_F(InstallTree, AMediumIsWrittenOntoTheRootOfAMountedFileSystem)
{
    std::string reference = MakeMedium();
    std::map<std::string, std::string> medium = Contents(reference, true);
    uintmax_t size = 0;
    for (auto& e : fs::recursive_directory_iterator(reference))
        if (e.is_regular_file()) size += e.file_size();
    std::string stick = Box.MkDir("stick");
    std::string options = "size=" + std::to_string(size / 1024 * 3 / 2 + 1024) + "k,mode=2775";
    if (mount("tmpfs", stick.c_str(), "tmpfs", 0, options.c_str()) != 0)
        GTEST_SKIP() << "a file system cannot be mounted here (" << std::strerror(errno) << "): it takes root";
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{stick};
    struct stat was;
    ASSERT_EQ(stat(stick.c_str(), &was), 0);
    for (const char* what : {"empty", "over the medium it holds"}) {
        SCOPED_TRACE(what);
        std::string out = Box / "stick.txt";
        std::remove(out.c_str());
        EXPECT_EQ(installer_test::Run({"/bin/bash", SOURCE_DIR "/scripts/medium", stick},
                                      Env({"V560_BUILD_DIR=" BUILD_DIR, "PATH=" CMAKE_BIN_DIR ":/usr/bin:/bin"}), out),
                  0)
            << ReadAll(out);
        EXPECT_EQ(ReadAll(out), "medium written to " + stick + "\n");
        EXPECT_EQ(Contents(stick, true), medium);
        struct stat is;
        ASSERT_EQ(stat(stick.c_str(), &is), 0);
        EXPECT_EQ(is.st_mode, was.st_mode);
    }
}

// A setup that cannot finish ends with 1 and its reason, and leaves the old
// install as it was: no new library beside an old program, nothing of its own.
// A helper program that fails is named as such.
TEST_F(InstallTree, ASetupThatCannotFinishLeavesTheOldTree)
{
    std::string medium = MakeMedium();
    std::string setup = medium + "/terminal/setup";
    // The journal a setup over the old tree writes, byte for byte: a limit of
    // its size lets it be written whole, and nothing longer.
    std::string probe = Box / "probe";
    OldTree(probe);
    std::string setupText = ReadAll(setup);
    size_t id = setupText.find("\nmedium='") + 9;
    std::string journal = "v560 setup journal\nmedium " + setupText.substr(id, setupText.find('\'', id) - id) +
                          "\npart The V560 terminal\n";
    for (const std::string& f : PartFiles(medium + "/terminal")) {
        if (Exists(probe + "/" + f))
            journal += "old " + f + "\nwas " + JournalSum(ReadAll(probe + "/" + f)) + " " + f + "\n";
        else
            journal += "none " + f + "\n";
        journal += "sum " + JournalSum(ReadAll(medium + "/terminal/" + f)) + " " + f + "\n";
    }
    // Then each folder the old tree lacks, once, as the files name them from
    // the innermost up.
    std::vector<std::string> made;
    for (const std::string& f : PartFiles(medium + "/terminal"))
        for (fs::path d = fs::path(f).parent_path(); !d.empty() && !Exists(probe + "/" + d.string()); d = d.parent_path())
            if (std::find(made.begin(), made.end(), d.string()) == made.end()) made.push_back(d.string());
    for (const std::string& d : made) journal += "dir " + d + "\n";
    journal += "end\n";
    struct Case {
        const char* what;
        std::function<void(const std::string& prefix)> arrange;
        std::vector<std::string> says;  // with @P@ for the prefix
        std::map<std::string, std::string> standIns = {};
        rlim_t fileSizeLimit = 0;  // none
        std::string runs = "";     // the setup run, below the prefix; empty: the medium's
        std::string reader = "";   // shell lines the medium's journal reader runs first
    } cases[] = {
        {"a medium without the terminal program",
         [&](const std::string&) { fs::rename(medium + "/terminal/bin/v560term", Box / "v560term.away"); },
         {"setup: this medium lacks terminal/bin/v560term, which The V560 terminal needs; nothing was installed\n"}},
        {"a file where the program folder must be",
         [](const std::string& p) {
             fs::remove_all(p + "/bin");
             WriteAll(p + "/bin", "a file");
         },
         {"setup: cannot install into @P@: mkdir: cannot create directory '@P@/bin': File exists\n",
          "setup: nothing was changed in @P@\n"}},
        {"a folder where a program must be",
         [](const std::string& p) {
             fs::remove(p + "/bin/v560term");
             fs::create_directories(p + "/bin/v560term");
             WriteAll(p + "/bin/v560term/inside", "kept");
         },
         {"setup: cannot install into @P@: mv: cannot overwrite directory '@P@/bin/v560term' with non-directory\n",
          "setup: nothing was changed in @P@\n"}},
        {"a journal reader that fails as it copies",
         [](const std::string&) {},
         {"setup: cannot install into @P@: setup-journal failed with exit code 2 and said nothing\n",
          "setup: nothing was changed in @P@\n"},
         {}, 0, "", "case $1 in copy) exit 2 ;; esac\n"},
        {"a sync that fails",
         [](const std::string&) {},
         {"setup: cannot install into @P@: sync failed with exit code 1 and said nothing\n",
          "setup: nothing was changed in @P@\n"},
         {{"sync", "exit 1\n"}}},
        // Every file is in place, but "done" does not reach the disk: the install is undone.
        {"a sync that fails once the journal records the install whole",
         [](const std::string&) {},
         {"setup: cannot install into @P@: sync failed with exit code 1 and said nothing\n",
          "setup: nothing was changed in @P@\n"},
         {{"sync", "for a; do case $a in */.setup-journal) grep -qx done \"$a\" && exit 1 ;; esac; done\n"
                   "exec /bin/sync \"$@\"\n"}}},
        // The journal cannot be written whole: no file there may grow beyond a few lines of it.
        {"a file system full before the journal is whole",
         [](const std::string&) {},
         {"setup: cannot install into @P@: cannot write @P@/.setup-journal.tmp: ", "setup: nothing was changed in @P@\n"},
         {},
         40},
        // Room for the journal, none for the copies (nor for a journal
        // marked "undo"): no file was moved, so the copies simply go, and the
        // cause is the system's.
        {"a file system full after the journal",
         [](const std::string&) {},
         {"setup: cannot install into @P@: cannot write @P@/", ".new: File too large\n",
          "setup: nothing was changed in @P@\n"},
         {},
         journal.size()},
        // A helper killed on purpose: how it ended is the reason, never
        // what it had written on its output by then.
        {"a flock killed by SIGKILL",
         [](const std::string&) {},
         {"setup: cannot lock @P@ (flock was killed by SIGKILL)\n", "setup: nothing was changed in @P@\n"},
         {{"flock", "kill -9 $$\n"}}},
        {"a journal reader killed as it copies",
         [](const std::string&) {},
         {"setup: cannot install into @P@: setup-journal was killed by SIGKILL\n", "setup: nothing was changed in @P@\n"},
         {}, 0, "", "case $1 in copy) kill -9 $$ ;; esac\n"},
        // The prefix it made for a lock it never got goes again.
        {"a first install whose lock cannot be taken",
         [](const std::string& p) { fs::remove_all(p); },
         {"setup: cannot lock @P@ (flock: no locks on this file system)\n", "setup: nothing was changed in @P@\n"},
         {{"flock", "echo 'flock: no locks on this file system' >&2\nexit 1\n"}}},
        {"a sync killed after it wrote on its output",
         [](const std::string&) {},
         {"setup: cannot install into @P@: sync was killed by SIGKILL\n", "setup: nothing was changed in @P@\n"},
         {{"sync", "echo 65024:11158115\nkill -9 $$\n"}}},
        // Its folder holds the old files: they would be put over themselves.
        {"a medium that is the prefix itself",
         [&](const std::string& p) { CopyProgram(setup, p + "/setup"); },
         {"setup: cannot install from ", " into @P@: the medium lies in the folder it would install into; nothing was installed\n"},
         {},
         0,
         "/setup"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string prefix = Box / ("old" + std::to_string(++n));
        OldTree(prefix);
        c.arrange(prefix);
        auto before = Snapshot(prefix);
        std::string out = Box / ("setup" + std::to_string(n) + ".txt");
        std::vector<std::string> env = Env({"V560_PREFIX=" + prefix});
        if (!c.standIns.empty()) env = Env({"V560_PREFIX=" + prefix, StandIns("stand-ins" + std::to_string(n), c.standIns)});
        std::string run = c.runs.empty() ? setup : prefix + c.runs;
        if (!c.reader.empty()) {
            fs::rename(medium + "/setup-journal", medium + "/setup-journal.real");
            WriteAll(medium + "/setup-journal", "#!/bin/sh\n" + c.reader + "exec \"$0.real\" \"$@\"\n");
            chmod((medium + "/setup-journal").c_str(), 0755);
        }
        int exit = c.fileSizeLimit ? RunWithFileSizeLimit({run}, env, out, Box / "work", c.fileSizeLimit)
                                   : installer_test::Run({run}, env, out, Box / "work");
        if (!c.reader.empty()) fs::rename(medium + "/setup-journal.real", medium + "/setup-journal");
        EXPECT_EQ(exit, 1) << ReadAll(out);
        for (const std::string& line : c.says)
            EXPECT_NE(ReadAll(out).find(Replace(line, {{"@P@", prefix}})), std::string::npos) << ReadAll(out);
        // Every word is the setup's own: none of the shell's (such as "Killed") for a helper it ran.
        std::istringstream lines(ReadAll(out));
        for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("setup: ", 0), 0u) << line;
        EXPECT_EQ(ReadAll(out).find("installed into"), std::string::npos) << ReadAll(out);
        EXPECT_EQ(Snapshot(prefix), before);
        if (Exists(Box / "v560term.away")) fs::rename(Box / "v560term.away", medium + "/terminal/bin/v560term");
    }
    // The tree is left ready for another try: with the fault gone the setup completes.
    std::string prefix = Box / "old1";
    std::string out = Box / "setup-again.txt";
    EXPECT_EQ(installer_test::Run({setup}, Env({"V560_PREFIX=" + prefix}), out, Box / "work"), 0) << ReadAll(out);
    EXPECT_EQ(ReadAll(out), "The V560 terminal installed into " + prefix + "\n");
    for (const std::string& l : Libraries) EXPECT_EQ(ReadAll(prefix + "/lib10/" + l), ReadAll(medium + "/terminal/lib10/" + l));
    EXPECT_EQ(ReadAll(prefix + "/bin/v560term"), ReadAll(medium + "/terminal/bin/v560term"));
    EXPECT_EQ(access((prefix + "/bin/v560term").c_str(), X_OK), 0);
    for (auto& e : fs::recursive_directory_iterator(prefix))
        if (e.path().filename() != ".setup-record") {
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        }
}

// The user's own old install whose program folder is read-only: root writes
// anywhere, so the setup runs as another user there.
TEST_F(InstallTree, AProgramFolderThatCannotBeWrittenLeavesTheOldTree)
{
    std::vector<std::string> as;
    if (geteuid() == 0) {
        if (!Exists("/usr/bin/setpriv")) GTEST_SKIP() << "root ignores a read-only folder, and setpriv is missing";
        as = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    std::string medium = MakeMedium();
    std::string prefix = Box / "old";
    OldTree(prefix);
    if (geteuid() == 0) {
        // The other user reaches the medium and owns the old tree.
        chmod(Box.Path().c_str(), 0755);
        for (auto& e : fs::recursive_directory_iterator(prefix)) ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(lchown(prefix.c_str(), 65534, 65534), 0);
    }
    chmod((prefix + "/bin").c_str(), 0555);
    auto before = Snapshot(prefix);
    as.push_back(medium + "/terminal/setup");
    std::string out = Box / "setup.txt";
    EXPECT_EQ(installer_test::Run(as, Env({"V560_PREFIX=" + prefix}), out, "/"), 1) << ReadAll(out);
    // The first thing the setup makes in the program folder is the first
    // compiler folder there, which the old tree lacks.
    EXPECT_NE(ReadAll(out).find("setup: cannot install into " + prefix + ": mkdir: cannot create directory '" + prefix +
                                "/bin/talix.3': Permission denied\n"),
              std::string::npos)
        << ReadAll(out);
    EXPECT_NE(ReadAll(out).find("setup: nothing was changed in " + prefix + "\n"), std::string::npos) << ReadAll(out);
    EXPECT_EQ(Snapshot(prefix), before);
}

// The installer waits for a setup that keeps it open and shows its failure.
TEST_F(InstallTree, TheInstallerShowsASetupThatCannotFinish)
{
    std::string medium = MakeMedium();
    fs::remove(medium + "/terminal/bin/v560term");
    std::string prefix = Box / "prefix";
    EXPECT_EQ(RunInstaller(medium, R"(wait Quorvant
click pictbttn_english
click frame_1
box "^setup failed with exit code 1:\nsetup: this medium lacks terminal/bin/v560term, which The V560 terminal needs; nothing was installed$" OK
expect Description "^The terminal with its libraries and the compiler bridge$"
quit
)", prefix), 0) << Log();
    EXPECT_FALSE(Exists(prefix));
}

// Once every file is in place and that is recorded, a setup ends with 0,
// whatever fails after: what is left is said, and the next setup settles it.
// Nor does it need a helper program to find its medium.
TEST_F(InstallTree, ASetupWhoseInstallIsWholeEndsWithZero)
{
    std::string medium = MakeMedium();
    std::string part = medium + "/terminal";
    LightenPart(part);
    auto newTree = PartTree(part);
    // One old copy for each file the old tree has; the part's other files are new there.
    std::string noOldCopy;
    std::string probe = Box / "probe";
    OldTree(probe);
    for (const std::string& f : PartFiles(part))
        if (Exists(probe + "/" + f)) noOldCopy += "setup: rm failed with exit code 1 and said nothing\n";
    struct Case {
        const char* what;
        std::map<std::string, std::string> standIns;
        std::string says;  // on its standard error, with @P@ for the prefix
        std::string output = "The V560 terminal installed into @P@\n";  // else into /dev/full
        std::string nextSays = "";  // what the next setup says before it installs
        bool throughLink = false;   // started through a link to it in the prefix
        std::string reader = "";    // shell lines the medium's journal reader runs first
    } cases[] = {
        {"a dirname that fails", {{"dirname", "exit 1\n"}}, ""},
        {"standard output on a full device", {},
         "setup: The V560 terminal installed into @P@ (this could not be written to the standard output)\n", ""},
        {"an rm that cannot remove the old copies",
         {{"rm", "for a; do case $a in *.old) [ -e \"$a\" ] && exit 1 ;; esac; done\nexec /bin/rm \"$@\"\n"}},
         noOldCopy + "setup: the old copies (.*.old) could not all be removed from @P@; the next setup removes them\n",
         "The V560 terminal installed into @P@\n",
         "setup: an interrupted install of The V560 terminal into @P@ was completed: it had put every file in place\n"},
        // The link's folder, which holds the old files, is not the medium.
        {"started through a link in the prefix", {}, "", "The V560 terminal installed into @P@\n", "", true},
        // The reader killed as it takes apart the journal that says "done":
        // why the old copies stay is said.
        {"a journal reader killed once the install is recorded whole",
         {},
         "setup: the old copies (.*.old) are left in @P@, as its journal could not be taken apart again (setup-journal was "
         "killed by SIGKILL); the next setup removes them\n",
         "The V560 terminal installed into @P@\n",
         "setup: an interrupted install of The V560 terminal into @P@ was completed: it had put every file in place\n", false,
         "case $1:$2 in check:*\"\ndone\n\") kill -9 $$ ;; esac\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string prefix = Box / ("old" + std::to_string(++n));
        OldTree(prefix);
        std::string out = Box / ("setup" + std::to_string(n) + ".txt");
        std::string err = Box / ("setup-errors" + std::to_string(n) + ".txt");
        std::vector<std::string> env = Env({"V560_PREFIX=" + prefix, StandIns("stand-ins" + std::to_string(n), c.standIns)});
        // Started from another folder, as the installer never does.
        std::string setup = part + "/setup";
        if (c.throughLink) {
            setup = prefix + "/.setup";
            fs::create_symlink(part + "/setup", setup);
        }
        if (!c.reader.empty()) {
            fs::rename(medium + "/setup-journal", medium + "/setup-journal.real");
            WriteAll(medium + "/setup-journal", "#!/bin/sh\n" + c.reader + "exec \"$0.real\" \"$@\"\n");
            chmod((medium + "/setup-journal").c_str(), 0755);
        }
        pid_t pid = installer_test::Spawn({setup}, env, c.output.empty() ? "/dev/full" : out, Box / "work", false, err);
        EXPECT_EQ(WaitExit(pid, 120), 0) << ReadAll(err);
        if (!c.reader.empty()) fs::rename(medium + "/setup-journal.real", medium + "/setup-journal");
        if (c.throughLink) fs::remove(setup);
        EXPECT_EQ(ReadAll(err), Replace(c.says, {{"@P@", prefix}}));
        EXPECT_EQ(ReadAll(out), Replace(c.output, {{"@P@", prefix}}));
        auto installed = Contents(prefix);
        for (auto it = installed.begin(); it != installed.end();)
            it = fs::path(it->first).filename().string()[0] == '.' ? installed.erase(it) : std::next(it);
        EXPECT_EQ(installed, newTree);
        // The next setup, with every helper working, finds nothing or settles what is left.
        std::string next = Box / ("next" + std::to_string(n) + ".txt");
        EXPECT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + prefix}), next, Box / "work"), 0) << ReadAll(next);
        EXPECT_EQ(ReadAll(next), Replace(c.nextSays + "The V560 terminal in @P@ is as this medium has it; nothing needed "
                                                      "writing\n",
                                         {{"@P@", prefix}}));
        EXPECT_EQ(Contents(prefix), newTree);
    }
}

// A setup stopped by Ctrl-C (INT to its whole process group), TERM or HUP
// after some of its files are in place puts every old file back, says so
// and ends by that signal.
TEST_F(InstallTree, ASetupStoppedAfterAFileIsInPlaceLeavesTheOldTree)
{
    std::string medium = MakeMedium();
    std::string part = medium + "/terminal";
    std::vector<std::string> files = PartFiles(part);
    ASSERT_GE(files.size(), 3u);
    struct Case {
        const char* name;
        int signal;
        bool toGroup;
        size_t moved;
    } cases[] = {
        {"INT", SIGINT, true, 1},
        {"TERM", SIGTERM, false, 2},
        {"HUP", SIGHUP, false, files.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string prefix = Box / (std::string("old-") + c.name);
        OldTree(prefix);
        auto before = Snapshot(prefix);
        std::string out = Box / (std::string("setup-") + c.name + ".txt");
        std::string pause = "after-move-" + std::to_string(c.moved);
        pid_t pid = StartSetup(part + "/setup", prefix, out, pause);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitForText(out, "setup: paused " + pause + "\n")) << ReadAll(out);
        // The moment is the one asked for: the last file moved is the new one, the next the old one.
        EXPECT_EQ(ReadAll(prefix + "/" + files[c.moved - 1]), ReadAll(part + "/" + files[c.moved - 1]));
        if (c.moved < files.size()) {
            EXPECT_EQ(ReadAll(prefix + "/" + files[c.moved]), "old " + fs::path(files[c.moved]).filename().string());
        }
        kill(c.toGroup ? -pid : pid, c.signal);
        EXPECT_EQ(WaitExit(pid, 60), -2000 - c.signal) << ReadAll(out);
        EXPECT_EQ(ReadAll(out), "setup: paused " + pause + "\nsetup: stopped by SIG" + c.name +
                                    "; nothing was changed in " + prefix + "\n");
        EXPECT_EQ(Snapshot(prefix), before);
    }
}

// A setup killed outright has no time to clean up: the next setup, or the
// installer before it offers anything, undoes that install (killed before it
// was whole) or completes it (killed after), and says which. It goes by the
// journal only when it can read it whole and every name in it lies inside the
// prefix; where an old copy is already gone, and every file of it is in its
// place, the install was whole, whatever the journal says. Where an old copy
// is gone otherwise, no undo can put that old file back: the install is
// completed when every new file is in its place or beside it, else the
// journal is kept, and which file is of which version said. A journal it
// cannot trust is kept, with nothing changed, and said so.
// The table is long, each of its rows a setup killed and set right: it runs
// in shards, each a ctest row of its own that runs beside the others and
// takes its own stretch of the table.
constexpr int KilledShards = 12;
class KilledSetup : public InstallTree, public ::testing::WithParamInterface<int> {};

TEST_P(KilledSetup, AKilledSetupIsSetRightBeforeAnythingElse)
{
    std::string medium = MakeMedium();
    std::string part = medium + "/terminal";
    LightenPart(part);
    auto newTree = PartTree(part);
    std::vector<std::string> files = PartFiles(part);
    std::string first = files.at(0);
    std::string firstInBin = *std::find_if(files.begin(), files.end(), [](auto& f) { return f.rfind("bin/", 0) == 0; });
    // The first program of the part: a file right in the program folder, which the old tree has too.
    std::string firstBin = *std::find_if(files.begin(), files.end(),
                                         [](auto& f) { return f.rfind("bin/", 0) == 0 && f.find('/', 4) == std::string::npos; });
    std::string firstOld = fs::path(first).parent_path().string() + "/." + fs::path(first).filename().string() + ".old";
    std::string firstBinOld = "bin/." + fs::path(firstBin).filename().string() + ".old";
    const std::string allMoved = "after-move-" + std::to_string(files.size());
    const std::string start = "setup: an interrupted install of The V560 terminal into @P@";
    const std::string undone = start + " was undone: the files there are those from before it";
    const std::string completed = start + " was completed: it had put every file in place";
    const std::string cannot = "setup: cannot set right an interrupted install into @P@: its journal @P@/.setup-journal ";
    const std::string kept = "; the journal is kept and nothing was changed";
    // A reader that failed read nothing: the journal may be of any install.
    const std::string keptUnread =
        "; the journal is kept, and the files there may be of two versions until a setup or recover that can read it sets "
        "them right";
    // The journal without its last line, as a disk that lost the last write leaves it.
    auto dropDone = [](const std::string& p) {
        std::string j = ReadAll(p + "/.setup-journal");
        ASSERT_EQ(j.substr(j.size() - 5), "done\n");
        WriteAll(p + "/.setup-journal", j.substr(0, j.size() - 5));
    };
    // The journal with more lines right after its part.
    auto addLines = [](const std::string& p, const std::string& lines) {
        std::string j = ReadAll(p + "/.setup-journal");
        size_t files = j.find("\n", j.find("\npart ") + 1) + 1;
        WriteAll(p + "/.setup-journal", j.substr(0, files) + lines + j.substr(files));
    };
    // The journal as another medium's, with more lines after its part.
    const std::string strangerId = "V560 9.9 42";
    auto asStranger = [&](const std::string& p, const std::string& lines) {
        std::string j = ReadAll(p + "/.setup-journal");
        size_t id = j.find("\nmedium ") + 8;
        j.replace(id, j.find('\n', id) - id, strangerId);
        WriteAll(p + "/.setup-journal", j);
        addLines(p, lines);
    };
    const std::string fromStranger = "setup: cannot set right an interrupted install of The V560 terminal from the medium " +
                                     strangerId + " into @P@: ";
    std::string repeated;
    for (int i = 0; i < 50000; ++i) repeated += "old bin/v560term\n";
    // The part's folders, each once, and those a setup over the old tree
    // makes: the ones it lacks, as the files name them from the innermost up.
    std::vector<std::string> folders, made;
    {
        std::string probe = Box / "probe";
        OldTree(probe);
        for (const std::string& f : files)
            for (fs::path d = fs::path(f).parent_path(); !d.empty(); d = d.parent_path()) {
                if (std::find(folders.begin(), folders.end(), d.string()) == folders.end()) folders.push_back(d.string());
                if (!Exists(probe + "/" + d.string()) && std::find(made.begin(), made.end(), d.string()) == made.end())
                    made.push_back(d.string());
            }
    }
    // The journal of a setup over the old tree: four lines of its own, three
    // for a file that stood there (old, was, sum), two for a new one (none,
    // sum) and one for each folder it makes.
    size_t journalLines = 4 + made.size();
    for (const std::string& f : files) journalLines += Exists(Box / ("probe/" + f)) ? 3 : 2;
    // A line, what stood there and a sum a file, a line a folder, and eight
    // more at most: the header, the medium, the part, the prefix made, the
    // folders above it, end, done or undo.
    const std::string bound = std::to_string(3 * files.size() + folders.size() + 8);
    // With the program folder gone, the folders that install makes and that
    // hold none it makes: an undo whose rmdir is killed leaves each of them.
    std::string leftFolders;
    {
        std::vector<std::string> withoutBin;
        for (const std::string& f : files)
            for (fs::path d = fs::path(f).parent_path(); !d.empty(); d = d.parent_path())
                if ((d.string() == "bin" || d.string().rfind("bin/", 0) == 0 || !Exists(Box / ("probe/" + d.string()))) &&
                    std::find(withoutBin.begin(), withoutBin.end(), d.string()) == withoutBin.end())
                    withoutBin.push_back(d.string());
        for (const std::string& d : withoutBin) {
            bool holdsOne = std::any_of(withoutBin.begin(), withoutBin.end(),
                                        [&](const std::string& o) { return o.rfind(d + "/", 0) == 0; });
            if (!holdsOne)
                leftFolders += "setup: the folder @P@/" + d + ", which that install made, could not be removed: rmdir was killed by SIGKILL\n";
        }
    }

    // A newer medium whose terminal has one library more: its setups and
    // recover know the file, and its id is another.
    std::string other = Box / "other";
    fs::copy(medium, other, fs::copy_options::recursive);
    WriteAll(other + "/terminal/lib10/libextra.so", "new libextra.so\n");
    const std::string otherId = "V560 1.1 1234567";
    for (const char* program : {"/terminal/setup", "/tools/setup", "/recover"}) {
        std::string text = ReadAll(other + program);
        size_t id = text.find("\nmedium='");
        EXPECT_NE(id, std::string::npos) << program << " names no medium";
        if (id != std::string::npos) text.replace(id + 9, text.find('\'', id + 9) - id - 9, otherId);
        const std::string after = "lib10/libdiscover.so\n";
        for (size_t at = text.find(after); at != std::string::npos; at = text.find(after, at + after.size()))
            text.insert(at + after.size(), "lib10/libextra.so\n");
        WriteAll(other + program, text);
    }
    std::vector<std::string> otherFiles = PartFiles(other + "/terminal");
    const std::string extraMoved =
        "after-move-" + std::to_string(std::find(otherFiles.begin(), otherFiles.end(), "lib10/libextra.so") - otherFiles.begin() + 1);
    const std::string fromOther = "setup: an interrupted install of The V560 terminal from the medium " + otherId + " into @P@";
    // A file in a place that is not the one the install recorded: it may be the user's.
    const std::string cannotOwn =
        "setup: cannot set right an interrupted install of The V560 terminal into @P@: ";
    const std::string leftMoveAway =
        ", and may be yours; it is left there, and @P@/.setup-journal is kept until it is moved away: then the next setup "
        "or recover sets the install right";

    // The recover of the medium in folder FROM, run on the prefix P once
    // more (NAME names what it says): how it ends and what it says, with @P@
    // for the prefix.
    auto recoverAgain = [&](const std::string& from, const std::string& p, const std::string& name, int exit,
                            const std::string& says) {
        std::string out = p + "/../" + name + ".txt";
        EXPECT_EQ(installer_test::Run({from + "/recover"}, Env({"V560_PREFIX=" + p}), out, Box / "work"), exit)
            << ReadAll(out);
        EXPECT_EQ(ReadAll(out), Replace(says + "\n", {{"@P@", p}}));
    };
    // The user's own file at NAME, below the prefix P, in place of what stands there.
    auto usersFile = [](const std::string& p, const std::string& name, const std::string& text) {
        fs::remove(p + "/" + name);
        WriteAll(p + "/" + name, text);
    };
    // The copy KIND (".old", ".new") beside a file of a part.
    auto copyOf = [](const std::string& f, const char* kind) {
        return fs::path(f).parent_path().string() + "/." + fs::path(f).filename().string() + kind;
    };
    // An update whose old file cannot be put back, as its copy is gone, and
    // whose new files are all in their places or beside them: completed.
    auto completedAs = [](const std::string& start, const std::string& file, const std::string& old) {
        return start + " could not be undone, as the old file of @P@/" + file + ", which that install set aside as @P@/" +
               old + ", is gone, and was completed instead: the files there are those it installs";
    };
    // Neither: the journal is kept, with what stands where and what the user can do.
    auto neither = [](const std::string& part, const std::string& stands) {
        return "setup: cannot set right an interrupted install of " + part + " into @P@: it can be neither undone nor "
               "completed: " + stands + ". @P@/.setup-journal is kept: with the old files that are gone back under those "
               "names, the next setup or recover undoes it; or remove @P@/.setup-journal and install " + part +
               " again to have it whole";
    };
    // The compiler and the command-line tool: an older install of them.
    std::string tools = medium + "/tools";
    LightenPart(tools);
    const std::string toolsPart = "The TALIX compiler and the command-line tool";
    auto oldTools = [](const std::string& p) {
        WriteAll(p + "/bin/tlc", "old tlc");
        WriteAll(p + "/bin/v560cmd", "old v560cmd");
    };
    // The tools cut off once the compiler took its place, with its old copy
    // and the new copy of the command-line tool gone.
    const std::string toolsStand = "@P@/bin/tlc is of the version it installs (its old file, @P@/bin/.tlc.old, is gone); "
                                   "@P@/bin/v560cmd is as before it (its new file, @P@/bin/.v560cmd.new, is gone)";
    // The terminal cut off once two files took their places, with the first
    // one's old copy and the new copy of every other file gone.
    std::string standsAfterTwo;
    for (size_t i = 0; i < files.size(); ++i)
        standsAfterTwo += (i ? "; @P@/" : "@P@/") + files[i] +
                          (i == 0   ? " is of the version it installs (its old file, @P@/" + copyOf(files[i], ".old") + ", is gone)"
                           : i == 1 ? " is of the version it installs"
                                    : std::string(Exists(Box / ("probe/" + files[i])) ? " is as before it" : " is not there, as before it") +
                                          " (its new file, @P@/" + copyOf(files[i], ".new") + ", is gone)");

    // Checked: by the row's after; Unfinished: so, and the run ends with 1 as with AsLeft.
    enum Tree { New, Old, AsLeft, Checked, Unfinished };
    struct Case {
        const char* what;
        const char* pause;
        bool byInstaller;  // else by the next setup, which then installs
        std::string says;  // with @P@ for the prefix
        Tree tree;         // after the installer, or after a setup that ends with 1
        std::map<std::string, std::string> standIns = {};
        std::function<void(const std::string& prefix)> edit = nullptr;  // after the kill
        std::function<void(const std::string& prefix)> arrange = nullptr;  // on the old tree, before the setup
        std::string killed = "";  // the part folder, below the box, whose setup is killed; empty: the medium's terminal
        // Further checks once the row is done, with the prefix as it was before.
        std::function<void(const std::string& prefix, const std::map<std::string, std::string>& before)> after = nullptr;
    } cases[] = {
        {"", "after-move-2", false, undone, New},
        {"", "after-move-2", true, undone, Old},
        {"", "after-commit", false, completed, New},
        {"", "after-commit", true, completed, New},
        {"a tail that fails", "after-commit", true, completed, New, {{"tail", "exit 1\n"}}},
        // A helper killed once its work was done has done it: what is gone is gone.
        {"an rm killed after it removed", "after-move-2", false, undone, New, {{"rm", "/bin/rm \"$@\"\nkill -9 $$\n"}}},
        {"a tail that fails, one old copy gone", "after-commit", false, completed, New, {{"tail", "exit 1\n"}},
         [&](const std::string& p) { fs::remove(p + "/" + firstOld); }},
        {"a journal without done, one old copy gone", "after-commit", true, completed, New, {},
         [&](const std::string& p) {
             fs::remove(p + "/" + firstOld);
             dropDone(p);
         }},
        {"a journal cut off in a line", "after-move-2", true, cannot + "is cut off" + kept, AsLeft, {},
         [](const std::string& p) {
             std::string j = ReadAll(p + "/.setup-journal");
             WriteAll(p + "/.setup-journal", j.substr(0, j.size() - 6));
         }},
        {"a journal naming a file outside the prefix", "after-move-2", false,
         cannot + "names ../outside/data.txt, which is not a name inside @P@" + kept, AsLeft, {},
         [](const std::string& p) {
             std::string j = ReadAll(p + "/.setup-journal");
             size_t files = j.find("\n", j.find("\npart ") + 1) + 1;
             WriteAll(p + "/.setup-journal", j.substr(0, files) + "none ../outside/data.txt\n" + j.substr(files));
         }},
        {"a journal naming a file through a link out of the prefix", "after-move-2", true,
         cannot + "names " + firstInBin + ", but @P@/bin leads to @O@, outside @P@" + kept, AsLeft, {},
         [](const std::string& p) {
             fs::rename(p + "/bin", p + "/bin.real");
             fs::create_directory_symlink(fs::path(p).parent_path() / "outside", p + "/bin");
         }},
        // A name inside the prefix that is no file of the part: the user's own file.
        {"a journal naming a file of the user's", "after-move-2", false,
         cannot + "names notes.txt, which is not a file of The V560 terminal on this medium" + kept, AsLeft, {},
         [](const std::string& p) {
             WriteAll(p + "/notes.txt", "mine");
             std::string j = ReadAll(p + "/.setup-journal");
             size_t files = j.find("\n", j.find("\npart ") + 1) + 1;
             WriteAll(p + "/.setup-journal", j.substr(0, files) + "none notes.txt\n" + j.substr(files));
         }},
        {"a journal naming a file twice", "after-move-2", false, cannot + "names " + first + " twice, which no setup does" + kept,
         AsLeft, {}, [&](const std::string& p) { addLines(p, "old " + first + "\n"); }},
        // Refused at once, however long taking it apart would take.
        {"a journal of 50000 lines", "after-move-2", false,
         cannot + "holds " + std::to_string(50000 + journalLines) + " lines, more than a journal of The V560 terminal ever has (" +
             bound + ")" + kept,
         AsLeft, {}, [&](const std::string& p) { addLines(p, repeated); }},
        // Its name reaches the terminal with its control characters shown.
        {"a journal of a part whose name holds a carriage return", "after-move-2", false,
         cannot + "is for a part this medium does not hold: The V560 terminal\\r\\x1b[2K\\u009b2K\\x9b2K" + kept, AsLeft, {},
         [](const std::string& p) {
             std::string j = ReadAll(p + "/.setup-journal");
             size_t part = j.find("\npart ") + 6;
             // ESC, the C1 control U+009B and the lone byte 0x9B, which
             // terminals take for ESC [.
             WriteAll(p + "/.setup-journal",
                      j.substr(0, part) + "The V560 terminal\r\x1b[2K\xc2\x9b" "2K\x9b" "2K" + j.substr(j.find("\n", part)));
         }},
        {"a journal of a medium whose name holds a C1 control character", "after-move-2", false,
         cannot + "holds a line it cannot hold: medium V560 9.9\\u009b2K\\x9b2K" + kept, AsLeft, {},
         [](const std::string& p) {
             std::string j = ReadAll(p + "/.setup-journal");
             size_t id = j.find("\nmedium ") + 8;
             WriteAll(p + "/.setup-journal", j.substr(0, id) + "V560 9.9\xc2\x9b" "2K\x9b" "2K" + j.substr(j.find("\n", id)));
         }},
        {"a journal of a part the medium does not hold", "after-move-2", true,
         cannot + "is for a part this medium does not hold: ../../x" + kept, AsLeft, {},
         [](const std::string& p) {
             std::string j = ReadAll(p + "/.setup-journal");
             size_t part = j.find("\npart ") + 6;
             WriteAll(p + "/.setup-journal", j.substr(0, part) + "../../x" + j.substr(j.find("\n", part)));
         }},
        // Never read: it would hold the reader, and the prefix's lock, for ever.
        {"a FIFO in the journal's place", "after-move-2", false, cannot + "is not a regular file" + kept, AsLeft, {},
         [](const std::string& p) {
             fs::remove(p + "/.setup-journal");
             ASSERT_EQ(mkfifo((p + "/.setup-journal").c_str(), 0600), 0);
         }},
        {"a journal that is a link to one outside", "after-move-2", true,
         cannot + "is a symbolic link, which a journal never is" + kept, AsLeft, {},
         [](const std::string& p) {
             fs::rename(p + "/.setup-journal", fs::path(p).parent_path() / "outside/journal");
             fs::create_symlink(fs::path(p).parent_path() / "outside/journal", p + "/.setup-journal");
         }},
        // The earlier setup wrote no "end" and no "undo": its undo, cut off
        // once the first file was back, is undone, never taken for a whole
        // install whose old copies were going.
        {"an undo of the earlier setup cut off", allMoved.c_str(), true, undone, Old, {},
         [&](const std::string& p) {
             std::string j = ReadAll(p + "/.setup-journal");
             ASSERT_EQ(j.substr(j.size() - 4), "end\n");
             WriteAll(p + "/.setup-journal", j.substr(0, j.size() - 4));
             fs::rename(p + "/" + firstOld, p + "/" + first);
         }},
        // The install made the program folder: an undo that cannot remove it
        // is no undo, and the journal stays until the folder is gone.
        {"an rmdir killed while the folder the install made is removed", "after-move-2", false,
         leftFolders +
             start + " could not be undone wholly; @P@/.setup-journal records what is left, and the next setup tries again",
         Unfinished, {{"rmdir", "kill -9 $$\n"}}, nullptr, [](const std::string& p) { fs::remove_all(p + "/bin"); }, "",
         [&](const std::string& p, const std::map<std::string, std::string>& before) {
             EXPECT_TRUE(fs::is_directory(p + "/bin"));
             EXPECT_TRUE(Exists(p + "/.setup-journal"));
             recoverAgain(medium, p, "again", 0, undone);
             EXPECT_EQ(Snapshot(p), before);
         }},
        // The prefix it made goes with it.
        {"a first install", "after-move-2", true, undone, Old, {}, nullptr, [](const std::string& p) { fs::remove_all(p); }},
        // The next setup makes the prefix again for its own install.
        {"a first install", "after-move-2", false, undone, New, {}, nullptr, [](const std::string& p) { fs::remove_all(p); }},
        // One that cannot go is said; the setup then installs into it.
        {"a first install whose prefix cannot be removed", "after-move-2", false,
         "setup: the folder @P@, which that install made, is left there empty: rmdir: cannot remove '@P@': Device or "
         "resource busy\n" + undone,
         New,
         {{"rmdir", "for a; do case $a in */old) echo \"rmdir: cannot remove '$a': Device or resource busy\" >&2; "
                    "exit 1 ;; esac; done\nexec /bin/rmdir \"$@\"\n"}},
         nullptr, [](const std::string& p) { fs::remove_all(p); }},
        // A file of the user's at a name of the part, after the install was
        // cut off: it is not the one the journal's sum records, so it stays,
        // and so does the journal.
        {"a first install cut off before it moved anything, then a program of the user's at its name", "staged", false,
         cannotOwn + "@P@/" + firstBin + ", where nothing stood before that install, is not the file that install recorded "
                                         "putting there" + leftMoveAway,
         AsLeft, {}, [&](const std::string& p) { WriteAll(p + "/" + firstBin, "the user's own program\n"); }, [](const std::string& p) { fs::remove_all(p); }, "",
         [&](const std::string& p, const std::map<std::string, std::string>&) {
             EXPECT_EQ(ReadAll(p + "/" + firstBin), "the user's own program\n");
         }},
        // An update cut off before a file moved, and a file of the user's at
        // the name of a program's old copy since: it is not what the setup
        // set aside, so it is never put in the program's place, whatever
        // else is moved away, and it is the file the message names.
        {"an update cut off before a file moved, then an old copy of the user's beside a program", "staged", true,
         cannotOwn + "@P@/" + firstBinOld + ", the old copy that would be put back at @P@/" + firstBin +
             ", is not the file that install set aside" + leftMoveAway,
         AsLeft, {}, [&](const std::string& p) { WriteAll(p + "/" + firstBinOld, "the user's own old program\n"); }, nullptr,
         "",
         [&](const std::string& p, const std::map<std::string, std::string>& before) {
             // The program moved away: the user's copy is still no old file of that install.
             std::error_code ec;
             fs::rename(p + "/" + firstBin, p + "/../program.away", ec);
             recoverAgain(medium, p, "again", 1,
                          cannotOwn + "@P@/" + firstBinOld + ", the old copy that would be put back at @P@/" + firstBin +
                              ", is not the file that install set aside" + leftMoveAway);
             EXPECT_EQ(ReadAll(p + "/" + firstBinOld), "the user's own old program\n");
             EXPECT_FALSE(Exists(p + "/" + firstBin));
             // The program back and the user's copy moved away: the update is undone.
             fs::rename(p + "/../program.away", p + "/" + firstBin, ec);
             fs::rename(p + "/" + firstBinOld, p + "/../mine.away", ec);
             recoverAgain(medium, p, "third", 0, undone);
             EXPECT_EQ(Snapshot(p), before);
         }},
        // A whole install cut off as its old copies go, and the user's file
        // in place of one: it is not removed.
        {"a whole install cut off, then a file of the user's as an old copy", "after-commit", false,
         cannotOwn + "it had put every file in place, but @P@/" + firstBinOld + ", the old copy that would be removed, is "
                     "not the file that install set aside, and may be yours; it is left there, and @P@/.setup-journal is kept "
                     "until it is moved away",
         AsLeft, {},
         [&](const std::string& p) { usersFile(p, firstBinOld, "the user's own old program\n"); }, nullptr, "",
         [&](const std::string& p, const std::map<std::string, std::string>&) {
             EXPECT_EQ(ReadAll(p + "/" + firstBinOld), "the user's own old program\n");
             std::error_code ec;
             fs::rename(p + "/" + firstBinOld, p + "/../mine.away", ec);
             recoverAgain(medium, p, "again", 0, completed);
             EXPECT_EQ(Contents(p), newTree);
         }},
        {"a file of the user's put where the install had put its own", "after-move-2", true,
         cannotOwn + "@P@/" + first + ", where that install would put its old file back, is not the file that install "
                                      "recorded putting there" + leftMoveAway,
         AsLeft, {}, [&](const std::string& p) { WriteAll(p + "/" + first, "the user's own library\n"); }},
        // Another medium's journal that names the user's files: only its
        // sums could prove any of them its install's.
        // No file of that install moved: what stands there is said, never two versions.
        {"a journal of another medium naming an old file of the user's", "staged", false,
         fromStranger + "it was cut off before any file that it recorded took a place (@P@/notes.txt is another file than "
                        "the old copy @P@/.notes.txt.old beside it, and none that it recorded), and it names files that The "
                        "V560 terminal on this medium has not, which this medium cannot tell from files of yours (@P@/notes.txt, "
                        "where that install would put its old file back, is not the file that install put there (its journal "
                        "records no sum for it)); the setup or recover of the medium " + strangerId + " sets it right. "
                        "@P@/.setup-journal is kept",
         AsLeft, {},
         [&](const std::string& p) {
             WriteAll(p + "/notes.txt", "my notes\n");
             WriteAll(p + "/.notes.txt.old", "my older notes\n");
             asStranger(p, "old notes.txt\n");
         }},
        // The reader killed as it looks whether a file moved: that is said
        // as not known, not as files of two versions.
        {"a journal of another medium, its reader killed as it looks what moved", "staged", false,
         fromStranger + "whether a file of it took a place could not be told (setup-journal was killed by SIGKILL), and "
                        "it names files that The V560 terminal on this medium has not, which this medium cannot tell from "
                        "files of yours (@P@/notes.txt, where that install would put its old file back, is not the file that "
                        "install put there (its journal records no sum for it)); the setup or recover of the medium " +
                        strangerId + " sets it right. @P@/.setup-journal is kept",
         AsLeft, {},
         [&](const std::string& p) {
             WriteAll(p + "/notes.txt", "my notes\n");
             WriteAll(p + "/.notes.txt.old", "my older notes\n");
             asStranger(p, "old notes.txt\n");
             fs::rename(medium + "/setup-journal", medium + "/setup-journal.real");
             WriteAll(medium + "/setup-journal", "#!/bin/sh\ncase $1 in moved) kill -9 $$ ;; esac\nexec \"$0.real\" \"$@\"\n");
             chmod((medium + "/setup-journal").c_str(), 0755);
         },
         nullptr, "",
         [&](const std::string&, const std::map<std::string, std::string>&) {
             fs::rename(medium + "/setup-journal.real", medium + "/setup-journal");
         }},
        {"a journal of another medium naming an empty place where the user has put a file since", "staged", false,
         fromStranger + "it was cut off before any file that it recorded took a place (@P@/notes.txt stands where nothing "
                        "stood before it, and is none that it recorded), and it names files that The V560 terminal on this "
                        "medium has not, which this medium cannot tell from files of yours (@P@/notes.txt, where nothing stood "
                        "before that install, is not the file that install put there (its journal records no sum for it)); "
                        "the setup or recover of the medium " + strangerId + " sets it right. @P@/.setup-journal is kept",
         AsLeft, {},
         [&](const std::string& p) {
             WriteAll(p + "/notes.txt", "my notes\n");
             asStranger(p, "none notes.txt\n");
         }},
        {"a journal of another medium naming a folder of the user's", "staged", false,
         fromStranger + "it was cut off before any file of it took a place, and it names files that The V560 terminal on "
                        "this medium has not, which this medium cannot tell from files of yours (the folder @P@/mine is no "
                        "folder of The V560 terminal on this medium, which cannot tell it from a folder of yours); the setup "
                        "or recover of the medium " + strangerId + " sets it right. @P@/.setup-journal is kept",
         AsLeft, {},
         [&](const std::string& p) {
             fs::create_directory(p + "/mine");
             asStranger(p, "dir mine\n");
         }},
        {"a whole install's journal of another medium naming an old copy of the user's", "after-commit", false,
         fromStranger + "it had put every file in place, but @P@/notes.txt, beside the old copy that would be removed, is "
                        "not the file that install put there (its journal records no sum for it); @P@/.setup-journal is "
                        "kept, and its old copies stay until the setup or recover of the medium " + strangerId + " sets them right",
         AsLeft, {},
         [&](const std::string& p) {
             WriteAll(p + "/notes.txt", "my notes\n");
             WriteAll(p + "/.notes.txt.old", "my older notes\n");
             asStranger(p, "old notes.txt\n");
         }},
        // The medium's journal reader is the reader of every journal: how it
        // failed is said, and never what it printed before it failed.
        {"a journal reader that fails", "after-move-2", false,
         cannot + "cannot be read: setup-journal failed with exit code 1 and said nothing" + keptUnread, AsLeft,
         {{"setup-journal", "exit 1\n"}}},
        {"a journal reader killed", "after-move-2", true,
         cannot + "cannot be read: setup-journal was killed by SIGKILL" + keptUnread, AsLeft, {{"setup-journal", "kill -9 $$\n"}}},
        {"a journal reader that prints a sum and fails", "after-move-2", false,
         cannot + "cannot be read: setup-journal failed with exit code 1, and what it printed is no reason" + keptUnread,
         AsLeft, {{"setup-journal", "echo 65024:0123456789abcdef\nexit 1\n"}}},
        // Killed as it looks at another medium's install cut off with files
        // of both versions in place: that is said, and who sets it right.
        {"a journal reader killed over an install from a medium with a library more", extraMoved.c_str(), false,
         "setup: cannot set right an interrupted install of The V560 terminal from the medium " + otherId +
             " into @P@: setup-journal was killed by SIGKILL; @P@/.setup-journal is kept, and the files there may be of two "
                     "versions until the setup or recover of the medium " + otherId + " sets them right",
         AsLeft, {{"setup-journal", "[ \"$1\" = same ] && kill -9 $$\nexec " + (Box / "setup-journal.away") + " \"$@\"\n"}},
         nullptr, nullptr, "other/terminal"},
        // An install from another medium whose terminal has a library more:
        // its copies and its completion are the same for both, but which of
        // the files it put in place are its own only that medium can tell.
        // The library it put where nothing stood is the one it recorded: the
        // undo removes it.
        {"an install from a medium with a library more, cut off with files of both in place", extraMoved.c_str(), false,
         fromOther + " was undone: the files there are those from before it", New, {}, nullptr, nullptr, "other/terminal"},
        // A file there that is not what it recorded may be the user's: only
        // that medium may take it away.
        {"an install from a medium with a library more, cut off, its library changed since", extraMoved.c_str(), false,
         "setup: cannot set right an interrupted install of The V560 terminal from the medium " + otherId +
             " into @P@: it was cut off with files of two versions in place, and it names files that The V560 terminal "
             "on this medium has not, which this medium cannot tell from files of yours (@P@/lib10/libextra.so, where "
             "nothing stood before that install, is not the file that install recorded putting there); the setup or "
             "recover of the medium " + otherId + " sets it right. @P@/.setup-journal is kept",
         AsLeft, {}, [](const std::string& p) { WriteAll(p + "/lib10/libextra.so", "a file of yours\n"); }, nullptr, "other/terminal",
         // That medium, too, leaves a file that is not its own in place,
         // and sets the prefix right once the file is moved away.
         [&](const std::string& p, const std::map<std::string, std::string>& before) {
             recoverAgain(other, p, "again", 1,
                          cannotOwn + "@P@/lib10/libextra.so, where nothing stood before that install, is not the file "
                                      "that install recorded putting there" + leftMoveAway);
             EXPECT_EQ(ReadAll(p + "/lib10/libextra.so"), "a file of yours\n");
             fs::rename(p + "/lib10/libextra.so", p + "/../libextra.so.mine");
             recoverAgain(other, p, "third", 0, undone);
             EXPECT_EQ(Snapshot(p), before);
         }},
        {"an install from a medium with a library more, cut off once whole", "after-commit", true,
         fromOther + " was completed: it had put every file in place", Checked, {}, nullptr, nullptr, "other/terminal",
         [&](const std::string& p, const std::map<std::string, std::string>&) {
             EXPECT_EQ(Contents(p), PartTree(other + "/terminal"));
         }},
        {"an install from a medium with a library more, cut off before a file took a place", "staged", false,
         fromOther + " was undone: the files there are those from before it", New, {}, nullptr, nullptr, "other/terminal"},
        // An update cut off once a file took its place, whose old copy is
        // gone since: no undo can put that old file back, so the install is
        // completed, as every new file is in its place or beside it. Never
        // undone over files of two versions.
        {"an update of the tools cut off after its first move, its old copy removed", "after-move-1", true,
         completedAs("setup: an interrupted install of " + toolsPart + " into @P@", "bin/tlc", "bin/.tlc.old"), Checked, {},
         [](const std::string& p) { fs::remove(p + "/bin/.tlc.old"); }, oldTools, "medium/tools",
         [&](const std::string& p, const std::map<std::string, std::string>& before) {
             // The tools are the new ones, and nothing else changed but the
             // record of what that install put there, which its completion writes.
             auto now = Snapshot(p), was = before;
             EXPECT_TRUE(now.erase("/.setup-record"));
             for (const char* f : {"tlc", "v560cmd"}) {
                 EXPECT_EQ(ReadAll(p + "/bin/" + f), ReadAll(tools + "/bin/" + f)) << f;
                 now.erase(std::string("/bin/") + f);
                 was.erase(std::string("/bin/") + f);
             }
             EXPECT_EQ(now, was);
         }},
        {"an update cut off after two moves, both old copies removed", "after-move-2", true, completedAs(start, first, firstOld),
         New, {},
         [&](const std::string& p) {
             fs::remove(p + "/" + firstOld);
             fs::remove(p + "/" + copyOf(files[1], ".old"));
         }},
        // So too where the user put a file of their own at the old copy's
        // name, which recover refused to take for the old file, and then
        // moved it away as told.
        {"an update cut off after its first move, its old copy replaced by the user's", "after-move-1", false,
         cannotOwn + "@P@/" + firstOld + ", the old copy that would be put back at @P@/" + first +
             ", is not the file that install set aside" + leftMoveAway,
         AsLeft, {},
         [&](const std::string& p) { usersFile(p, firstOld, "the user's own old library\n"); }, nullptr, "",
         [&](const std::string& p, const std::map<std::string, std::string>&) {
             std::error_code ec;
             fs::rename(p + "/" + firstOld, p + "/../mine.away", ec);
             recoverAgain(medium, p, "again", 0, completedAs(start, first, firstOld));
             EXPECT_EQ(Contents(p), newTree);
         }},
        // Where the new copy of a file that never moved is gone too, neither
        // can be done: the journal is kept, said every time, and with the old
        // file back the install is undone.
        {"an update of the tools cut off after its first move, its old copy and the other new copy removed", "after-move-1",
         false,
         neither(toolsPart, toolsStand),
         AsLeft, {},
         [](const std::string& p) {
             fs::remove(p + "/bin/.tlc.old");
             fs::remove(p + "/bin/.v560cmd.new");
         },
         oldTools, "medium/tools",
         [&](const std::string& p, const std::map<std::string, std::string>& before) {
             recoverAgain(medium, p, "again", 1, neither(toolsPart, toolsStand));
             WriteAll(p + "/bin/.tlc.old", "old tlc");
             recoverAgain(medium, p, "third", 0, "setup: an interrupted install of " + toolsPart + " into @P@ was undone: "
                                                 "the files there are those from before it");
             EXPECT_EQ(Snapshot(p), before);
         }},
        // An old copy gone tells an install whole only where every file of
        // it is in its place: here those of the files that never moved are
        // from before it. With the journal removed, a setup installs whole.
        {"an update cut off after two moves, the first old copy and every new copy removed", "after-move-2", false,
         neither("The V560 terminal", standsAfterTwo), AsLeft, {},
         [&](const std::string& p) {
             fs::remove(p + "/" + firstOld);
             for (size_t i = 2; i < files.size(); ++i) fs::remove(p + "/" + copyOf(files[i], ".new"));
         },
         nullptr, "",
         [&](const std::string& p, const std::map<std::string, std::string>&) {
             fs::remove(p + "/.setup-journal");
             std::string out = p + "/../again.txt";
             EXPECT_EQ(installer_test::Run({part + "/setup"}, Env({"V560_PREFIX=" + p}), out, Box / "work"), 0) << ReadAll(out);
             EXPECT_EQ(ReadAll(out), "The V560 terminal installed into " + p + "\n");
             EXPECT_EQ(Contents(p), newTree);
         }},
    };
    // The rows of this shard: shard K of S takes rows [K * size / S, (K + 1) * size / S).
    const size_t size = std::size(cases), from = size_t(GetParam()) * size / KilledShards,
                 to = size_t(GetParam() + 1) * size / KilledShards;
    ASSERT_LT(from, to) << "a shard without rows";
    // A setup killed at one point over the old tree leaves the same prefix
    // each time: for the rows that arrange nothing it is made once for each
    // setup and point, and copied by cp -a, which keeps the second name the
    // setup gave an old file as one file.
    std::map<std::string, std::string> killedOnce;
    auto killAt = [&](const std::string& setup, const std::string& prefix, const std::string& pause,
                      const std::string& out) {
        pid_t pid = StartSetup(setup, prefix, out, pause);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitForText(out, "setup: paused " + pause + "\n")) << ReadAll(out);
        kill(pid, SIGKILL);
        EXPECT_EQ(WaitExit(pid, 60), -2000 - SIGKILL);
    };
    for (size_t i = from; i < to; ++i) {
        const Case& c = cases[i];
        const int n = int(i) + 1;
        SCOPED_TRACE(std::string(c.pause) + (c.byInstaller ? " then the installer" : " then a setup") + ": " + c.what);
        std::string box = Box.MkDir("killed" + std::to_string(n));
        std::string prefix = box + "/old";
        OldTree(prefix);
        if (c.arrange) c.arrange(prefix);
        // A file beside the prefix that no recovery may touch.
        WriteAll(Box.MkDir("killed" + std::to_string(n) + "/outside") + "/data.txt", "data");
        auto before = Snapshot(prefix);
        const std::string setup = (c.killed.empty() ? part : Box / c.killed) + "/setup";
        if (c.arrange) {
            killAt(setup, prefix, c.pause, box + "/killed.txt");
        } else {
            std::string& once = killedOnce[setup + " " + c.pause];
            if (once.empty()) {
                const std::string onceBox = Box.MkDir("killed-once" + std::to_string(killedOnce.size()));
                once = onceBox + "/old";
                OldTree(once);
                killAt(setup, once, c.pause, onceBox + "/killed.txt");
            }
            fs::remove_all(prefix);
            EXPECT_EQ(installer_test::Run({"/bin/cp", "-a", once, prefix}, Env(), box + "/cp.txt"), 0)
                << ReadAll(box + "/cp.txt");
        }
        if (HasFatalFailure()) return;
        ASSERT_NE(Snapshot(prefix), before) << "the kill left nothing to set right";
        if (c.edit) c.edit(prefix);
        auto left = Snapshot(prefix);

        std::string says = Replace(c.says, {{"@P@", prefix}, {"@O@", box + "/outside"}});
        std::vector<std::string> env = {"V560_PREFIX=" + prefix};
        // The medium's own journal reader is no program on PATH: a stand-in for
        // it takes its place for this row.
        std::map<std::string, std::string> standIns = c.standIns;
        if (auto reader = standIns.find("setup-journal"); reader != standIns.end()) {
            std::error_code ec;
            fs::rename(medium + "/setup-journal", Box / "setup-journal.away", ec);
            EXPECT_FALSE(ec) << "the medium has no journal reader";
            WriteAll(medium + "/setup-journal", "#!/bin/sh\n" + reader->second);
            chmod((medium + "/setup-journal").c_str(), 0755);
            standIns.erase(reader);
        }
        if (!standIns.empty()) env.push_back(StandIns("stand-ins" + std::to_string(n), standIns));
        if (c.byInstaller) {
            bool fails = c.tree == AsLeft || c.tree == Unfinished;
            std::string box = fails ? "recover failed with exit code 1:\\n" + says : says;
            WriteAll(Box / "setup.uis", "box \"^" + box + "$\" OK\nwait Quorvant\nquit\n");
            env.push_back("WLIB_UISCRIPT=" + (Box / "setup.uis"));
            EXPECT_EQ(installer_test::Run({medium + "/installer"}, Env(env), Box / "log.txt", Box / "work"), 0) << Log();
        } else {
            std::string next = box + "/next.txt";
            bool fails = c.tree == AsLeft || c.tree == Unfinished;
            EXPECT_EQ(installer_test::Run({part + "/setup"}, Env(env), next, Box / "work"), fails ? 1 : 0) << ReadAll(next);
            // An install that its recovery completed leaves the setup nothing to write.
            const bool completed = says.find(" was completed") != std::string::npos;
            EXPECT_EQ(ReadAll(next), says + "\n" + (fails       ? ""
                                                    : completed ? "The V560 terminal in " + prefix +
                                                                      " is as this medium has it; nothing needed writing\n"
                                                                : "The V560 terminal installed into " + prefix + "\n"));
        }
        if (Exists(Box / "setup-journal.away")) fs::rename(Box / "setup-journal.away", medium + "/setup-journal");
        if (c.tree == New) {
            EXPECT_EQ(Contents(prefix), newTree);
        } else if (c.tree == Old) {
            EXPECT_EQ(Snapshot(prefix), before);
        } else if (c.tree == AsLeft) {
            EXPECT_EQ(Snapshot(prefix), left);
        }
        if (c.after) c.after(prefix, before);
        EXPECT_EQ(ReadAll(box + "/outside/data.txt"), "data");
    }
}

INSTANTIATE_TEST_SUITE_P(Shard, KilledSetup, ::testing::Range(0, KilledShards),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param + 1) + "of" + std::to_string(KilledShards);
                         });

// A sweep runs in shards, each a ctest row of its own that runs beside the
// others: the program that meets the swap (a setup, or the recover after a
// setup killed half-way), the name swapped (the journal or its new copy), and
// the calls it is swapped in before (the odd ones or the even ones).
struct SwapShard {
    const char* program;  // "setup" or "recover"
    const char* name;     // ".setup-journal" or ".setup-journal.tmp"
    int first;            // the first call swapped at: 1 or 2, then every second one
};

void PrintTo(const SwapShard& shard, std::ostream* os)
{
    *os << shard.program << " at " << shard.name << (shard.first == 1 ? ", odd calls" : ", even calls");
}

class JournalSwap : public InstallTree, public ::testing::WithParamInterface<SwapShard> {
protected:
    // A FIFO, a folder or a link to a folder outside the prefix (kind: "fifo",
    // "folder", "link") renamed into the place of the journal or of its new
    // copy, just before the medium's journal reader opens, renames or takes
    // apart either (it does every read, write and rename of a journal): the
    // setup, or the recover after a setup killed half-way, never waits on it
    // with the prefix's lock held, never puts a journal into it, and once the
    // user has removed what it left, a setup installs whole. The runs are
    // bounded, far beyond what one takes, so that one held for ever is seen.
    void SwapSweep(const std::string& kind)
    {
        std::string medium = MakeMedium();
        std::string part = medium + "/terminal";
        LightenPart(part);
        auto newTree = PartTree(part);
        // The reader counts its calls that read, write, rename or take apart a
        // journal.
        SwapInReader(medium, "read:*|check:*|cat:*|write:*|append:*|prove:*|moved:*|rename:*");
        int n = 0;
        // Runs program into prefix with a kind swapped in at call at (0: none),
        // bounded; its exit code, or -1000 when it had to be stopped.
        auto run = [&](const std::string& program, const std::string& prefix, int at, const std::string& name,
                       const std::string& swap, const std::string& out) {
            std::string count = Box / ("count" + std::to_string(++n));
            pid_t pid = installer_test::Spawn({program},
                                              Env({"V560_PREFIX=" + prefix, "SWAP_COUNT=" + count, "SWAP_AT=" + std::to_string(at),
                                                   "SWAP_NAME=" + prefix + "/" + name, "SWAP_KIND=" + swap,
                                                   "SWAP_OUTSIDE=" + prefix + ".outside"}),
                                              out, Box / "work", true);
            int exit = WaitExit(pid, 120);
            if (exit == -1000) kill(-pid, SIGKILL);
            return std::make_pair(exit, std::atoi(ReadAll(count).c_str()));
        };
        // A setup killed once two files are in place.
        auto killed = [&](const std::string& prefix) {
            OldTree(prefix);
            std::string out = prefix + ".killed.txt";
            pid_t pid = StartSetup(part + "/setup", prefix, out, "after-move-2");
            EXPECT_TRUE(WaitForText(out, "setup: paused after-move-2\n")) << ReadAll(out);
            kill(pid, SIGKILL);
            EXPECT_EQ(WaitExit(pid, 60), -2000 - SIGKILL);
        };
        // Each recover starts from what that setup leaves, the same each
        // time: it is made once, and copied for each run by cp -a, which keeps
        // the second name the setup gave an old file as one file.
        std::string killedOnce = Box / "killed-once";
        auto killedCopy = [&](const std::string& prefix) {
            if (!Exists(killedOnce)) killed(killedOnce);
            EXPECT_EQ(installer_test::Run({"/bin/cp", "-a", killedOnce, prefix}, Env(), Box / "cp.txt"), 0)
                << ReadAll(Box / "cp.txt");
        };
        const std::string program = GetParam().program, name = GetParam().name;
        // How many such calls the program makes with nothing swapped in.
        int calls;
        if (program == "setup") {
            std::string counted = Box / "counted";
            OldTree(counted);
            calls = run(part + "/setup", counted, 0, ".setup-journal", "", Box / "counted.txt").second;
            ASSERT_GT(calls, 2) << ReadAll(Box / "counted.txt");
        } else {
            std::string counted = Box / "counted-recover";
            killedCopy(counted);
            calls = run(medium + "/recover", counted, 0, ".setup-journal", "", Box / "counted-recover.txt").second;
            ASSERT_GT(calls, 1) << ReadAll(Box / "counted-recover.txt");
        }
        for (int at = GetParam().first; at <= calls; at += 2) {
            SCOPED_TRACE(program + ", a " + kind + " at " + name + " before call " + std::to_string(at));
            std::string prefix =
                Box / (kind + "-" + program + std::to_string(at) + (name == ".setup-journal" ? "" : "-tmp"));
            fs::create_directory(prefix + ".outside");
            if (program == "setup")
                OldTree(prefix);
            else
                killedCopy(prefix);
            std::string out = prefix + ".txt";
            auto [exit, ignored] =
                run(program == "setup" ? part + "/setup" : medium + "/recover", prefix, at, name, kind, out);
            EXPECT_TRUE(exit == 0 || exit == 1) << exit << "\n" << ReadAll(out);
            std::istringstream lines(ReadAll(out));
            for (std::string line; std::getline(lines, line);)
                EXPECT_TRUE(line.rfind("setup: ", 0) == 0 || line == "The V560 terminal installed into " + prefix)
                    << line;
            // Nothing went into a folder swapped in, nor through a link out of the prefix.
            EXPECT_TRUE(fs::is_empty(prefix + ".outside")) << ReadAll(out);
            // The user removes what was swapped in and is left at either name; then a
            // setup sets the prefix right and installs.
            for (const char* left : {".setup-journal", ".setup-journal.tmp"}) {
                std::string there = prefix + "/" + left;
                struct stat st;
                if (lstat(there.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
                if (S_ISDIR(st.st_mode)) {
                    EXPECT_TRUE(fs::is_empty(there)) << left << "\n" << ReadAll(out);
                }
                fs::remove_all(there);
            }
            std::string next = prefix + ".next.txt";
            EXPECT_EQ(run(part + "/setup", prefix, 0, name, "", next).first, 0) << ReadAll(next);
            EXPECT_EQ(Contents(prefix), newTree) << ReadAll(out) << ReadAll(next);
        }
    }
};

TEST_P(JournalSwap, AFifoSwappedInAtAnyOpenOfTheJournalHoldsNobody) { SwapSweep("fifo"); }

// mv would move the journal into a folder there, and on as if it had its name.
TEST_P(JournalSwap, AFolderSwappedInAtAnyStepOfTheJournalGetsNoJournalInIt) { SwapSweep("folder"); }

// Through a link, mv would move the journal out of the prefix.
TEST_P(JournalSwap, ALinkToAFolderSwappedInAtAnyStepOfTheJournalTakesNoJournalOutOfThePrefix) { SwapSweep("link"); }

INSTANTIATE_TEST_SUITE_P(Each, JournalSwap,
                         ::testing::Values(SwapShard{"setup", ".setup-journal", 1}, SwapShard{"setup", ".setup-journal", 2},
                                           SwapShard{"setup", ".setup-journal.tmp", 1},
                                           SwapShard{"setup", ".setup-journal.tmp", 2},
                                           SwapShard{"recover", ".setup-journal", 1},
                                           SwapShard{"recover", ".setup-journal", 2},
                                           SwapShard{"recover", ".setup-journal.tmp", 1},
                                           SwapShard{"recover", ".setup-journal.tmp", 2}),
                         [](const ::testing::TestParamInfo<SwapShard>& info) {
                             return std::string(info.param.program) +
                                    (std::string(info.param.name) == ".setup-journal" ? "_journal" : "_tmp") +
                                    (info.param.first == 1 ? "_odd" : "_even");
                         });

// A first install killed while it writes its journal has changed nothing but
// the prefix it made: the recover that finds it takes that prefix away again,
// and the folders above it that it made, and says nothing. An empty prefix
// the user made stays. So it is when the setup is killed before the journal
// has its first file line: it writes that it made the prefix at once.
TEST_F(InstallTree, AnInstallKilledWhileItWritesItsJournalLeavesThePrefixAsItWas)
{
    std::string medium = MakeMedium();
    LightenPart(medium + "/terminal");
    const struct {
        const char* what;
        bool madeByUser;
        const char* below = "";  // the prefix below a folder that the setup makes too
        bool atItsFirstRm = false;  // killed, with its process group, as it first runs rm
    } cases[] = {{"a prefix the setup made", false},
                 {"an empty prefix of the user", true},
                 {"a prefix the setup made with the folder above it", false, "/inner"},
                 {"a prefix the setup made, killed before its journal names a file", false, "", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string top = Box / ("prefix" + std::to_string(++n));
        std::string prefix = top + c.below;
        if (c.madeByUser) fs::create_directory(prefix);
        std::string out = Box / ("killed" + std::to_string(n) + ".txt");
        if (c.atItsFirstRm) {
            std::string path = StandIns("stand-ins" + std::to_string(n), {{"rm", "kill -9 0\n"}});
            pid_t pid = installer_test::Spawn({medium + "/terminal/setup"}, Env({"V560_PREFIX=" + prefix, path}), out,
                                              Box / "work", true);
            EXPECT_EQ(WaitExit(pid, 60), -2000 - SIGKILL) << ReadAll(out);
            ASSERT_TRUE(Exists(prefix)) << "the setup was killed before it made the prefix";
        } else {
            pid_t pid = StartSetup(medium + "/terminal/setup", prefix, out, "journal-written");
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(WaitForText(out, "setup: paused journal-written\n")) << ReadAll(out);
            kill(pid, SIGKILL);
            EXPECT_EQ(WaitExit(pid, 60), -2000 - SIGKILL);
            ASSERT_TRUE(Exists(prefix + "/.setup-journal.tmp"));
        }
        std::string again = Box / ("recover" + std::to_string(n) + ".txt");
        EXPECT_EQ(installer_test::Run({medium + "/recover"}, Env({"V560_PREFIX=" + prefix}), again, Box / "work"), 0)
            << ReadAll(again);
        EXPECT_EQ(ReadAll(again), "");
        EXPECT_EQ(Exists(prefix), c.madeByUser);
        EXPECT_EQ(Exists(top), c.madeByUser);
        if (c.madeByUser) {
            EXPECT_TRUE(Snapshot(prefix).size() == 1) << "the user's prefix is not left empty";
        }
    }
}

// A recover that undoes a first install and is killed as the journal goes,
// before the prefix the install made is removed: the journal is then one
// cut off while it was written, which says who made the prefix, and the next
// recover takes the empty prefix away.
TEST_F(InstallTree, ARecoverKilledAsItEndsAnUndoneFirstInstallLeavesNoPrefix)
{
    std::string medium = MakeMedium();
    LightenPart(medium + "/terminal");
    std::string prefix = Box / "prefix";
    std::string out = Box / "killed.txt";
    pid_t pid = StartSetup(medium + "/terminal/setup", prefix, out, "after-move-2");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForText(out, "setup: paused after-move-2\n")) << ReadAll(out);
    kill(pid, SIGKILL);
    EXPECT_EQ(WaitExit(pid, 60), -2000 - SIGKILL);
    // The recover syncs the prefix once after it records the undo and once
    // as the journal goes; the second time it is killed with its process group.
    std::string count = Box / "syncs";
    std::string path = StandIns("stand-ins", {{"sync", "if [ \"$1:$2\" = \"--:" + prefix + "\" ]; then\n"
                                                        "  n=$(($(cat " + count + " 2>/dev/null || echo 0) + 1)); echo $n > " + count + "\n"
                                                        "  [ $n = 2 ] && kill -9 0\n"
                                                        "fi\nexec /bin/sync \"$@\"\n"}});
    std::string first = Box / "recover1.txt";
    pid = installer_test::Spawn({medium + "/recover"}, Env({"V560_PREFIX=" + prefix, path}), first, Box / "work", true);
    EXPECT_EQ(WaitExit(pid, 60), -2000 - SIGKILL) << ReadAll(first);
    ASSERT_EQ(ReadAll(count), "2\n") << ReadAll(first);
    std::string again = Box / "recover2.txt";
    EXPECT_EQ(installer_test::Run({medium + "/recover"}, Env({"V560_PREFIX=" + prefix}), again, Box / "work"), 0)
        << ReadAll(again);
    EXPECT_EQ(ReadAll(again), "");
    EXPECT_FALSE(Exists(prefix)) << "the empty prefix of the undone first install is left";
}

// An undo whose journal, written anew with its mark, cannot take its name
// again, as something else was put there (a FIFO, a folder, a link), leaves
// it whole as .setup-journal.tmp and says that it is there. A recover then
// keeps both and says so; once the name is free it goes by that journal,
// never taking it for one cut off while it was written.
TEST_F(InstallTree, AnUndoJournalThatCannotTakeItsNameIsGoneByWhereItIs)
{
    std::string medium = MakeMedium();
    std::string part = medium + "/terminal";
    LightenPart(part);
    // The reader counts the renames of a journal to the journal's name.
    SwapInReader(medium, "rename:*/.setup-journal");
    const std::string undone =
        "setup: an interrupted install of The V560 terminal into @P@ was undone: the files there are those from before it\n";
    const struct {
        const char* kind;
        const char* refused;  // why the rename is refused
        const char* notRead;  // why what stands at the journal's name is no journal
        bool stopped;         // the setup's own undo, as it is stopped; else a recover's after a kill
    } cases[] = {
        {"fifo", "it is not a regular file", "is not a regular file", false},
        {"folder", "Is a directory", "is not a regular file", false},
        {"link", "it is a symbolic link", "is a symbolic link, which a journal never is", false},
        {"fifo", "it is not a regular file", "is not a regular file", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.stopped ? " as a stopped setup undoes" : " as a recover undoes"));
        std::string prefix = Box / ("old" + std::to_string(++n));
        fs::create_directory(prefix + ".outside");
        OldTree(prefix);
        auto before = Snapshot(prefix);
        // The environment of a run that swaps at its AT-th rename (0: none).
        auto env = [&](const std::string& run, int at) {
            return Env({"V560_PREFIX=" + prefix, "V560_SETUP_TEST_PAUSE=after-move-2", "SWAP_KIND=" + std::string(c.kind),
                        "SWAP_AT=" + std::to_string(at), "SWAP_COUNT=" + prefix + "." + run + ".count",
                        "SWAP_NAME=" + prefix + "/.setup-journal", "SWAP_OUTSIDE=" + prefix + ".outside"});
        };
        auto says = [&](const std::string& text) { return Replace(text, {{"@P@", prefix}}); };
        std::string out = prefix + ".setup.txt";
        // The setup renames its own journal first; the undo's is the next.
        pid_t pid = installer_test::Spawn({part + "/setup"}, env("setup", c.stopped ? 2 : 0), out, Box / "work", true);
        ASSERT_TRUE(WaitForText(out, "setup: paused after-move-2\n")) << ReadAll(out);
        std::string left = "@P@/.setup-journal.tmp records what is left, and once @P@/.setup-journal is moved away ";
        if (c.stopped) {
            kill(pid, SIGTERM);
            EXPECT_EQ(WaitExit(pid, 60), -2000 - SIGTERM) << ReadAll(out);
            EXPECT_EQ(ReadAll(out), says("setup: paused after-move-2\nsetup: cannot write @P@/.setup-journal: " +
                                         std::string(c.refused) + "\nsetup: stopped by SIGTERM; not every old file could "
                                         "be put back in @P@; " + left + "the next setup or the installer tries again\n"));
        } else {
            kill(pid, SIGKILL);
            EXPECT_EQ(WaitExit(pid, 60), -2000 - SIGKILL);
            std::string first = prefix + ".recover.txt";
            EXPECT_EQ(installer_test::Run({medium + "/recover"}, env("first", 1), first, Box / "work"), 1) << ReadAll(first);
            EXPECT_EQ(ReadAll(first), says("setup: cannot write @P@/.setup-journal: " + std::string(c.refused) +
                                           "\nsetup: an interrupted install of The V560 terminal into @P@ could not be "
                                           "undone wholly; " + left + "the next setup tries again\n"));
        }
        ASSERT_TRUE(Exists(prefix + "/.setup-journal.tmp"));
        // With the name still taken, both are kept and nothing changes.
        auto kept = Snapshot(prefix);
        std::string second = prefix + ".second.txt";
        EXPECT_EQ(installer_test::Run({medium + "/recover"}, env("second", 0), second, Box / "work"), 1) << ReadAll(second);
        EXPECT_EQ(ReadAll(second), says("setup: cannot set right an interrupted install into @P@: its journal is "
                                        "@P@/.setup-journal.tmp, as @P@/.setup-journal " + std::string(c.notRead) +
                                        "; both are kept and nothing was changed: once @P@/.setup-journal is moved away, "
                                        "the next setup or recover sets the install right\n"));
        EXPECT_EQ(Snapshot(prefix), kept);
        // The user moves it away: the install is undone by the journal where it is.
        fs::remove_all(prefix + "/.setup-journal");
        std::string third = prefix + ".third.txt";
        EXPECT_EQ(installer_test::Run({medium + "/recover"}, env("third", 0), third, Box / "work"), 0) << ReadAll(third);
        EXPECT_EQ(ReadAll(third), says(undone));
        EXPECT_EQ(Snapshot(prefix), before);
        EXPECT_TRUE(fs::is_empty(prefix + ".outside"));
    }
}

// A recover that finds the prefix's lock held, as by a setup killed and
// still ending, waits for it as a setup does and says so; then it sets right
// what that setup left.
TEST_F(InstallTree, ARecoverWaitsForTheLockOfASetupStillEnding)
{
    std::string medium = MakeMedium();
    LightenPart(medium + "/terminal");
    std::string prefix = Box / "old";
    OldTree(prefix);
    auto before = Snapshot(prefix);
    std::string out = Box / "killed.txt";
    pid_t pid = StartSetup(medium + "/terminal/setup", prefix, out, "after-move-2");
    ASSERT_TRUE(WaitForText(out, "setup: paused after-move-2\n")) << ReadAll(out);
    kill(pid, SIGKILL);
    EXPECT_EQ(WaitExit(pid, 60), -2000 - SIGKILL);
    // The lock a setup takes, held here until the recover says that it waits.
    int lock = open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    std::string again = Box / "recover.txt";
    pid = installer_test::Spawn({medium + "/recover"}, Env({"V560_PREFIX=" + prefix}), again, Box / "work", true);
    const std::string waits = "setup: another setup is installing into " + prefix + "; this one waits until it has ended\n";
    // Until it says so, or ends without waiting.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    siginfo_t ended{};
    while (ReadAll(again).find(waits) == std::string::npos && std::chrono::steady_clock::now() < end) {
        if (waitid(P_PID, id_t(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(lock);
    EXPECT_EQ(WaitExit(pid, 60), 0) << ReadAll(again);
    EXPECT_EQ(ReadAll(again), waits + "setup: the other setup has ended; this one now sets right what is left in " +
                                  prefix + "\nsetup: an interrupted install of The V560 terminal into " + prefix +
                                  " was undone: the files there are those from before it\n");
    EXPECT_EQ(Snapshot(prefix), before);
}

// A recover that waits for another setup's lock ends at once on INT (as by
// Ctrl-C, to its process group), TERM (as by kill, to it alone) or HUP (as by
// a hang-up, to its group), as a setup stopped while it waits does, at
// whatever moment of its wait the signal comes: as it starts, as it says that
// it waits (while its wait is being started), and later. It says that it
// changed nothing and ends by that signal; nothing of it stays behind (no
// process of its group, none with the prefix open, so the lock is free at
// once); the prefix, with the journal of the setup cut off there, is as it was.
TEST_F(InstallTree, ARecoverStoppedWhileItWaitsEndsAtOnceAndChangesNothing)
{
    std::string medium = MakeMedium();
    std::string prefix = Box / "old";
    int lock = -1;  // another setup's, for as long as the row runs
    std::map<std::string, std::string> cutOff;
    ASSERT_NO_FATAL_FAILURE(CutOffAndLocked(medium, prefix, lock, cutOff));
    const std::string waits = "setup: another setup is installing into " + prefix + "; this one waits until it has ended\n";
    const struct {
        const char* name;
        int signal;
        bool group;
    } signals[] = {{"INT", SIGINT, true}, {"TERM", SIGTERM, false}, {"HUP", SIGHUP, true}};
    const struct {
        const char* what;
        bool afterLine;  // sent once it says that it waits, else as soon as it runs
        int delayUs;
        bool held = false;  // held by the test hook inside the start of its wait, where the wait's pid is not yet known
    } moments[] = {{"as it starts", false, 0},          {"as it says that it waits", true, 0},
                   {"0.5 ms after that", true, 500},     {"2 ms after that", true, 2000},
                   {"10 ms after that", true, 10000},    {"well into its wait", true, 200000},
                   {"while its wait is being started", true, 0, true}};
    const std::string paused = "setup: paused lock-wait-start\n";
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : signals) {
            for (const auto& m : moments) {
                SCOPED_TRACE(std::string(c.name) + " " + m.what);
                int out = -1;
                std::vector<std::string> env = {"V560_PREFIX=" + prefix};
                if (m.held) env.push_back("V560_SETUP_TEST_PAUSE=lock-wait-start");
                pid_t pid = SpawnToPipe({medium + "/recover"}, Env(env), &out);
                ASSERT_GT(pid, 0);
                std::string said;
                if (m.afterLine) {
                    EXPECT_TRUE(ReadUntil(out, &said, m.held ? waits + paused : waits, 60)) << said;
                }
                if (m.delayUs) std::this_thread::sleep_for(std::chrono::microseconds(m.delayUs));
                kill(c.group ? -pid : pid, c.signal);
                // Its wait would last as long as this test holds the lock: the
                // bound only ends a recover that ignores the signal.
                EXPECT_EQ(WaitExit(pid, 10), -2000 - c.signal) << said;
                ReadUntil(out, &said, "", 5);
                close(out);
                const std::string stopped = "setup: stopped by SIG" + std::string(c.name) + "; nothing was changed in " + prefix + "\n";
                // Its own lines only: a signal that comes before it has set
                // its traps ends it at once and without a word.
                if (m.afterLine)
                    EXPECT_EQ(said, waits + (m.held ? paused : "") + stopped);
                else
                    EXPECT_TRUE(said.empty() || said == stopped || said == waits + stopped) << said;
                EXPECT_TRUE(GroupGone(pid)) << "a process of the stopped recover outlives it";
                EXPECT_TRUE(NobodyHolds(prefix)) << "a process of the stopped recover has the prefix open";
                EXPECT_EQ(Snapshot(prefix), cutOff);
                // Once the other setup ends, the lock is free at once.
                close(lock);
                lock = LockFolder(prefix, false);
                EXPECT_GE(lock, 0) << "the lock is held after the other setup ended";
                if (lock < 0) {
                    // Something of the recover took it: the rest of the row waits its turn.
                    lock = LockFolder(prefix, true);
                    ASSERT_GE(lock, 0);
                }
                if (HasFailure()) {
                    close(lock);
                    return;
                }
            }
        }
    }
    close(lock);
}

// A waiting setup stopped by HUP or TERM to its group (a hang-up, a kill of
// the job) says its own lines and nothing of the shell's ("Hangup",
// "Terminated"), however often, and at whatever moment of its wait, and
// leaves no process behind.
TEST_F(InstallTree, AWaitingSetupStoppedByAHangUpOrTermSaysOnlyItsOwnLines)
{
    std::string medium = MakeMedium();
    std::string prefix = Box / "old";
    OldTree(prefix);
    auto before = Snapshot(prefix);
    int lock = LockFolder(prefix, true);
    ASSERT_GE(lock, 0);
    const std::string waits = "setup: another setup is installing into " + prefix + "; this one waits until it has ended\n";
    const int delaysUs[] = {0, 300, 1000, 3000, 20000};
    for (int run = 0; run < 50; ++run) {
        const int sig = run % 2 ? SIGTERM : SIGHUP;
        const std::string name = run % 2 ? "TERM" : "HUP";
        SCOPED_TRACE(name + " run " + std::to_string(run));
        int out = -1;
        pid_t pid = SpawnToPipe({medium + "/tools/setup"}, Env({"V560_PREFIX=" + prefix}), &out);
        ASSERT_GT(pid, 0);
        std::string said;
        EXPECT_TRUE(ReadUntil(out, &said, waits, 60)) << said;
        std::this_thread::sleep_for(std::chrono::microseconds(delaysUs[(run / 2) % 5]));
        kill(-pid, sig);
        EXPECT_EQ(WaitExit(pid, 10), -2000 - sig) << said;
        ReadUntil(out, &said, "", 5);
        close(out);
        EXPECT_EQ(said, waits + "setup: stopped by SIG" + name + "; nothing was changed in " + prefix + "\n");
        // Nor does anything of it stay behind, waiting for the lock.
        EXPECT_TRUE(GroupGone(pid)) << "a process of the stopped setup outlives it";
        if (HasFailure()) break;
    }
    close(lock);
    EXPECT_EQ(Snapshot(prefix), before);
}

// While the medium's recover waits for another setup, the installer shows a
// window that says so, with the prefix, and whose button stops the wait: the
// recover then ends having changed nothing and the form opens, without a box,
// whenever during the wait the button is pressed; nothing of recover stays
// behind with the prefix open, so the lock is free at once. A wait that
// reaches the installer's bound is stopped the same way, and the box then
// says that recover waited, with what it said. Here the wait's flock starts
// slowly and takes no signal until it runs, as a shell's child does before it
// has become the program: a stop in that time must end it all the same.
TEST_F(InstallTree, TheInstallerShowsARecoverThatWaitsForAnotherSetup)
{
    std::string medium = MakeMedium();
    std::string prefix = Box / "old";
    int lock = -1;  // another setup's, for as long as the row runs
    std::map<std::string, std::string> cutOff;
    ASSERT_NO_FATAL_FAILURE(CutOffAndLocked(medium, prefix, lock, cutOff));
    const std::string slowStart = StandIns("slow-flock", {{"flock", R"(case $1 in
-n) ;;
*) trap '' INT TERM HUP; sleep 1.5; trap - INT TERM HUP ;;
esac
exec /usr/bin/flock "$@"
)"}});
    const std::string waits = "setup: another setup is installing into " + prefix + "; this one waits until it has ended",
                      stopped = "setup: stopped by SIGTERM; nothing was changed in " + prefix;
    const std::string window = "wait \"Waiting for another setup\"\n"
                               "expect label_Reason \"^Another setup is installing into:\\n" + RegexQuote(prefix) +
                               "\\n\\nThe installer waits until it has ended\"\n";
    const struct {
        const char* what;
        std::string script;
        std::string bound;
    } cases[] = {
        {"stopped as the window opens", window + "click \"Stop waiting\"\nwait Quorvant\nquit\n", "120"},
        {"stopped a while into the wait", window + "sleep 400\nclick \"Stop waiting\"\nwait Quorvant\nquit\n", "120"},
        {"stopped by its close box late in the wait", window + "sleep 2500\nkey Escape\nwait Quorvant\nquit\n", "120"},
        {"past the bound",
         window + "box \"^recover waited 3 seconds for another setup to end and was stopped:\\n" + RegexQuote(stopped) +
             "$\" OK 60\nwait Quorvant\nquit\n",
         "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(Box / "wait.uis", c.script);
        std::remove((Box / "log.txt").c_str());
        EXPECT_EQ(installer_test::Run({medium + "/installer"},
                                      Env({"WLIB_UISCRIPT=" + (Box / "wait.uis"), "V560_PREFIX=" + prefix,
                                           "V560_RECOVER_WAIT=" + c.bound, slowStart}),
                                      Box / "log.txt", Box / "work"),
                  0)
            << Log();
        // What recover said is on the installer's standard error.
        EXPECT_NE(Log().find(waits + "\n" + stopped + "\n"), std::string::npos) << Log();
        EXPECT_TRUE(NobodyHolds(prefix)) << "a process of the stopped recover has the prefix open";
        EXPECT_EQ(Snapshot(prefix), cutOff);
        close(lock);
        lock = LockFolder(prefix, false);
        EXPECT_GE(lock, 0) << "the lock is held after the other setup ended";
        if (lock < 0) lock = LockFolder(prefix, true);
        ASSERT_GE(lock, 0);
    }
    close(lock);
}

// Once the other setup has ended, recover holds the prefix and sets it right
// however long that takes (here a sync that the test holds): the installer's
// window then says so and offers no stop, the close box or Escape stops
// nothing, and the box after says what recover did, never that it waits. An
// ordinary wait, whose other setup left nothing to set right, ends in a box
// that says so.
TEST_F(InstallTree, TheInstallerWaitsForARecoverThatSetsThePrefixRight)
{
    std::string medium = MakeMedium();
    std::string prefix = Box / "old";
    int lock = -1;
    std::map<std::string, std::string> cutOff;
    ASSERT_NO_FATAL_FAILURE(CutOffAndLocked(medium, prefix, lock, cutOff));
    // The state the cut-off install is undone to: the old tree.
    const std::map<std::string, std::string> old = OldTreeSnapshot();
    const std::string held = Box / "held-sync", release = Box / "release-sync";
    const std::string slowSync = HeldSync(held, release, 600);
    const std::string window = "wait \"Waiting for another setup\"\n"
                               "expect label_Reason \"^Another setup is installing into:\\n" + RegexQuote(prefix) + "\\n\"\n";
    struct Case {
        const char* what;
        bool journalLeft;  // the other setup ended with the cut-off install still to set right
        std::string box;
    } cases[] = {
        {"an install to undo", true,
         "setup: an interrupted install of The V560 terminal into " + prefix +
             " was undone: the files there are those from before it"},
        {"nothing left", false, "setup: nothing was left to set right in " + prefix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(held.c_str());
        std::remove(release.c_str());
        // Held in its sync, recover sets the prefix right while the window
        // says so; with nothing left it ends at once.
        const std::string settingRight = "wait \"Setting right what an interrupted setup left\" 60\n"
                                         "expect label_Reason \"^The other setup has ended\\. Now what an interrupted "
                                         "setup left is set right in:\\n" + RegexQuote(prefix) + "\\n\"\n"
                                         "dump " + (Box / "setting-right.txt") + "\n"
                                         "key Escape\n";
        WriteAll(Box / "wait.uis", window + (c.journalLeft ? settingRight : "") + "box \"^" + RegexQuote(c.box) +
                                       "$\" OK 120\nwait Quorvant\nquit\n");
        std::remove((Box / "log.txt").c_str());
        std::vector<std::string> env =
            Env({"WLIB_UISCRIPT=" + (Box / "wait.uis"), "V560_PREFIX=" + prefix, "V560_RECOVER_WAIT=120", slowSync});
        pid_t installer = installer_test::Spawn({medium + "/installer"}, env, Box / "log.txt", Box / "work");
        ASSERT_GT(installer, 0);
        EXPECT_TRUE(WaitForLog("uiscript: 2: expect label_Reason")) << Log();
        // The other setup ends: whole (nothing left), or leaving the cut-off install.
        if (!c.journalLeft) fs::remove(prefix + "/.setup-journal");
        close(lock);
        lock = -1;
        // Escape was pressed while recover set the prefix right, and its
        // sync goes on only once that was seen and recover waits in it.
        if (c.journalLeft) {
            EXPECT_TRUE(WaitForLog("uiscript: 6: key Escape")) << Log();
            EXPECT_TRUE(WaitForFile(held, 60)) << "recover's sync never came";
        }
        WriteAll(release, "");
        EXPECT_EQ(WaitExit(installer, 180), 0) << Log();
        if (c.journalLeft) {
            const std::string dump = ReadAll(Box / "setting-right.txt");
            EXPECT_NE(dump.find("PushButton cb_Stop \"Stop waiting\" [hidden"), std::string::npos) << dump;
            EXPECT_EQ(Snapshot(prefix), old);
        }
        EXPECT_TRUE(NobodyHolds(prefix));
        // For the next case: the cut-off install again, under another setup's lock.
        if (&c != &cases[std::size(cases) - 1]) {
            fs::remove_all(prefix);
            ASSERT_NO_FATAL_FAILURE(CutOffAndLocked(medium, prefix, lock, cutOff));
        }
    }
    if (lock >= 0) close(lock);
}

// A recover that gets the prefix's lock at once, with no other setup to wait
// for, and sets it right is waited for however long that takes, past the
// installer's bound (short here; recover's first sync is held until the bound
// has passed): its undo is never cut off, the prefix is the old tree again and
// the box says what recover did.
TEST_F(InstallTree, TheInstallerWaitsPastItsBoundForARecoverThatHoldsThePrefix)
{
    std::string medium = MakeMedium();
    std::string prefix = Box / "old";
    int lock = -1;
    std::map<std::string, std::string> cutOff;
    ASSERT_NO_FATAL_FAILURE(CutOffAndLocked(medium, prefix, lock, cutOff));
    close(lock);
    // The state the cut-off install is undone to: the old tree.
    const std::map<std::string, std::string> old = OldTreeSnapshot();
    const std::string held = Box / "held-sync", release = Box / "release-sync";
    const std::string slowSync = HeldSync(held, release, 1200);
    WriteAll(Box / "hold.uis", "box \"^" +
                                   RegexQuote("setup: an interrupted install of The V560 terminal into " + prefix +
                                              " was undone: the files there are those from before it") +
                                   "$\" OK 180\nwait Quorvant\nquit\n");
    const int bound = 2;
    pid_t installer = installer_test::Spawn(
        {medium + "/installer"},
        Env({"WLIB_UISCRIPT=" + (Box / "hold.uis"), "V560_PREFIX=" + prefix,
             "V560_RECOVER_WAIT=" + std::to_string(bound), slowSync}),
        Box / "log.txt", Box / "work");
    ASSERT_GT(installer, 0);
    EXPECT_TRUE(WaitForFile(held, 60)) << "recover's sync never came: " << Log();
    // The bound counts from recover's start, before its first sync: twice
    // as long from here, and it has passed for sure.
    std::this_thread::sleep_for(std::chrono::seconds(2 * bound));
    WriteAll(release, "");
    EXPECT_EQ(WaitExit(installer, 180), 0) << Log();
    EXPECT_EQ(Log().find("was stopped"), std::string::npos) << Log();
    EXPECT_EQ(Snapshot(prefix), old);
    EXPECT_TRUE(NobodyHolds(prefix));
}

// Two setups into one prefix take turns: the second says that it waits,
// changes nothing meanwhile, and installs once the first has ended, however
// that one ended; the first one's files are then whole, never a mix.
TEST_F(InstallTree, TwoSetupsIntoOnePrefixTakeTurns)
{
    std::string medium = MakeMedium();
    std::string tools = medium + "/tools";
    LightenPart(medium + "/terminal");
    LightenPart(tools);
    struct Case {
        const char* name;
        int signal;
        std::string firstSays, secondSays;  // with @P@ for the prefix
        bool waitingStopped = false;  // the signal goes to the waiting setup, and the first then goes on
        const char* pause = "after-move-2";
    } cases[] = {
        {"TERM", SIGTERM, "setup: stopped by SIGTERM; nothing was changed in @P@\n", ""},
        {"KILL", SIGKILL, "",
         "setup: an interrupted install of The V560 terminal into @P@ was undone: the files there are those from "
         "before it\n"},
        // Stopped while it waits, the second one touches nothing of the first
        // one's, here its journal still being written.
        {"TERM to the waiting one", SIGTERM, "The V560 terminal installed into @P@\n",
         "setup: stopped by SIGTERM; nothing was changed in @P@\n", true, "journal-written"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string prefix = Box / ("old-" + std::to_string(++n));
        OldTree(prefix);
        auto before = Snapshot(prefix);
        std::string first = Box / ("first-" + std::to_string(n) + ".txt");
        std::string second = Box / ("second-" + std::to_string(n) + ".txt");
        const std::string paused = std::string("setup: paused ") + c.pause + "\n";
        pid_t a = StartSetup(medium + "/terminal/setup", prefix, first, c.pause);
        ASSERT_GT(a, 0);
        ASSERT_TRUE(WaitForText(first, paused)) << ReadAll(first);
        pid_t b = StartSetup(tools + "/setup", prefix, second);
        ASSERT_GT(b, 0);
        const std::string waits =
            "setup: another setup is installing into " + prefix + "; this one waits until it has ended\n";
        ASSERT_TRUE(WaitForText(second, waits)) << ReadAll(second);
        for (const char* p : {"tlc", "v560cmd", ".tlc.new", ".v560cmd.new"}) EXPECT_FALSE(Exists(prefix + "/bin/" + p)) << p;
        if (c.waitingStopped) {
            kill(b, c.signal);
            EXPECT_EQ(WaitExit(b, 60), -2000 - c.signal) << ReadAll(second);
            kill(a, SIGUSR1);
            EXPECT_EQ(WaitExit(a, 120), 0) << ReadAll(first);
            EXPECT_EQ(ReadAll(first), paused + Replace(c.firstSays, {{"@P@", prefix}}));
            EXPECT_EQ(ReadAll(second), waits + Replace(c.secondSays, {{"@P@", prefix}}));
            // The terminal is the new one, whole, and nothing of the tools is there.
            auto installed = Contents(prefix);
            for (auto it = installed.begin(); it != installed.end();)
                it = fs::path(it->first).filename().string()[0] == '.' ? installed.erase(it) : std::next(it);
            EXPECT_EQ(installed, PartTree(medium + "/terminal"));
            continue;
        }

        kill(a, c.signal);
        EXPECT_EQ(WaitExit(a, 60), -2000 - c.signal) << ReadAll(first);
        EXPECT_EQ(WaitExit(b, 60), 0) << ReadAll(second);
        EXPECT_EQ(ReadAll(first), paused + Replace(c.firstSays, {{"@P@", prefix}}));
        EXPECT_EQ(ReadAll(second), waits + Replace(c.secondSays, {{"@P@", prefix}}) +
                                       "The TALIX compiler and the command-line tool installed into " + prefix + "\n");
        // The terminal's files are the old ones, the tools the new ones, and nothing else is there.
        auto after = Snapshot(prefix);
        for (const char* p : {"tlc", "v560cmd"}) {
            EXPECT_EQ(ReadAll(prefix + "/bin/" + p), ReadAll(tools + "/bin/" + p)) << p;
            after.erase(std::string("/bin/") + p);
        }
        // And the record of what the tools' install put there.
        EXPECT_TRUE(after.erase("/.setup-record"));
        EXPECT_EQ(after, before);
    }
}

}  // namespace
