// The input: a named file or standard input. A regular file is read in place from where its
// descriptor stood once the passphrase was read; a pipe or terminal is read once, in order, and
// only what is needed of it is kept, in an unnamed temporary file rather than in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "fileio/output.h"
#include "fileio/reading.h"
#include "options.h"
#include "report.h"
#include "seal/envelope.h"

namespace qv::cli {

inline constexpr std::size_t ioChunk = 256 * 1024;  // a multiple of 8, the cipher's block
// What a pipe holds, and so gives a read, by default: a stream's buffer starts at this size and
// grows to ioChunk only once a read fills it, so that a short text is not given a large one.
inline constexpr std::size_t pipeChunk = 64 * 1024;

class Input {
public:
    Input() = default;
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Opens INPUT, or takes standard input. False when the file cannot be opened, said already.
    bool open(const Options& o, int stdinFd, const Reporter& report);
    // The data starts where the descriptor stands now: after a passphrase line read from it.
    void markStart();

    int fd() const noexcept { return fd_; }
    bool regular() const noexcept { return regular_; }
    std::uint64_t start() const noexcept { return start_; }
    // For a regular file: the bytes from start() to its end.
    std::uint64_t size() const noexcept { return size_ > start_ ? size_ - start_ : 0; }
    const std::string& name() const noexcept { return name_; }
    // When waited for (OUT is this very FIFO), lets go of it once it has been read: a FIFO's
    // reader that stays gives the result to itself, not to the next reader. A descriptor that is
    // not ours (standard input) is pointed at /dev/null instead, so that it stays open.
    void releaseIfWaitedFor(bool waited);

private:
    int fd_ = -1;
    bool owned_ = false;
    bool regular_ = false;
    std::uint64_t start_ = 0;
    std::uint64_t size_ = 0;
    std::string name_;
};

// A spool's bytes through a handle of its own, closed with this: a driver may answer the handle
// that wrote a file wrongly (one user-space FAT driver gives zeros for a page being written).
// Where no second handle can be had, the spool's own.
class SpoolReader {
public:
    explicit SpoolReader(fileio::Temporary& spool) : own_(spool.reopenForReading()), fd_(own_ >= 0 ? own_ : spool.fd()) {}
    ~SpoolReader() { fileio::closeDescriptor(own_); }
    SpoolReader(const SpoolReader&) = delete;
    SpoolReader& operator=(const SpoolReader&) = delete;
    int fd() const noexcept { return fd_; }

private:
    int own_;
    int fd_;
};

// A file read in place from base on; remembers the first read error.
// Reads by position only, so two threads may read it at once.
class FileSource final : public Source {
public:
    FileSource(int fd, std::uint64_t base) : fd_(fd), base_(base) {}
    std::size_t readAt(std::uint64_t pos, unsigned char* dst, std::size_t n) override;
    std::optional<std::uint64_t> sharedSize() override;
    int error() const noexcept { return error_.load(); }

private:
    int fd_;
    std::uint64_t base_;
    std::atomic<int> error_{0};
};

// Reads a stream up to the end of the first envelope in it and keeps, in spool, the text from the
// start of the begin tag's line (where a quote prefix stands) to the end of the first end tag
// after it, or to the end of the text. The text ends at its first zero byte, as always; nothing
// after it, or after the end tag, is read. Constant memory, whatever the size of the stream.
bool spoolEnvelope(int fd, fileio::Temporary& spool, fileio::Error& error);

}  // namespace qv::cli
