// Long work off the GUI thread: the file commands' streaming and the saving of a large result.
// The window keeps painting meanwhile; work that lasts longer than about half a second gets a
// modal progress dialog with what is done, the size, and Cancel.
#pragma once

#include <cstdint>
#include <functional>

#include <QString>

#include "seal/stream.h"

namespace qv {

// How long work runs before the progress dialog comes up. Tests that press Cancel shorten it.
inline int progressDelayMs = 500;

// Runs work(control) on a worker thread and waits for it, keeping the GUI thread's events going
// (no user input reaches the window meanwhile). `total` is what control.done counts up to; 0 when
// the work cannot say (the dialog then shows that it is busy). Cancel sets control.stop and the
// dialog waits for the work to notice; work that cannot stop half way is shown without Cancel.
// Returns false when the user cancelled. An exception that escapes work is rethrown here, on the
// GUI thread.
enum class Cancel { Offered, NotOffered };
bool runWithProgress(const QString& title, const QString& what, std::uint64_t total,
    const std::function<void(StreamControl&)>& work, Cancel cancel = Cancel::Offered);

}  // namespace qv
