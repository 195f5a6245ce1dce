// Sealing a plaintext into an envelope and opening an envelope found in a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "buffer.h"
#include "plaintext.h"
#include "repair.h"

namespace qv {

// byteCount 0: text is zero-terminated text input; its carriage returns are removed in place and
// its zero byte is sealed too. byteCount > 0: the first byteCount bytes of text, unchanged.
// Returns the envelope with its terminating zero byte; outLength gets its exact size, that byte
// included. An input too large for the format's 32-bit counts is reported and gives no buffer.
Buffer sealMessage(char* text, const char* passphrase, std::int32_t* outLength = nullptr, std::int32_t byteCount = 0);

// Finds the first envelope in the zero-terminated text and opens it under the passphrase, in the
// form Settings.decryptionDestination asks for: the exact L plaintext bytes (outLength = L) for
// the clipboard or a file, or text with CR LF line breaks for the window. The text is cut at the
// end tag. A failure is reported and gives no buffer; outLength is then left untouched.
Buffer openMessage(char* text, const char* passphrase, std::int32_t* outLength = nullptr);

// What an opening found besides its result, for a front end to ask the user about before it
// delivers: the body's count and any repair made (repair.h), and the check of the plaintext's L
// bytes (plaintext.h), taken before the window's line ends are put in.
struct OpenReport {
    BodyCheck body;
    PlaintextCheck plaintext;
};
// openMessage, filling the report when it gives a result (the report is untouched otherwise).
Buffer openMessage(char* text, const char* passphrase, std::int32_t* outLength, OpenReport& found);

// The question a front end asks before it delivers an opened result, its text filled in: damage
// first, since it explains a plaintext that looks wrong too (one question at most); a plaintext
// that looks wrong only when the result goes somewhere as text (a file takes any bytes). Nothing
// when the result may go without asking.
struct Question {
    std::string text;
    std::string_view caption;
};
std::optional<Question> questionFor(const BodyCheck& body, const PlaintextCheck& plaintext, bool asText);

// The note a front end shows when an envelope opened through repairs: "the envelope was repaired
// (quote prefix) and opens exactly". Empty when nothing was repaired.
std::string repairNote(const BodyCheck& body);

// The window's form of an opened plaintext: up to its first zero byte, each line feed that does not
// stand first or after a carriage return written as CR LF. Empty buffer when too large.
Buffer toWindowText(const unsigned char* plain, std::size_t size, std::int32_t* outLength);

}  // namespace qv
