// TReplacementFile (ReplacementFile.h): where the bytes of a save go, and how they take the place of the old
// file.
//
// The rules, in the order they are applied to the name given:
//  1. A name that is a symlink is followed to its final target, through as many links as the kernel
//     follows (40); that target is what the rules below save to, and the link stays as it is. A dangling
//     link makes its target.
//  2. An existing target that is not a regular file (a device, FIFO, socket, terminal, a pipe behind
//     /dev/stdout) is opened and written straight through, never replaced. A directory is refused.
//  3. An existing regular target that the process may not write (access check) is refused with
//     EFCreateError, as truncating it would be.
//  4. An existing regular target with more than one hard link, in a directory where the process cannot
//     create a file or (sticky and neither the file's nor the directory's owner) cannot rename one over it,
//     or whose owner and group the process may not give a new file (another's, or of a group not ours),
//     is written in place, so that the links and the file itself survive. The bytes wait in memory until
//     Commit, which takes an exclusive lock on the file (so that two saves do not interleave), reserves
//     the new size (a full disk or a file-size limit refuses the save while the old content is whole),
//     writes, and only then cuts the file to its new length. No signal but SIGKILL ends the process from
//     the reservation to the cut, whichever thread it is delivered to; SIGKILL there leaves the new content's
//     first bytes and the old content's after them (where the file system cannot reserve room, the new bytes
//     past the old end too), never a byte that is neither, at the old length or longer.
//  5. Otherwise the bytes go to a temporary file in the target's directory, which is renamed over the
//     target on Commit; it takes the old file's mode, exactly its access ACL (of any size; none when the
//     old file had none, whatever the directory's default ACL gave the new one), and its owner and group;
//     an ACL that cannot be kept refuses the save. The temporary file has no name while it is written
//     (O_TMPFILE, linked on Commit), so it vanishes with the process; where
//     the file system has no unnamed files it is named ".TARGET.XXXXXX" (cut to fit the longest name) and
//     removed on every signal whose default action ends the process, from its creation to the rename,
//     whichever thread the signal is delivered to. SIGKILL leaves it.
//
// What a crash (of the system, not of the process) soon after a save leaves:
//  - A replacement is atomic: the name holds the old file or the new one, never a mix. Without durable
//    commits the new bytes may still be in memory when the rename is made. ext4 (with its default
//    auto_da_alloc) writes a file's bytes out when it is renamed over an existing one, so that the
//    name then holds the old file or the whole new one; a save to a new name, or file systems that do
//    not do so, may leave an empty or missing file after a crash within the system's writeback delay
//    (seconds). With durable commits (zvdib --sync) the bytes are synced before the rename and the
//    directory after it: once Commit has returned, the new file is there after any crash.
//  - The file a replacement replaced is removed once the rename is made and its handle closed; a crash
//    in between leaves it as an orphan, which the file system frees when it is mounted.
//  - A file written straight or in place (rules 2 and 4) may hold part of the new bytes after a crash;
//    with durable commits it holds all of them once Commit has returned.
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "platform/system/Exceptions.h"
#include "platform/system/ReplacementFile.h"
#include "platform/system/Streams.h"

