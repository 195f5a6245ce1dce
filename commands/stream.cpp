#include "commands/stream.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include <QDir>
#include <QFileInfo>

#include "commands/code.h"
#include "commands/confirm.h"
#include "fileio/output.h"
#include "forms/progress.h"
#include "results/deliver.h"
#include "seal/stream.h"
#include "text/text.h"

namespace qv::commands {

namespace {

std::function<void(std::uint64_t)> savingWatcher;

std::span<const unsigned char> keyBytes(const Buffer& key)
{
    return {key.data(), std::strlen(key.chars())};
}

std::string_view viewOf(const QByteArray& bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// A streamed result, from the save dialog to the saved file. The dialog comes before the work;
// the result then waits in a temporary beside the chosen file (or, for a file with other names,
// is copied over it at the end), never in any other folder. Nothing touches the chosen file
// before the work has ended well.
class ResultFile {
public:
    // For a result of at most `bound` bytes. False when the command ends here: the user cancelled
    // the save dialog, or has been told why the file cannot be written.
    bool prepare(std::uint64_t bound)
    {
        bound_ = bound;
        chosen_ = chooseSaveFile();
        if (chosen_.isEmpty())
            return false;
        if (!file_.open(viewOf(fileNameBytes(chosen_)), {}, fileio::Spool::BesideOnly)) {
            reportFailure();
            return false;
        }
        return true;
    }

    // What the result is now known to take at most.
    void bound(std::uint64_t bound) { bound_ = bound; }

    bool write(const char* data, std::size_t n)
    {
        if (!file_.write(data, n))
            return false;
        written_ += n;
        return true;
    }

    // The work has ended well: the result replaces the chosen file. Where the commit renames a
    // finished temporary, Cancel is offered until the rename and leaves the old file as it was;
    // a copy over a file that keeps its other names cannot stop half way, so it only shows how
    // far it has come.
    void save(Progress& progress)
    {
        done_ = true;
        bool saved = false;
        const bool copies = file_.commitCopies();
        progress.run(
            QStringLiteral("Saving %1").arg(QDir::toNativeSeparators(chosen_)), written_,
            [&](StreamControl& control) {
                saved = file_.commit([&](std::uint64_t done, std::uint64_t total) {
                    // The commit counts its checks too: shown as a share of the result's size.
                    const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0;
                    control.done.store(static_cast<std::uint64_t>(share * static_cast<double>(written_)),
                        std::memory_order_relaxed);
                    if (savingWatcher)
                        savingWatcher(done);
                    return !control.stop.load();
                });
            },
            copies ? Cancel::NotOffered : Cancel::Offered);
        progress.hide();
        if (!saved && file_.error().code != ECANCELED)
            reportFailure();
    }

    // Said naming the folder the user chose. The size is exact once the work is over, and the
    // bound before.
    void reportFailure() const
    {
        reportWriteFailure(file_.error(), QFileInfo(chosen_).absolutePath(), done_ ? written_ : bound_);
    }

private:
    std::uint64_t bound_ = 0;
    std::uint64_t written_ = 0;
    bool done_ = false;
    fileio::ReplacingFile file_;
    QString chosen_;
};

}  // namespace

std::uint64_t heldAtMost(Destination destination)
{
    return destination == Destination::File ? clipboardCapacity : capacityOf(destination);
}

Route routeFor(Destination destination, std::uint64_t bound)
{
    if (bound <= heldAtMost(destination))
        return Route::InMemory;
    if (destination == Destination::File)
        return Route::ToFile;
    return offerFileInstead(destination, bound) ? Route::ToFile : Route::Nowhere;
}

std::uint64_t envelopeBound(const Shape& shape)
{
    const auto characters = static_cast<std::uint64_t>(BodyDecoder::expectedCharacters(shape.n));
    const double expected = static_cast<double>(characters) / 64;
    const double deviation = std::sqrt(static_cast<double>(characters) * (1.0 / 64) * (63.0 / 64));
    const auto ampersands = std::min(characters, static_cast<std::uint64_t>(std::ceil(expected + 8 * deviation)) + 8);
    return static_cast<std::uint64_t>(envelopeSize(shape.n, static_cast<std::int64_t>(ampersands))) + 1;
}

bool locate(Progress& progress, const QString& name, Input& input, Located& found)
{
    if (!progress.run(
            QStringLiteral("Looking for the encrypted message in %1").arg(name), 0, [&](StreamControl& control) {
                input.watch(control.stop);
                found.where = locateEnvelope(input);
                if (found.where.error == OpenError::None)
                    found.check = checkBody(input, found.where);
            }))
        return false;
    if (!input.whole()) {
        progress.hide();
        messageBox(msg::readFailed);
        return false;
    }
    if (found.where.error != OpenError::None) {
        progress.hide();
        report(failureFor(found.where.error));
        return false;
    }
    return true;
}

namespace {

// A finished stream may still have failed to read all of its input or to write its result: tell
// the user which, once for both directions.
bool streamSucceeded(StreamStatus status, Input& input, Progress& progress, ResultFile& result)
{
    if (status == StreamStatus::ReadFailed || !input.whole()) {
        progress.hide();
        messageBox(msg::readFailed);
        return false;
    }
    if (status == StreamStatus::WriteFailed) {
        progress.hide();
        result.reportFailure();
        return false;
    }
    return true;
}

}  // namespace

void sealToFile(Progress& progress, const QString& name, Input& input, const Shape& shape)
{
    ResultFile result;
    if (!result.prepare(envelopeBound(shape)))
        return;
    StreamStatus status = StreamStatus::Done;
    std::uint64_t written = 0;
    {
        const Buffer key = passphrase::keyCopy();
        const bool finished = progress.run(QStringLiteral("Encrypting %1").arg(name),
            static_cast<std::uint64_t>(shape.length), [&](StreamControl& control) {
                input.watch(control.stop);
                status = sealStream(
                    input, shape, keyBytes(key),
                    [&](const char* data, std::size_t n) {
                        written += n;
                        return result.write(data, n);
                    },
                    control);
            });
        if (!finished || status == StreamStatus::Stopped)
            return;  // cancelled: the temporary goes, the chosen file stays as it was
    }
    if (!streamSucceeded(status, input, progress, result))
        return;
    // The envelope and its zero byte must fit the format's count; ampersands decide, so only now
    // can it be known.
    if (written + 1 > static_cast<std::uint64_t>(maxCount)) {
        progress.hide();
        report(msg::sealTooLarge);
        return;
    }
    const char zero = 0;
    if (!result.write(&zero, 1)) {
        progress.hide();
        result.reportFailure();
        return;
    }
    result.save(progress);
}

void openToFile(Progress& progress, const QString& name, Input& input, const Located* found)
{
    progress.hide();
    if (found != nullptr && !found->check.exact() && !confirmBody(found->check))
        return;
    // Before the envelope is found, the plaintext is known to be shorter than the input.
    ResultFile result;
    if (!result.prepare(found != nullptr ? found->length() : input.size()))
        return;
    Located located;
    if (found != nullptr) {
        located = *found;
    } else {
        if (!locate(progress, name, input, located))
            return;
        result.bound(located.length());
        if (!located.check.exact()) {
            progress.hide();
            if (!confirmBody(located.check))
                return;
        }
    }
    StreamStatus status = StreamStatus::Done;
    {
        const Buffer key = passphrase::keyCopy();
        BodyDecoder decoder(located.where.n, located.where.pad);
        const bool finished
            = progress.run(QStringLiteral("Decrypting %1").arg(name), located.length(), [&](StreamControl& control) {
                  input.watch(control.stop);
                  status = openStream(
                      [&](const BodyDecoder::Sink& sink) {
                          return decodeBody(input, located.where, located.check, decoder, sink);
                      },
                      located.length(), keyBytes(key),
                      [&](const char* data, std::size_t n) { return result.write(data, n); }, control);
              });
        if (!finished || status == StreamStatus::Stopped)
            return;
    }
    if (!streamSucceeded(status, input, progress, result))
        return;
    result.save(progress);
}

void testing::watchSaving(std::function<void(std::uint64_t)> watcher)
{
    savingWatcher = std::move(watcher);
}

}  // namespace qv::commands
