// The six forms of the desktop program: one instance each for the whole run, created at start-up
// in this order and reached through these globals.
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
