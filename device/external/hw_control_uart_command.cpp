/*
 * Maps a control code to its serial-line command bytes, trying the table first and falling back on
 * the code's second-lowest byte.
 */
#include "hw.h"

#include <cstring>

int VELMHWControlUartCommand(int code, char out[3])
{
    struct Command {
        int code;
        const char *bytes;
    };
    static const Command table[] = {
        {0x4002, "4"},   {0x4003, "5"},   {0x5100, "B"},   {0x5101, "@"},   {0x5102, "A"},
        {0x5200, "8"},   {0x5201, ":"},   {0x5202, ";"},   {0x5203, "7"},   {0x5204, "9"},
        {0x5205, "LA1"}, {0x5206, "LA2"}, {0x5207, "LA3"}, {0x5301, "3"},   {0x5302, "2"},
        {0x5400, "1"},   {0x5500, "q"},   {0x5600, "p"},   {0x5700, "s"},   {0x5701, "r"},
        {0x5800, "u"},   {0x5801, "t"},
    };
    for (const Command &c : table) {
        if (c.code == code) {
            size_t n = strlen(c.bytes);
            // Copies at most three bytes with no terminator; the returned count is how many to
            // send.
            memcpy(out, c.bytes, n);
            return static_cast<int>(n);
        }
    }
    // Example: 0x0805 has byte 0x08 and sends '8'; other unlisted codes send one zero byte.
    switch ((code >> 8) & 0xFF) {
    case 0x08:
    case 0x10:
        out[0] = '8';
        break;
    case 0x09:
    case 0x11:
        out[0] = ';';
        break;
    default:
        out[0] = '\0';
        break;
    }
    return 1;
}