namespace zv {

namespace {

constexpr int MaxSymlinkHops = 40;
constexpr const char* AccessAclName = "system.posix_acl_access";

bool NamedOnly = false;
bool Durable = false;

[[noreturn]] void CannotCreate(const std::string& Target) {
    throw EFCreateError(FormatMessage(SFCreateError, Target));
}

// "dir/" for "dir/name", "" for "name".
std::string DirectoryOf(const std::string& Path) {
    const auto slash = Path.rfind('/');
    return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string& Path) {
    const auto slash = Path.rfind('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// The name a chain of symlinks at Name ends at, which may not exist; false for a loop or an unreadable
// link.
bool FinalName(const std::string& Name, std::string& Final) {
    std::string at = Name;
    std::vector<char> link(std::size_t(PATH_MAX) + 1);
    for (int hop = 0; hop <= MaxSymlinkHops; ++hop) {  // the last lstat sees what the 40th link names
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            Final = at;
            return true;
        }
        const ssize_t length = ::readlink(at.c_str(), link.data(), link.size());
        if (length <= 0 || std::size_t(length) >= link.size()) return false;
        const std::string target(link.data(), std::size_t(length));
        at = target[0] == '/' ? target : DirectoryOf(at) + target;
    }
    return false;
}

// A sticky directory (described by Folder) lets only the owner of a file, the owner of the directory or
// root rename over it.
bool StickyAgainstUs(const struct stat& Folder, const struct stat& File) {
    if ((Folder.st_mode & S_ISVTX) == 0) return false;
    const uid_t us = ::geteuid();
    return us != 0 && File.st_uid != us && Folder.st_uid != us;
}

// Gives the new file exactly the old file's access ACL, of any size, or none when the old file has none
// (a default ACL of the directory gave the new file one); false when that cannot be done. Changed tells
// whether the new file's ACL was touched.
bool KeepAccessAcl(int Handle, const std::string& Old, bool& Changed) {
    std::vector<char> acl;
    for (;;) {
        const ssize_t size = ::getxattr(Old.c_str(), AccessAclName, nullptr, 0);
        if (size < 0) {
            if (errno != ENODATA && errno != ENOTSUP) return false;
            // Removed only where the new file has one.
            if (::fgetxattr(Handle, AccessAclName, nullptr, 0) < 0 && (errno == ENODATA || errno == ENOTSUP))
                return true;
            Changed = true;
            return ::fremovexattr(Handle, AccessAclName) == 0 || errno == ENODATA || errno == ENOTSUP;
        }
        acl.resize(std::size_t(size));
        const ssize_t length = ::getxattr(Old.c_str(), AccessAclName, acl.data(), acl.size());
        if (length >= 0) {
            acl.resize(std::size_t(length));
            break;
        }
        if (errno != ERANGE) return false;  // ERANGE: the ACL grew between the two calls
    }
    Changed = true;
    return ::fsetxattr(Handle, AccessAclName, acl.data(), acl.size(), 0) == 0;
}

// What became of the old file's access rights on the new one.
enum class TOwnership { Kept, OwnerLost, AclLost };

// The old file's owner and group, mode and access ACL on the new one. OwnerLost when the process may not
// give the new file the old owner and group: the mode's bits would then admit the process's users and
// group instead of the old ones. AclLost when the ACL cannot be kept.
// Each change is made only where the new file differs: the new file of a save usually has the old one's
// owner, group and mode already, and no ACL, and each change would mark its inode for writing again.
TOwnership KeepOwnership(int Handle, const std::string& Old, const struct stat& Info) {
    struct stat now {};
    const bool known = ::fstat(Handle, &now) == 0;
    if ((!known || now.st_uid != Info.st_uid || now.st_gid != Info.st_gid) &&
        ::fchown(Handle, Info.st_uid, Info.st_gid) != 0)
        return TOwnership::OwnerLost;
    bool aclChanged = false;
    if (!KeepAccessAcl(Handle, Old, aclChanged)) return TOwnership::AclLost;
    // After the ACL: the group bits of the mode are its mask, which they were in the old file too. A new
    // file has no set-ID bits for the change of owner to have cleared.
    if (known && !aclChanged && (now.st_mode & 07777) == (Info.st_mode & 07777)) return TOwnership::Kept;
    return ::fchmod(Handle, Info.st_mode & 07777) == 0 ? TOwnership::Kept : TOwnership::AclLost;
}

// ".NAME.XXXXXX" with six random letters, NAME cut (at a character boundary) to fit MaxName bytes.
std::string TemporaryName(const std::string& Base, long MaxName) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::minstd_rand random{std::random_device{}()};
    std::string name = Base;
    const std::size_t room = MaxName > 8 ? std::size_t(MaxName) - 8 : 0;
    if (name.size() > room) {
        name.resize(room);
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
            name.pop_back();  // a continuation byte: the cut went through a character
        if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
    }
    name = "." + name + ".";
    for (int i = 0; i < 6; ++i)
        name += letters[random() % (sizeof(letters) - 1)];
    return name;
}

// The named temporary file that every signal whose default action ends the process removes before the
// signal takes its course, in whichever thread the signal is delivered. One at a time: a save is not
// nested in another.
const int FatalSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,  SIGBUS,  SIGFPE,
                            SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,  SIGXCPU, SIGXFSZ,
                            SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};
struct sigaction PreviousActions[_NSIG];
int PendingDirectory = -1;
char PendingName[NAME_MAX + 1];
// What the handlers know of the file. While it comes into being, is renamed or removed (Changing), the
// saving thread holds the signals back and is inside one system call; a handler run by another thread
// waits for it, and so removes a file that exists, never a name that is not yet ours. A write in place
// is Changing from its reservation to its cut, with no file to remove.
enum : int { NoPending, PendingChanging, PendingExists };
std::atomic<int> PendingState{NoPending};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the state");
void (*TemporaryNamedHook)() = nullptr;

// The signals above and the real-time ones, which end the process too.
sigset_t CleanupSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : FatalSignals)
        sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&set, signal);
    return set;
}

