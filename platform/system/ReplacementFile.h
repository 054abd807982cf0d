// The replacement file: where the bytes of a save go, and how they take the place of the old file.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/system/Streams.h"

namespace zv {

// Saving to a file name, as careful Unix tools save. Normally the bytes go to a temporary file beside the
// target, which replaces the target on Commit, so that a failed save leaves the old file. What the name is
// stays what it was: a symlink keeps pointing at its target, a device or pipe is written straight, hard
// links and the file's mode, owner, group and access ACL survive (see ReplacementFile.cpp for the rules).
// Without Commit, or when Commit fails, a temporary file is removed, also when the process is killed while
// writing. EFCreateError names Target; a write that fails is an EWriteError that says its cause.
class TReplacementFile {
  public:
    explicit TReplacementFile(const std::string& Target);
    ~TReplacementFile();
    TReplacementFile(const TReplacementFile&) = delete;
    TReplacementFile& operator=(const TReplacementFile&) = delete;
    TStream& Stream() { return *FStream; }
    // Appends to what Stream has written the Count bytes of the open file Handle from Offset on, copied in
    // the kernel where the two files allow it (the bytes never enter the process), else through a buffer.
    // Returns how many were copied: fewer where the file ends (or cannot be read) before Count. A write
    // that fails raises Stream's EWriteError.
    std::int64_t CopyFrom(int Handle, std::int64_t Offset, std::int64_t Count);
    void Commit();

    // For tests: temporary files with a name from the start, as on file systems without unnamed ones.
    static void UseNamedTemporaryFiles(bool Named);
    // For tests: unnamed temporary files are named through /proc/self/fd, as where the kernel refuses to
    // link a file by its handle alone.
    static void LinkThroughProc(bool Through);
    // For tests: called by Commit between naming the temporary file and renaming it over the target.
    static void SetBeforeRenameHook(void (*Hook)());
    // For tests: called as soon as a temporary file has a name (created named, or an unnamed one linked),
    // with the thread's signals held, before the save goes on.
    static void SetTemporaryNamedHook(void (*Hook)());
    // Where a replacement's Commit hands the handle of the file it replaced, on ext4 (nullptr: none is
    // held). The replaced file is removed when the handle is closed, which can take the disk's time: a run
    // of many saves closes them off its path. Closer owns the handle.
    static void SetReplacedFileCloser(void (*Closer)(int Handle) noexcept);
    // While Keep holds, the handlers that remove a named temporary file on a signal stay installed from one
    // save to the next instead of being installed and taken away for each (a run of many saves). They
    // act only while a save's file exists; the process's own dispositions are back once Keep is false.
    static void KeepCleanupHandlers(bool Keep);
    // While Remember holds (a run of many saves), the folder of the last save is kept open with the facts
    // of its file system, and whether unnamed files can be named is learnt once: a save into the same
    // folder takes it on once a stat shows that the name still leads to that very folder. Remember false
    // closes it.
    static void RememberFolders(bool Remember);
    // KeepCleanupHandlers while it lives.
    class TCleanupHandlersKept {
      public:
        TCleanupHandlersKept() { KeepCleanupHandlers(true); }
        ~TCleanupHandlersKept() { KeepCleanupHandlers(false); }
        TCleanupHandlersKept(const TCleanupHandlersKept&) = delete;
        TCleanupHandlersKept& operator=(const TCleanupHandlersKept&) = delete;
    };
    // RememberFolders while it lives.
    class TFoldersRemembered {
      public:
        TFoldersRemembered() { RememberFolders(true); }
        ~TFoldersRemembered() { RememberFolders(false); }
        TFoldersRemembered(const TFoldersRemembered&) = delete;
        TFoldersRemembered& operator=(const TFoldersRemembered&) = delete;
    };
    // For tests: called by a Commit in place after each chunk of the new bytes is written over the old.
    static void SetInPlaceChunkHook(void (*Hook)());
    // For tests: writes in place reserve room as on file systems that cannot allocate it.
    static void ReserveWithoutAllocating(bool Without);
    // Durable commits: Commit returns only once the bytes, and for a replacement the new name, are on
    // the disk (fsync of the file before the rename, of the directory after it). Without, a crash soon
    // after a save may lose what the system had not yet written (see ReplacementFile.cpp).
    static void UseDurableCommits(bool Durable);

  private:
    // Chooses by the rules where the bytes go and opens the stream there.
    void Open(const std::string& Target);
    // Closes the stream, removes an uncommitted temporary file, lifts its signal guard, closes FDirectory.
    void Discard();
    // Rules 3 to 5 for the existing regular file Target, which is the file Final (empty: a name whose
    // links do not lead to this very file) described by Info.
    void OpenRegular(const std::string& Target, const std::string& Final, const struct stat& Info);
    // Folder: what a stat of Path's folder found, or nullptr where none was made.
    bool CreateTemporary(const std::string& Path, const struct stat* Folder = nullptr);
    // FDirectory, opened from the name Directory, or the remembered one where Folder shows it is the same.
    bool OpenDirectory(const std::string& Directory, const struct stat* Folder);
    // Closes FDirectory, or gives it back to the remembered folders.
    void CloseDirectory();
    // What Commit asks of FDirectory's file system, learnt once.
    void LearnFileSystem();
    // Discards the temporary file made by CreateTemporary, so that the target can be written in place.
    void AbandonTemporary();
    bool OpenTemporary();
    void OpenInPlace(const std::string& Target);
    void CommitInPlace();
    void NameUnnamed();
    // With durable commits: the file's bytes to the disk before Close; the directory's entries after
    // the rename.
    void SyncBytes(int Handle);
    void SyncDirectory();

    std::string FTarget;
    int FDirectory = -1;     // where the temporary file is, for a replacement
    std::string FBaseName;   // of the file that the temporary file replaces, in FDirectory
    std::string FTemporary;  // the temporary file's name in FDirectory, once it has one
    bool FUnnamed = false;   // the temporary file has no name until Commit links it
    bool FGuarded = false;   // the signals remove the named temporary file
    int FInPlace = -1;       // the target, written in place on Commit from FStream (a file in memory)
    std::unique_ptr<TFileStream> FStream;
    bool FCommitted = false;
    // The temporary file is to be renamed over an existing file.
    bool FReplacesFile = false;
    // FDirectory goes back to the remembered folders, as the folder FFolderDevice, FFolderInode.
    bool FRemembering = false;
    dev_t FFolderDevice = 0;
    ino_t FFolderInode = 0;
    // What LearnFileSystem found: a replaced file held open is removed at its last close; the longest name.
    bool FFileSystemKnown = false;
    bool FRemovesHeldFilesLater = false;
    long FMaxName = 255;
};

}  // namespace zv
