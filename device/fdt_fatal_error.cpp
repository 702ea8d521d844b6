#include "fdt_model.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void VELMFdtFatalError(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    fprintf(stderr, "FATAL ERROR: ");  // NOLINT(cert-err33-c) a message on standard error
    vfprintf(stderr, format, ap);  // NOLINT(cert-err33-c) a message on standard error
    va_end(ap);
    exit(1);
}
