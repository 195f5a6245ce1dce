/*
 * Holds the form pointers, each null until something assigns it.
 */
#include "forms/globals.h"

TMain* Main = nullptr;
Tabout* about = nullptr;
TaboutBlowfish* aboutBlowfish = nullptr;
TenterCode* enterCode = nullptr;
ThelpUse* helpUse = nullptr;
TquietSettings* quietSettings = nullptr;
