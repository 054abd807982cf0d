// Saving by the rules of TReplacementFile. Each row makes what the output name is, saves to it in a child
// process and checks what the name, its file and the directory are afterwards: as this user, and also as
// nobody when this is root. Every row runs with unnamed temporary files and again with named ones, as on a
// file system without unnamed files. Then a save killed while it writes leaves the old file and no debris.
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/Exceptions.h"
#include "platform/system/ReplacementFile.h"
#include "platform/system/Streams.h"
#include "tests/support/TestFiles.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// The ids that Linux systems customarily give to nobody. The rows need a user who is neither root
// nor the owner of root's files.
constexpr uid_t NobodyUid = 65534;
constexpr gid_t NobodyGid = 65534;
// The old text has 33 bytes and the new one 3, so a save that wrote over the old file without
// cutting it would leave a visible tail.
const std::string OldContent = "the old file, longer than the new";
const std::string NewContent = "new";

// The user a row saves as. Nobody is set only when the tests run as root, because only then can
// the child change its ids.
struct TActor {
    const char* Name;
    bool Nobody;  // the child drops to nobody
};

// A directory for one test, removed with everything in it (read-only folders included).
class TScratch {
  public:
    TScratch() {
        std::string pattern = ::testing::TempDir() + "zv_save_XXXXXX";
        // mkdtemp writes the final name into the pattern and makes the folder with mode 0700.
        // Without the chmod that follows, a child that became nobody could not reach the rows
        // below it.
        FPath = ::mkdtemp(pattern.data());
        ::chmod(FPath.c_str(), 0755);
    }
    // A user who is not root cannot remove entries from a folder of mode 0555, so each folder gets
    // 0755 back before the iterator descends into it. Symlinks are passed over because chmod
    // follows them and would change a folder that may lie elsewhere.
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
    pid_t Reader = -1;  // a process of the row's own: reading a FIFO, holding a lock

