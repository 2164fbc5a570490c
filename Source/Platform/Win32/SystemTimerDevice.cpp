// The timer device of Windows: the multimedia timer, whose period sets how finely every wait of the process
// resolves.
#include "ClockResolution.h"

#include <windows.h>

#include <mmsystem.h>

namespace Brevio {

bool TSystemTimerDevice::GetDevCaps(Cardinal& periodMin, Cardinal& periodMax)
{
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR)
        return false;
    periodMin = caps.wPeriodMin;
    periodMax = caps.wPeriodMax;
    return true;
}

bool TSystemTimerDevice::BeginPeriod(Cardinal period)
{
    return timeBeginPeriod(period) == TIMERR_NOERROR;
}

void TSystemTimerDevice::EndPeriod(Cardinal period)
{
    timeEndPeriod(period);
}

} // namespace Brevio
