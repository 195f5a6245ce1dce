// The six forms of the desktop program: one instance each for the whole run, reached through
// these globals. Start-up (app/forms.h) creates them and sets the globals; everything else only
// reads them. The passphrase dialog and the settings dialog belong to the folders above this one
// and are only named here.
#pragma once

class TMain;
class Tabout;
class TaboutBlowfish;
class TenterCode;
class ThelpUse;
class TquietSettings;

extern TMain* Main;
extern Tabout* about;
extern TaboutBlowfish* aboutBlowfish;
extern TenterCode* enterCode;
extern ThelpUse* helpUse;
extern TquietSettings* quietSettings;
