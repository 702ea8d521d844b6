/*
 * Turns an IDENTIFY text field of byte-swapped word pairs into a trimmed C string of at most 64
 * characters.
 */
#include "smartctl.h"

#include <cctype>
#include <cstring>

char *VELMSmartctlAtaStringFormat(char *out, const unsigned char *field, int len)
{
    if (out == nullptr) {
        return nullptr;
    }
    out[0] = '\0';
    if (field == nullptr || len <= 0) {
        return out;
    }
    // The cap keeps the swap inside text[65].
    if (len > 64) {
        len = 64;
    }
    // Each word holds two characters, the first in its high byte.
    char text[65];
    for (int i = 0; i + 1 < len; i += 2) {
        text[i] = static_cast<char>(field[i + 1]);
        text[i + 1] = static_cast<char>(field[i]);
    }
    // An odd length keeps its last byte unswapped; for example len 5 over bytes B A D C E gives
    // ABCDE.
    if (len % 2 != 0) {
        text[len - 1] = static_cast<char>(field[len - 1]);
    }
    text[len] = '\0';
    const char *begin = text;
    while (*begin != '\0' && isspace(static_cast<unsigned char>(*begin))) {
        begin++;
    }
    size_t n = strlen(begin);
    while (n > 0 && isspace(static_cast<unsigned char>(begin[n - 1]))) {
        n--;
    }
    memcpy(out, begin, n);
    out[n] = '\0';
    return out;
}
