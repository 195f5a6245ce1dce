// Encrypt File and Decrypt File: seal any file's bytes, or open the envelope found in a file.
#include <cerrno>
#include <cstdint>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "app/Unit1.h"
#include "app/filedialog.h"
#include "app/forms.h"
#include "commands/code.h"
#include "commands/run.h"
#include "results/deliver.h"
#include "seal/envelope.h"

namespace {

enum class Direction { Seal, Open };

// Closes the descriptor on every path out of the command.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Reads exactly size bytes. A read that fails, or that brings nothing before size bytes are in
// (the file shrank after its size was taken), is a failure: the loop never waits for bytes that
// do not come.
bool readWhole(int fd, unsigned char* into, std::size_t size)
{
    std::size_t total = 0;
    while (total < size) {
        const ssize_t n = ::read(fd, into + total, size - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        total += static_cast<std::size_t>(n);
    }
    return true;
}

// The file's bytes in a buffer of the command's own, after the checks and the passphrase in the
// order the command gives them; an empty buffer when the command ends here (the user has been
// told why, or cancelled). Opening gets one zero byte more, so that it reads a terminated text.
qv::Buffer chooseAndRead(Direction direction, std::int32_t& fileSize)
{
    const QString name = Main->FileOpen->choose(direction == Direction::Seal
            ? QStringLiteral("Open a file containing data to encrypt")
            : QStringLiteral("Open a file containing data to decrypt"));
    if (name.isEmpty())
        return {};
    const QByteArray path = QFile::encodeName(name);

    struct stat status {};
    if (::stat(path.constData(), &status) != 0) {
        qv::messageBox(qv::msg::statFailed);
        return {};
    }
    if (status.st_size == 0) {
        qv::messageBox(qv::msg::emptyFile);
        return {};
    }
    // The format counts in signed 32 bits. The envelope's exact size also depends on the
    // ciphertext, which needs the passphrase; what can be known now is checked now.
    if (status.st_size < 0 || status.st_size > std::numeric_limits<std::int32_t>::max()
        || (direction == Direction::Seal && !qv::shapeFor(status.st_size))) {
        qv::messageBox(qv::msg::fileTooLarge);
        return {};
    }
    fileSize = static_cast<std::int32_t>(status.st_size);

    if (!qv::passphrase::ask() || !qv::passphrase::lengthRule())
        return {};

    const std::size_t size = static_cast<std::size_t>(fileSize);
    qv::Buffer contents = qv::Buffer::tryAllocate(direction == Direction::Seal ? size : size + 1);
    if (!contents) {
        qv::messageBox(qv::msg::fileNoMemory);
        return {};
    }
    // Bytes as stored; other programs may keep using the file meanwhile.
    const FileHandle file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        qv::messageBox(direction == Direction::Seal ? qv::msg::openFailedSeal : qv::msg::openFailedOpen);
        return {};
    }
    const qv::commands::BusyCursor busy(size);
    if (!readWhole(file.get(), contents.data(), size)) {
        qv::messageBox(qv::msg::readFailed);
        return {};
    }
    return contents;
}

}  // namespace

void TMain::EncFileClick()
{
    std::int32_t fileSize = 0;
    qv::Buffer contents = chooseAndRead(Direction::Seal, fileSize);
    if (contents)
        qv::commands::sealAndDeliver(std::move(contents), fileSize);
}

void TMain::DecFileClick()
{
    std::int32_t fileSize = 0;
    qv::Buffer contents = chooseAndRead(Direction::Open, fileSize);
    if (contents)
        qv::commands::openAndDeliver(std::move(contents));
}
