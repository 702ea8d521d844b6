/*
 * Tests QARNCSerialLineSetup against a pseudo-terminal and against descriptors that are no
 * terminal. The first test gives a line settings that the call must change and some it must keep,
 * runs the call, then checks each termios field for what changed and what stayed. The second test
 * checks the return values for a negative descriptor and for a pipe.
 */
#include "qarnc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

TEST(SerialLineSetup, SetsTheControllerLineOnAPty)
{
    // A pseudo-terminal pair gives a real terminal line without hardware. grantpt and unlockpt
    // must succeed before the side named by ptsname can be opened, and O_NOCTTY keeps it from
    // becoming the controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int line = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);

    // Start from settings that the set-up must change, plus some it must keep.
    struct termios before;
    ASSERT_EQ(tcgetattr(line, &before), 0);
    cfsetispeed(&before, B115200);
    cfsetospeed(&before, B115200);
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | CSTOPB | PARENB | CRTSCTS;
    before.c_cflag &= ~CREAD;
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_iflag |= ICRNL | IXON;
    before.c_oflag |= OPOST;
    before.c_cc[VMIN] = 3;
    ASSERT_EQ(tcsetattr(line, TCSANOW, &before), 0);
    // Reading the settings back keeps what the driver really accepted, so the later comparisons
    // are made against stored values rather than requested ones.
    ASSERT_EQ(tcgetattr(line, &before), 0);

    EXPECT_EQ(QARNCSerialLineSetup(line), 0);

    struct termios after;
    ASSERT_EQ(tcgetattr(line, &after), 0);
    EXPECT_EQ(cfgetispeed(&after), (speed_t)B9600);
    EXPECT_EQ(cfgetospeed(&after), (speed_t)B9600);
    EXPECT_EQ(after.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_EQ(after.c_cflag & (CSTOPB | PARENB | CRTSCTS), 0u);
    EXPECT_EQ(after.c_cflag & (CREAD | CLOCAL), (tcflag_t)(CREAD | CLOCAL));
    EXPECT_EQ(after.c_lflag, 0u);
    // Only speed, c_cflag and c_lflag may change: input and output flags and VMIN must match the
    // values read back before the call.
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);

    close(line);
    close(master);
}

TEST(SerialLineSetup, NegativeDescriptorAndNonTerminal)
{
    EXPECT_EQ(QARNCSerialLineSetup(-1), -1);
    // A descriptor that is no terminal still "succeeds": the settings simply
    // do not apply.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(QARNCSerialLineSetup(p[0]), 0);
    close(p[0]);
    close(p[1]);
}

}  // namespace