void RemovePendingAndReraise(int Signal) {
    int state = PendingState.load();
    for (; state == PendingChanging; state = PendingState.load()) {
        const timespec pause{0, 100 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    if (state == PendingExists && PendingState.compare_exchange_strong(state, NoPending))
        ::unlinkat(PendingDirectory, PendingName, 0);
    ::sigaction(Signal, &PreviousActions[Signal], nullptr);
    ::raise(Signal);  // delivered with the previous disposition once this handler returns
}

// Holds the cleanup signals back in this thread while a named temporary file comes into being or is
// renamed away, and while the handler learns of it, so that no signal falls between the two.
class TSignalsHeld {
  public:
    TSignalsHeld() {
        const sigset_t set = CleanupSignals();
        ::pthread_sigmask(SIG_BLOCK, &set, &FPrevious);
    }
    ~TSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &FPrevious, nullptr); }
    TSignalsHeld(const TSignalsHeld&) = delete;
    TSignalsHeld& operator=(const TSignalsHeld&) = delete;

  private:
    sigset_t FPrevious;
};

void (*BeforeRenameHook)() = nullptr;
std::atomic<void (*)(int Handle) noexcept> ReplacedFileCloser{nullptr};
void (*InPlaceChunkHook)() = nullptr;
bool WithoutAllocating = false;

// Copies the bytes From .. To of Source to the same place in Target through Chunk; false with errno set
// when a write fails.
bool CopyRange(int Source, int Target, off_t From, off_t To, std::vector<char>& Chunk) {
    for (off_t at = From; at < To;) {
        const ssize_t got =
            ::pread(Source, Chunk.data(), std::size_t(std::min<off_t>(To - at, off_t(Chunk.size()))), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::pwrite(Target, Chunk.data() + put, std::size_t(got - put), at + put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                return false;
            }
            put += n;
        }
        at += got;
        if (InPlaceChunkHook != nullptr) InPlaceChunkHook();
    }
    return true;
}

// Room for the Size bytes of Source in the file Handle of OldSize bytes, taken before any of its bytes
// change. Allocated where the file system can, the file keeping its length, so that a process killed
// while the new bytes go over the old leaves no byte that is neither; else by writing the new bytes past
// the old end first (TailWritten). False with errno set when there is no room or the file-size limit is
// below Size.
bool Reserve(int Handle, off_t OldSize, off_t Size, int Source, std::vector<char>& Chunk, bool& TailWritten) {
    TailWritten = false;
    if (Size == 0) return true;
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        std::uint64_t(Size) > std::uint64_t(limit.rlim_cur)) {
        errno = EFBIG;  // as a write past the limit would fail, half way, with its SIGXFSZ
        return false;
    }
    while (WithoutAllocating || ::fallocate(Handle, FALLOC_FL_KEEP_SIZE, 0, Size) != 0) {
        if (WithoutAllocating) errno = EOPNOTSUPP;
        if (errno == EINTR) continue;
        if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
        TailWritten = true;
        return CopyRange(Source, Handle, OldSize, Size, Chunk);
    }
    return true;
}

// Set once linkat has refused to name a file by its handle alone (AT_EMPTY_PATH) where the name of its
// handle under /proc/self/fd did: the kernel allows it to a process that may search any directory, and
// from Linux 6.10 for a file opened with the process's own credentials.
std::atomic<bool> LinkByHandleRefused{false};

