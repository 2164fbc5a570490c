#include "ClockResolution.h"

#include "BrevioError.h"

#include <algorithm>
#include <cassert>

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

TSystemClockResolutionEnhancer::TSystemClockResolutionEnhancer(ITimerDevice& device) : FDevice(device)
{
    assert(FTimerInterval == 0);
    Cardinal periodMin = 0;
    Cardinal periodMax = 0;
    if (FDevice.GetDevCaps(periodMin, periodMax)) {
        FTimerInterval = std::min(periodMin, periodMax);
        assert(FTimerInterval != 0);
        if (!FDevice.BeginPeriod(FTimerInterval))
            FTimerInterval = 0;
    }
    if (FTimerInterval == 0)
        RaiseError(TBrevioMessage::ClockResolutionFailed);
}

TSystemClockResolutionEnhancer::~TSystemClockResolutionEnhancer()
{
    if (FTimerInterval != 0) {
        FDevice.EndPeriod(FTimerInterval);
        FTimerInterval = 0;
    }
}

namespace {

constinit TSystemClockResolutionEnhancer* Instance = nullptr;

} // namespace

TSystemClockResolutionEnhancer* SystemClockResolutionEnhancer()
{
    return Instance;
}

void StartSystemClockResolution()
{
    static TSystemTimerDevice device;
    if (Instance == nullptr)
        Instance = new TSystemClockResolutionEnhancer(device);
}

void StopSystemClockResolution()
{
    delete Instance;
    Instance = nullptr;
}

} // namespace Brevio
