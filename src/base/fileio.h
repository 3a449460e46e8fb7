// Small file helpers: a buffered writer on a descriptor that remembers its
// first failure, and the atomic replacement of a file through a temporary
// file beside it (write, fsync, rename, fsync the directory).
#pragma once

#include <cstddef>

namespace dorn {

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

// Usage: open(), write through out(), commit(). Until commit() succeeds the
// target keeps its old content; any failure (or destruction before commit)
// removes the temporary file.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile() { abort(); }

    // `tmp` must stay valid until commit() or abort(). Creates it with mode 0666
    // (less the umask), as fopen would.
    bool open(const char *path, const char *tmp);
    FdWriter &out() { return out_; }
    bool commit();
    void abort();

private:
    const char *path_ = nullptr;
    const char *tmp_ = nullptr;
    int fd_ = -1;
    FdWriter out_;
};

// fsync of the directory holding `path`, so a rename in it survives power loss.
void sync_parent_dir(const char *path);

}  // namespace dorn
