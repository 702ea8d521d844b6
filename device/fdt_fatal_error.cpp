#include "fdt_model.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void VELMFdtFatalError(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    fprintf(stderr, "FATAL ERROR: ");
    vfprintf(stderr, format, ap);
    va_end(ap);
    exit(1);
}
