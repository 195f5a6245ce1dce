// seal: the envelope's first line needs the plaintext's size, so the size is known before the
// first byte goes out. A regular file gives it at once and is read in place. Anything else, and
// text (which ends at its first zero byte), is enciphered as it is read into an unnamed temporary
// file: only ciphertext, never plaintext, touches the disk, and memory stays small.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>


#include "cli.h"
#include "commands.h"
#include "fileio/reading.h"
#include "output.h"
#include "seal/envelope.h"
#include "seal/stream.h"

namespace qv::cli {

namespace {

std::span<const unsigned char> keyBytes(const Buffer& key) { return {key.data(), std::strlen(key.chars())}; }

// The whole envelope through emit, by the core's sealing stream: this thread reads (and
// enciphers, unless the source holds ciphertext already), a second one armours and emits. False
// when the source ended early (readOk is then false) or emit failed.
template <class Emit>
bool sealPass(const Buffer& key, const Shape& shape, Source& source, bool enciphered, bool& readOk, Emit emit)
{
    StreamControl control;
    const StreamStatus status = sealStream(source, shape, keyBytes(key), emit, control,
        enciphered ? SealInput::Enciphered : SealInput::Plain);
    if (status == StreamStatus::ReadFailed)
        readOk = false;
    return status == StreamStatus::Done;
}

int sealFrom(const Options& o, Source& source, const std::string& sourceName, const Shape& shape, bool enciphered,
             const Buffer& key, int stdoutFd, Input& in, const Reporter& report)
{
    auto readError = [&] {
        const auto* file = dynamic_cast<const FileSource*>(&source);
        report.fileError({file != nullptr && file->error() != 0 ? file->error() : EIO, "read", sourceName});
        return exitFailure;
    };
    bool readOk = true;
    // Only when ampersands could carry the envelope past the format's limit is its exact size
    // worth a first pass.
    if (envelopeSize(shape.n, std::int64_t{4} * (shape.n / 3)) > maxCount) {
        std::int64_t total = 1;
        if (!sealPass(key, shape, source, enciphered, readOk, [&](const char*, std::size_t n) {
                total += static_cast<std::int64_t>(n);
                return true;
            }))
            return readError();
        if (total > maxCount) {
            report.failure(msg::sealTooLarge);
            return exitFailure;
        }
    }

    Output output(o, stdoutFd, fileio::identify(in.fd()));
    if (!output.open()) {
        report.fileError(output.error());
        return exitFailure;
    }
    const bool done = sealPass(key, shape, source, enciphered, readOk,
                               [&](const char* data, std::size_t n) { return output.write(data, n); });
    if (!readOk)
        return readError();
    // On a terminal the prompt should not join the end tag; files and pipes get the envelope exact.
    if (done)
        in.releaseIfWaitedFor(output.waitsForInput());
    if (!done || (output.toTerminal() && !output.write("\n", 1)) || !output.commit()) {
        if (!output.readerGone())
            report.fileError(output.error());
        return exitFailure;
    }
    return exitOk;
}

// Reads the stream to its end (text: to its first zero byte, without carriage returns, then its
// zero byte), enciphering into spool. The plaintext's length, or -1 when it was said why not.
std::int64_t encipherStream(const Options& o, Input& in, const Buffer& key, fileio::Temporary& spool,
                            const Reporter& report)
{
    CfbCipher cipher(keyBytes(key), CfbCipher::Direction::Seal);
    // A regular file's size bounds what there is to read (one more byte sees its end at once); a
    // stream's chunk starts at what a pipe holds and grows once a read fills it.
    Buffer chunk(in.regular() ? static_cast<std::size_t>(std::min<std::uint64_t>(in.size() + 1, ioChunk)) : pipeChunk);
    std::int64_t length = 0;
    bool anything = false;
    std::uint64_t textBytes = 0;  // before the zero byte, carriage returns included
    bool ended = false;
    // The largest plaintext the format carries; an envelope near it may still prove too large.
    const std::int64_t limit = maxCount;
    while (!ended) {
        // One read at a time, not a full chunk: a text's zero byte may come while the writer
        // still holds the pipe open.
        const std::int64_t got = fileio::readSome(in.fd(), chunk.data(), chunk.size());
        if (got < 0) {
            report.fileError({errno, "read", in.name()});
            return -1;
        }
        ended = got == 0;
        std::size_t n = static_cast<std::size_t>(got);
        anything = anything || n > 0;
        if (o.text) {
            if (const void* zero = std::memchr(chunk.data(), 0, n)) {
                n = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - chunk.data());
                ended = true;  // text ends at its first zero byte: nothing after it is read
            }
            textBytes += n;
            n = static_cast<std::size_t>(std::remove(chunk.data(), chunk.data() + n, '\r') - chunk.data());
        }
        if (length + static_cast<std::int64_t>(n) + (o.text ? 1 : 0) > limit) {
            report.failure(msg::sealTooLarge);
            return -1;
        }
        cipher.apply(chunk.data(), chunk.data(), n);
        if (!spool.write(chunk.data(), n)) {
            report.fileError(spool.error());
            return -1;
        }
        length += static_cast<std::int64_t>(n);
        if (static_cast<std::size_t>(got) == chunk.size() && chunk.size() < ioChunk)
            chunk = Buffer(ioChunk); // what it held is in the spool already
    }
    if (!anything) {
        report.failure(msg::emptyFile);
        return -1;
    }
    if (o.text) {
        if (textBytes == 0) {
            report.failure(msg::noText);
            return -1;
        }
        unsigned char zero = 0;
        cipher.apply(&zero, &zero, 1);
        if (!spool.write(&zero, 1)) {
            report.fileError(spool.error());
            return -1;
        }
        ++length;
    }
    wipe(chunk.data(), chunk.size());
    return length;
}

}  // namespace

int sealCommand(const Options& o, Input& in, const Buffer& key, int stdoutFd, const Reporter& report)
{
    if (in.regular() && !o.text) {
        if (in.size() == 0) {
            report.failure(msg::emptyFile);
            return exitFailure;
        }
        const std::optional<Shape> shape =
            shapeFor(in.size() > static_cast<std::uint64_t>(maxCount) ? -1 : static_cast<std::int64_t>(in.size()));
        if (!shape) {
            report.failure(msg::sealTooLarge);
            return exitFailure;
        }
        FileSource source(in.fd(), in.start());
        return sealFrom(o, source, in.name(), *shape, false, key, stdoutFd, in, report);
    }
    fileio::Temporary spool;
    if (!spool.open()) {
        report.fileError(spool.error());
        return exitFailure;
    }
    const std::int64_t length = encipherStream(o, in, key, spool, report);
    if (length < 0)
        return exitFailure;
    const std::optional<Shape> shape = shapeFor(length);
    if (!shape) {
        report.failure(msg::sealTooLarge);
        return exitFailure;
    }
    const SpoolReader reader(spool);
    FileSource source(reader.fd(), 0);
    return sealFrom(o, source, "temporary file", *shape, true, key, stdoutFd, in, report);
}

}  // namespace qv::cli
