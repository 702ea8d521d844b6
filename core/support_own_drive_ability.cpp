/*
 * Whether the key support_velmdrive_ability is yes; the static cache persists across calls.
 */
#include "conf_switch_internal.h"

int QARNCSupportOwnDriveAbility()
{
    static int cache = -1;
    return qarnc_conf::cachedKeyIsYes(cache, "support_velmdrive_ability");
}
