#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "relay.h"
#include "seal/buffer.h"
#include "seal/envelope.h"
#include "seal/messages.h"

namespace qv::cli {

namespace {

constexpr std::string_view programName = "quietvault-cli";
constexpr std::size_t ioChunk = 256 * 1024;  // a multiple of 3: whole groups per write

constexpr std::string_view usageLine =
    "usage: quietvault-cli seal|open [--text] [--strict] [--passphrase-file FILE | --passphrase-fd N] [-o OUT] [INPUT]\n"
    "       quietvault-cli --help | --version\n";

constexpr std::string_view helpText =
    "quietvault-cli: seal data into a printable envelope under a passphrase, and open it again.\n"
    "\n"
    "usage: quietvault-cli seal [--text] [--passphrase-file FILE | --passphrase-fd N] [-o OUT] [INPUT]\n"
    "       quietvault-cli open [--text] [--strict] [--passphrase-file FILE | --passphrase-fd N] [-o OUT] [INPUT]\n"
    "       quietvault-cli --help | --version\n"
    "\n"
    "  seal                  seal the exact bytes of INPUT; the envelope goes to OUT\n"
    "  open                  open the first envelope found in INPUT; the sealed bytes go to OUT\n"
    "  INPUT                 a file; absent or '-' reads standard input\n"
    "  -o OUT                write to OUT (replaced only once the whole result is written);\n"
    "                        without it, standard output\n"
    "  --text                seal: INPUT is text, as the desktop program's window seals it (it ends at\n"
    "                        its first zero byte, carriage returns are dropped, its zero byte is sealed);\n"
    "                        open: write only the bytes before the first zero byte\n"
    "  --strict              open: fail instead of warning when the envelope looks damaged or, with\n"
    "                        --text, when the passphrase looks wrong\n"
    "  --passphrase-file F   the passphrase is the first line of file F\n"
    "  --passphrase-fd N     the passphrase is the first line read from descriptor N\n"
    "                        otherwise it is asked for on the terminal, without echo. The passphrase\n"
    "                        is never taken from the command line or the environment, where other\n"
    "                        processes can read it. It must hold 5 to 56 bytes.\n"
    "  --help, --version     print this help or the version, and exit\n"
    "\n"
    "exit status: 0 success, 1 failure (bad data, unreadable input, unwritable output), 2 usage error\n";

// --- output to descriptors ---

bool writeAll(int fd, const void* data, std::size_t n)
{
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void say(int fd, std::string_view text) { writeAll(fd, text.data(), text.size()); }

void sayFailure(int err, const Failure& f)
{
    std::string line(programName);
    line += ": ";
    line += f.caption;
    line += ": ";
    line += f.text;
    line += '\n';
    say(err, line);
}

void sayError(int err, std::string_view text)
{
    std::string line(programName);
    line += ": ";
    line += text;
    line += '\n';
    say(err, line);
}

// Where the result goes: OUT through a temporary file in its folder that replaces OUT only once
// every byte is written, standard output directly, or standard output after the whole result is
// known good (held in memory).
class Output {
public:
    Output(int stdoutFd, std::optional<std::string> path, bool holdBack)
        : stdoutFd_(stdoutFd), path_(std::move(path)), holdBack_(holdBack && !path_)
    {
    }
    ~Output()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!tempPath_.empty())
            ::unlink(tempPath_.c_str());
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool open()
    {
        if (!path_)
            return true;
        const std::string& out = *path_;
        const std::size_t slash = out.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string(".") : out.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
        std::string templ = (slash == std::string::npos ? std::string() : dir) + "." + name + ".XXXXXX";
        fd_ = ::mkstemp(templ.data());
        if (fd_ < 0)
            return false;
        tempPath_ = templ;
        // The new file gets OUT's permissions when it replaces one, the usual ones otherwise.
        struct stat st {};
        mode_t mode = 0;
        if (::stat(out.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::fchmod(fd_, mode);
        return true;
    }

    bool write(const void* data, std::size_t n)
    {
        if (n == 0)
            return true;
        if (holdBack_) {
            if (held_.size() - heldUsed_ < n)
                held_.grow(std::max(heldUsed_ + n, held_.size() * 2 + ioChunk));
            std::memcpy(held_.data() + heldUsed_, data, n);
            heldUsed_ += n;
            return true;
        }
        if (!path_)
            return writeAll(stdoutFd_, data, n);
        if (!writeAll(fd_, data, n))
            return false;
        // Start writing back as we go, so that the sync before the rename has little left to do.
        written_ += n;
        if (written_ - synced_ >= writeBackStep) {
            ::sync_file_range(fd_, static_cast<off_t>(synced_), static_cast<off_t>(written_ - synced_), SYNC_FILE_RANGE_WRITE);
            synced_ = written_;
        }
        return true;
    }

    bool commit()
    {
        if (holdBack_)
            return writeAll(stdoutFd_, held_.data(), heldUsed_);
        if (!path_)
            return true;
        const bool synced = ::fsync(fd_) == 0;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        if (!synced || !closed || ::rename(tempPath_.c_str(), path_->c_str()) != 0)
            return false;
        tempPath_.clear();
        return true;
    }

private:
    int stdoutFd_;
    std::optional<std::string> path_;
    bool holdBack_;
    int fd_ = -1;
    std::string tempPath_;
    Buffer held_;
    std::size_t heldUsed_ = 0;
    static constexpr std::uint64_t writeBackStep = 1024 * 1024;
    std::uint64_t written_ = 0;
    std::uint64_t synced_ = 0;
};

// --- input ---

class FileSource final : public Source {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    std::size_t readAt(std::uint64_t pos, unsigned char* dst, std::size_t n) override
    {
        std::size_t total = 0;
        while (total < n) {
            const ssize_t r = ::pread(fd_, dst + total, n - total, static_cast<off_t>(pos + total));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                failed_ = true;
                break;
            }
            if (r == 0)
                break;
            total += static_cast<std::size_t>(r);
        }
        return total;
    }
    bool failed() const noexcept { return failed_; }

private:
    int fd_;
    bool failed_ = false;
};

class Descriptor {
public:
    explicit Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~Descriptor()
    {
        if (owned_ && fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
    bool owned_;
};

// The input, either a regular file read in place (its size known up front), or everything a
// pipe or terminal delivers, held in memory.
struct Input {
    bool regular = false;
    std::uint64_t size = 0;
    Buffer held;  // when not regular
};

enum class ReadResult { Ok, Failed, TooLarge };

ReadResult readWhole(int fd, Buffer& into, std::size_t& used, std::uint64_t limit)
{
    used = 0;
    for (;;) {
        if (into.size() - used < ioChunk)
            into.grow(std::max(used + ioChunk, into.size() * 2));
        const ssize_t r = ::read(fd, into.data() + used, into.size() - used);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return ReadResult::Failed;
        if (r == 0)
            return ReadResult::Ok;
        used += static_cast<std::size_t>(r);
        if (used > limit)
            return ReadResult::TooLarge;
    }
}

// --- the passphrase ---

constexpr std::size_t passphraseLimit = 4096;

// The first line from fd, read a byte at a time so that nothing after it is consumed.
std::optional<std::size_t> readLine(int fd, Buffer& into)
{
    std::size_t n = 0;
    for (;;) {
        unsigned char c = 0;
        const ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return std::nullopt;
        if (r == 0 || c == '\n')
            break;
        if (n + 1 >= into.size())
            return n + 1;  // over any limit; the caller refuses it
        into.data()[n++] = c;
    }
    if (n > 0 && into.data()[n - 1] == '\r')
        into.data()[--n] = 0;
    return n;
}

// Asks on the terminal with echo off; restores the terminal on every path.
std::optional<std::size_t> askTerminal(int tty, std::string_view prompt, Buffer& into)
{
    say(tty, prompt);
    termios saved{};
    const bool isTerm = ::tcgetattr(tty, &saved) == 0;
    if (isTerm) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    std::optional<std::size_t> n = readLine(tty, into);
    if (isTerm)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    say(tty, "\n");
    return n;
}

struct Options {
    std::string command;
    bool text = false;
    bool strict = false;
    std::optional<std::string> passphraseFile;
    std::optional<int> passphraseFd;
    std::optional<std::string> out;
    std::optional<std::string> input;
};

// Fills key with a zero-terminated passphrase of 5 to 56 bytes, or says why not.
bool getPassphrase(const Options& o, Buffer& key, int err)
{
    key = Buffer(passphraseLimit + 1);
    std::optional<std::size_t> n;
    if (o.passphraseFile) {
        const int fd = ::open(o.passphraseFile->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            sayError(err, "cannot open the passphrase file " + *o.passphraseFile + ": " + std::strerror(errno));
            return false;
        }
        Descriptor owner(fd, true);
        n = readLine(fd, key);
    } else if (o.passphraseFd) {
        n = readLine(*o.passphraseFd, key);
    } else {
        const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (tty < 0) {
            sayError(err, "no terminal to ask for the passphrase: use --passphrase-file or --passphrase-fd");
            return false;
        }
        Descriptor owner(tty, true);
        n = askTerminal(tty, "Passphrase: ", key);
        if (n && o.command == "seal") {
            Buffer again(passphraseLimit + 1);
            const std::optional<std::size_t> m = askTerminal(tty, "Repeat passphrase: ", again);
            if (!m || *m != *n || std::memcmp(key.data(), again.data(), *n) != 0) {
                sayError(err, "the two passphrases differ");
                return false;
            }
        }
    }
    if (!n) {
        sayError(err, "cannot read the passphrase");
        return false;
    }
    if (const Failure* failure = keyFailure(std::string_view(key.chars(), *n))) {
        sayFailure(err, *failure);
        return false;
    }
    return true;
}

std::span<const unsigned char> keyBytes(const Buffer& key)
{
    return {key.data(), std::strlen(key.chars())};
}

// --- commands ---

int sealCommand(const Options& o, Source& source, std::uint64_t size, int out, int err)
{
    if (size == 0) {
        sayFailure(err, msg::emptyFile);
        return exitFailure;
    }
    const std::optional<Shape> shape = shapeFor(size > static_cast<std::uint64_t>(maxCount) ? -1 : static_cast<std::int64_t>(size));
    if (!shape) {
        sayFailure(err, msg::sealTooLarge);
        return exitFailure;
    }
    Buffer key;
    if (!getPassphrase(o, key, err))
        return exitFailure;

    bool readOk = true;
    // Runs the whole envelope through emit: this thread reads and enciphers, a second one armours
    // and emits. False when the input ended early or emit failed.
    auto pass = [&](auto&& emit) {
        EnvelopeWriter writer(keyBytes(key), *shape);
        Relay relay(3, ioChunk);
        bool emitted = true;
        std::exception_ptr failure;
        std::thread armourer([&] {
            try {
                Buffer armoured(EnvelopeWriter::maxOutput(ioChunk) + EnvelopeWriter::maxFinish);
                const std::string head = beginTagLine(*shape);
                emitted = emit(head.data(), head.size());
                while (emitted) {
                    Relay::Chunk* c = relay.next();
                    if (c == nullptr)
                        break;
                    emitted = emit(armoured.chars(), writer.armour(c->bytes.data(), c->used, armoured.chars()));
                    relay.release(c);
                }
                if (emitted && !relay.cancelled())
                    emitted = emit(armoured.chars(), writer.finish(armoured.chars()));
            } catch (...) {
                failure = std::current_exception();
                emitted = false;
            }
            if (!emitted)
                relay.cancel();
        });
        for (std::uint64_t pos = 0; pos < static_cast<std::uint64_t>(shape->length);) {
            Relay::Chunk* c = relay.acquire();
            if (c == nullptr)
                break;
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(ioChunk, static_cast<std::uint64_t>(shape->length) - pos));
            const std::size_t got = source.readAt(pos, c->bytes.data(), want);
            if (got != want) {
                readOk = false;
                relay.cancel();
                break;
            }
            writer.encipher(c->bytes.data(), c->bytes.data(), got);
            c->used = got;
            relay.submit(c);
            pos += got;
        }
        relay.close();
        armourer.join();
        if (failure)
            std::rethrow_exception(failure);
        return readOk && emitted;
    };

    // Only when ampersands could carry the envelope past the format's limit is its exact size
    // worth a first pass.
    if (envelopeSize(shape->n, std::int64_t{4} * (shape->n / 3)) > maxCount) {
        std::int64_t total = 1;
        if (!pass([&](const char*, std::size_t n) { total += static_cast<std::int64_t>(n); return true; })) {
            sayFailure(err, msg::readFailed);
            return exitFailure;
        }
        if (total > maxCount) {
            sayFailure(err, msg::sealTooLarge);
            return exitFailure;
        }
    }

    Output output(out, o.out, false);
    if (!output.open()) {
        sayFailure(err, msg::writeFailed);
        return exitFailure;
    }
    bool writeOk = true;
    const bool done = pass([&](const char* data, std::size_t n) { return writeOk = output.write(data, n); });
    if (!done || !output.commit()) {
        sayFailure(err, readOk ? msg::writeFailed : msg::readFailed);
        return exitFailure;
    }
    return exitOk;
}

int openCommand(const Options& o, Source& source, int out, int err)
{
    Buffer key;
    if (!getPassphrase(o, key, err))
        return exitFailure;
    const Location where = locateEnvelope(source);
    if (where.error != OpenError::None) {
        sayFailure(err, failureFor(where.error));
        return exitFailure;
    }

    // With --strict the result may still be refused after the last byte: hold it back then.
    Output output(out, o.out, o.strict);
    if (!output.open()) {
        sayFailure(err, msg::writeFailed);
        return exitFailure;
    }
    // A second thread reads and decodes the body; this one deciphers and writes.
    CfbCipher cipher(keyBytes(key), CfbCipher::Direction::Open);
    BodyDecoder decoder(where.n, where.pad);
    Relay relay(3, ioChunk);
    bool bodyOk = true;
    std::exception_ptr failure;
    struct Cancelled {};
    std::thread reader([&] {
        try {
            Relay::Chunk* c = nullptr;
            bodyOk = decodeBody(source, where, decoder, [&](unsigned char* bytes, std::size_t n) {
                while (n > 0) {
                    if (c == nullptr && (c = relay.acquire()) == nullptr)
                        throw Cancelled{};
                    const std::size_t take = std::min(n, c->bytes.size() - c->used);
                    std::memcpy(c->bytes.data() + c->used, bytes, take);
                    c->used += take;
                    bytes += take;
                    n -= take;
                    if (c->used == c->bytes.size()) {
                        relay.submit(c);
                        c = nullptr;
                    }
                }
            });
            if (c != nullptr)
                relay.submit(c);
        } catch (const Cancelled&) {
        } catch (...) {
            failure = std::current_exception();
            relay.cancel();
        }
        relay.close();
    });

    bool writeOk = true;
    bool textEnded = false;
    std::uint64_t zeros = 0;
    unsigned char last = 0;
    while (Relay::Chunk* c = relay.next()) {
        unsigned char* bytes = c->bytes.data();
        const std::size_t n = c->used;
        cipher.apply(bytes, bytes, n);
        if (o.text && n > 0) {
            zeros += static_cast<std::uint64_t>(std::count(bytes, bytes + n, 0));
            last = bytes[n - 1];
        }
        std::size_t take = textEnded ? 0 : n;
        if (o.text && !textEnded) {
            if (const void* z = std::memchr(bytes, 0, n)) {
                take = static_cast<std::size_t>(static_cast<const unsigned char*>(z) - bytes);
                textEnded = true;
            }
        }
        writeOk = output.write(bytes, take);
        relay.release(c);
        if (!writeOk) {
            relay.cancel();
            break;
        }
    }
    reader.join();
    if (failure)
        std::rethrow_exception(failure);
    if (!bodyOk) {
        sayFailure(err, msg::readFailed);
        return exitFailure;
    }
    if (!writeOk) {
        sayFailure(err, msg::writeFailed);
        return exitFailure;
    }

    bool suspicious = false;
    const std::uint64_t seen = decoder.significantCharacters();
    const std::uint64_t expected = BodyDecoder::expectedCharacters(where.n);
    const std::string_view level = o.strict ? "error" : "warning";
    if (seen != expected) {
        sayError(err, std::string(level) +
                          ": the envelope was damaged in transit (quoted with '>', changed by autocorrect or HTML "
                          "escaping, or cut short): its body holds " +
                          std::to_string(seen) + " significant characters where its length field calls for " +
                          std::to_string(expected));
        suspicious = true;
    }
    if (o.text && (last != 0 || zeros != 1)) {
        sayError(err, std::string(level) +
                          ": the plaintext does not end with the zero byte that ends a sealed text, or holds "
                          "other zero bytes: the passphrase is probably wrong");
        suspicious = true;
    }
    if (suspicious && o.strict)
        return exitFailure;
    if (!output.commit()) {
        sayFailure(err, msg::writeFailed);
        return exitFailure;
    }
    return exitOk;
}

int usage(int err, std::string_view problem)
{
    sayError(err, problem);
    say(err, usageLine);
    return exitUsage;
}

}  // namespace

int run(const std::vector<std::string>& args, int in, int out, int err)
{
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        say(out, helpText);
        return exitOk;
    }
    if (args.size() == 1 && args[0] == "--version") {
        say(out, "quietvault-cli " QV_VERSION "\n");
        return exitOk;
    }
    if (args.empty())
        return usage(err, "a command is missing");

    Options o;
    o.command = args[0];
    if (o.command != "seal" && o.command != "open")
        return usage(err, "unknown command '" + o.command + "'");
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string_view name) -> std::optional<std::string> {
            if (i + 1 >= args.size())
                return std::nullopt;
            (void)name;
            return args[++i];
        };
        if (a == "--text") {
            o.text = true;
        } else if (a == "--strict" && o.command == "open") {
            o.strict = true;
        } else if (a == "--passphrase-file") {
            if (o.passphraseFile || o.passphraseFd || !(o.passphraseFile = value(a)))
                return usage(err, "--passphrase-file needs one FILE, and excludes --passphrase-fd");
        } else if (a == "--passphrase-fd") {
            const std::optional<std::string> v = value(a);
            int fd = -1;
            if (o.passphraseFile || o.passphraseFd || !v ||
                std::from_chars(v->data(), v->data() + v->size(), fd).ec != std::errc() || fd < 0 ||
                std::to_string(fd) != *v)
                return usage(err, "--passphrase-fd needs one descriptor number, and excludes --passphrase-file");
            o.passphraseFd = fd;
        } else if (a == "-o" || a == "--output") {
            if (o.out || !(o.out = value(a)) || o.out->empty())
                return usage(err, "-o needs one OUT");
        } else if (a == "-" || a.empty() || a[0] != '-') {
            if (o.input)
                return usage(err, "only one INPUT may be given");
            o.input = a;
        } else {
            return usage(err, "unknown option '" + a + "'");
        }
    }