    std::string Path(const std::string& Name) const { return Dir + "/" + Name; }
    // Asks for the ids of the test process, which the saving child inherits unless it drops to
    // nobody.
    bool ActorIsRoot() const { return Actor.Nobody ? false : ::geteuid() == 0; }
    // lchown changes a symlink itself and not what it leads to. For the other actor nothing is
    // needed, since the files already belong to this user. An empty name gives "Dir/", which is
    // the row's folder itself.
    void Own(const std::string& Name) const {
        if (Actor.Nobody) ::lchown(Path(Name).c_str(), NobodyUid, NobodyGid);
    }
    // The mode is set by chmod after the file exists, as the umask would otherwise take bits away
    // from it. The temporary stream is closed at the end of its statement, so the content is in
    // the file before the mode changes.
    void Write(const std::string& Name, mode_t Mode, bool Owned = true) const {
        std::ofstream(Path(Name), std::ios::binary) << OldContent;
        ::chmod(Path(Name).c_str(), Mode);
        if (Owned) Own(Name);
    }
    // A failed ASSERT leaves only this helper; the setup that called it runs on.
    void Symlink(const std::string& Name, const std::string& Target) const {
        ASSERT_EQ(::symlink(Target.c_str(), Path(Name).c_str()), 0);
        Own(Name);
    }
    // The folder is made with 0755 and gets its real mode last, free of the umask.
    void Mkdir(const std::string& Name, mode_t Mode, bool Owned = true) const {
        ASSERT_EQ(::mkdir(Path(Name).c_str(), 0755), 0);
        if (Owned) Own(Name);
        ::chmod(Path(Name).c_str(), Mode);
    }
    // A missing or unreadable file reads as an empty string, so a comparison with the expected
    // content fails instead of throwing.
    std::string Read(const std::string& Name) const {
        std::ifstream in(Path(Name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Follows symlinks, so for a link this describes the final file. For a name that leads nowhere
    // the zeroed structure is returned, with inode 0 and mode 0.
    struct stat Stat(const std::string& Name) const {
        struct stat info {};
        ::stat(Path(Name).c_str(), &info);
        return info;
    }
    bool IsSymlink(const std::string& Name, const std::string& Target) const {
        char link[4096];
        // readlink adds no terminating zero, so the string is built from the returned length. The
        // stored text is compared, not a resolved path: a link made to "real" must still say
        // "real".
        const ssize_t n = ::readlink(Path(Name).c_str(), link, sizeof(link));
        return n > 0 && std::string(link, std::size_t(n)) == Target;
    }
};

// How a row saves: what it writes, and the file-size limit (RLIMIT_FSIZE) of the saving process.
struct TSaveOptions {
    std::string Content = NewContent;
    rlim_t FileSizeLimit = RLIM_INFINITY;
};

// The kinds of temporary file a save may make.
enum class TTemporary { Unnamed, UnnamedLinkedThroughProc, Named };

// Saves the content to Target in a child process as the actor; "" on success, else the exception's class.
// Remembered: as a run of many saves does, after a save of its own into Target's folder.
std::string SaveInChild(const TActor& Actor, TTemporary Temporary, bool Remembered, const std::string& Target,
                        const TSaveOptions& Options = {}) {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    // Each save has a process of its own, because the user ids, the file-size limit and the static
    // switches of TReplacementFile would otherwise carry over to the rows that follow.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        std::string outcome;
        // The order matters: supplementary groups first, then the group, the user last, since
        // after giving up root's user id the process may no longer change its groups. Real,
        // effective and saved ids all change, so nothing of root remains.
        if (Actor.Nobody &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(NobodyGid, NobodyGid, NobodyGid) != 0 ||
             ::setresuid(NobodyUid, NobodyUid, NobodyUid) != 0))
            outcome = "cannot become nobody";
        else
            try {
                if (Options.FileSizeLimit != RLIM_INFINITY) {
                    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
                    const rlimit limit{Options.FileSizeLimit, Options.FileSizeLimit};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
                TReplacementFile::UseNamedTemporaryFiles(Temporary == TTemporary::Named);
                TReplacementFile::LinkThroughProc(Temporary == TTemporary::UnnamedLinkedThroughProc);
                if (Remembered) {
                    TReplacementFile::RememberFolders(true);
                    try {
                        // The earlier save goes to the target's own folder: ".../7/ro/out" becomes
                        // ".../7/ro/earlier". Its name has no leading dot, so Debris does not
                        // count the file it leaves.
                        TReplacementFile earlier(Target.substr(0, Target.rfind('/') + 1) + "earlier");
                        earlier.Commit();
                    } catch (const Exception&) {  // a folder that takes no new file
                    }
                }
                // The constructor, the write and the Commit all stand inside the try, so a refusal
                // at whichever stage reaches the parent as the class name.
                TReplacementFile file(Target);
                file.Stream().WriteBuffer(Options.Content.data(), std::int64_t(Options.Content.size()));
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
    // The read ends only when no process holds the write end any more, which is why the parent
    // closed its own copy first. Reading comes before waitpid, so the child cannot block on a full
    // pipe.
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof(buffer))) > 0;)
        outcome.append(buffer, std::size_t(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return outcome;
}

// A POSIX ACL (version 2): owner rw, user nobody r (and ExtraUsers more users from uid 10000, r), group
// r, mask r, others nothing. 5 + ExtraUsers entries of 8 bytes behind 4.
std::vector<std::uint8_t> SampleAcl(std::uint32_t ExtraUsers = 0) {
    std::vector<std::uint8_t> acl;
    // Appends the lowest bytes of a value in little-endian order, as the attribute's format asks:
    // put(2, 4) gives 02 00 00 00.
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl.push_back(std::uint8_t(v >> (8 * i)));
    };
    // Two bytes of tag, two of permissions and four of id make the 8 bytes of an entry. The id
    // 0xFFFFFFFF means undefined and stands in entries that name no particular user or group.
    auto entry = [&](std::uint32_t tag, std::uint32_t perm, std::uint32_t id) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    };
    put(2, 4);
    entry(0x01, 6, 0xFFFFFFFF);
    // The loop steps over nobody's id, which has an entry of its own below. With 600 extra users
    // the ids run from 10000 to 10599, so nobody's entry still comes after them in ascending
    // order.
    for (std::uint32_t uid = 10000; uid < 10000 + ExtraUsers;
         ++uid)  // in order of the id, as the kernel asks
        entry(0x02, 4, uid < NobodyUid ? uid : uid + 1);
    entry(0x02, 4, NobodyUid);
    entry(0x04, 4, 0xFFFFFFFF);
    entry(0x10, 4, 0xFFFFFFFF);
    entry(0x20, 0, 0xFFFFFFFF);
    return acl;
}

// The first call has no buffer and only asks for the length, the second fetches the bytes. A
// failure, such as a file without an ACL, gives an empty vector, so "no ACL" can be compared like
// a value.
std::vector<std::uint8_t> AccessAcl(const std::string& Path) {
    const ssize_t size = ::getxattr(Path.c_str(), "system.posix_acl_access", nullptr, 0);
    std::vector<std::uint8_t> acl(size > 0 ? std::size_t(size) : 0);
    const ssize_t n = ::getxattr(Path.c_str(), "system.posix_acl_access", acl.data(), acl.size());
    acl.resize(n > 0 ? std::size_t(n) : 0);
    return acl;
}

// A chain of Count symlinks from Name to "made", made in the row's directory: l1 ... l(Count - 1) between.
void SymlinkChain(TRowDir& d, const std::string& Name, int Count) {
    // With Count 3 and the name "out" this makes out -> l1, l1 -> l2 and l2 -> made. "made" itself
    // is not created, so the chain dangles until a save makes it.
    for (int i = 1; i <= Count; ++i)
        d.Symlink(i == 1 ? Name : "l" + std::to_string(i - 1), i == Count ? "made" : "l" + std::to_string(i));
}

// One row of the table. The test runs setup, takes the stat of the target, saves in a child and
// then calls check, so setup and check run in the test process with its own rights, whoever the
// actor is.
struct TRule {
    const char* name;
    std::string target;  // in the row's directory
    // Makes the row's files; false skips the row for this actor (with the reason in Skip).
    std::function<bool(TRowDir&, std::string& Skip)> setup;
    // Before is the target's stat from just before the save, through symlinks. Comparing its inode
    // with the one found afterwards tells a replaced file (a new inode) from one written in place
    // (the same inode).
    std::function<void(const TRowDir&, const std::string& Outcome, const struct stat& Before)> check;
    TSaveOptions save = {};
};

// The mask can be read this way only by setting it, so it is 0 for a moment and then put back.
mode_t Umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Builds the table anew at each call. Its rows fall into three groups: names whose file is
// replaced by a new one, names whose file must be written in place because a replacement would
// lose something, and names that must be refused without a trace.
std::vector<TRule> Rules() {
    // 255 bytes is the longest name that common Linux file systems take, so a temporary name made
    // by adding to the target's name would not fit. The lambdas copy the string because they
    // outlive this function.
    const std::string longName(255, 'n');
    return {
        {"a new name makes a file with the mode that the umask leaves", "out",
         [](TRowDir&, std::string&) { return true; },
         [](const TRowDir& d, const std::string& outcome, const struct stat&) {
             EXPECT_EQ(outcome, "");
             EXPECT_EQ(d.Read("out"), NewContent);
             // The child inherits the umask of the test: with 022 the expected mode is 0644.
             EXPECT_EQ(d.Stat("out").st_mode & 07777, 0666 & ~Umask());
         }},
        {"a chain of symlinks stays, its final target is replaced with its mode", "out",
         [](TRowDir& d, std::string&) {
             // Two links lie between the name and the file, so a save that resolved only the first
             // would replace "link" and not "real".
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
             // The folder must also stay empty: neither the new file nor a temporary one may have
             // landed in it.
             EXPECT_TRUE(fs::is_empty(d.Path("folder")));
         }},
        {"a character device is written straight and stays", "out",
         [](TRowDir& d, std::string&) {
             // A node of our own when we may make one; /dev/null itself cannot be replaced by others.
             if (::geteuid() == 0) {
                 // Device 1, 3 is the null device on Linux. Where even root may not make nodes,
                 // the row is left out without a message, because Skip stays empty.
                 if (::mknod(d.Path("out").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return false;
                 ::chmod(d.Path("out").c_str(), 0666);
             } else {
                 // Stat follows the link, so the same checks of type and device number hold for
                 // this form of the row.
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
             // Opening a FIFO for writing waits until somebody opens it for reading, so the reader
             // must already be on its way when the save starts.
             d.Reader = ::fork();
             if (d.Reader == 0) {  // copies what comes through into "received"
                 const int in = ::open(d.Path("out").c_str(), O_RDONLY);
                 const int out = ::open(d.Path("received").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                 char buffer[256];
                 // The loop ends when the read returns 0, that is, once the saving process has
                 // closed its end.
                 for (ssize_t n; (n = ::read(in, buffer, sizeof(buffer))) > 0;)
                     ::write(out, buffer, std::size_t(n));
                 ::_exit(0);
             }
             return true;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat&) {
             EXPECT_EQ(outcome, "");
             // If the save had put a plain file in the FIFO's place, the reader would still sit in
             // its open and the waitpid below would never return.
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
             // A rename over "out" would leave "other" with the old bytes, so such a file can keep
             // both its names only by being written in place.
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
             // A replacement is a new file, so the private mode has to be carried over to it. With
             // just the umask applied, others might be able to read it.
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
             // The folder belongs to the actor and would let a rename through, so the refusal has
             // to come from the mode of the file itself. Root passes that check, and then 0444
             // must be carried over to the new file.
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
             // The file has to be made while the folder is still writable; only then does the
             // folder get 0555.
             d.Mkdir("ro", 0755);
             d.Write("ro/out", 0644);
             ::chmod(d.Path("ro").c_str(), 0555);
             return true;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat& before) {
             EXPECT_EQ(outcome, "");
             EXPECT_EQ(d.Read("ro/out"), NewContent);
             // Root may create files in a folder of mode 0555, so for root either way of saving is
             // accepted and the inode is not compared.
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
             // Both stay root's, since Owned is false. In a sticky folder nobody may not rename
             // over a file of another user, while mode 0666 lets anyone write it, so writing in
             // place is the way that remains.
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
             // Write leaves the file to root here, because the actor is not nobody, and the chown
             // then gives it away. A replacement made by root would belong to root, so the checks
             // show that owner and group were set on the new file.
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
        {"another group's file that we may write is written in place and stays theirs", "out",
         [](TRowDir& d, std::string& skip) {
             if (!d.Actor.Nobody) {
                 skip = "needs a second user: runs as nobody when the tests run as root";
                 return false;
             }
             // Write gives the file to nobody, then the chown changes its group to 0. The child
             // has dropped all of root's groups and could not give a new file that group, so
             // replacing the file would lose it.
             d.Write("out", 0660);
             return ::chown(d.Path("out").c_str(), NobodyUid, 0) == 0;  // nobody's, of root's group
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat& before) {
             EXPECT_EQ(outcome, "");
             EXPECT_EQ(d.Read("out"), NewContent);
             EXPECT_EQ(d.Stat("out").st_ino, before.st_ino);
             EXPECT_EQ(d.Stat("out").st_gid, 0u) << "the group that the file admitted, not nobody's";
             EXPECT_EQ(d.Stat("out").st_mode & 07777, 0660u);
         }},
        {"the access ACL is kept", "out",
         [](TRowDir& d, std::string& skip) {
             // The mode agrees with the ACL set next: its owner entry is rw and its mask, which
             // shows as the group bits, is r, which is 0640 again.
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
             EXPECT_EQ(AccessAcl(d.Path("out")), SampleAcl());
         }},
        {"a file without an ACL gains none from its directory's default ACL", "acl/out",
         [](TRowDir& d, std::string& skip) {
             // A file created in a folder with a default ACL inherits entries from it. That
             // touches the setup's own file, which is cleaned below, and equally a temporary file
             // that the save makes in this folder.
             d.Mkdir("acl", 0755);
             const auto acl = SampleAcl();
             if (::setxattr(d.Path("acl").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) !=
                 0) {
                 skip = "the file system has no ACLs";
                 return false;
             }
             d.Write("acl/out", 0640);  // which the default ACL gives one: it goes
             ::removexattr(d.Path("acl/out").c_str(), "system.posix_acl_access");
             ::chmod(d.Path("acl/out").c_str(), 0640);
             // The row counts only if the file really has no ACL at the start; otherwise it is
             // left out.
             return AccessAcl(d.Path("acl/out")).empty();
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat& before) {
             EXPECT_EQ(outcome, "");
             EXPECT_EQ(d.Read("acl/out"), NewContent);
             EXPECT_NE(d.Stat("acl/out").st_ino, before.st_ino);
             EXPECT_EQ(AccessAcl(d.Path("acl/out")), std::vector<std::uint8_t>{}) << "nobody may not read it";
             EXPECT_EQ(d.Stat("acl/out").st_mode & 07777, 0640u);
         }},
        {"an access ACL of more than 4096 bytes is kept whole (on tmpfs, through a symlink)", "out",
         [](TRowDir& d, std::string& skip) {
             // This folder lies outside the scratch directory, whose destructor does not follow
             // the link into it. It is therefore removed by hand, here when the ACL is refused and
             // otherwise at the end of the check.
             std::string pattern = "/dev/shm/zv_acl_XXXXXX";
             if (::mkdtemp(pattern.data()) == nullptr) {
                 skip = "no /dev/shm";
                 return false;
             }
             ::chmod(pattern.c_str(), 0755);
             const std::string file = pattern + "/big";
             std::ofstream(file, std::ios::binary) << OldContent;
             ::chmod(file.c_str(), 0640);
             if (d.Actor.Nobody) {
                 ::chown(pattern.c_str(), NobodyUid, NobodyGid);
                 ::chown(file.c_str(), NobodyUid, NobodyGid);
             }
             // 605 entries of 8 bytes behind a header of 4 make 4844 bytes, so a reader with a
             // fixed buffer of 4096 would fail or lose entries.
             const auto acl = SampleAcl(600);
             if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
                 skip = "/dev/shm takes no ACL of 4 KB";
                 fs::remove_all(pattern);
                 return false;
             }
             d.Symlink("out", file);
             return true;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat& before) {
             char link[4096] = {};
             // readlink fills the buffer while the arguments are evaluated, before the string
             // copies from it. A failure returns -1, which the max turns into an empty name.
             const std::string file(link, std::size_t(std::max<ssize_t>(
                                              0, ::readlink(d.Path("out").c_str(), link, sizeof(link)))));
             EXPECT_EQ(outcome, "");
             EXPECT_EQ(d.Read("out"), NewContent);
             EXPECT_NE(d.Stat("out").st_ino, before.st_ino);
             EXPECT_EQ(AccessAcl(file), SampleAcl(600));
             EXPECT_EQ(d.Stat("out").st_mode & 07777, 0640u) << "group::r-- through the mask r--";
             fs::remove_all(fs::path(file).parent_path());
         }},
        {"a file with two hard links keeps its old content when the new one does not fit",
         "out",
         [](TRowDir& d, std::string&) {
             d.Write("out", 0644);
             return ::link(d.Path("out").c_str(), d.Path("other").c_str()) == 0;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat& before) {
             // The row writes 100 bytes under a limit of 64, so the write fails with EFBIG. Both
             // names must still hold the old 33 bytes, so the lack of room has to show before the
             // first old byte is overwritten.
             EXPECT_EQ(outcome, "EWriteError");
             EXPECT_EQ(d.Read("out"), OldContent);
             EXPECT_EQ(d.Read("other"), OldContent);
             EXPECT_EQ(d.Stat("out").st_ino, before.st_ino);
         },
         {std::string(100, 'x'), 64}},
        {"a file written in place waits for the lock of another save to it", "out",
         [](TRowDir& d, std::string&) {
             d.Write("out", 0644);
             if (::link(d.Path("out").c_str(), d.Path("other").c_str()) != 0) return false;
             // Through this pipe the child reports that it holds the lock. Without it the save
             // could start first, and the row would prove nothing.
             int ready[2];
             if (::pipe(ready) != 0) return false;
             d.Reader = ::fork();
             if (d.Reader == 0) {  // holds the lock a while, then notes what the file held meanwhile
                 // The lock is taken through the other name. flock belongs to the file and not to
                 // the name, so the save to "out" meets it all the same.
                 const int file = ::open(d.Path("other").c_str(), O_RDONLY);
                 ::flock(file, LOCK_EX);
                 ::write(ready[1], "l", 1);
                 ::usleep(300 * 1000);
                 // "seen" is written before the process ends, and the end of the process is what
                 // releases the lock. It therefore records what the file held while the save was
                 // waiting.
                 std::ofstream(d.Path("seen"), std::ios::binary) << d.Read("other");
                 ::_exit(0);
             }
             ::close(ready[1]);
             char byte = 0;
             // The parent has closed its copy of the write end, so a child that dies early gives a
             // read of 0 and the row is left out instead of hanging.
             const bool locked = ::read(ready[0], &byte, 1) == 1;
             ::close(ready[0]);
             return locked;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat&) {
             int status = 0;
             ::waitpid(d.Reader, &status, 0);
             EXPECT_EQ(outcome, "");
             EXPECT_EQ(d.Read("seen"), OldContent) << "the save waited for the lock";
             EXPECT_EQ(d.Read("out"), NewContent);
         }},
        {"a dangling chain of 40 symlinks, as the kernel follows, makes its target", "out",
         [](TRowDir& d, std::string&) {
             SymlinkChain(d, "out", 40);
             return true;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat&) {
             EXPECT_EQ(outcome, "");
             EXPECT_TRUE(d.IsSymlink("out", "l1"));
             EXPECT_EQ(d.Read("made"), NewContent);
         }},
        {"a chain of 41 symlinks, which the kernel refuses, is refused", "out",
         [](TRowDir& d, std::string&) {
             SymlinkChain(d, "out", 41);
             return true;
         },
         [](const TRowDir& d, const std::string& outcome, const struct stat&) {
             EXPECT_EQ(outcome, "EFCreateError");
             // symlink_status looks at the name "made" itself, so this would also notice a link
             // left there.
             EXPECT_FALSE(fs::exists(fs::symlink_status(d.Path("made"))));
         }},
    };
}

// Names in the directory (and its folders) that a save left: temporary files start with a dot.
std::vector<std::string> Debris(const std::string& Dir) {
    // The rows give their own files no names with a leading dot, so a name with one can only come
    // from a save. The iterator enters folders but does not follow symlinks to them.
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
    // Numbers the rows' folders, so that no row meets the files of another. A row that is left out
    // uses up its number too.
    int row = 0;
    for (const TActor& actor : Actors())
        for (const TTemporary temporary :
             {TTemporary::Unnamed, TTemporary::UnnamedLinkedThroughProc, TTemporary::Named})
            for (const bool remembered : {false, true})
                for (const TRule& rule : Rules()) {
                    // In the order of TTemporary, whose value is the index.
                    const char* const kinds[] = {", unnamed temporary files",
                                                 ", unnamed, linked through /proc",
                                                 ", named temporary files"};
                    SCOPED_TRACE(std::string(rule.name) + ", as " + actor.Name + kinds[int(temporary)] +
                                 (remembered ? ", folder remembered" : ""));
                    TRowDir d{scratch.Path() + "/" + std::to_string(row++), actor};
                    ASSERT_EQ(::mkdir(d.Dir.c_str(), 0755), 0);
                    // The empty name stands for the row's folder itself, which the actor must own
                    // to be able to create files in it.
                    d.Own("");
                    std::string skip;
                    if (!rule.setup(d, skip)) {
                        // The rows come round again for each kind of temporary file, with and
                        // without a remembered folder. The reason is printed only in the first of
                        // these rounds, once for each actor.
                        if (!skip.empty() && temporary == TTemporary::Unnamed && !remembered)
                            std::cout << "[   SKIP   ] " << rule.name << " as " << actor.Name << ": " << skip
                                      << "\n";
                        continue;
                    }
                    const struct stat before = d.Stat(rule.target);
                    const std::string outcome =
                        SaveInChild(actor, temporary, remembered, d.Path(rule.target), rule.save);
                    rule.check(d, outcome, before);
                    // Checked after each row that ran, so a refused or failed save must clean up
                    // as well as a successful one.
                    EXPECT_EQ(Debris(d.Dir), std::vector<std::string>{});
                }
}

// The hook of the "at commit" case. raise does not return before the signal has been handled, so
// the process ends inside Commit. The _exit(0) behind that Commit is reached only if the signal
// did not end it, and the parent then sees no signal.
void RaiseTerminate() {
    ::raise(SIGTERM);
}

// Every signal whose default action ends the process, while the save writes; and SIGTERM between the
// naming of an unnamed temporary file and its rename (in the Commit of "at commit"). Also with the
// handlers kept from an earlier save of the process.
TEST(SaveRules, ASaveKilledWhileWritingLeavesTheOldFileAndNoDebris) {
    const TScratch scratch;
    const int signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM, SIGUSR1,      SIGUSR2,
                           SIGPIPE, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF, SIGRTMIN + 1, SIGKILL};
    for (const bool kept : {false, true})
        for (const bool atCommit : {false, true})
            for (const bool named : {false, true})
                for (const int signal : signals) {
                    // An unnamed temporary file needs no handler, as the kernel frees it with its
                    // last handle. That is why SIGKILL can stay in the unnamed rows.
                    if (named && signal == SIGKILL)
                        continue;  // no process can remove its files when killed so
                    if (atCommit && (named || signal != SIGTERM)) continue;
                    SCOPED_TRACE(std::string(strsignal(signal)) + (named ? ", named" : ", unnamed") +
                                 (atCommit ? ", at commit" : "") + (kept ? ", handlers kept" : ""));
                    // The folder's name encodes the case: SIGTERM (15), unnamed, at commit and
                    // with handlers kept gives "15uck".
                    const std::string dir = scratch.Path() + "/" + std::to_string(signal) +
                                            (named ? "n" : "u") + (atCommit ? "c" : "") + (kept ? "k" : "");
                    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
                    const std::string target = dir + "/out.bmp";
                    std::ofstream(target, std::ios::binary) << OldContent;
                    int ready[2];
                    ASSERT_EQ(::pipe(ready), 0);
                    const pid_t child = ::fork();
                    if (child == 0) {
                        // Several of these signals, SIGQUIT among them, dump core by default. A
                        // limit of 0 keeps core files out of the run.
                        const rlimit noCore{0, 0};
                        ::setrlimit(RLIMIT_CORE, &noCore);
                        TReplacementFile::UseNamedTemporaryFiles(named);
                        if (kept) {
                            // The earlier save has to be complete before the one that is killed,
                            // so that its handlers are the ones already in place. Its result,
                            // earlier.bmp, is expected in the folder afterwards.
                            TReplacementFile::KeepCleanupHandlers(true);
                            TReplacementFile earlier(dir + "/earlier.bmp");
                            earlier.Stream().WriteBuffer(NewContent.data(), std::int64_t(NewContent.size()));
                            earlier.Commit();
                        }
                        TReplacementFile file(target);
                        file.Stream().WriteBuffer(NewContent.data(), std::int64_t(NewContent.size()));
                        if (atCommit) {
                            TReplacementFile::SetBeforeRenameHook(RaiseTerminate);
                            file.Commit();
                            ::_exit(0);
                        }
                        ::write(ready[1], "w", 1);
                        // pause returns whenever a handler has run, so the loop keeps the child
                        // alive until a signal really ends it.
                        for (;;)
                            ::pause();
                    }
                    ::close(ready[1]);
                    char byte = 0;
                    if (!atCommit) {
                        // The byte arrives only after the content was written, so the signal meets
                        // a save with a temporary file in being. If the child died before that,
                        // the read returns 0, because the parent has closed its write end.
                        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child wrote";
                        ::kill(child, signal);
                    }
                    ::close(ready[0]);
                    int status = 0;
                    ::waitpid(child, &status, 0);
                    // Cleaning up must not swallow the signal: the parent has to see a death by
                    // this very signal and not an ordinary exit.
                    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
                        << "the signal took its course";
                    std::vector<std::string> names;
                    for (const auto& entry : fs::directory_iterator(dir))
                        names.push_back(entry.path().filename().string());
                    // A directory is listed in no particular order, so the names are sorted before
                    // they are compared.
                    std::sort(names.begin(), names.end());
                    const std::vector<std::string> expected =
                        kept ? std::vector<std::string>{"earlier.bmp", "out.bmp"}
                             : std::vector<std::string>{"out.bmp"};
                    EXPECT_EQ(names, expected);
                    std::ifstream in(target, std::ios::binary);
                    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), OldContent);
                }
}

// What the dispositions of a process are, and what a signal does, with the handlers kept between saves:
// one the process ignores stays ignored, one with no save going on takes its default course, and once
// they are no longer kept every disposition is the process's own again.
TEST(SaveRules, HandlersKeptBetweenSavesLeaveEverySignalItsOwnCourse) {
    const TScratch scratch;
    const std::string target = scratch.Path() + "/out.bmp";
    // With a null new action sigaction changes nothing and only reports the current one.
    auto handlerOf = [](int Signal) {
        struct sigaction action {};
        ::sigaction(Signal, nullptr, &action);
        return action.sa_handler;
    };
    for (const bool named : {false, true})
        for (const bool endKeeping : {false, true}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (endKeeping ? ", kept no longer" : ""));
            const pid_t child = ::fork();
            if (child == 0) {
                const rlimit noCore{0, 0};
                ::setrlimit(RLIMIT_CORE, &noCore);
                ::signal(SIGUSR1, SIG_IGN);
                TReplacementFile::UseNamedTemporaryFiles(named);
                TReplacementFile::KeepCleanupHandlers(true);
                // The second save runs with the handlers that the first one left in place.
                for (int save = 0; save < 2; ++save) {
                    TReplacementFile file(target);
                    file.Stream().WriteBuffer(NewContent.data(), std::int64_t(NewContent.size()));
                    file.Commit();
                }
                // The exit codes 10, 11 and 12 tell which expectation failed. The parent prints
                // the raw wait status, in which code 10 shows as 2560.
                if (handlerOf(SIGUSR1) != SIG_IGN) ::_exit(10);
                if (endKeeping) {
                    TReplacementFile::KeepCleanupHandlers(false);
                    // One ordinary and one real-time signal stand for the rest, which this process
                    // never touched either, apart from SIGUSR1.
                    if (handlerOf(SIGTERM) != SIG_DFL || handlerOf(SIGRTMIN) != SIG_DFL) ::_exit(11);
                    ::_exit(0);
                }
                ::raise(SIGUSR1);
                ::raise(SIGTERM);
                ::_exit(12);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            if (endKeeping)
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            else
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
            std::ifstream in(target, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), NewContent);
            EXPECT_EQ(Debris(scratch.Path()), std::vector<std::string>{});
        }
}

// The handles that the closer was given. The test owns them from then on and has to close them
// itself.
std::vector<int> HandedOver;

// Only notes the handle and leaves it open, so that the test can examine the replaced file through
// it.
void TakeReplaced(int Handle) noexcept {
    HandedOver.push_back(Handle);
}

// On ext4 the file a replacement's Commit replaced goes to the closer, still open and no longer named,
// holding the old bytes (elsewhere nothing is held); a save to a new name hands nothing over, and without
// a closer nothing stays open.
TEST(SaveRules, TheReplacedFileGoesToTheCloserOpenAndNoLongerNamed) {
    const TScratch scratch;
    struct statfs info {};
    // Decides what is expected below: one handle on a file system with this magic number, none
    // elsewhere.
    const bool held = ::statfs(scratch.Path().c_str(), &info) == 0 && info.f_type == EXT4_SUPER_MAGIC;
    const std::string target = scratch.Path() + "/out.bmp";
    auto save = [&] {
        TReplacementFile file(target);
        file.Stream().WriteBuffer(NewContent.data(), std::int64_t(NewContent.size()));
        file.Commit();
    };
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        TReplacementFile::UseNamedTemporaryFiles(named);
        // The round before left the target in place. Without removing it the first save would
        // replace a file instead of using a new name.
        fs::remove(target);
        TReplacementFile::SetReplacedFileCloser(TakeReplaced);
        save();
        EXPECT_TRUE(HandedOver.empty()) << "a new name replaces nothing";
        std::ofstream(target, std::ios::binary) << OldContent;
        // Taken before the save, since afterwards the name leads to a different inode.
        struct stat old {};
        ::stat(target.c_str(), &old);
        save();
        TReplacementFile::SetReplacedFileCloser(nullptr);
        // An ASSERT, because the lines below use the first element.
        ASSERT_EQ(HandedOver.size(), held ? 1u : 0u);
        if (held) {
            struct stat replaced {};
            ASSERT_EQ(::fstat(HandedOver[0], &replaced), 0);
            EXPECT_EQ(replaced.st_ino, old.st_ino);
            // The rename took the file's only name away. The inode lives on just through this
            // handle, with its old length.
            EXPECT_EQ(replaced.st_nlink, 0u);
            EXPECT_EQ(replaced.st_size, off_t(OldContent.size()));
            ::close(HandedOver[0]);
            // The next round starts by expecting the list to be empty.
            HandedOver.clear();
        }
        std::ofstream(target, std::ios::binary) << OldContent;
        // Counted around one save with no closer set: the replaced file must not stay open then.
        const int before = test::OpenHandleCount();
        save();
        EXPECT_EQ(test::OpenHandleCount(), before);
        std::ifstream in(target, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), NewContent);
        EXPECT_EQ(Debris(scratch.Path()), std::vector<std::string>{});
    }
    // The switch is static and shared by the whole process, so it is put back for the tests that
    // follow.
    TReplacementFile::UseNamedTemporaryFiles(false);
}

