// Long work off the GUI thread: the file commands' streaming and the saving of a large result.
// The window keeps painting meanwhile; work that lasts longer than about half a second gets a
// progress dialog with what is done, the size, and Cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QString>

#include "seal/stream.h"

class QProgressDialog;

namespace qv {

// How long work runs before the progress dialog comes up. Tests that press Cancel shorten it.
inline int progressDelayMs = 500;

enum class Cancel { Offered, NotOffered };

// One command's work in phases (finding the envelope, then deciphering it), under one progress
// dialog: once it has come up it stays up from phase to phase, so that the keys pressed as one
// phase hands over to the next reach it, and Escape or Cancel there ends the command.
//
// While work runs, no click or key reaches the main window or its menus, so no other command can
// start. Its close box cancels the work (work that cannot stop half way is waited for), and the
// window then closes.
class Progress {
public:
    explicit Progress(QString title);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Runs work(control) on a worker thread and waits for it, keeping the GUI thread's events
    // going. `total` is what control.done counts up to; 0 when the work cannot say (the dialog
    // then shows that it is busy). Cancel sets control.stop and the dialog waits for the work to
    // notice. Returns false when the user cancelled, now or in an earlier phase (the work is then
    // not started). An exception that escapes work is rethrown here, on the GUI thread.
    bool run(const QString& what, std::uint64_t total, const std::function<void(StreamControl&)>& work,
        Cancel cancel = Cancel::Offered);

    // Takes the dialog down, for a question between two phases; the next phase shows it again.
    void hide();
    bool cancelled() const noexcept { return cancelled_; }

private:
    QString title_;
    std::unique_ptr<QProgressDialog> dialog_;
    bool cancelled_ = false;
};

// One phase under a dialog of its own.
bool runWithProgress(const QString& title, const QString& what, std::uint64_t total,
    const std::function<void(StreamControl&)>& work, Cancel cancel = Cancel::Offered);

}  // namespace qv
