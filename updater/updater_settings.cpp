// The installer's process-wide settings, kept apart from the start-up that
// fills them, so that the parts of the installer that read them depend on
// the settings alone, never on the program's entry.
#include "updater_settings_internal.h"
#include "updt_settings.h"

namespace {

// Written by the start-up and the option parser, read by everyone else
// through gUpdaterSettings.
UpdaterSettings gSettingsStore;

}  // namespace

const UpdaterSettings &gUpdaterSettings = gSettingsStore;

UpdaterSettings &UPDTSettingsOfStartUp()
{
    return gSettingsStore;
}

UpdaterSettings &UPDTSettingsForTests()
{
    return gSettingsStore;
}
