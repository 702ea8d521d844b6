// Included by a harness (once, in its one source file): the library's syslog
// messages are taken by the harness itself.  Each is formatted, so that its
// arguments are read as the system's logger would read them, and dropped.
// On a machine without a logger the messages that ask for the console would
// otherwise each be written there, which slows a run down a hundredfold.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <syslog.h>

extern "C" void vsyslog(int, const char *format, va_list ap)
{
    char text[4096];
    vsnprintf(text, sizeof(text), format, ap);
}

extern "C" void syslog(int priority, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsyslog(priority, format, ap);
    va_end(ap);
}

extern "C" void openlog(const char *, int, int) {}

extern "C" void closelog() {}
