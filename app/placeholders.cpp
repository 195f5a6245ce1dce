// Placeholder forms, replaced one by one as their forms are drawn.
#include "app/Unit2.h"
#include "app/aboutBlow.h"
#include "app/helpusing.h"
#include "results/settingsForm.h"

// Passing parent on to QDialog makes that window delete the dialog, which is why Forms holds an
// owning pointer to the main window alone.
Tabout::Tabout(QWidget* parent) : QDialog(parent) { setWindowTitle(QStringLiteral("About quietVault")); }
TaboutBlowfish::TaboutBlowfish(QWidget* parent) : QDialog(parent) { setWindowTitle(QStringLiteral("About Blowfish Encryption")); }
ThelpUse::ThelpUse(QWidget* parent) : QDialog(parent) { setWindowTitle(QStringLiteral("Using quietVault")); }
TquietSettings::TquietSettings(QWidget* parent) : QDialog(parent) { setWindowTitle(QStringLiteral("quietVault Settings")); }
// Defined though empty, since a use of the declared method would not link otherwise.
void TquietSettings::Button1Click() {}
