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

class FdWriter {
public:
    explicit FdWriter(int fd = -1) : fd_(fd) {}
    FdWriter(const FdWriter &) = delete;
    FdWriter &operator=(const FdWriter &) = delete;

    void reset(int fd) { fd_ = fd; len_ = 0; ok_ = fd >= 0; }
    bool put(const char *data, size_t n);
    bool puts(const char *s);
    bool printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    bool flush();
    bool ok() const { return ok_; }

private:
    int fd_;
    size_t len_ = 0;
    bool ok_ = true;
    char buf_[1024];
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
    char buf_[4096];
};

enum class Opened {
    kOk,
    kMissing,  // no such file
    kFailed,   // could not be opened; errno tells why
    kRefused,  // a link, FIFO, device, directory or an oversized file; logged
    kTooLong,  // the temporary or lock name would not fit
    kNoTemp,   // the temporary file could not be made; errno tells why
};

// Opens `path` with `flags` (O_RDONLY or O_RDWR), neither through a symbolic
// link nor blocking on a FIFO, and only when it is a regular file of at most
// kMaxFileSize bytes; `st` receives its status. A refusal is logged at ERROR
// on behalf of operation `op`. -1 unless kOk.
int open_regular(const char *op, const char *path, int flags, struct stat &st, Opened &how);

// The ERROR lines of a refused file, on behalf of operation `op`.
void refuse_irregular(const char *op, const char *path);
void refuse_oversized(const char *op, const char *path);

// Replaces `path` under the lock "<path>.lock" (flock, created 0600 and kept),
// which is held from open() until commit() or abort(): the old content is
// read and the new one written by one updater at a time. The new content goes
// to "<path>.tmp", always a file of this update's own making, which gets the
// old file's permissions (and, where the writer may, its owner; 0644 for a
// new file), and is synced and renamed over `path`. Until commit() succeeds
// `path` keeps its old content; a failure or the destructor removes the
// temporary file.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile() { abort(); }

    // `oldFlags` O_RDONLY or O_RDWR: the current file is opened so (source());
    // -1: it is only looked at. A missing file counts as empty. Refusals and a
    // lock that stays taken for kLockWaitSeconds are logged at ERROR on behalf
    // of `op` (kRefused); other failures are the caller's to report (kFailed
    // or kNoTemp, with errno). `path` must stay valid until commit() or abort().
    Opened open(const char *op, const char *path, int oldFlags);
    // The current file, open for reading; -1 when there is none.
    int source() const { return old_fd_; }
    FdWriter &out() { return out_; }
    bool commit();
    void abort();

private:
    Opened take_lock(const char *op);
    Opened examine(const char *op, int oldFlags, struct stat &st, bool &exists);
    bool create_temporary(const struct stat &st, bool exists);

    const char *path_ = nullptr;
    int lock_fd_ = -1;
    int old_fd_ = -1;
    int fd_ = -1;
    bool made_tmp_ = false;
    char tmp_[256];   // "<path>.tmp", at most 255 characters
    char lock_[257];  // "<path>.lock" for every path whose ".tmp" name fits
    FdWriter out_;
};

// fsync of the directory holding `path`, so a rename in it survives power loss.
void sync_parent_dir(const char *path);

}  // namespace dorn
