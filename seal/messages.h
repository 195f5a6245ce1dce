// Every message the program shows, with its caption, in one table: the desktop program
// and quietvault-cli word their failures identically.
#pragma once

#include <functional>
#include <string_view>

namespace qv {

struct Failure {
    std::string_view text;
    std::string_view caption;
};

namespace msg {
// Opening.
inline constexpr Failure noBeginTag{
    "The tags that are used to find the start of the encrypted message could not be found.",
    "Can't find the starting message tags!"};
inline constexpr Failure badLength{"Invalid length specifier.", "Invalid Length"};
inline constexpr Failure noEndTag{
    "The tags that are used to find the end of the encrypted message could not be found.",
    "Can't find the ending message tags!"};
// Questions the desktop program asks before it delivers an opened result. %1 and %2: the body's
// significant characters, and how many its begin-tag line calls for.
inline constexpr Failure openDamaged{
    "This message looks damaged: its body holds %1 characters where its first line calls for %2. It may "
    "have been cut short or changed on its way. Open it anyway?",
    "Damaged Message"};
// The marks of quoting or escaping on some lines or ampersands but not all: not undone, whatever
// the count says.
inline constexpr Failure openMangled{
    "This message looks damaged: it was quoted or HTML-escaped on its way, but not on every line, so it "
    "cannot be put back exactly as it was sealed. Open it anyway?",
    "Damaged Message"};
// Evidence of damage besides the count: values no writer makes. The texts end without a stop; the
// desktop program asks them as openAnyway, quietvault-cli states them. %1: the length field as
// written; %2: the pad field.
inline constexpr Failure openLengthBeyond{
    "This message looks damaged: its first line calls for %1 bytes, more than any message can hold. It may "
    "have been changed on its way",
    "Damaged Message"};
inline constexpr Failure openBadFields{
    "This message looks damaged: its first line gives a length of %1 and %2 pad bytes, which no sealed message "
    "has (its length is a multiple of 3, with 0 to 2 pad bytes). It may have been changed on its way",
    "Damaged Message"};
inline constexpr Failure openPadBytes{
    "This message looks damaged: the pad bytes at the end of its body are not zero, as every sealed message "
    "has them. Its first line or its last characters may have been changed on its way",
    "Damaged Message"};
inline constexpr Failure openOutsideAlphabet{
    "This message looks damaged: its body holds lowercase letters or other characters that no sealed message "
    "has. It may have been changed on its way",
    "Damaged Message"};
inline constexpr Failure openQuoteLeft{
    "This message looks damaged: its body holds a quote mark followed by a blank, as a reply leaves them, "
    "which no sealed message has. It may have been quoted in a way that cannot be undone",
    "Damaged Message"};
inline constexpr std::string_view openAnyway = ". Open it anyway?";
inline constexpr Failure openWrongKey{
    "The passphrase looks wrong: what it opens does not look like the text that was sealed. Show the "
    "result anyway?",
    "Wrong Passphrase?"};
// Limits of the format's signed 32-bit counts, and memory.
inline constexpr Failure sealTooLarge{
    "The data is too large to encrypt: its encrypted form would pass 2147483647 bytes.",
    "Data Too Large!"};
inline constexpr Failure sealNoMemory{"There is not enough memory to encrypt this data.", "Out of Memory!"};
inline constexpr Failure openTooLarge{
    "There is not enough memory to decrypt this message: its length specifier is too large.",
    "Message Too Large!"};
// The passphrase.
inline constexpr Failure keyTooShort{
    "The encryption key you have specified is too short. Remember, each extra character decreases "
    "the likelihood of breaking your code by a factor of 127.",
    "Encryption Key Is Too Short!"};
inline constexpr Failure keyTooLong{
    "The encryption key you have specified is too long. It may hold at most 56 bytes.",
    "Encryption Key Is Too Long!"};
inline constexpr Failure keyHasZero{
    "The encryption key you have specified holds a zero character, which cannot be part of a key.",
    "Encryption Key Is Not Valid!"};
// Input.
inline constexpr Failure noText{"There is no text to process!", "There is no text!"};
inline constexpr Failure statFailed{"There is a problem attempting to read the file.", "Error Opening File!"};
inline constexpr Failure emptyFile{"The file you have selected is empty!", "Empty File!"};
inline constexpr Failure openFailedSeal{"There is a problem reading the file!", "File Error!"};
inline constexpr Failure openFailedOpen{"There is a problem reading the file!", "File error"};
inline constexpr Failure readFailed{"There was a problem reading in the file", "Problem Reading File!"};
inline constexpr Failure fileTooLarge{
    "The file you have selected is too large: files must be smaller than 2 GiB, and their encrypted "
    "form must not pass 2147483647 bytes.",
    "File Too Large!"};
inline constexpr Failure fileNoMemory{
    "There is not enough memory to hold the file you have selected.", "File Too Large!"};
// Delivery.
inline constexpr Failure writeFailed{"There was a problem writing the file.", "Error Writing File"};
// The desktop program's own, for results that are too large for where they are to go. %1 is a
// size, %2 a folder or a limit.
inline constexpr Failure tooLargeForWindow{
    "The result will take up to %1, more than the window can show (%2). Save it to a file instead?",
    "Result Too Large"};
inline constexpr Failure tooLargeForClipboard{
    "The result will take up to %1, more than the clipboard can hold (%2). Save it to a file instead?",
    "Result Too Large"};
inline constexpr Failure noSpace{"There is not enough free space for the result (%1) in %2.", "Error Writing File"};
}  // namespace msg

// The rule both programs hold a passphrase to, as the bytes of its key: 5 to 56 of them, none
// zero (the key ends at its first zero). The failure to tell the user, or null when it passes.
const Failure* keyFailure(std::string_view key) noexcept;

// Where the core's failures go: the desktop program shows a message box, the CLI prints to
// standard error. Without a reporter, failures are dropped.
using Reporter = std::function<void(const Failure&)>;
void setReporter(Reporter reporter);
void report(const Failure& failure);

}  // namespace qv