    // The input: a regular file is read in place, anything else is held whole.
    const bool fromStdin = !o.input || *o.input == "-";
    int fd = in;
    if (!fromStdin) {
        fd = ::open(o.input->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            struct stat st {};
            sayFailure(err, ::stat(o.input->c_str(), &st) != 0 ? msg::statFailed
                                                                : (o.command == "seal" ? msg::openFailedSeal : msg::openFailedOpen));
            return exitFailure;
        }
    }
    Descriptor inputOwner(fd, !fromStdin);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        sayFailure(err, msg::statFailed);
        return exitFailure;
    }

    try {
        const bool streamable = S_ISREG(st.st_mode) && !(o.text && o.command == "seal");
        if (streamable) {
            FileSource source(fd);
            const auto size = static_cast<std::uint64_t>(st.st_size);
            const off_t start = fromStdin ? ::lseek(fd, 0, SEEK_CUR) : 0;
            if (start > 0) {
                // Standard input redirected from a file may have been read partly already.
                Buffer held;
                std::size_t used = 0;
                const ReadResult r = readWhole(fd, held, used, static_cast<std::uint64_t>(maxCount) + 1);
                if (r == ReadResult::Failed) {
                    sayFailure(err, msg::readFailed);
                    return exitFailure;
                }
                MemorySource mem({held.data(), used});
                if (o.command == "seal")
                    return r == ReadResult::TooLarge ? (sayFailure(err, msg::sealTooLarge), exitFailure)
                                                     : sealCommand(o, mem, used, out, err);
                return openCommand(o, mem, out, err);
            }
            const int status = o.command == "seal" ? sealCommand(o, source, size, out, err) : openCommand(o, source, out, err);
            if (status == exitOk && source.failed()) {
                sayFailure(err, msg::readFailed);
                return exitFailure;
            }
            return status;
        }

        Buffer held;
        std::size_t used = 0;
        const ReadResult r = readWhole(fd, held, used, static_cast<std::uint64_t>(maxCount) + 1);
        if (r == ReadResult::Failed) {
            sayFailure(err, msg::readFailed);
            return exitFailure;
        }
        if (o.command == "open") {
            MemorySource mem({held.data(), used});
            return openCommand(o, mem, out, err);
        }
        if (r == ReadResult::TooLarge) {
            sayFailure(err, msg::sealTooLarge);
            return exitFailure;
        }
        if (!o.text) {
            MemorySource mem({held.data(), used});
            return sealCommand(o, mem, used, out, err);
        }
        // Text input, as the window seals it: up to the first zero byte, without carriage
        // returns, and with its zero byte sealed too.
        if (used == 0) {
            sayFailure(err, msg::emptyFile);
            return exitFailure;
        }
        const auto* end = static_cast<const unsigned char*>(std::memchr(held.data(), 0, used));
        const std::size_t textLength = end != nullptr ? static_cast<std::size_t>(end - held.data()) : used;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < textLength; ++i)
            if (held.data()[i] != '\r')
                held.data()[kept++] = held.data()[i];
        if (kept == 0 && textLength == 0) {
            sayFailure(err, msg::noText);
            return exitFailure;
        }
        if (kept == held.size())
            held.grow(kept + 1);
        held.data()[kept] = 0;
        MemorySource mem({held.data(), kept + 1});
        return sealCommand(o, mem, kept + 1, out, err);
    } catch (const std::bad_alloc&) {
        sayFailure(err, msg::fileNoMemory);
        return exitFailure;
    }
}

}  // namespace qv::cli
