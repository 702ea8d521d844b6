#include "servicecfg.h"

#include <cstring>

// Exactly "yes": a service that writes it otherwise is not a package.
int VELMServiceIsPackage(const char *service)
{
    char value[32] = "";
    if (VELMServiceCfgStringValueGet(service, "is_package", value, sizeof(value)) != 1) {
        return 0;
    }
    return strcmp(value, "yes") == 0 ? 1 : 0;
}
