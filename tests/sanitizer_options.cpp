// Linked into every program of the sanitizer configuration.  A sanitizer
// report ends the process with a status that no test expects (the default,
// 1, is a status that the program and the tests' children also give), so a
// report can never pass for an expected failure; leaks are reported too.
extern "C" const char *__asan_default_options()
{
    return "exitcode=86:detect_leaks=1:abort_on_error=0";
}

extern "C" const char *__ubsan_default_options()
{
    return "exitcode=86:print_stacktrace=1:halt_on_error=1";
}

extern "C" const char *__lsan_default_options()
{
    return "exitcode=86";
}
