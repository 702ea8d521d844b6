// The settings as the start-up and its option parser fill them: the one
// place of the program that writes them (updater.cpp).  Every other source
// reads them through gUpdaterSettings (updt_settings.h).
#pragma once

#include "updt_settings.h"

UpdaterSettings &UPDTSettingsOfStartUp();
