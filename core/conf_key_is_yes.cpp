#include "conf_switch_internal.h"
#include "qarnc_key_value.h"

#include <strings.h>

int QARNCConfKeyIsYes(const char *key)
{
    if (key == nullptr) {
        return 0;
    }
    // Room for four characters: any longer value is no "yes".
    char value[5];
    if (QARNCFileGetKeyValue(qarnc_conf::kDefaultsInfo, key, value, sizeof(value), 0) <= 0) {
        return 0;
    }
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
