// Encrypt File and Decrypt File: seal any file's bytes, or open the envelope found in a file.
//
// A result bound for the window or the clipboard is bounded by what those take, so the file is
// read whole and goes the way of the other commands. A result bound for a file is streamed: from
// the chosen file through the cipher into an unnamed temporary file, on a worker thread, in
// constant memory; the save dialog then decides where the temporary goes.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>

#include <QFile>
#include <QFileInfo>

#include "forms/Unit1.h"
#include "forms/filedialog.h"
#include "forms/globals.h"
#include "commands/code.h"
#include "commands/confirm.h"
#include "commands/run.h"
#include "fileio/output.h"
#include "fileio/reading.h"
#include "results/deliver.h"
#include "forms/progress.h"
#include "results/settings.h"
#include "seal/envelope.h"
#include "seal/repair.h"
#include "seal/stream.h"
#include "text/text.h"

namespace {

enum class Direction { Seal, Open };

// Closes the descriptor on every path out of the command.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle()
    {
        qv::fileio::closeDescriptor(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// The chosen file, as far as the command has come with it.
struct Chosen {
    QString name;
    QByteArray path;
    std::int32_t size = 0;
};

// Reads exactly size bytes. A read that fails, or that brings nothing before size bytes are in
// (the file shrank after its size was taken), is a failure: the loop never waits for bytes that
// do not come.
bool readWhole(int fd, unsigned char* into, std::size_t size)
{
    std::size_t total = 0;
    while (total < size) {
        const std::int64_t n = qv::fileio::readSome(fd, into + total, size - total);
        if (n <= 0)
            return false;
        total += static_cast<std::size_t>(n);
    }
    return true;
}

// The chosen file's first `size` bytes, the size its status gave, read where they lie. Fewer
// bytes than that (the file shrank, or a read failed) mark it as short; a stop asked for by the
// user ends every read at once.
class ChosenFileSource final : public qv::Source {
public:
    ChosenFileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    std::size_t readAt(std::uint64_t pos, unsigned char* dst, std::size_t n) override
    {
        if (pos >= size_ || (stop_ != nullptr && stop_->load(std::memory_order_relaxed)))
            return 0;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos));
        std::size_t total = 0;
        while (total < want) {
            const std::int64_t r = qv::fileio::readAt(fd_, pos + total, dst + total, want - total);
            if (r <= 0) {
                short_.store(true);
                break;
            }
            total += static_cast<std::size_t>(r);
        }
        return total;
    }

    void watch(const std::atomic<bool>& stop) { stop_ = &stop; }
    // Still as long as its status said, and never found shorter while it was read.
    bool whole() const
    {
        qv::fileio::FileKind kind;
        return !short_.load() && qv::fileio::describe(fd_, kind) && kind.size >= size_;
    }

private:
    int fd_;
    std::uint64_t size_;
    std::atomic<bool> short_{false};
    const std::atomic<bool>* stop_ = nullptr;
};

std::span<const unsigned char> keyBytes(const qv::Buffer& key)
{
    return {key.data(), std::strlen(key.chars())};
}

// The checks and the passphrase, in the order the command gives them; false when the command
// ends here (the user has been told why, or cancelled).
bool choose(Direction direction, Chosen& chosen)
{
    chosen.name = Main->FileOpen->choose(direction == Direction::Seal
            ? QStringLiteral("Open a file containing data to encrypt")
            : QStringLiteral("Open a file containing data to decrypt"));
    if (chosen.name.isEmpty())
        return false;
    chosen.path = qv::fileNameBytes(chosen.name);

    qv::fileio::FileKind status;
    if (!qv::fileio::describePath(std::string_view(chosen.path.constData(), static_cast<std::size_t>(chosen.path.size())), status)) {
        qv::messageBox(qv::msg::statFailed);
        return false;
    }
    if (status.size == 0) {
        qv::messageBox(qv::msg::emptyFile);
        return false;
    }
    // The format counts in signed 32 bits. The envelope's exact size also depends on the
    // ciphertext, which needs the passphrase; what can be known now is checked now.
    if (status.size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
        || (direction == Direction::Seal && !qv::shapeFor(static_cast<std::int64_t>(status.size)))) {
        qv::messageBox(qv::msg::fileTooLarge);
        return false;
    }
    chosen.size = static_cast<std::int32_t>(status.size);
    return qv::passphrase::ask() && qv::passphrase::lengthRule();
}

// Bytes as stored; other programs may keep using the file meanwhile.
int openChosen(Direction direction, const Chosen& chosen)
{
    const int fd = qv::fileio::openForReading(std::string_view(chosen.path.constData(), static_cast<std::size_t>(chosen.path.size())));
    if (fd < 0)
        qv::messageBox(direction == Direction::Seal ? qv::msg::openFailedSeal : qv::msg::openFailedOpen);
    return fd;
}

// Today's way for results that go to the window or the clipboard: the whole file in memory.
// Opening gets one zero byte more, so that it reads a terminated text.
qv::Buffer readChosen(Direction direction, const Chosen& chosen)
{
    const auto size = static_cast<std::size_t>(chosen.size);
    qv::Buffer contents = qv::Buffer::tryAllocate(direction == Direction::Seal ? size : size + 1);
    if (!contents) {
        qv::messageBox(qv::msg::fileNoMemory);
        return {};
    }
    const FileHandle file(openChosen(direction, chosen));
    if (!file)
        return {};
    if (!readWhole(file.get(), contents.data(), size)) {
        qv::messageBox(qv::msg::readFailed);
        return {};
    }
    return contents;
}

// Where the result waits until the save dialog is answered: beside where it will most likely
// go, so that putting it there is a link and not a copy.
bool openTemporary(qv::fileio::Temporary& result)
{
    const QByteArray folder = qv::fileNameBytes(Main->SaveFile->directory().absolutePath());
    if (result.open(std::string_view(folder.constData(), static_cast<std::size_t>(folder.size()))))
        return true;
    qv::messageBox(qv::msg::writeFailed);
    return false;
}

QString fileName(const Chosen& chosen) { return QFileInfo(chosen.name).fileName(); }

void sealToFile(const Chosen& chosen)
{
    const FileHandle file(openChosen(Direction::Seal, chosen));
    if (!file)
        return;
    qv::fileio::Temporary result;
    if (!openTemporary(result))
        return;
    ChosenFileSource source(file.get(), static_cast<std::uint64_t>(chosen.size));
    const qv::Shape shape = *qv::shapeFor(chosen.size);
    qv::StreamStatus status = qv::StreamStatus::Done;
    std::uint64_t envelopeBytes = 0;
    {
        const qv::Buffer key = qv::passphrase::keyCopy();
        const bool finished = qv::runWithProgress(QStringLiteral("Encrypt File"),
            QStringLiteral("Encrypting %1").arg(fileName(chosen)), static_cast<std::uint64_t>(chosen.size),
            [&](qv::StreamControl& control) {
                source.watch(control.stop);
                status = qv::sealStream(source, shape, keyBytes(key),
                    [&](const char* data, std::size_t n) {
                        envelopeBytes += n;
                        return result.write(data, n);
                    },
                    control);
            });
        if (!finished || status == qv::StreamStatus::Stopped)
            return;  // cancelled: the temporary goes, nothing was written anywhere else
    }
    if (status == qv::StreamStatus::ReadFailed || !source.whole()) {
        qv::messageBox(qv::msg::readFailed);
        return;
    }
    if (status == qv::StreamStatus::WriteFailed) {
        qv::messageBox(qv::msg::writeFailed);
        return;
    }
    // The envelope and its zero byte must fit the format's count; ampersands decide, so only now
    // can it be known.
    if (envelopeBytes + 1 > static_cast<std::uint64_t>(qv::maxCount)) {
        qv::report(qv::msg::sealTooLarge);
        return;
    }
    const char zero = 0;
    if (!result.write(&zero, 1)) {
        qv::messageBox(qv::msg::writeFailed);
        return;
    }
    qv::deliverResultFile(result);
}

void openToFile(const Chosen& chosen)
{
    const FileHandle file(openChosen(Direction::Open, chosen));
    if (!file)
        return;
    ChosenFileSource source(file.get(), static_cast<std::uint64_t>(chosen.size));
    // Reading the file as text: opening stops at its first zero byte, or at its end. The body is
    // counted, and repaired where that makes the count exact, before anything is deciphered.
    qv::Location where;
    qv::BodyCheck check;
    if (!qv::runWithProgress(QStringLiteral("Decrypt File"),
            QStringLiteral("Looking for the encrypted message in %1").arg(fileName(chosen)), 0,
            [&](qv::StreamControl& control) {
                source.watch(control.stop);
                where = qv::locateEnvelope(source);
                if (where.error == qv::OpenError::None)
                    check = qv::checkBody(source, where);
            }))
        return;
    if (!source.whole()) {
        qv::messageBox(qv::msg::readFailed);
        return;
    }
    if (where.error != qv::OpenError::None) {
        qv::report(qv::failureFor(where.error));
        return;
    }
    if (!qv::commands::confirmBody(check))
        return;

    qv::fileio::Temporary result;
    if (!openTemporary(result))
        return;
    const auto length = static_cast<std::uint64_t>(where.n) - static_cast<std::uint64_t>(where.pad);
    qv::StreamStatus status = qv::StreamStatus::Done;
    {
        const qv::Buffer key = qv::passphrase::keyCopy();
        qv::BodyDecoder decoder(where.n, where.pad);
        const bool finished = qv::runWithProgress(QStringLiteral("Decrypt File"),
            QStringLiteral("Decrypting %1").arg(fileName(chosen)), length,
            [&](qv::StreamControl& control) {
                source.watch(control.stop);
                status = qv::openStream(
                    [&](const qv::BodyDecoder::Sink& sink) { return qv::decodeBody(source, where, check, decoder, sink); },
                    keyBytes(key), [&](const char* data, std::size_t n) { return result.write(data, n); }, control);
            });
        if (!finished || status == qv::StreamStatus::Stopped)
            return;
    }
    if (status == qv::StreamStatus::ReadFailed || !source.whole()) {
        qv::messageBox(qv::msg::readFailed);
        return;
    }
    if (status == qv::StreamStatus::WriteFailed) {
        qv::messageBox(qv::msg::writeFailed);
        return;
    }
    qv::deliverResultFile(result);
}

}  // namespace

void TMain::EncFileClick()
{
    Chosen chosen;
    if (!choose(Direction::Seal, chosen))
        return;
    // Busy from here to the end of delivery, when the file is large enough for it to show.
    const qv::commands::BusyCursor busy(static_cast<std::size_t>(chosen.size));
    if (qv::Settings.encryptionDestination == qv::Destination::File) {
        sealToFile(chosen);
        return;
    }
    qv::Buffer contents = readChosen(Direction::Seal, chosen);
    if (contents)
        qv::commands::sealAndDeliver(std::move(contents), chosen.size);
}

void TMain::DecFileClick()
{
    Chosen chosen;
    if (!choose(Direction::Open, chosen))
        return;
    const qv::commands::BusyCursor busy(static_cast<std::size_t>(chosen.size));
    if (qv::Settings.decryptionDestination == qv::Destination::File) {
        openToFile(chosen);
        return;
    }
    qv::Buffer contents = readChosen(Direction::Open, chosen);
    if (contents)
        qv::commands::openAndDeliver(std::move(contents));
}