// Links the open file Handle as Name in Directory; false with errno set, EEXIST where the name is taken.
// By the handle alone where the kernel allows it, which spares the lookup of the handle's name in /proc.
bool LinkOpenFile(int Handle, int Directory, const char* Name) {
    if (!LinkByHandleRefused.load()) {
        if (::linkat(Handle, "", Directory, Name, AT_EMPTY_PATH) == 0) return true;
        if (errno == EEXIST) return false;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(Handle);
    if (::linkat(AT_FDCWD, path.c_str(), Directory, Name, AT_SYMLINK_FOLLOW) != 0) return false;
    LinkByHandleRefused.store(true);
    return true;
}

// The folder that a run of many saves keeps (RememberFolders) while no save has taken it, and what it
// learnt of the process.
struct TRememberedFolder {
    int Handle = -1;
    dev_t Device = 0;
    ino_t Inode = 0;
    bool FileSystemKnown = false;
    bool RemovesHeldFilesLater = false;
    long MaxName = NAME_MAX;
};
std::mutex RememberedGuard;
std::atomic<bool> Remembering{false};
TRememberedFolder Remembered;   // under RememberedGuard
int UnnamedFilesNameable = -1;  // under RememberedGuard: /proc/self/fd usable, 1 or 0; -1 not yet asked

// Whether /proc/self/fd can be reached, through which an unnamed temporary file is named at Commit where
// the kernel refuses to link it by its handle.
bool ProcFdReachable() {
    if (Remembering.load()) {
        const std::lock_guard<std::mutex> lock(RememberedGuard);
        if (UnnamedFilesNameable >= 0) return UnnamedFilesNameable == 1;
    }
    const bool nameable = ::access("/proc/self/fd", X_OK) == 0;
    if (Remembering.load()) {
        const std::lock_guard<std::mutex> lock(RememberedGuard);
        if (Remembering.load()) UnnamedFilesNameable = nameable ? 1 : 0;
    }
    return nameable;
}

// The handlers of the cleanup signals, installed while a guard is taken, and between guards too while
// KeepHandlers says so (a handler that finds no file takes the signal's course as if it were not there).
bool KeepHandlers = false;
bool HandlersInstalled = false;

void InstallCleanupHandlers() {
    if (HandlersInstalled) return;
    struct sigaction action {};
    action.sa_handler = RemovePendingAndReraise;
    const sigset_t set = CleanupSignals();
    action.sa_mask = set;  // one handler at a time
    for (int signal = 1; signal < _NSIG; ++signal) {
        if (sigismember(&set, signal) != 1) continue;
        ::sigaction(signal, &action, &PreviousActions[signal]);
        // A signal that was ignored or caught keeps its disposition: it does not end the process.
        if (PreviousActions[signal].sa_handler != SIG_DFL || (PreviousActions[signal].sa_flags & SA_SIGINFO))
            ::sigaction(signal, &PreviousActions[signal], nullptr);
    }
    HandlersInstalled = true;
}

void RestoreCleanupHandlers() {
    if (!HandlersInstalled) return;
    const sigset_t set = CleanupSignals();
    for (int signal = 1; signal < _NSIG; ++signal)
        if (sigismember(&set, signal) == 1) ::sigaction(signal, &PreviousActions[signal], nullptr);
    HandlersInstalled = false;
}

// The guard of the file Name in Directory, taken before the file is created or named, with the cleanup
// signals held (TSignalsHeld) until SettlePending says whether it came into being. False when another
// save holds the guard.
bool GuardPending(int Directory, const std::string& Name) {
    if (Name.size() > NAME_MAX) return false;
    int expected = NoPending;
    if (!PendingState.compare_exchange_strong(expected, PendingChanging)) return false;
    PendingDirectory = Directory;
    std::memcpy(PendingName, Name.c_str(), Name.size() + 1);
    InstallCleanupHandlers();
    return true;
}

// Gives the guard up, with the cleanup signals held, while it is Changing.
void ReleasePending() {
    if (!KeepHandlers) RestoreCleanupHandlers();
    PendingState.store(NoPending);
}

// After GuardPending: the file exists, and the handlers remove it; or it does not, and the guard goes.
void SettlePending(bool Exists) {
    if (Exists)
        PendingState.store(PendingExists);
    else
        ReleasePending();
}

// The guarded file is about to be renamed or removed, with the cleanup signals held. False when a
// handler has taken it: the process is ending.
bool ChangePending() {
    int expected = PendingExists;
    return PendingState.compare_exchange_strong(expected, PendingChanging);
}

// While it lives, with the cleanup signals held, a signal to another thread waits for it to end.
class TWriteInPlaceGuard {
  public:
    TWriteInPlaceGuard() : FGuarded(GuardPending(-1, "")) {}
    ~TWriteInPlaceGuard() {
        if (FGuarded) ReleasePending();
    }
    TWriteInPlaceGuard(const TWriteInPlaceGuard&) = delete;
    TWriteInPlaceGuard& operator=(const TWriteInPlaceGuard&) = delete;

  private:
    bool FGuarded;
};

// The temporary file's stream: after every 4 MiB written, the file's dirty pages are handed to the
// system's writeback without waiting for it (sync_file_range), so that the disk works while the rest is
// written and the flush that ext4 makes when the file is renamed over an existing one finds little left
// (a 36 MB save: 22.5 against 27.4 ms median). What a crash may leave is the same.
class TEarlyWritebackStream : public TFileStream {
  public:
    using TFileStream::TFileStream;

    std::int64_t Write(const void* Buffer, std::int64_t Count) override {
        const auto* at = static_cast<const std::uint8_t*>(Buffer);
        std::int64_t done = 0;
        while (done < Count) {
            const std::int64_t n = std::min(Count - done, WritebackBytes - FUnsubmitted);
            const std::int64_t put = TFileStream::Write(at + done, n);
            done += put;
            FUnsubmitted += put;
            if (FUnsubmitted >= WritebackBytes) {
                // A hint: should it fail, the pages are written as they would have been.
                ::sync_file_range(Handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
                FUnsubmitted = 0;
            }
            if (put < n) break;
        }
        return done;
    }

    // In one go where the pieces stay within the stretch handed to the writeback at once.
    void WritePieces(std::span<const TStreamPiece> Pieces) override {
        std::int64_t total = 0;
        for (const TStreamPiece& piece : Pieces)
            total += piece.Count;
        if (total < 0 || FUnsubmitted + total >= WritebackBytes) return TStream::WritePieces(Pieces);
        TFileStream::WritePieces(Pieces);
        FUnsubmitted += total;
    }

  private:
    static constexpr std::int64_t WritebackBytes = std::int64_t(4) << 20;
    std::int64_t FUnsubmitted = 0;  // bytes written since the last hand-over
};

// AdoptFileHandle with early writeback.
std::unique_ptr<TFileStream> AdoptWithEarlyWriteback(int Handle) {
    try {
        return std::make_unique<TEarlyWritebackStream>(Handle);
    } catch (...) {
        ::close(Handle);
        throw;
    }
}

}  // namespace

void TReplacementFile::UseNamedTemporaryFiles(bool Named) {
    NamedOnly = Named;
}

void TReplacementFile::SetBeforeRenameHook(void (*Hook)()) {
    BeforeRenameHook = Hook;
}

void TReplacementFile::KeepCleanupHandlers(bool Keep) {
    const TSignalsHeld held;
    KeepHandlers = Keep;
    if (!Keep && PendingState.load() == NoPending) RestoreCleanupHandlers();
}

void TReplacementFile::LinkThroughProc(bool Through) {
    LinkByHandleRefused = Through;
}

void TReplacementFile::RememberFolders(bool Remember) {
    const std::lock_guard<std::mutex> lock(RememberedGuard);
    Remembering = Remember;
    if (Remembered.Handle >= 0) ::close(Remembered.Handle);
    Remembered = {};
    UnnamedFilesNameable = -1;
}

void TReplacementFile::SetReplacedFileCloser(void (*Closer)(int Handle) noexcept) {
    ReplacedFileCloser = Closer;
}

void TReplacementFile::SetInPlaceChunkHook(void (*Hook)()) {
    InPlaceChunkHook = Hook;
}

void TReplacementFile::ReserveWithoutAllocating(bool Without) {
    WithoutAllocating = Without;
}

void TReplacementFile::SetTemporaryNamedHook(void (*Hook)()) {
    TemporaryNamedHook = Hook;
}

void TReplacementFile::UseDurableCommits(bool DurableCommits) {
    Durable = DurableCommits;
}

// A device, pipe or terminal has nothing to sync (EINVAL); a full or failing disk fails the save.
void TReplacementFile::SyncBytes(int Handle) {
    if (!Durable) return;
    if (::fsync(Handle) != 0 && errno != EINVAL && errno != EROFS) throw WriteErrorOf(errno);
}

void TReplacementFile::SyncDirectory() {
    if (!Durable) return;
    const int directory = ::openat(FDirectory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = directory >= 0 && (::fsync(directory) == 0 || errno == EINVAL);
    const int error = errno;
    if (directory >= 0) ::close(directory);
    if (!synced) throw WriteErrorOf(error);
}

TReplacementFile::TReplacementFile(const std::string& Target) : FTarget(Target) {
    // A constructor that raises has no destructor run: what Open took is given back here.
    try {
        Open(Target);
    } catch (...) {
        Discard();
        throw;
    }
}

void TReplacementFile::Open(const std::string& Target) {
    if (Target.empty()) CannotCreate(Target);
    struct stat info {};
    // Most names are a regular file or nothing at all. lstat tells either at once, and for a regular file
    // also what stat and the end of its links would say; any other name takes the whole way below.
    if (::lstat(Target.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode)) return OpenRegular(Target, Target, info);
    } else if (errno == ENOENT) {
        if (!CreateTemporary(Target)) CannotCreate(Target);
        return;
    }
    if (::stat(Target.c_str(), &info) != 0) {
        // Rule 1 for a name that does not exist or whose link dangles: the file is made where it ends.
        std::string final;
        if (errno != ENOENT || !FinalName(Target, final) || !CreateTemporary(final)) CannotCreate(Target);
        return;
    }
    if (S_ISDIR(info.st_mode)) CannotCreate(Target);
    if (!S_ISREG(info.st_mode)) {  // rule 2
        const int handle = ::open(Target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (handle < 0) CannotCreate(Target);
        FStream = AdoptFileHandle(handle);
        return;
    }
    std::string final;
    struct stat finalInfo {};
    // A name whose links do not lead to this very file (a link of /proc naming no path) is written in place.
    const bool replaceable = FinalName(Target, final) && ::stat(final.c_str(), &finalInfo) == 0 &&
                             finalInfo.st_dev == info.st_dev && finalInfo.st_ino == info.st_ino;
    OpenRegular(Target, replaceable ? final : std::string(), info);
}

void TReplacementFile::OpenRegular(const std::string& Target, const std::string& Final,
                                   const struct stat& Info) {
    if (::faccessat(AT_FDCWD, Target.c_str(), W_OK, AT_EACCESS) != 0) CannotCreate(Target);  // rule 3
    if (!Final.empty() && Info.st_nlink == 1) {
        const std::string directory = DirectoryOf(Final);
        struct stat folder {};
        const bool seen = ::stat(directory.empty() ? "." : directory.c_str(), &folder) == 0;
        if (seen && StickyAgainstUs(folder, Info)) return OpenInPlace(Target);
        if (CreateTemporary(Final, seen ? &folder : nullptr)) {  // rule 5
            FReplacesFile = true;
            const TOwnership kept = KeepOwnership(FStream->Handle(), Final, Info);
            if (kept == TOwnership::Kept) return;
            if (kept == TOwnership::AclLost) CannotCreate(Target);
            // Another's file, or one of a group not ours: written in place, it stays theirs.
            AbandonTemporary();
        } else if (errno != EACCES && errno != EPERM && errno != EROFS) {
            CannotCreate(Target);
        }
    }
    OpenInPlace(Target);
}

// Rule 4: the file is opened as it is, untouched until Commit; the bytes go to memory meanwhile. No
// O_CREAT: the file exists, and protected_regular refuses to create over another's file.
void TReplacementFile::OpenInPlace(const std::string& Target) {
    FInPlace = ::open(Target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (FInPlace < 0) CannotCreate(Target);
    const int buffer = ::memfd_create("zv-save", MFD_CLOEXEC);
    if (buffer < 0) CannotCreate(Target);
    FStream = AdoptFileHandle(buffer);
}

// Under an exclusive lock: the room for the new content is reserved first, so that a full disk or a
// file-size limit refuses the save while the old content is whole; then the content is written over the
// old and the file cut to its length.
void TReplacementFile::CommitInPlace() {
    const int buffer = FStream->Handle();
    const off_t size = ::lseek(buffer, 0, SEEK_END);
    if (size < 0) throw WriteErrorOf(errno);
    while (::flock(FInPlace, LOCK_EX) != 0)
        if (errno != EINTR) throw WriteErrorOf(errno);
    struct stat before {};
    if (::fstat(FInPlace, &before) != 0) throw WriteErrorOf(errno);
    std::vector<char> chunk(std::size_t(1) << 20);
    {
        // From the reservation to the new length no signal ends the process half way through the old
        // content, whichever thread it is delivered to.
        const TSignalsHeld held;
        const TWriteInPlaceGuard guard;
        bool tailWritten = false;
        if (!Reserve(FInPlace, before.st_size, size, buffer, chunk, tailWritten)) {
            const int error = errno;
            // A reservation that failed part of the way may have lengthened the file: the old length back.
            [[maybe_unused]] const int restored = ::ftruncate(FInPlace, before.st_size);
            throw WriteErrorOf(error);
        }
        // In order from the start: the file holds the new bytes up to where they have got, then the old.
        if (!CopyRange(buffer, FInPlace, 0, tailWritten ? std::min<off_t>(before.st_size, size) : size,
                       chunk))
            throw WriteErrorOf(errno);
        if (::ftruncate(FInPlace, size) != 0) throw WriteErrorOf(errno);
    }
    SyncBytes(FInPlace);
    const int handle = FInPlace;
    FInPlace = -1;
    if (::close(handle) != 0) throw WriteErrorOf(errno);  // the lock goes with the descriptor
}

// A temporary file in the directory of Path that is to replace Path; false with errno set when the
// directory cannot take one.
bool TReplacementFile::CreateTemporary(const std::string& Path, const struct stat* Folder) {
    const std::string directory = DirectoryOf(Path);
    FBaseName = BaseNameOf(Path);
    if (FBaseName.empty()) {
        errno = EISDIR;
        return false;
    }
    if (!OpenDirectory(directory.empty() ? "." : directory, Folder)) return false;
    if (OpenTemporary()) return true;
    const int error = errno;
    CloseDirectory();
    errno = error;
    return false;
}

bool TReplacementFile::OpenDirectory(const std::string& Directory, const struct stat* Folder) {
    struct stat seen {};
    if (Remembering.load()) {
        if (Folder == nullptr && ::stat(Directory.c_str(), &seen) == 0) Folder = &seen;
        if (Folder != nullptr && S_ISDIR(Folder->st_mode)) {
            const std::lock_guard<std::mutex> lock(RememberedGuard);
            if (Remembered.Handle >= 0 && Remembered.Device == Folder->st_dev &&
                Remembered.Inode == Folder->st_ino) {
                FDirectory = std::exchange(Remembered.Handle, -1);
                FRemembering = true;
                FFolderDevice = Remembered.Device;
                FFolderInode = Remembered.Inode;
                FFileSystemKnown = Remembered.FileSystemKnown;
                FRemovesHeldFilesLater = Remembered.RemovesHeldFilesLater;
                FMaxName = Remembered.MaxName;
                return true;
            }
        }
    }
    FDirectory = ::open(Directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (FDirectory < 0) return false;
    // Remembered by what it is, not by what its name led to a moment ago.
    struct stat opened {};
    if (Remembering.load() && ::fstat(FDirectory, &opened) == 0) {
        FRemembering = true;
        FFolderDevice = opened.st_dev;
        FFolderInode = opened.st_ino;
    }
    return true;
}

void TReplacementFile::CloseDirectory() {
    if (FDirectory < 0) return;
    const int handle = std::exchange(FDirectory, -1);
    bool kept = false;
    if (FRemembering) {
        const std::lock_guard<std::mutex> lock(RememberedGuard);
        if (Remembering.load()) {
            if (Remembered.Handle >= 0) ::close(Remembered.Handle);
            Remembered = {handle,           FFolderDevice,          FFolderInode,
                          FFileSystemKnown, FRemovesHeldFilesLater, FMaxName};
            kept = true;
        }
    }
    if (!kept) ::close(handle);
    FRemembering = false;
    FFileSystemKnown = false;
}

// Whether a file renamed over in FDirectory stays whole while a handle holds it, to be removed at the last
// close: so on ext4, where holding it was measured to help (a network file system would rename a file
// still open aside first, which splits the replace in two); and the longest name it takes.
void TReplacementFile::LearnFileSystem() {
    if (FFileSystemKnown) return;
    struct statfs info {};
    FFileSystemKnown = ::fstatfs(FDirectory, &info) == 0;
    FRemovesHeldFilesLater = FFileSystemKnown && info.f_type == EXT4_SUPER_MAGIC;
    FMaxName = FFileSystemKnown && info.f_namelen > 0 ? long(info.f_namelen) : NAME_MAX;
}

bool TReplacementFile::OpenTemporary() {
    // New files get 0666 less the umask, as any program's new files do.
    if (!NamedOnly && ProcFdReachable()) {
        const int handle = ::openat(FDirectory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (handle >= 0) {
            FUnnamed = true;
            FStream = AdoptWithEarlyWriteback(handle);
            return true;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    LearnFileSystem();
    const long maxName = FMaxName;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryName(FBaseName, maxName);
        const TSignalsHeld held;  // no signal of this thread between the file's creation and its guard
        const bool guarded = GuardPending(FDirectory, name);
        const int handle = ::openat(FDirectory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int error = errno;
        if (handle >= 0 && TemporaryNamedHook != nullptr) TemporaryNamedHook();
        if (guarded) SettlePending(handle >= 0);
        if (handle >= 0) {
            // Named and guarded before anything can raise, so that Discard removes the file.
            FTemporary = std::move(name);
            FGuarded = guarded;
            FStream = AdoptWithEarlyWriteback(handle);
            return true;
        }
        errno = error;
        if (errno != EEXIST) return false;
    }
    return false;
}

TReplacementFile::~TReplacementFile() {
    Discard();
}

void TReplacementFile::Discard() {
    FStream.reset();
    if (FInPlace >= 0) ::close(FInPlace);
    const bool remove = !FTemporary.empty() && !FCommitted;
    if (FGuarded) {
        const TSignalsHeld held;
        if (ChangePending()) {
            if (remove) ::unlinkat(FDirectory, FTemporary.c_str(), 0);
            ReleasePending();
        }
    } else if (remove) {
        ::unlinkat(FDirectory, FTemporary.c_str(), 0);
    }
    CloseDirectory();
}

void TReplacementFile::AbandonTemporary() {
    Discard();
    FBaseName.clear();
    FTemporary.clear();
    FUnnamed = false;
    FGuarded = false;
}

// The unnamed file gets a name beside the target, guarded as a named temporary file from the moment it
// has it.
void TReplacementFile::NameUnnamed() {
    const int handle = FStream->Handle();
    LearnFileSystem();
    const long maxName = FMaxName;
    for (int attempt = 0; attempt < 100 && FTemporary.empty(); ++attempt) {
        const std::string name = TemporaryName(FBaseName, maxName);
        const TSignalsHeld held;
        const bool guarded = GuardPending(FDirectory, name);
        const bool named = LinkOpenFile(handle, FDirectory, name.c_str());
        const int error = errno;
        if (named && TemporaryNamedHook != nullptr) TemporaryNamedHook();
        if (guarded) SettlePending(named);
        if (named) {
            FTemporary = name;
            FGuarded = guarded;
        } else if (error != EEXIST) {
            break;
        }
    }
    if (FTemporary.empty()) CannotCreate(FTarget);
}

std::int64_t TReplacementFile::CopyFrom(int Handle, std::int64_t Offset, std::int64_t Count) {
    // In chunks of the early writeback's size, each handed to the system's writeback as the stream's
    // writes are.
    constexpr std::int64_t Chunk = std::int64_t(4) << 20;
    const int to = FStream->Handle();
    off_t from = Offset;
    std::int64_t done = 0;
    while (done < Count) {
        const auto n = static_cast<std::size_t>(std::min(Count - done, Chunk));
        const ssize_t got = ::copy_file_range(Handle, &from, to, nullptr, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the end, or files or a failure that the buffered copy below sorts out
        done += got;
        ::sync_file_range(to, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint, as for the stream's writes
    }
    if (done == Count) return done;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(Count - done, Chunk)));
    while (done < Count) {
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(Count - done, std::int64_t(buffer.size())));
        const ssize_t got = ::pread(Handle, buffer.data(), n, from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        FStream->WriteBuffer(buffer.data(), got);
        from += got;
        done += got;
    }
    return done;
}

void TReplacementFile::Commit() {
    if (FInPlace >= 0) {  // rule 4
        CommitInPlace();
        FStream.reset();
        FCommitted = true;
        return;
    }
    if (FDirectory < 0) {  // written straight (rule 2)
        SyncBytes(FStream->Handle());
        if (!FStream->Close()) FStream->RaiseWriteError();
        FCommitted = true;
        return;
    }
    // ext4 writes a file renamed over another out under the directory's lock, which every save into the
    // directory then waits for; handed to the writeback here, it is written out the same, outside the lock.
    // A hint: should it fail, the rename writes the pages as before.
    if (FReplacesFile) ::sync_file_range(FStream->Handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (FUnnamed) NameUnnamed();  // then it takes the target's place as a named one does
    // The file system reports a full disk at write or at close; either fails the save.
    SyncBytes(FStream->Handle());
    if (!FStream->Close()) FStream->RaiseWriteError();
    if (BeforeRenameHook != nullptr) BeforeRenameHook();
    // With a closer, the file replaced is held open across the rename, so that it is not removed there,
    // under the directory's lock (ext4 frees its blocks, and with discard waits for the disk), but when
    // the closer closes the handle.
    const auto closer = ReplacedFileCloser.load();
    int replaced = -1;
    if (FReplacesFile && closer != nullptr) {
        LearnFileSystem();
        if (FRemovesHeldFilesLater)
            replaced = ::openat(FDirectory, FBaseName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    const TSignalsHeld held;  // the name is the target's once renamed: the guard goes with it
    const bool guarded = FGuarded && ChangePending();
    if (::renameat(FDirectory, FTemporary.c_str(), FDirectory, FBaseName.c_str()) != 0) {
        if (replaced >= 0) ::close(replaced);
        if (guarded) SettlePending(true);
        CannotCreate(FTarget);
    }
    FCommitted = true;
    if (guarded) ReleasePending();
    FGuarded = false;
    if (replaced >= 0) closer(replaced);
    SyncDirectory();
}

}  // namespace zv
