// Repairs of an envelope changed on its way, and the count that tells whether one is needed.
//
// The envelope carries no check of its own: the one sign of damage is a body whose significant
// characters do not come to the 4 per 3 bytes its length field calls for. When they do not, the
// common manglings are undone in this order, each on top of those before it, and a repair is
// taken only when it makes the count exact:
//   1. the quote prefix a reply puts before every line ("> ", ">>", "> > ", "| "), whose '>' and
//      '|' are characters of the armour;
//   2. the HTML escapes a mail program or a web form writes (&amp; &lt; &gt; &quot; &#39; &#34;);
//      a genuine body never holds them, since every ampersand of the armour has a space after it;
//   3. the typographic characters autocorrect writes in UTF-8: curly quotes, dashes, the ellipsis.
// An envelope whose count is exact as it stands is never repaired, so it opens to exactly the
// bytes it always did.
//
// Everything here streams over a Source in constant memory: the counting passes read the text
// between the begin tag and the end tag, and never do work in proportion to the length field.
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

// What the counting pass found about a located body.
struct BodyCheck {
    std::uint64_t expected = 0;  // significant characters the length field calls for
    std::uint64_t found = 0;     // significant characters of the body as it stands
    Repairs repairs = 0;         // the repairs that make the count exact; 0 when none is needed or none works
    std::string quotePrefix;     // the prefix removed from each line, when repairs holds repairQuotePrefix

    // The body decodes to exactly as many characters as it should, repaired or as it stands.
    bool exact() const noexcept { return found == expected || repairs != 0; }
    bool repaired() const noexcept { return repairs != 0; }
};

// Counts the body's significant characters and, when they are not what the length field calls for,
// looks for the repairs that make them so. Reads the text a few times over; nothing is deciphered.
BodyCheck checkBody(Source& text, const Location& where);

// decodeBody (envelope.h) through the repairs the check chose: the decoder then sees the body as it
// was sealed, and counts exactly check.expected significant characters. Without repairs it is the
// plain decodeBody.
bool decodeBody(Source& text, const Location& where, const BodyCheck& check, BodyDecoder& decoder,
    const BodyDecoder::Sink& sink);

}  // namespace qv
