// Small file helpers: a buffered writer and reader on a descriptor, the
// opening of a file that must be a regular one, and the replacement of a file
// through a temporary file beside it, under an update lock.
#pragma once

#include <cstddef>
#include <sys/stat.h>

namespace dorn {

// Files the library reads or replaces are small; anything larger is refused.
constexpr long kMaxFileSize = 1L << 20;
// How long an update waits for another updater's lock before it gives up.
constexpr int kLockWaitSeconds = 3;

// Writes all `n` bytes, retrying short writes and EINTR. False on failure.
bool write_all(int fd, const void *data, size_t n);

// Keeps its first failure (and its errno): a caller may write on and look once at the end.
class FdWriter {
public:
    explicit FdWriter(int fd = -1) : fd_(fd) {}
    FdWriter(const FdWriter &) = delete;
    FdWriter &operator=(const FdWriter &) = delete;

    void reset(int fd) { fd_ = fd; len_ = 0; ok_ = fd >= 0; err_ = 0; }
    bool put(const char *data, size_t n);
    bool puts(const char *s);
    bool flush();
    bool ok() const { return ok_; }
    int error() const { return err_; }

private:
    bool fail();

    int fd_;
    size_t len_ = 0;
    bool ok_ = true;
    int err_ = 0;
    char buf_[256];  // the files are small; callers run on small thread stacks
};

// Reads a descriptor a byte at a time through a buffer, at most kMaxFileSize
// bytes: a file that grows past that while it is read ends in an error.
class FdReader {
public:
    explicit FdReader(int fd) : fd_(fd) {}
    FdReader(const FdReader &) = delete;
    FdReader &operator=(const FdReader &) = delete;

    // The next byte, or -1 at the end or on an error (then failed() is true).
    int get() { return pos_ < end_ ? static_cast<unsigned char>(buf_[pos_++]) : refill(); }
    bool failed() const { return failed_ || too_large_; }
    bool too_large() const { return too_large_; }

private:
    int refill();

    int fd_;
    size_t pos_ = 0, end_ = 0;
    long total_ = 0;
    bool failed_ = false;
    bool too_large_ = false;
    char buf_[256];  // the files are small; callers run on small thread stacks
};

enum class Opened {
    kOk,
    kMissing,  // no such file
    kFailed,      // could not be opened or locked; errno tells why
    kUnreadable,  // exists, but could not be opened as asked; errno tells why
    kRefused,  // a link, FIFO, device, directory or an oversized file; logged
    kLocked,   // the lock stayed taken, or its file is refused; logged
    kTooLong,  // the temporary or lock name would not fit
};

// Opens `path` with `flags` (O_RDONLY or O_RDWR), neither through a symbolic
// link nor blocking on a FIFO, and only when it is a regular file of at most
// kMaxFileSize bytes; `st` receives its status. A refusal is logged at ERROR
// on behalf of operation `op`. -1 unless kOk.
int open_regular(const char *op, const char *path, int flags, struct stat &st, Opened &how);

// The ERROR lines of a refused file, on behalf of operation `op`.
void refuse_irregular(const char *op, const char *path);
void refuse_oversized(const char *op, const char *path);

// Replaces `path` under the lock "<path>.lock", held from open() until
// commit() or abort(): the old content is read and the new one written by
// one updater at a time. The new content goes to a temporary file
// "<path>.tmp.XXXXXX" beside it, with a name nobody can know beforehand,
// created here and never reused; it gets the old file's permissions and is
// synced and renamed over `path`, and the directory is synced. Until commit()
// succeeds `path` keeps its old content; a failure or the destructor removes
// the temporary file. Temporary files an interrupted update of this writer
// left behind are removed by the next update that writes.
//
// In a directory every user may write (/tmp), nothing there that the writer
// does not own is trusted: a lock file of another user's, or one others may
// open, is replaced by the writer's own; the file replaced becomes the
// writer's and loses any write permission of group and others; a link,
// FIFO, device, socket, directory or oversized file at `path` is replaced by
// a fresh file (a directory is moved aside). An untrusted lock file is
// replaced in one step, an exchange of names, so another writer's lock is
// never removed by mistake. Each replacement has an ERROR line naming what
// was found. Elsewhere
// the owner and permissions of the old file are kept and such things are
// refused.
//
// Every failure is logged at ERROR on behalf of `op` with the path and the
// error, so a write that is lost is never silent.
//
// The lock is an flock, released explicitly at the end of every update: a
// child forked during an update shares the lock's open file, and must not
// keep it held once the parent is done.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile() { abort(); }

    // `oldFlags` O_RDONLY or O_RDWR: the current file is opened so (source());
    // -1: it is only looked at. A missing file counts as empty. `path` must
    // stay valid until commit() or abort().
    Opened open(const char *op, const char *path, int oldFlags);
    // The current file, open for reading; -1 when there is none.
    int source() const { return old_fd_; }
    // Makes the temporary file; out() writes to it from then on.
    bool begin();
    FdWriter &out() { return out_; }
    // Flush, fsync, close, rename, fsync of the directory: true only when
    // every step succeeded.
    bool commit();
    void abort();

private:
    Opened take_lock();
    Opened examine(int oldFlags, struct stat &st);
    Opened exchange_lock(const char *&found, int &err);
    static bool wait_flock(int fd);
    int move_aside(const char *name, const char **found);
    Opened replace_lock(const char *what);
    void remove_leftovers();
    bool failed(const char *step, int err);

    const char *op_ = "";
    const char *path_ = nullptr;
    bool shared_ = false;  // the directory is writable by all
    uid_t euid_ = 0;       // the writer, asked once an update
    bool exists_ = false;
    mode_t mode_ = 0644;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int dir_fd_ = -1;   // the directory of `path`, for the leftovers and the sync
    int dir_err_ = 0;   // why it could not be opened
    int lock_fd_ = -1;
    int old_fd_ = -1;
    int fd_ = -1;
    bool made_tmp_ = false;
    char tmp_[256 + 8];  // "<path>.tmp" of at most 255 characters, then ".XXXXXX"
    char lock_[257];     // "<path>.lock" for every path whose ".tmp" name fits
    FdWriter out_;
};

}  // namespace dorn
