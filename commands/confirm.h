// The question the Decrypt commands ask between opening and delivering, when the result may not be
// what was sealed: answered No, nothing is delivered, so the window's text, the clipboard and every
// file stay as they were.
#pragma once

#include "seal/settings.h"
#include "seal/seal.h"

namespace qv::commands {

// True when the opened result may go to `destination`: the body's count was exact (as it stood or
// once repaired) and, for the window or the clipboard, the plaintext looks like what was sealed;
// or the user, asked, answered Yes. A file takes any bytes, so only damage is asked about there.
bool confirmOpened(const OpenReport& report, Destination destination);
// The same, for a front end that checked the body and the plaintext itself, as it streamed them.
bool confirmOpened(const BodyCheck& body, const PlaintextCheck& plaintext, Destination destination);
// The damage question alone, for a result bound for a file: it can be asked as soon as the body is
// counted, before anything is deciphered.
bool confirmBody(const BodyCheck& body);

}  // namespace qv::commands
