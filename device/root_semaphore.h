// Private helper of the device library: the SysV semaphores that serialise
// writers across the appliance (the install lock, the expansion-unit hosts).
#pragma once

#include <sys/types.h>

// Opens the one-semaphore set of key, or creates it with value 1.  Only
// root may reach such a set (mode 0600): one that others can reach would
// let any user block its holders for ever or let two writers in at once.
// An existing set is used only when root created and owns it; a wider mode
// of such a set is narrowed.  1 with *semId, else 0 (errno says why).
int VelmRootSemaphoreOpen(key_t key, int *semId);
