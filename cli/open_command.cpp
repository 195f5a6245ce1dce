// open: find the first envelope, check its body, decode and decipher it, in constant memory. A
// regular file is read in place; from a pipe only the envelope's own text is kept, in an unnamed
// temporary file. Whatever the desktop program would ask about is refused (status 1, nothing
// written) unless --force asks for it with a warning: a body damaged beyond repair, and with --text
// a result that does not read as a sealed text. Both are decided before the first byte is
// written, by passes that read the body again rather than hold the result.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "cli.h"
#include "commands.h"
#include "output.h"
#include "seal/envelope.h"
#include "seal/plaintext.h"
#include "seal/repair.h"
#include "seal/seal.h"
#include "seal/stream.h"

namespace qv::cli {

namespace {

std::span<const unsigned char> keyBytes(const Buffer& key) { return {key.data(), std::strlen(key.chars())}; }

// "error: ..." when the result is refused, "warning: ..." when --force delivers it anyway.
std::string verdict(bool force, const std::string& what)
{
    return (force ? "warning: " : "error: ") + what + (force ? "" : "; --force opens it anyway");
}

std::string damageMessage(const BodyCheck& check, bool force)
{
    if (check.broken != 0)
        return verdict(force, "the envelope was damaged in transit: it was quoted or HTML-escaped, but not on every "
                              "line, so no repair puts it back exactly");
    if (const std::string evidence = evidenceText(check); !evidence.empty())
        return verdict(force, evidence);  // in the desktop program's words
    return verdict(force, "the envelope was damaged in transit (cut short, or changed in a way no repair undoes): "
                          "its body holds " + std::to_string(check.found) +
                          " significant characters where its length field calls for " + std::to_string(check.expected));
}

std::string passphraseMessage(bool force)
{
    return verdict(force, "what the passphrase opens does not read as a sealed text (one zero byte at its end, "
                          "text before it): the passphrase is probably wrong");
}

// The body decoded, through the check's repairs, and deciphered, in order, through sink: the
// core's stream, on both cores. False when the source fails or the sink refuses.
template <class Sink>
bool decipherBody(Source& source, const Location& where, const BodyCheck& check, const Buffer& key, Sink sink)
{
    BodyDecoder decoder(where.n, where.pad);
    StreamControl control;
    return openStream([&](const BodyDecoder::Sink& s) { return decodeBody(source, where, check, decoder, s); },
               where.length(), keyBytes(key),
               [&](const char* data, std::size_t n) { return sink(reinterpret_cast<const unsigned char*>(data), n); },
               control)
        == StreamStatus::Done;
}

}  // namespace

int openCommand(const Options& o, Input& in, const Buffer& key, int stdoutFd, const Reporter& report)
{
    fileio::Temporary spool;
    std::unique_ptr<SpoolReader> reader;
    std::unique_ptr<FileSource> source;
    std::string sourceName = in.name();
    if (in.regular()) {
        source = std::make_unique<FileSource>(in.fd(), in.start());
    } else {
        fileio::Error error;
        if (!spool.open()) {
            report.fileError(spool.error());
            return exitFailure;
        }
        if (!spoolEnvelope(in.fd(), spool, error)) {
            report.fileError(error);
            return exitFailure;
        }
        reader = std::make_unique<SpoolReader>(spool);
        source = std::make_unique<FileSource>(reader->fd(), 0);
        sourceName = "temporary file";
    }
    auto readError = [&] {
        report.fileError({source->error() != 0 ? source->error() : EIO, "read", sourceName});
        return exitFailure;
    };

    const Location where = locateEnvelope(*source);
    if (where.error != OpenError::None) {
        report.failure(failureFor(where.error));
        return exitFailure;
    }
    // The count, and the repairs that make it exact, before anything is written: counting reads
    // the body and never works in proportion to the length field.
    const BodyCheck check = checkBody(*source, where);
    if (source->error() != 0)
        return readError();
    // Said only with a result delivered, and only of what the count shows: the number of
    // characters, not each one of them.
    std::string note;
    if (check.repaired())
        note = "note: " + repairNote(check);
    if (!check.exact()) {
        report.line(damageMessage(check, o.force));
        if (!o.force)
            return exitFailure;
    }
    Output output(o, stdoutFd, fileio::identify(in.fd()));
    if (!output.open()) {
        report.fileError(output.error());
        return exitFailure;
    }
    // A wrong passphrase, with --text, is told by deciphering once without writing where the bytes
    // would go out at once (a pipe, a FIFO, a terminal). Any other OUT gets the result only at
    // commit, after the check below.
    if (!o.force && o.text && output.streams()) {
        PlaintextCheck plain;
        if (!decipherBody(*source, where, check, key, [&](const unsigned char* p, std::size_t n) {
                plain.feed(p, n);
                return true;
            }))
            return readError();
        if (!plain.readsAsSealedText()) {
            report.line(passphraseMessage(false));
            return exitFailure;
        }
    }

    PlaintextCheck plain;
    bool textEnded = false;
    const bool ok = decipherBody(*source, where, check, key, [&](const unsigned char* p, std::size_t n) {
        std::size_t take = textEnded ? 0 : n;
        if (o.text) {
            plain.feed(p, n);
            if (!textEnded) {
                if (const void* z = std::memchr(p, 0, n)) {
                    take = static_cast<std::size_t>(static_cast<const unsigned char*>(z) - p);
                    textEnded = true;
                }
            }
        }
        return output.write(p, take);
    });
    if (!ok) {
        if (output.error()) {
            if (!output.readerGone())
                report.fileError(output.error());
            return exitFailure;
        }
        return readError();
    }
    if (o.text && !plain.readsAsSealedText()) {
        report.line(passphraseMessage(o.force));
        if (!o.force)
            return exitFailure;  // OUT stays as it was: the result is dropped unseen
    }
    in.releaseIfWaitedFor(output.waitsForInput());
    if (!output.commit()) {
        report.fileError(output.error());
        return exitFailure;
    }
    if (!note.empty())
        report.line(note);
    return exitOk;
}

}  // namespace qv::cli
