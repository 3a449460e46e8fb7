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

    void reset(int fd) { fd_ = fd; len_ = 0; total_ = 0; ok_ = fd >= 0; err_ = 0; }
    bool put(const char *data, size_t n);
    bool puts(const char *s);
    bool flush();
    bool ok() const { return ok_; }
    int error() const { return err_; }
    // Every byte put so far, written or still buffered.
    size_t total() const { return total_; }

private:
    bool fail();

    int fd_;
    size_t len_ = 0;
    size_t total_ = 0;
    bool ok_ = true;
    int err_ = 0;
    char buf_[256];  // the files are small; callers run on small thread stacks
};

// Reads a descriptor a byte at a time through a buffer, at most `size` bytes
// (what fstat said when it was opened: no read is spent on finding the end),
// and never more than kMaxFileSize: a file that grows past that while it is
// read ends in an error.
class FdReader {
public:
    explicit FdReader(int fd, long size = kMaxFileSize + 1) : fd_(fd), size_(size) {}
    FdReader(const FdReader &) = delete;
    FdReader &operator=(const FdReader &) = delete;

    // The next byte, or -1 at the end or on an error (then failed() is true).
    int get() { return pos_ < end_ ? static_cast<unsigned char>(buf_[pos_++]) : refill(); }
    // A read failed (errno tells why; EFBIG: past kMaxFileSize).
    bool failed() const { return failed_ || too_large_; }

private:
    int refill();

    int fd_;
    long size_;
    size_t pos_ = 0, end_ = 0;
    long total_ = 0;
    bool failed_ = false;
    bool too_large_ = false;
    char buf_[256];  // the files are small; callers run on small thread stacks
};

enum class Opened {
    kOk,
    kMissing,     // no such file
    kFailed,      // could not be opened or locked; errno tells why
    kUnreadable,  // exists, but could not be opened as asked; errno tells why
    kRefused,     // a link, FIFO, device, directory or an oversized file; logged
    kLocked,      // the lock stayed taken, or its file is refused; logged
    kTooLong,     // the path or a name made from it would not fit
};

// Opens `path` with `flags` (O_RDONLY or O_RDWR), neither through a symbolic
// link nor blocking on a FIFO, and only when it is a regular file of at most
// kMaxFileSize bytes; `st` receives its status. A refusal is logged at ERROR
// on behalf of operation `op`. -1 unless kOk.
int open_regular(const char *op, const char *path, int flags, struct stat &st, Opened &how);

// The ERROR lines of a refused file, on behalf of operation `op`.
void refuse_irregular(const char *op, const char *path);
void refuse_oversized(const char *op, const char *path);

// Whether a file with status `st` at `path` was made by someone the reader
// must not believe: another user's file (neither root's nor the caller's) in
// a directory every user may write. Logged at ERROR when so.
bool foreign(const char *op, const char *path, const struct stat &st);

// Replaces `path` whole under an flock held from open() to commit() or
// abort(), so concurrent updaters lose no change and a reader sees the old
// file or the new one. The directory decides the shape: where others cannot
// write, "<path>.lock" and "<path>.tmp" beside it; where every user may, the
// lock in the run directory records an unpredictable "<base>.tmp.XXXXXX"
// (docs/architecture.md, "Files the library writes", has the whole design).
// Logs every failure at ERROR for `op`, leaving errno as the failed call's;
// holds cancellation off and unlocks explicitly, so a forked child keeps nothing.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile() { abort(); }

    // `oldFlags` O_RDONLY or O_RDWR: the current file is opened so (source());
    // with `anyway`, a regular file that cannot be opened so is replaced all
    // the same (source() is then -1). A missing file counts as empty. `path`
    // must stay valid until commit() or abort().
    Opened open(const char *op, const char *path, int oldFlags, bool anyway = false);
    // The current file, open for reading; -1 when there is none.
    int source() const { return old_fd_; }
    // Its size, as fstat gave it when it was opened.
    long source_size() const { return old_size_; }
    // Makes the temporary file; out() writes to it from then on.
    bool begin();
    FdWriter &out() { return out_; }
    // Flush, fsync, close, rename, fsync of the directory: true only when
    // every step succeeded and the file stays within kMaxFileSize.
    bool commit();
    void abort();

private:
    Opened take_lock(const struct stat &dir);
    bool make_run_dir();
    uid_t me();
    bool trusted(uid_t uid);
    Opened examine(int oldFlags, bool anyway);
    void remove_leftover();
    bool failed(const char *step, int err);

    const char *op_ = "";
    const char *path_ = nullptr;
    const char *base_ = nullptr;  // the name in its directory
    bool shared_ = false;         // the directory is writable by all
    bool cancel_held_ = false;
    int cancel_state_ = 0;        // the caller's, put back at the end
    uid_t euid_ = 0;              // the writer, asked when first needed in an update
    bool euid_known_ = false;
    bool exists_ = false;
    mode_t mode_ = 0644;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int dir_fd_ = -1;  // the directory of `path`: every name is made and renamed in it
    int lock_fd_ = -1;
    int old_fd_ = -1;
    long old_size_ = 0;
    int fd_ = -1;
    bool made_tmp_ = false;
    bool recorded_ = false;  // the lock file holds the temporary file's name
    char tmp_[256];          // the temporary file's name in the directory
    char lock_[sizeof DORN_RUN_DIR + 256 + 48];  // the lock's path, for the messages
    FdWriter out_;
};

}  // namespace dorn