// A run of many saves keeps the folder it saves into open, and takes it on only while the name still leads
// to it: a folder moved away and made anew between two saves gets the second save, the moved one keeps
// only the first, whether the new one was seen by the sticky check's stat of a replaced file or by a stat
// of its own for a new name. Once no longer remembered, no handle stays open.
TEST(SaveRules, ARememberedFolderServesOnlyWhileItsNameLeadsToIt) {
    const TScratch scratch;
    const std::string dir = scratch.Path() + "/out";
    auto save = [&](const std::string& Name, const std::string& Content) {
        TReplacementFile file(dir + "/" + Name);
        file.Stream().WriteBuffer(Content.data(), std::int64_t(Content.size()));
        file.Commit();
    };
    auto read = [](const std::string& Path) {
        std::ifstream in(Path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Taken before any folder is remembered, so the last check would notice a folder handle still
    // open.
    const int before = test::OpenHandleCount();
    TReplacementFile::RememberFolders(true);
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new name");
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        save("a.bmp", OldContent);
        save("a.bmp", NewContent);  // the remembered folder, the same one
        const std::string moved = dir + (replacing ? ".replacing" : ".new");
        // An open handle follows the folder through the rename. A save that used it without
        // looking at the name again would put b.bmp into the moved folder.
        ASSERT_EQ(::rename(dir.c_str(), moved.c_str()), 0);
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        // An existing b.bmp makes the next save a replacement, otherwise it is a new name. These
        // are the two ways by which the save can notice the new folder.
        if (replacing) std::ofstream(dir + "/b.bmp", std::ios::binary) << OldContent;
        save("b.bmp", NewContent);
        EXPECT_EQ(read(dir + "/b.bmp"), NewContent);
        EXPECT_FALSE(fs::exists(moved + "/b.bmp"));
        EXPECT_EQ(read(moved + "/a.bmp"), NewContent);
        EXPECT_EQ(Debris(scratch.Path()), std::vector<std::string>{});
        // The next round makes the folder anew, and mkdir fails on one that exists. The moved
        // folders may stay, as their names differ.
        fs::remove_all(dir);
    }
    TReplacementFile::RememberFolders(false);
    EXPECT_EQ(test::OpenHandleCount(), before);
}

// The idle second thread of the child process. It is set before the hooks that use it are
// installed.
pthread_t Bystander;

// SIGTERM to the bystander thread, once, and time for it to act, while the saving thread has just named
// the temporary file or written a chunk in place.
void SignalTheBystander() {
    // The hook can be called more than once in a save, for instance for each chunk. The flag lets
    // only the first call send the signal. Each forked child starts with its own copy, still
    // false, because the parent never calls this function.
    static bool sent = false;
    if (sent) return;
    sent = true;
    ::pthread_kill(Bystander, SIGTERM);
    ::usleep(100 * 1000);
}

// A process-directed signal may be delivered to any thread that does not hold it back. One delivered to
// another thread just as the temporary file gets its name (created named, or the unnamed one linked at
// Commit) removes it all the same; one delivered during a write in place waits for its end.
TEST(SaveRules, ASignalToAnotherThreadLeavesNoDebrisAndNoHalfWrittenFile) {
    const TScratch scratch;
    // 3 MiB take several chunks in place, so the signal sent at the first one meets a file that is
    // only partly written.
    const std::string large(3 << 20, 'n');
    const struct {
        const char* name;
        bool named, inPlace;
    } cases[] = {{"named", true, false}, {"unnamed", false, false}, {"in place", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratch.Path() + "/" + c.name;
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        const std::string target = dir + "/out.bmp";
        std::ofstream(target, std::ios::binary) << OldContent;
        if (c.inPlace) {
            // The second link is what makes the save write in place instead of replacing the file.
            ASSERT_EQ(::link(target.c_str(), (dir + "/link.bmp").c_str()), 0);
        }
        const std::string& content = c.inPlace ? large : NewContent;
        const pid_t child = ::fork();
        if (child == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            // A thread that only waits and does not hold SIGTERM back, so the signal can be
            // handled there while the saving thread is busy.
            std::thread bystander([] {
                for (;;)
                    ::pause();
            });
            Bystander = bystander.native_handle();
            TReplacementFile::UseNamedTemporaryFiles(c.named);
            TReplacementFile::SetTemporaryNamedHook(SignalTheBystander);
            TReplacementFile::SetInPlaceChunkHook(SignalTheBystander);
            try {
                TReplacementFile file(target);
                file.Stream().WriteBuffer(content.data(), std::int64_t(content.size()));
                file.Commit();
            } catch (...) {  // a rename that the handler's removal came before
            }
            // If the saving thread left here, the process would end with an exit code, and the
            // parent could not tell whether the signal had taken effect.
            for (;;)
                ::pause();
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "the signal took its course";
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            c.inPlace ? std::vector<std::string>{"link.bmp", "out.bmp"} : std::vector<std::string>{"out.bmp"};
        EXPECT_EQ(names, expected);
        std::ifstream in(target, std::ios::binary);
        const std::string held(std::istreambuf_iterator<char>(in), {});
        // In place, the signal has to wait until all new bytes are written. In the other cases it
        // races with the rename, so the old and the new content are both right, but nothing in
        // between is. EXPECT_TRUE keeps 3 MiB out of a failure message.
        if (c.inPlace)
            EXPECT_TRUE(held == content) << "the write in place ended first";
        else
            EXPECT_TRUE(held == OldContent || held == NewContent) << held;
    }
}

// SIGKILL cannot be handled or held back, so the file stays exactly as far as the writing had
// come.
void KillThisProcess() {
    ::raise(SIGKILL);
}

// SIGKILL after the first chunk of a save in place (a file with two links): the new bytes so far, then
// the old ones, at the old length; no byte that is neither.
TEST(SaveRules, AFileWrittenInPlaceAndKilledHalfWayHoldsOnlyNewThenOldBytes) {
    const TScratch scratch;
    constexpr std::size_t MiB = std::size_t(1) << 20;
    // One file that grows from 1.5 to 3 MiB and one that shrinks from 3 to 1.5 MiB, so a change of
    // length made too early would show in either direction.
    const struct {
        std::size_t oldSize, newSize;
    } rows[] = {{MiB + MiB / 2, 3 * MiB}, {3 * MiB, MiB + MiB / 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.oldSize) + " -> " + std::to_string(row.newSize));
        const std::string target = scratch.Path() + "/out" + std::to_string(row.newSize);
        std::ofstream(target, std::ios::binary) << std::string(row.oldSize, 'o');
        ASSERT_EQ(::link(target.c_str(), (target + ".link").c_str()), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            TReplacementFile::SetInPlaceChunkHook(KillThisProcess);
            TReplacementFile file(target);
            const std::string content(row.newSize, 'n');
            file.Stream().WriteBuffer(content.data(), std::int64_t(content.size()));
            file.Commit();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        std::ifstream in(target, std::ios::binary);
        const std::string held(std::istreambuf_iterator<char>(in), {});
        // After the first chunk the length is still the old one: a growing file is not extended
        // yet and a shrinking one is not cut yet.
        EXPECT_EQ(held.size(), row.oldSize);
        // The first byte that is not 'n' stands at 1048576, so exactly one chunk of 1 MiB was
        // written, and from there to the end only 'o' may follow.
        EXPECT_EQ(held.find_first_not_of('n'), MiB) << "the first chunk is new";
        EXPECT_EQ(held.find_first_not_of('o', MiB), std::string::npos) << "the rest is old";
    }
}

// Where the file system cannot allocate room, a save in place writes the new bytes past the old end first;
// a longer or a shorter file, or one of the same length, holds exactly the new bytes.
TEST(SaveRules, AFileWrittenInPlaceWithoutAllocatedRoomHoldsTheNewBytes) {
    const TScratch scratch;
    constexpr std::size_t MiB = std::size_t(1) << 20;
    // Puts the static switch back however the test is left, also when an ASSERT returns early or a
    // save throws.
    struct TRestore {
        ~TRestore() { TReplacementFile::ReserveWithoutAllocating(false); }
    } restore;
    TReplacementFile::ReserveWithoutAllocating(true);
    // Shorter, longer and equal lengths, with sizes a few bytes past a whole MiB so that the last
    // chunk is a short one.
    const struct {
        std::size_t oldSize, newSize;
    } rows[] = {{1000, 100}, {100, 1000}, {MiB + 5, 3 * MiB + 1}, {3 * MiB + 1, MiB + 5}, {4096, 4096}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.oldSize) + " -> " + std::to_string(row.newSize));
        const std::string target =
            scratch.Path() + "/out" + std::to_string(row.oldSize) + "_" + std::to_string(row.newSize);
        std::ofstream(target, std::ios::binary) << std::string(row.oldSize, 'o');
        ASSERT_EQ(::link(target.c_str(), (target + ".link").c_str()), 0);
        std::string content(row.newSize, 'n');
        // Each 997th byte gets a letter that depends on its position, such as 'a' at 0 and 'j' at
        // 997. With nothing but 'n', a chunk written at the wrong place would go unnoticed.
        for (std::size_t i = 0; i < content.size(); i += 997)
            content[i] = char('a' + i % 26);
        TReplacementFile file(target);
        file.Stream().WriteBuffer(content.data(), std::int64_t(content.size()));
        file.Commit();
        // Read through the second name, which proves that the shared file was written, and while
        // the TReplacementFile still exists, so Commit alone must have put every byte in place.
        std::ifstream in(target + ".link", std::ios::binary);
        const std::string held(std::istreambuf_iterator<char>(in), {});
        EXPECT_TRUE(held == content) << "held " << held.size() << " bytes";
    }
}

// A save of several times the stretch that is handed to the writeback at once, in writes of odd sizes that
// cross the stretches, holds every byte.
TEST(SaveRules, ALargeSaveInPiecesHoldsEveryByte) {
    const std::string target = ::testing::TempDir() + "zv_large_save.bin";
    std::vector<std::uint8_t> bytes(std::size_t(13) << 20);
    // Bytes that vary with their position, so pieces that were swapped, lost or written twice make
    // the comparison fail.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 2654435761u >> 13);
    // The whole 13 MiB at once, pieces of 3145735 bytes and pieces of 999. The last piece is
    // shorter: in the second case 4 full pieces leave 1048548 bytes, in the third 13645 leave 133.
    for (const std::int64_t piece :
         {std::int64_t(bytes.size()), std::int64_t(3 << 20) + 7, std::int64_t(999)}) {
        SCOPED_TRACE(piece);
        {
            // The object lives in a block of its own, so it is destroyed before the file is read
            // back. From the second size on the save replaces the file of the round before.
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
