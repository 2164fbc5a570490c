/*
 * Holds the finest period the timer device offers for the lifetime of one enhancer object.
 * StartSystemClockResolution creates the process-wide enhancer on a static system device, and
 * StopSystemClockResolution deletes it, which gives the period back.
 */
#include "ClockResolution.h"

#include "BrevioError.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Brevio {

namespace {

// Checked in every build, unlike assert: a broken timer device must not end in a period of 0.
void CheckConsistency(bool condition, int line)
{
    if (!condition)
        throw EAssertionFailed("Assertion failure (ClockResolution.cpp, line " + std::to_string(line) + ")");
}

} // namespace

TSystemClockResolutionEnhancer::TSystemClockResolutionEnhancer(ITimerDevice& device) : FDevice(device)
{
    CheckConsistency(FTimerInterval == 0, __LINE__);
    Cardinal periodMin = 0;
    Cardinal periodMax = 0;
    // The smaller bound is requested, so a device reporting 1..16 asks for 1; a refused request
    // resets the period to 0, so the destructor then ends nothing.
    if (FDevice.GetDevCaps(periodMin, periodMax)) {
        FTimerInterval = std::min(periodMin, periodMax);
        CheckConsistency(FTimerInterval != 0, __LINE__);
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
    // Repeated starts keep the first instance; the device is a function-local static created on
    // the first call.
    if (Instance == nullptr)
        Instance = new TSystemClockResolutionEnhancer(device);
}

void StopSystemClockResolution()
{
    // Deleting null does nothing, so a second stop, or a stop without a start, is harmless.
    delete Instance;
    Instance = nullptr;
}

} // namespace Brevio
