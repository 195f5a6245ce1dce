// Repairs of an envelope changed on its way, decided by the marks each mangling leaves and then
// judged by the count.
//
// The envelope carries no check of its own: the one sign of damage is a body whose significant
// characters do not come to the 4 per 3 bytes its length field calls for. That sign must not also
// choose the repairs, or a repair picked to make the count come out spends the only check there
// is (quote marks standing in for a lost line, say). So each mangling is recognised by its marks:
//   - HTML escapes: an entity (&amp; &gt; &lt; &quot; &#39; &#34; &nbsp; ...) inside the body. A
//     genuine body never holds one: every ampersand of the armour has a space after it. An entity
//     with a lowercase letter cannot be armour at all; a decimal one (&#39;) can, where a mail
//     program dropped those spaces, so decimal entities alone count only when every ampersand of
//     the body starts an entity. Escaped twice ("&amp;gt;"), the body is unescaped twice.
//   - a quote prefix: the run of quote marks and blanks that starts the begin tag's line (from its
//     first quote mark), found again at the start of every later line down to the end tag's line,
//     after any indentation. A blank line may carry it without its trailing blanks, or carry
//     nothing; a line that starts with '>' may carry it without its trailing blanks
//     (format=flowed); the end tag's line may carry part of it.
//   - typographic characters: the UTF-8 curly quotes, dashes and ellipsis autocorrect writes.
// Every mangling whose marks are present is undone, outermost first (the reverse of the order mail
// applies them): HTML escapes, then the quote prefix, then typographic characters. Only then does
// the count judge. Marks found but not on every line or ampersand (quoting that stops partway or
// changes its form, an escaped body with a bare ampersand) are damage no repair undoes, whatever
// the count says.
// A body with none of these marks is read exactly as it stands.
//
// Everything here streams over a Source in constant memory: the passes read the text between the
// begin tag and the end tag, and never do work in proportion to the length field.
#pragma once

#include <cstdint>
#include <string>

#include "envelope.h"

namespace qv {

// The repairs, as bits of a set.
enum Repair : unsigned {
    repairQuotePrefix = 1U,
    repairHtmlEscapes = 2U,
    repairTypographic = 4U,
};
using Repairs = unsigned;

// "quote prefix", "HTML escapes", "typographic characters", joined by ", " when several; empty
// for none.
std::string describeRepairs(Repairs repairs);

// The longest quote prefix looked for; a longer run of quote marks and blanks is not a quote.
inline constexpr std::size_t maxQuotePrefix = 64;
// How many times over a body is unescaped at most.
inline constexpr int maxEscapeLevels = 3;

// What the passes over a located body found.
struct BodyCheck {
    std::uint64_t expected = 0;  // significant characters the length field calls for
    std::uint64_t found = 0;     // significant characters of the body, once the repairs are made
    Repairs repairs = 0;         // the manglings whose marks the body holds, undone
    Repairs broken = 0;          // marks found on some lines or ampersands but not all: not undone
    int escapeLevels = 0;        // times the body is unescaped
    std::string quotePrefix;     // the prefix taken off each line, when repairs holds repairQuotePrefix
    EvidenceSet evidence = 0;    // values no writer makes, in the begin-tag line or the repaired body
    std::string lengthWritten;   // the length field as the text has it
    std::int32_t pad = 0;        // the pad field

    // The body, repaired where it carries the marks, decodes to exactly the characters it should,
    // and holds nothing a writer never makes.
    bool exact() const noexcept { return found == expected && broken == 0 && evidence == 0; }
    bool repaired() const noexcept { return repairs != 0; }
};

// Looks for the marks of the manglings, counts the body's significant characters through the
// repairs they call for, and gathers the evidence of damage (envelope.h): the begin-tag line's, and
// in the body as the repairs leave it, characters outside the alphabet, quote marks left, and pad
// bytes that do not decode to zero. An ordinary envelope is judged by what locateEnvelope saw of it (only the
// begin tag's line is read again); a mangled one is read a few times more. Nothing is deciphered.
BodyCheck checkBody(Source& text, const Location& where);

// decodeBody (envelope.h) through the repairs the check chose: the decoder then sees the body as it
// was sealed. Without repairs it is the plain decodeBody.
bool decodeBody(Source& text, const Location& where, const BodyCheck& check, BodyDecoder& decoder,
    const BodyDecoder::Sink& sink);

// The message that tells a body is not exact, null when it is: the marks left in place
// (msg::openMangled), else a length beyond the format's limit, else a count that is off
// (msg::openDamaged), else the other evidence of damage, in the order of the Evidence bits.
const Failure* damageFailure(const BodyCheck& check) noexcept;
// The text of an evidence message (messages.h), its values put in; empty for the others.
std::string evidenceText(const BodyCheck& check);

}  // namespace qv
