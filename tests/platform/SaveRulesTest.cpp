// Saving by the rules of TReplacementFile. Each row makes what the output name is, saves to it in a child
// process and checks what the name, its file and the directory are afterwards: as this user, and also as
// nobody when this is root. Every row runs with unnamed temporary files and again with named ones, as on a
// file system without unnamed files. Then a save killed while it writes leaves the old file and no debris.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/system/Exceptions.h"
#include "platform/system/ReplacementFile.h"
#include "platform/system/Streams.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

constexpr uid_t NobodyUid = 65534;
constexpr gid_t NobodyGid = 65534;
const std::string OldContent = "the old file, longer than the new";
const std::string NewContent = "new";

struct TActor {
    const char* Name;
    bool Nobody;  // the child drops to nobody
};

// A directory for one test, removed with everything in it (read-only folders included).
class TScratch {
  public:
    TScratch() {
        std::string pattern = ::testing::TempDir() + "zv_save_XXXXXX";
        FPath = ::mkdtemp(pattern.data());
        ::chmod(FPath.c_str(), 0755);
    }
    ~TScratch() {
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(FPath, error))
            if (entry.is_directory(error) && !entry.is_symlink(error)) ::chmod(entry.path().c_str(), 0755);
        fs::remove_all(FPath, error);
    }
    const std::string& Path() const { return FPath; }

  private:
    std::string FPath;
};

// The directory of one row and the helpers that make its files, owned by the actor unless said.
struct TRowDir {
    std::string Dir;
    TActor Actor;
    pid_t Reader = -1;  // a process reading a FIFO

