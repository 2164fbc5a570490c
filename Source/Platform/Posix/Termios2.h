// Line settings through the kernel's termios2 interface. Kept apart because the kernel's termios headers
// clash with glibc's <termios.h>; this header includes neither.
#pragma once

#include "Platform/SerialDevice.h"

namespace Brevio {

// Applies Settings to the tty Fd with TCSETS2: raw mode, receiver on, modem status ignored for open and
// read, the character size, parity and stop bits, CRTSCTS for an RTS handshake, VMIN = VTIME = 0, and the
// rate as an arbitrary BOTHER rate. Everything is written from Settings; nothing is read back, because
// pseudo-terminals silently keep their own character size and parity. Returns 0, or the errno of the
// failing call (EINVAL for a rate of 0, which would hang the line up).
int ApplyTermios2(int fd, const TLineSettings& settings);

} // namespace Brevio
