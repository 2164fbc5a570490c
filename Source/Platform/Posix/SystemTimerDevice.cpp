// The timer device of Linux: its timers already resolve well below a millisecond, so it offers 1 ms and
// accepts every request without asking anything of the host.
#include "ClockResolution.h"

namespace Brevio {

bool TSystemTimerDevice::GetDevCaps(Cardinal& periodMin, Cardinal& periodMax)
{
    periodMin = 1;
    periodMax = 1000000;
    return true;
}

bool TSystemTimerDevice::BeginPeriod(Cardinal /*period*/)
{
    return true;
}

void TSystemTimerDevice::EndPeriod(Cardinal /*period*/)
{
}

} // namespace Brevio