    std::string Path(const std::string& Name) const { return Dir + "/" + Name; }
    bool ActorIsRoot() const { return Actor.Nobody ? false : ::geteuid() == 0; }
    void Own(const std::string& Name) const {
        if (Actor.Nobody) ::lchown(Path(Name).c_str(), NobodyUid, NobodyGid);
    }
    void Write(const std::string& Name, mode_t Mode, bool Owned = true) const {
        std::ofstream(Path(Name), std::ios::binary) << OldContent;
        ::chmod(Path(Name).c_str(), Mode);
        if (Owned) Own(Name);
    }
    void Symlink(const std::string& Name, const std::string& Target) const {
        ASSERT_EQ(::symlink(Target.c_str(), Path(Name).c_str()), 0);
        Own(Name);
    }
    void Mkdir(const std::string& Name, mode_t Mode, bool Owned = true) const {
        ASSERT_EQ(::mkdir(Path(Name).c_str(), 0755), 0);
        if (Owned) Own(Name);
        ::chmod(Path(Name).c_str(), Mode);
    }
    std::string Read(const std::string& Name) const {
        std::ifstream in(Path(Name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    struct stat Stat(const std::string& Name) const {
        struct stat info {};
        ::stat(Path(Name).c_str(), &info);
        return info;
    }
    bool IsSymlink(const std::string& Name, const std::string& Target) const {
        char link[4096];
        const ssize_t n = ::readlink(Path(Name).c_str(), link, sizeof(link));
        return n > 0 && std::string(link, std::size_t(n)) == Target;
    }
};

// Saves NewContent to Target in a child process as the actor; "" on success, else the exception's class.
std::string SaveInChild(const TActor& Actor, bool Named, const std::string& Target) {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        std::string outcome;
        if (Actor.Nobody &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(NobodyGid, NobodyGid, NobodyGid) != 0 ||
             ::setresuid(NobodyUid, NobodyUid, NobodyUid) != 0))
            outcome = "cannot become nobody";
        else
            try {
                TReplacementFile::UseNamedTemporaryFiles(Named);
                TReplacementFile file(Target);
                file.Stream().WriteBuffer(NewContent.data(), std::int64_t(NewContent.size()));
                file.Commit();
            } catch (const Exception& e) {
                outcome = e.ClassName();
            }
        ::write(ends[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string outcome;
    char buffer[256];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof(buffer))) > 0;)
        outcome.append(buffer, std::size_t(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return outcome;
}

// A POSIX access ACL (version 2): owner rw, user nobody r, group r, mask r, others nothing.
std::vector<std::uint8_t> SampleAcl() {
    std::vector<std::uint8_t> acl;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl.push_back(std::uint8_t(v >> (8 * i)));
    };
    put(2, 4);
    for (auto [tag, perm, id] : {std::tuple{0x01u, 6u, 0xFFFFFFFFu}, std::tuple{0x02u, 4u, NobodyUid},
                                 std::tuple{0x04u, 4u, 0xFFFFFFFFu}, std::tuple{0x10u, 4u, 0xFFFFFFFFu},
                                 std::tuple{0x20u, 0u, 0xFFFFFFFFu}}) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return acl;
}

struct TRule {
    const char* name;
    std::string target;  // in the row's directory
    // Makes the row's files; false skips the row for this actor (with the reason in Skip).
    std::function<bool(TRowDir&, std::string& Skip)> setup;
    std::function<void(const TRowDir&, const std::string& Outcome, const struct stat& Before)> check;
};

mode_t Umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

std::vector<TRule> Rules() {
    const std::string longName(255, 'n');
    return {
        {"a new name makes a file with the mode that the umask leaves", "out",
         [](TRowDir&, std::string&) { return true; },
         [](const TRowDir& d, const std::string& outcome, const struct stat&) {
             EXPECT_EQ(outcome, "");
             EXPECT_EQ(d.Read("out"), NewContent);
             EXPECT_EQ(d.Stat("out").st_mode & 07777, 0666 & ~Umask());
         }},
        {"a chain of symlinks stays, its final target is replaced with its mode", "out",
         [](TRowDir& d, std::string&) {
             d.Write("real", 0640);
             d.Symlink("link", "real");
             d.Symlink("out", "link");
             return true;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat& before) {
             EXPECT_EQ(outcome, "");
             EXPECT_TRUE(d.IsSymlink("out", "link"));
             EXPECT_TRUE(d.IsSymlink("link", "real"));
             EXPECT_EQ(d.Read("real"), NewContent);
             EXPECT_EQ(d.Stat("real").st_mode & 07777, 0640u);
             EXPECT_NE(d.Stat("real").st_ino, before.st_ino) << "replaced, not written over";
         }},
        {"a dangling symlink stays and its target is made", "out",
         [](TRowDir& d, std::string&) {
             d.Symlink("out", "made");
             return true;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat&) {
             EXPECT_EQ(outcome, "");
             EXPECT_TRUE(d.IsSymlink("out", "made"));
             EXPECT_EQ(d.Read("made"), NewContent);
         }},
        {"a symlink to a directory is refused and stays", "out",
         [](TRowDir& d, std::string&) {
             d.Mkdir("folder", 0755);
             d.Symlink("out", "folder");
             return true;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat&) {
             EXPECT_EQ(outcome, "EFCreateError");
             EXPECT_TRUE(d.IsSymlink("out", "folder"));
             EXPECT_TRUE(fs::is_empty(d.Path("folder")));
         }},
        {"a character device is written straight and stays", "out",
         [](TRowDir& d, std::string&) {
             // A node of our own when we may make one; /dev/null itself cannot be replaced by others.
             if (::geteuid() == 0) {
                 if (::mknod(d.Path("out").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return false;
                 ::chmod(d.Path("out").c_str(), 0666);
             } else {
                 d.Symlink("out", "/dev/null");
             }
             return true;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat&) {
             EXPECT_EQ(outcome, "");
             EXPECT_TRUE(S_ISCHR(d.Stat("out").st_mode));
             EXPECT_EQ(d.Stat("out").st_rdev, makedev(1, 3));
         }},
        {"a FIFO is written straight and stays", "out",
         [](TRowDir& d, std::string&) {
             if (::mkfifo(d.Path("out").c_str(), 0666) != 0) return false;
             ::chmod(d.Path("out").c_str(), 0666);
             d.Reader = ::fork();
             if (d.Reader == 0) {  // copies what comes through into "received"
                 const int in = ::open(d.Path("out").c_str(), O_RDONLY);
                 const int out = ::open(d.Path("received").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                 char buffer[256];
                 for (ssize_t n; (n = ::read(in, buffer, sizeof(buffer))) > 0;)
                     ::write(out, buffer, std::size_t(n));
                 ::_exit(0);
             }
             return true;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat&) {
             EXPECT_EQ(outcome, "");
             const bool fifo = S_ISFIFO(d.Stat("out").st_mode);
             EXPECT_TRUE(fifo);
             if (!fifo) ::kill(d.Reader, SIGKILL);  // it waits for a writer that will not come
             int status = 0;
             ::waitpid(d.Reader, &status, 0);
             EXPECT_EQ(d.Read("received"), NewContent);
         }},
        {"a file with two hard links is written in place, both names see it", "out",
         [](TRowDir& d, std::string&) {
             d.Write("out", 0644);
             return ::link(d.Path("out").c_str(), d.Path("other").c_str()) == 0;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat& before) {
             EXPECT_EQ(outcome, "");
             EXPECT_EQ(d.Stat("out").st_ino, before.st_ino);
             EXPECT_EQ(d.Stat("out").st_nlink, 2u);
             EXPECT_EQ(d.Read("other"), NewContent);
         }},
        {"a private file stays private", "out",
         [](TRowDir& d, std::string&) {
             d.Write("out", 0600);
             return true;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat& before) {
             EXPECT_EQ(outcome, "");
             EXPECT_EQ(d.Read("out"), NewContent);
             EXPECT_EQ(d.Stat("out").st_mode & 07777, 0600u);
             EXPECT_NE(d.Stat("out").st_ino, before.st_ino);
         }},
        {"a read-only file is refused unless we may write it anyway (root), then it stays read-only", "out",
         [](TRowDir& d, std::string&) {
             d.Write("out", 0444);
             return true;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat&) {
             EXPECT_EQ(outcome, d.ActorIsRoot() ? "" : "EFCreateError");
             EXPECT_EQ(d.Read("out"), d.ActorIsRoot() ? NewContent : OldContent);
             EXPECT_EQ(d.Stat("out").st_mode & 07777, 0444u);
         }},
        {"a writable file in a read-only directory is written in place", "ro/out",
         [](TRowDir& d, std::string&) {
             d.Mkdir("ro", 0755);
             d.Write("ro/out", 0644);
             ::chmod(d.Path("ro").c_str(), 0555);
             return true;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat& before) {
             EXPECT_EQ(outcome, "");
             EXPECT_EQ(d.Read("ro/out"), NewContent);
             if (!d.ActorIsRoot()) {
                 EXPECT_EQ(d.Stat("ro/out").st_ino, before.st_ino);
             }
         }},
        {"another's writable file in another's sticky directory is written in place", "sticky/out",
         [](TRowDir& d, std::string& skip) {
             if (!d.Actor.Nobody) {
                 skip = "needs a second user: runs as nobody when the tests run as root";
                 return false;
             }
             d.Mkdir("sticky", 01777, false);
             d.Write("sticky/out", 0666, false);
             return true;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat& before) {
             EXPECT_EQ(outcome, "");
             EXPECT_EQ(d.Read("sticky/out"), NewContent);
             EXPECT_EQ(d.Stat("sticky/out").st_ino, before.st_ino);
             EXPECT_EQ(d.Stat("sticky/out").st_uid, before.st_uid);
         }},
        {"a name of 255 bytes is replaced", longName,
         [longName](TRowDir& d, std::string&) {
             d.Write(longName, 0644);
             return true;
         },
         [longName](const TRowDir& d, const std::string& outcome, const struct stat&) {
             EXPECT_EQ(outcome, "");
             EXPECT_EQ(d.Read(longName), NewContent);
         }},
        {"root keeps another user's owner and group", "out",
         [](TRowDir& d, std::string& skip) {
             if (!d.ActorIsRoot()) {
                 skip = "only root may give a file to another user";
                 return false;
             }
             d.Write("out", 0640);
             return ::chown(d.Path("out").c_str(), NobodyUid, NobodyGid) == 0;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat& before) {
             EXPECT_EQ(outcome, "");
             EXPECT_EQ(d.Read("out"), NewContent);
             EXPECT_NE(d.Stat("out").st_ino, before.st_ino);
             EXPECT_EQ(d.Stat("out").st_uid, NobodyUid);
             EXPECT_EQ(d.Stat("out").st_gid, NobodyGid);
             EXPECT_EQ(d.Stat("out").st_mode & 07777, 0640u);
         }},
        {"the access ACL is kept", "out",
         [](TRowDir& d, std::string& skip) {
             d.Write("out", 0640);
             const auto acl = SampleAcl();
             if (::setxattr(d.Path("out").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) !=
                 0) {
                 skip = "the file system has no ACLs";
                 return false;
             }
             return true;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat& before) {
             EXPECT_EQ(outcome, "");
             EXPECT_NE(d.Stat("out").st_ino, before.st_ino);
             std::vector<std::uint8_t> acl(256);
             const ssize_t n =
                 ::getxattr(d.Path("out").c_str(), "system.posix_acl_access", acl.data(), acl.size());
             acl.resize(n > 0 ? std::size_t(n) : 0);
             EXPECT_EQ(acl, SampleAcl());
         }},
    };
}

// Names in the directory (and its folders) that a save left: temporary files start with a dot.
std::vector<std::string> Debris(const std::string& Dir) {
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(Dir, error))
        if (entry.path().filename().string()[0] == '.') left.push_back(entry.path().string());
    return left;
}

std::vector<TActor> Actors() {
    std::vector<TActor> actors = {{"this user", false}};
    if (::geteuid() == 0) actors.push_back({"nobody", true});
    return actors;
}

TEST(SaveRules, EachKindOfOutputNameStaysWhatItWas) {
    if (::geteuid() != 0)
        std::cout
            << "[   NOTE   ] not root: the rows run as this user only; as root they also run as nobody\n";
    const TScratch scratch;
    int row = 0;
    for (const TActor& actor : Actors())
        for (const bool named : {false, true})
            for (const TRule& rule : Rules()) {
                SCOPED_TRACE(std::string(rule.name) + ", as " + actor.Name +
                             (named ? ", named temporary files" : ", unnamed temporary files"));
                TRowDir d{scratch.Path() + "/" + std::to_string(row++), actor};
                ASSERT_EQ(::mkdir(d.Dir.c_str(), 0755), 0);
                d.Own("");
                std::string skip;
                if (!rule.setup(d, skip)) {
                    if (!skip.empty() && !named)
                        std::cout << "[   SKIP   ] " << rule.name << " as " << actor.Name << ": " << skip
                                  << "\n";
                    continue;
                }
                const struct stat before = d.Stat(rule.target);
                const std::string outcome = SaveInChild(actor, named, d.Path(rule.target));
                rule.check(d, outcome, before);
                EXPECT_EQ(Debris(d.Dir), std::vector<std::string>{});
            }
}

TEST(SaveRules, ASaveKilledWhileWritingLeavesTheOldFileAndNoDebris) {
    const TScratch scratch;
    for (const bool named : {false, true})
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
            if (named && signal == SIGKILL) continue;  // no process can remove its files when killed so
            SCOPED_TRACE(std::string(strsignal(signal)) + (named ? ", named" : ", unnamed"));
            const std::string dir = scratch.Path() + "/" + std::to_string(signal) + (named ? "n" : "u");
            ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
            const std::string target = dir + "/out.bmp";
            std::ofstream(target, std::ios::binary) << OldContent;
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t child = ::fork();
            if (child == 0) {
                TReplacementFile::UseNamedTemporaryFiles(named);
                TReplacementFile file(target);
                file.Stream().WriteBuffer(NewContent.data(), std::int64_t(NewContent.size()));
                ::write(ready[1], "w", 1);
                for (;;)
                    ::pause();
            }
            ::close(ready[1]);
            char byte = 0;
            ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child wrote";
            ::close(ready[0]);
            ::kill(child, signal);
            int status = 0;
            ::waitpid(child, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "the signal took its course";
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(dir))
                names.push_back(entry.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{"out.bmp"});
            std::ifstream in(target, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), OldContent);
        }
}

// A save of several times the stretch that is handed to the writeback at once, in writes of odd sizes that
// cross the stretches, holds every byte.
TEST(SaveRules, ALargeSaveInPiecesHoldsEveryByte) {
    const std::string target = ::testing::TempDir() + "zv_large_save.bin";
    std::vector<std::uint8_t> bytes(std::size_t(13) << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 2654435761u >> 13);
    for (const std::int64_t piece :
         {std::int64_t(bytes.size()), std::int64_t(3 << 20) + 7, std::int64_t(999)}) {
        SCOPED_TRACE(piece);
        {
            TReplacementFile file(target);
            for (std::int64_t at = 0; at < std::int64_t(bytes.size()); at += piece)
                file.Stream().WriteBuffer(bytes.data() + at,
                                          std::min<std::int64_t>(piece, std::int64_t(bytes.size()) - at));
            file.Commit();
        }
        std::ifstream in(target, std::ios::binary);
        const std::vector<std::uint8_t> saved{std::istreambuf_iterator<char>(in), {}};
        EXPECT_TRUE(saved == bytes);
    }
    fs::remove(target);
}

}  // namespace
}  // namespace zv
