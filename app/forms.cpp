/*
 * Ties the global form pointers to the lifetime of one object. The main window comes first because
 * the dialogs take it as parent; failure reports are connected last, and disconnected first in
 * release.
 */
#include "app/forms.h"

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "forms/aboutBlow.h"
#include "forms/helpusing.h"
#include "commands/code.h"
#include "results/deliver.h"
#include "results/settingsForm.h"
#include "seal/messages.h"

Forms::Forms()
{
    // When a constructor throws, its own destructor does not run, so the catch block has to call
    // release itself.
    try {
        main_ = std::make_unique<TMain>();
        Main = main_.get();
        about = new Tabout(Main);
        aboutBlowfish = new TaboutBlowfish(Main);
        enterCode = new TenterCode(Main);
        helpUse = new ThelpUse(Main);
        quietSettings = new TquietSettings(Main);
        qv::setReporter([](const qv::Failure& failure) { qv::messageBox(failure); });
    } catch (...) {
        // The error box that start-up shows next must not find a global pointing at a form
        // that is gone.
        release();
        throw;
    }
}

Forms::~Forms() { release(); }

void Forms::release() noexcept
{
    qv::setReporter({});
    quietSettings = nullptr;
    helpUse = nullptr;
    enterCode = nullptr;
    aboutBlowfish = nullptr;
    about = nullptr;
    Main = nullptr;
    main_.reset();
}
