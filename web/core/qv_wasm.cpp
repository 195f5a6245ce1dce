// The module's exports: the page's commands over the core, as the desktop program runs them. Glue
// only: every rule, message and byte of the format comes from seal/. qvcore.js is the one caller.
//
// Files are read and written through JavaScript while the core runs: reading a slice of a File
// and writing to the page's sink are promises, which the module awaits suspended (ASYNCIFY), so
// the core's streams run unchanged in bounded memory. Nothing here is kept between commands
// except the failure of the last one; every copy of a passphrase or plaintext is wiped.
#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "seal/buffer.h"
#include "seal/envelope.h"
#include "seal/messages.h"
#include "seal/repair.h"
#include "seal/seal.h"
#include "seal/settings.h"
#include "seal/stream.h"

// The JavaScript side of a file command (qvcore.js keeps the command's File, sink and signal).
// Reads up to n bytes at pos of the file into dst from what JavaScript already holds: the count
// read, -1 when it could not, -2 when the bytes are still on their way (then qv_js_read waits).
// Most reads are served at once, so the module suspends only once per large slice of the file.
EM_JS(
    double, qv_js_read_now, (double pos, unsigned char* dst, double n), { return Module.qvJob.readNow(pos, dst, n); });
EM_ASYNC_JS(
    double, qv_js_read, (double pos, unsigned char* dst, double n), { return await Module.qvJob.read(pos, dst, n); });
// Hands n bytes of the result on to the sink: 1 handed on, 0 the sink failed, 2 the command was
// cancelled, 3 handed on but too much is still on its way to the sink: qv_js_drain waits for it.
EM_JS(int, qv_js_write, (const char* data, double n), { return Module.qvJob.writeNow(data, n); });
EM_ASYNC_JS(int, qv_js_drain, (), { return await Module.qvJob.drain(); });
// The plaintext's size, once the envelope is found and before its bytes are written: the total
// that progress counts towards while opening.
EM_JS(void, qv_js_begin, (double total), { Module.qvJob.begin(total); });
// Asks the user a question (text and caption, UTF-8): 1 Yes, 0 No.
EM_ASYNC_JS(int, qv_js_ask, (const char* text, const char* caption),
    { return await Module.qvJob.ask(UTF8ToString(text), UTF8ToString(caption)); });

