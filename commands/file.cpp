// Encrypt File and Decrypt File: seal any file's bytes, or open the envelope found in a file.
//
// A result bound for the window or the clipboard is bounded by what those take: the file is read
// whole and goes the way of the other commands when its result fits; before a larger result is
// made, the user is offered to save it to a file instead. A result bound for a file is streamed:
// from the chosen file through the cipher into an unnamed temporary file, on a worker thread, in
// constant memory; the save dialog then decides where the temporary goes. The temporary waits
// where there is room for it: in the save dialog's folder, else in the system's temporary folder;
// where neither has room, the save dialog comes first and the result is streamed to the file chosen.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include <QDir>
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
#include "seal/settings.h"
#include "seal/envelope.h"
#include "seal/repair.h"
#include "seal/stream.h"
#include "text/text.h"

namespace {

std::function<void(std::uint64_t)> chosenFileReadWatcher;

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
        if (chosenFileReadWatcher)
            chosenFileReadWatcher(read_.fetch_add(total) + total);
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
    std::atomic<std::uint64_t> read_{0};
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

// Where a streamed result goes while it is made, and how it is delivered once it is whole.
class ResultFile {
public:
    // Before the work, for a result of about `size` bytes. False when the command ends here: the
    // user cancelled the save dialog, or has been told why. beforeAsking runs before the save
    // dialog comes up, when it must.
    bool prepare(std::uint64_t size, const std::function<void()>& beforeAsking = {})
    {
        size_ = size;
        // Room for the result, and a little for the filesystem's own needs.
        const std::uint64_t need = size + size / 64 + 1024 * 1024;
        for (const QString& folder : {Main->SaveFile->directory().absolutePath(), QDir::tempPath()}) {
            const QByteArray path = qv::fileNameBytes(folder);
            const std::string_view where(path.constData(), static_cast<std::size_t>(path.size()));
            const std::optional<std::uint64_t> room = qv::fileio::freeSpace(where);
            if (room && *room >= need && temporary_.open(where))
                return true;
        }
        // Nowhere the user has not chosen: the user chooses first, and the result goes there.
        if (beforeAsking)
            beforeAsking();
        chosen_ = qv::chooseSaveFile();
        if (chosen_.isEmpty())
            return false;
        const QByteArray path = qv::fileNameBytes(chosen_);
        if (!file_.open(std::string_view(path.constData(), static_cast<std::size_t>(path.size())))) {
            qv::reportWriteFailure(file_.error().code, folderOfChosen(), size_);
            return false;
        }
        direct_ = true;
        return true;
    }

    bool write(const char* data, std::size_t n) { return direct_ ? file_.write(data, n) : temporary_.write(data, n); }

    // The work is done: saved where the user chooses, or where the user chose.
    void deliver()
    {
        if (!direct_) {
            qv::deliverResultFile(temporary_);
            return;
        }
        if (!file_.commit())
            qv::reportWriteFailure(file_.error().code, folderOfChosen(), size_);
    }

    // Writing failed during the work: said naming the folder that ran out of room.
    void reportFailure()
    {
        if (direct_)
            qv::reportWriteFailure(file_.error().code, folderOfChosen(), size_);
        else
            qv::reportWriteFailure(temporary_.error().code, QFile::decodeName(QByteArray::fromStdString(temporary_.folder())), size_);
    }

private:
    QString folderOfChosen() const { return QFileInfo(chosen_).absolutePath(); }

