#include "qarnc_conf.h"

#include <cstring>
#include <termios.h>

// 9600 baud, 8 data bits, one stop bit, no parity, no hardware flow control,
// raw input; input and output processing and control characters stay as
// the line had them.
int QARNCSerialLineSetup(int fd)
{
    if (fd < 0) {
        return -1;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        memset(&tio, 0, sizeof(tio));
    }
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_lflag = 0;
    (void)tcsetattr(fd, TCSANOW, &tio);
    return 0;
}
