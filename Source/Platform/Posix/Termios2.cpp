#include "Termios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace Brevio {

int ApplyTermios2(int fd, const TLineSettings& settings)
{
    if (settings.BaudRate == 0)
        return EINVAL;

    termios2 tio{}; // raw: no input, output or local processing; every control character disabled (0)
    tio.c_cflag = BOTHER | (BOTHER << IBSHIFT) | CREAD | CLOCAL | HUPCL;
    tio.c_cflag |= settings.ByteSize == 7 ? CS7 : CS8;
    if (settings.Parity != psNone)
        tio.c_cflag |= settings.Parity == psOdd ? PARENB | PARODD : PARENB;
    if (settings.ParityCheck)
        tio.c_iflag |= INPCK;
    if (settings.StopBits == sb2)
        tio.c_cflag |= CSTOPB;
    if (settings.OutxCtsFlow || settings.RtsControl == lcHandshake)
        tio.c_cflag |= CRTSCTS;
    tio.c_ispeed = settings.BaudRate;
    tio.c_ospeed = settings.BaudRate;
    tio.c_cc[VSTART] = settings.XonChar; // kept for fidelity; IXON/IXOFF stay off
    tio.c_cc[VSTOP] = settings.XoffChar;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    // Retried when a signal interrupts it, like every call of the device.
    int result;
    do
        result = ioctl(fd, TCSETS2, &tio);
    while (result == -1 && errno == EINTR);
    return result == -1 ? errno : 0;
}

} // namespace Brevio