    std::uint64_t size_ = 0;
    qv::fileio::Temporary temporary_;
    qv::fileio::ReplacingFile file_;
    QString chosen_;
    bool direct_ = false;
};

QString fileName(const Chosen& chosen) { return QFileInfo(chosen.name).fileName(); }

// The envelope's size, with its zero byte, before any escapes: what the destination must take.
std::uint64_t envelopeBytes(const Chosen& chosen)
{
    return static_cast<std::uint64_t>(qv::envelopeSize(qv::shapeFor(chosen.size)->n, 0)) + 1;
}

void sealToFile(const Chosen& chosen)
{
    const FileHandle file(openChosen(Direction::Seal, chosen));
    if (!file)
        return;
    ResultFile result;
    if (!result.prepare(envelopeBytes(chosen)))
        return;
    ChosenFileSource source(file.get(), static_cast<std::uint64_t>(chosen.size));
    const qv::Shape shape = *qv::shapeFor(chosen.size);
    qv::StreamStatus status = qv::StreamStatus::Done;
    std::uint64_t written = 0;
    {
        const qv::Buffer key = qv::passphrase::keyCopy();
        const bool finished = qv::runWithProgress(QStringLiteral("Encrypt File"),
            QStringLiteral("Encrypting %1").arg(fileName(chosen)), static_cast<std::uint64_t>(chosen.size),
            [&](qv::StreamControl& control) {
                source.watch(control.stop);
                status = qv::sealStream(source, shape, keyBytes(key),
                    [&](const char* data, std::size_t n) {
                        written += n;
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
        result.reportFailure();
        return;
    }
    // The envelope and its zero byte must fit the format's count; ampersands decide, so only now
    // can it be known.
    if (written + 1 > static_cast<std::uint64_t>(qv::maxCount)) {
        qv::report(qv::msg::sealTooLarge);
        return;
    }
    const char zero = 0;
    if (!result.write(&zero, 1)) {
        result.reportFailure();
        return;
    }
    result.deliver();
}

// Where the envelope is in the chosen file, and what its body's count says.
struct Located {
    qv::Location where;
    qv::BodyCheck check;
    std::uint64_t length() const { return static_cast<std::uint64_t>(where.n) - static_cast<std::uint64_t>(where.pad); }
};

// Reading the file as text: opening stops at its first zero byte, or at its end. The body is
// counted, and repaired where that makes the count exact, before anything is deciphered. False
// when the command ends here.
bool locate(qv::Progress& progress, const Chosen& chosen, ChosenFileSource& source, Located& found)
{
    if (!progress.run(QStringLiteral("Looking for the encrypted message in %1").arg(fileName(chosen)), 0,
            [&](qv::StreamControl& control) {
                source.watch(control.stop);
                found.where = qv::locateEnvelope(source);
                if (found.where.error == qv::OpenError::None)
                    found.check = qv::checkBody(source, found.where);
            }))
        return false;
    if (!source.whole()) {
        progress.hide();
        qv::messageBox(qv::msg::readFailed);
        return false;
    }
    if (found.where.error != qv::OpenError::None) {
        progress.hide();
        qv::report(qv::failureFor(found.where.error));
        return false;
    }
    return true;
}

void decipherToFile(qv::Progress& progress, const Chosen& chosen, ChosenFileSource& source, const Located& found)
{
    if (!found.check.exact()) {
        progress.hide();
        if (!qv::commands::confirmBody(found.check))
            return;
    }
    ResultFile result;
    if (!result.prepare(found.length(), [&] { progress.hide(); }))
        return;
    qv::StreamStatus status = qv::StreamStatus::Done;
    {
        const qv::Buffer key = qv::passphrase::keyCopy();
        qv::BodyDecoder decoder(found.where.n, found.where.pad);
        const bool finished = progress.run(QStringLiteral("Decrypting %1").arg(fileName(chosen)), found.length(),
            [&](qv::StreamControl& control) {
                source.watch(control.stop);
                status = qv::openStream(
                    [&](const qv::BodyDecoder::Sink& sink) {
                        return qv::decodeBody(source, found.where, found.check, decoder, sink);
                    },
                    keyBytes(key), [&](const char* data, std::size_t n) { return result.write(data, n); }, control);
            });
        if (!finished || status == qv::StreamStatus::Stopped)
            return;
    }
    progress.hide();
    if (status == qv::StreamStatus::ReadFailed || !source.whole()) {
        qv::messageBox(qv::msg::readFailed);
        return;
    }
    if (status == qv::StreamStatus::WriteFailed) {
        result.reportFailure();
        return;
    }
    result.deliver();
}

// The text of the envelope alone, from the start of its begin tag's line (where a quote prefix
// stands) to the end of its end tag, with a zero byte after it: what opening in memory finds in
// the whole file, without reading the rest. Empty when it cannot be read, or would pass `limit`.
qv::Buffer envelopeText(ChosenFileSource& source, const Located& found, std::uint64_t fileSize, std::uint64_t limit)
{
    constexpr std::uint64_t lineKeep = 64 * 1024;
    const std::uint64_t lookBack = std::min(found.where.beginAt, lineKeep);
    const std::uint64_t end = std::min(fileSize, found.where.bodyEnd + qv::endTag.size());
    std::uint64_t from = found.where.beginAt - lookBack;
    if (end <= from || end - from > limit)
        return {};
    const auto size = static_cast<std::size_t>(end - from);
    qv::Buffer text = qv::Buffer::tryAllocate(size + 1);
    if (!text || source.readAt(from, text.data(), size) != size)
        return {};
    // The begin tag's line starts after the last line break before the tag.
    const auto tagAt = static_cast<std::size_t>(lookBack);
    std::size_t lineStart = 0;
    for (std::size_t i = tagAt; i > 0; --i)
        if (text.data()[i - 1] == '\n') {
            lineStart = i;
            break;
        }
    if (lineStart == 0)
        return text;
    qv::Buffer line = qv::Buffer::tryAllocate(size - lineStart + 1);
    if (!line)
        return {};
    std::memcpy(line.data(), text.data() + lineStart, size - lineStart);
    return line;
}

// Decrypt File of a file larger than the window or the clipboard takes: the envelope is looked for
// first; its result, when it fits, is opened in memory from the envelope's own text, and when it
// does not, the user may save it to a file instead.
void openLarge(const Chosen& chosen, qv::Destination destination)
{
    const FileHandle file(openChosen(Direction::Open, chosen));
    if (!file)
        return;
    ChosenFileSource source(file.get(), static_cast<std::uint64_t>(chosen.size));
    qv::Progress progress(QStringLiteral("Decrypt File"));
    Located found;
    if (!locate(progress, chosen, source, found))
        return;
    const std::uint64_t capacity = qv::capacityOf(destination);
    qv::Buffer text;
    if (found.length() <= capacity)
        text = envelopeText(source, found, static_cast<std::uint64_t>(chosen.size), 4 * capacity);
    if (!text) {
        progress.hide();
        if (qv::offerFileInstead(destination, found.length()))
            decipherToFile(progress, chosen, source, found);
        return;
    }
    progress.hide();
    qv::commands::openAndDeliver(std::move(text));
}

void openToFile(const Chosen& chosen)
{
    const FileHandle file(openChosen(Direction::Open, chosen));
    if (!file)
        return;
    ChosenFileSource source(file.get(), static_cast<std::uint64_t>(chosen.size));
    qv::Progress progress(QStringLiteral("Decrypt File"));
    Located found;
    if (locate(progress, chosen, source, found))
        decipherToFile(progress, chosen, source, found);
}

}  // namespace

void qv::commands::testing::watchChosenFileReads(std::function<void(std::uint64_t)> watcher)
{
    chosenFileReadWatcher = std::move(watcher);
}

void TMain::EncFileClick()
{
    Chosen chosen;
    if (!choose(Direction::Seal, chosen))
        return;
    // Busy from here to the end of delivery, when the file is large enough for it to show.
    const qv::commands::BusyCursor busy(static_cast<std::size_t>(chosen.size));
    const qv::Destination destination = qv::Settings.encryptionDestination;
    if (destination == qv::Destination::File) {
        sealToFile(chosen);
        return;
    }
    if (envelopeBytes(chosen) > qv::capacityOf(destination)) {
        if (qv::offerFileInstead(destination, envelopeBytes(chosen)))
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
    const qv::Destination destination = qv::Settings.decryptionDestination;
    if (destination == qv::Destination::File) {
        openToFile(chosen);
        return;
    }
    // A file no larger than the destination takes cannot open to more: read whole, as before.
    if (static_cast<std::uint64_t>(chosen.size) > qv::capacityOf(destination)) {
        openLarge(chosen, destination);
        return;
    }
    qv::Buffer contents = readChosen(Direction::Open, chosen);
    if (contents)
        qv::commands::openAndDeliver(std::move(contents));
}