namespace {

using qv::Buffer;
using qv::Failure;

// What the last command ended with: its failure or question, its note, its result.
struct Outcome {
    std::string text;
    std::string caption;
    std::string note;
    Buffer result;
    std::size_t resultLength = 0;
} outcome;

void fail(const Failure& failure)
{
    outcome.text = failure.text;
    outcome.caption = failure.caption;
}

// The passphrase's bytes, zero-terminated in a buffer of our own for the core's text commands.
Buffer keyCopy(const unsigned char* pass, std::size_t n)
{
    Buffer key(n + 1);
    std::memcpy(key.data(), pass, n);
    return key;
}

std::span<const unsigned char> keyBytes(const Buffer& key)
{
    return { key.data(), key.size() - 1 };
}

bool keyPasses(const unsigned char* pass, std::size_t n)
{
    if (const Failure* f = qv::keyFailure({ reinterpret_cast<const char*>(pass), n })) {
        fail(*f);
        return false;
    }
    return true;
}

// The command's File, read through JavaScript. Not shared: the core searches it on one thread.
class FileSource final : public qv::Source {
public:
    explicit FileSource(std::uint64_t size)
        : size_(size)
    {
    }
    std::size_t readAt(std::uint64_t pos, unsigned char* dst, std::size_t n) override
    {
        if (pos >= size_ || n == 0)
            return 0;
        double got = qv_js_read_now(static_cast<double>(pos), dst, static_cast<double>(n));
        if (got == -2)
            got = qv_js_read(static_cast<double>(pos), dst, static_cast<double>(n));
        if (got < 0) {
            failed_ = true;
            return 0;
        }
        return static_cast<std::size_t>(got);
    }
    bool failed() const noexcept { return failed_; }

private:
    std::uint64_t size_;
    bool failed_ = false;
};

// The sink, as the core's streams write: a cancel from the page stops the stream at its next chunk.
struct SinkWriter {
    qv::StreamControl& control;
    bool operator()(const char* data, std::size_t n) const
    {
        int status = qv_js_write(data, static_cast<double>(n));
        if (status == 3)
            status = qv_js_drain();
        if (status == 2)
            control.stop = true;
        return status != 0;
    }
};

// The file commands' outcomes (qvcore.js turns them into its results).
enum FileStatus : int { fileDone = 0, fileFailed = 1, fileCancelled = 2 };

int streamOutcome(qv::StreamStatus status, const FileSource& source)
{
    if (status == qv::StreamStatus::Stopped)
        return fileCancelled;
    if (status == qv::StreamStatus::ReadFailed || source.failed()) {
        fail(qv::msg::readFailed);
        return fileFailed;
    }
    if (status == qv::StreamStatus::WriteFailed) {
        fail(qv::msg::writeFailed);
        return fileFailed;
    }
    return fileDone;
}

// Overwrites the stack the commands ran on: a key schedule or plaintext left in a frame.
__attribute__((noinline)) void wipeStack()
{
    unsigned char area[256 * 1024];
    qv::wipe(area, sizeof area);
}

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* qv_failure_text()
{
    return outcome.text.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* qv_failure_caption()
{
    return outcome.caption.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* qv_note()
{
    return outcome.note.c_str();
}
EMSCRIPTEN_KEEPALIVE const unsigned char* qv_result()
{
    return outcome.result.data();
}
EMSCRIPTEN_KEEPALIVE double qv_result_length()
{
    return static_cast<double>(outcome.resultLength);
}

// Wipes and lets go of everything the last command left: its result, and the stack it ran on.
EMSCRIPTEN_KEEPALIVE void qv_release()
{
    outcome.result.reset();
    outcome.resultLength = 0;
    outcome.text.clear();
    outcome.caption.clear();
    outcome.note.clear();
    wipeStack();
}

// Sets the failure of a result that could not be written, for a sink that refuses to close.
EMSCRIPTEN_KEEPALIVE void qv_write_failed()
{
    fail(qv::msg::writeFailed);
}

// 0 when the passphrase's bytes pass the rule both programs hold them to; 1 when not, its failure
// then given by the two below. Kept apart from the commands' outcome: the page asks this while a
// file command may be waiting on its file.
namespace {
const Failure* keyRefused = nullptr;
}
EMSCRIPTEN_KEEPALIVE int qv_key_failure(const unsigned char* pass, std::size_t n)
{
    keyRefused = qv::keyFailure({ reinterpret_cast<const char*>(pass), n });
    return keyRefused == nullptr ? 0 : 1;
}
EMSCRIPTEN_KEEPALIVE const char* qv_key_failure_text()
{
    return keyRefused != nullptr ? keyRefused->text.data() : "";
}
EMSCRIPTEN_KEEPALIVE const char* qv_key_failure_caption()
{
    return keyRefused != nullptr ? keyRefused->caption.data() : "";
}

// Seals a zero-terminated text as the window's Encrypt does (its carriage returns removed in place,
// its zero byte sealed). 0 with the envelope as the result (its zero byte included); 1 failed.
EMSCRIPTEN_KEEPALIVE int qv_seal_text(char* text, const unsigned char* pass, std::size_t n)
{
    qv_release();
    if (!keyPasses(pass, n))
        return 1;
    if (text[0] == '\0') {
        fail(qv::msg::noText);
        return 1;
    }
    const Buffer key = keyCopy(pass, n);
    std::optional<Failure> reported;
    qv::setReporter([&](const Failure& f) { reported = f; });
    std::int32_t length = 0;
    outcome.result = qv::sealMessage(text, key.chars(), &length);
    qv::setReporter(nullptr);
    if (!outcome.result) {
        fail(reported.value_or(qv::msg::sealNoMemory));
        return 1;
    }
    outcome.resultLength = static_cast<std::size_t>(length);
    return 0;
}

// Opens the first envelope in a zero-terminated text as the window's Decrypt does. 0: the result
// is the window's form of the plaintext, the note and the question (if any) are set; 1 failed.
EMSCRIPTEN_KEEPALIVE int qv_open_text(char* text, const unsigned char* pass, std::size_t n)
{
    qv_release();
    if (!keyPasses(pass, n))
        return 1;
    if (text[0] == '\0') {
        fail(qv::msg::noText);
        return 1;
    }
    const Buffer key = keyCopy(pass, n);
    std::optional<Failure> reported;
    qv::setReporter([&](const Failure& f) { reported = f; });
    qv::Settings.decryptionDestination = qv::Destination::Window;
    qv::OpenReport found;
    std::int32_t length = 0;
    outcome.result = qv::openMessage(text, key.chars(), &length, found);
    qv::setReporter(nullptr);
    if (!outcome.result) {
        fail(reported.value_or(qv::msg::openTooLarge));
        return 1;
    }
    outcome.resultLength = static_cast<std::size_t>(length) - 1; // without its zero byte
    outcome.note = qv::repairNote(found.body);
    if (const std::optional<qv::Question> q = qv::questionFor(found.body, found.plaintext, true)) {
        outcome.text = q->text;
        outcome.caption = q->caption;
    }
    return 0;
}

// The envelope's size for a file of byteCount bytes, its zero byte included, before its
// ampersands (they depend on the ciphertext: about one in 64 of the body's characters); -1 when
// the file is empty or too large for the format.
EMSCRIPTEN_KEEPALIVE double qv_sealed_size(double byteCount)
{
    if (!(byteCount >= 1) || byteCount > static_cast<double>(qv::maxCount))
        return -1;
    const std::optional<qv::Shape> shape = qv::shapeFor(static_cast<std::int64_t>(byteCount));
    if (!shape)
        return -1;
    return static_cast<double>(qv::envelopeSize(shape->n, 0));
}

// Encrypt File: the file of `size` bytes sealed to the sink, its zero byte last, as the desktop
// program writes it. fileDone, fileFailed (failure set) or fileCancelled.
EMSCRIPTEN_KEEPALIVE int qv_seal_file(double size, const unsigned char* pass, std::size_t n)
{
    qv_release();
    if (!keyPasses(pass, n))
        return fileFailed;
    if (size == 0) {
        fail(qv::msg::emptyFile);
        return fileFailed;
    }
    const std::optional<qv::Shape> shape
        = size > static_cast<double>(qv::maxCount) ? std::nullopt : qv::shapeFor(static_cast<std::int64_t>(size));
    if (!shape) {
        fail(qv::msg::fileTooLarge);
        return fileFailed;
    }
    const Buffer key = keyCopy(pass, n);
    FileSource source(static_cast<std::uint64_t>(size));
    qv::StreamControl control;
    std::uint64_t written = 0;
    const SinkWriter sink { control };
    const qv::StreamStatus status = qv::sealStream(
        source, *shape, keyBytes(key),
        [&](const char* data, std::size_t count) {
            written += count;
            return sink(data, count);
        },
        control);
    if (const int result = streamOutcome(status, source); result != fileDone)
        return result;
    // The envelope and its zero byte must fit the format's count; ampersands decide, so only now
    // can it be known.
    if (written + 1 > static_cast<std::uint64_t>(qv::maxCount)) {
        fail(qv::msg::sealTooLarge);
        return fileFailed;
    }
    const char zero = 0;
    if (!sink(&zero, 1))
        return streamOutcome(qv::StreamStatus::WriteFailed, source);
    return control.stop ? fileCancelled : fileDone;
}

namespace {
struct Located {
    qv::Location where;
    qv::BodyCheck check;
};

// Finds the envelope in the file and counts its body; fileDone, or fileFailed with the failure set.
int locate(FileSource& source, Located& found)
{
    found.where = qv::locateEnvelope(source);
    if (found.where.error == qv::OpenError::None && !source.failed())
        found.check = qv::checkBody(source, found.where);
    if (source.failed()) {
        fail(qv::msg::readFailed);
        return fileFailed;
    }
    if (found.where.error != qv::OpenError::None) {
        fail(qv::failureFor(found.where.error));
        return fileFailed;
    }
    return fileDone;
}
} // namespace

// The plaintext's size of the envelope in a file of `size` bytes, or -1 with the failure set.
EMSCRIPTEN_KEEPALIVE double qv_opened_size(double size)
{
    qv_release();
    FileSource source(static_cast<std::uint64_t>(size));
    Located found;
    if (locate(source, found) != fileDone)
        return -1;
    return static_cast<double>(found.where.length());
}

// Decrypt File: the first envelope in the file opened to the sink, its plaintext's bytes exactly.
// A damaged body is asked about before anything is written (a file takes any bytes, so a
// plaintext that looks wrong is not). fileDone, fileFailed (failure set) or fileCancelled (also
// when the question is answered No).
EMSCRIPTEN_KEEPALIVE int qv_open_file(double size, const unsigned char* pass, std::size_t n)
{
    qv_release();
    if (!keyPasses(pass, n))
        return fileFailed;
    if (size == 0) {
        fail(qv::msg::emptyFile);
        return fileFailed;
    }
    FileSource source(static_cast<std::uint64_t>(size));
    Located found;
    if (const int result = locate(source, found); result != fileDone)
        return result;
    outcome.note = qv::repairNote(found.check);
    if (const std::optional<qv::Question> q = qv::questionFor(found.check, qv::PlaintextCheck {}, false)) {
        const std::string caption(q->caption);
        if (qv_js_ask(q->text.c_str(), caption.c_str()) == 0)
            return fileCancelled;
    }
    const Buffer key = keyCopy(pass, n);
    qv_js_begin(static_cast<double>(found.where.length()));
    qv::StreamControl control;
    qv::BodyDecoder decoder(found.where.n, found.where.pad);
    const qv::StreamStatus status = qv::openStream(
        [&](const qv::BodyDecoder::Sink& sink) {
            return qv::decodeBody(source, found.where, found.check, decoder, sink);
        },
        found.where.length(), keyBytes(key), SinkWriter { control }, control);
    return streamOutcome(status, source);
}

} // extern "C"
