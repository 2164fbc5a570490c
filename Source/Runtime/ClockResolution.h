// The process-wide timer resolution: raised once when the library starts and restored when it shuts down.
#pragma once

#include "Types.h"

#include <stdexcept>

namespace Brevio {

// An internal consistency check that failed.
class EAssertionFailed : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The host's adjustable system timer, in the shape of a multimedia timer: its range of periods, and
// requests for a period that are begun and ended in pairs. Each call reports success.
class ITimerDevice {
public:
    virtual ~ITimerDevice() = default;
    virtual bool GetDevCaps(Cardinal& periodMin, Cardinal& periodMax) = 0;
    virtual bool BeginPeriod(Cardinal period) = 0;
    virtual void EndPeriod(Cardinal period) = 0;
};

// The host's own timer: the multimedia timer on Windows; on Linux, whose timers already resolve well below a
// millisecond, a device that offers 1 ms and accepts every request without asking anything of the host.
class TSystemTimerDevice : public ITimerDevice {
public:
    bool GetDevCaps(Cardinal& periodMin, Cardinal& periodMax) override;
    bool BeginPeriod(Cardinal period) override;
    void EndPeriod(Cardinal period) override;
};

// Holds the finest timer period the device offers for as long as it lives.
class TSystemClockResolutionEnhancer {
public:
    // Raises "Failed to enhance system clock resolution" when the device reports no range or refuses the
    // period. The device must outlive this object.
    explicit TSystemClockResolutionEnhancer(ITimerDevice& device);
    virtual ~TSystemClockResolutionEnhancer(); // gives the period back
    TSystemClockResolutionEnhancer(const TSystemClockResolutionEnhancer&) = delete;
    TSystemClockResolutionEnhancer& operator=(const TSystemClockResolutionEnhancer&) = delete;

    // The period held, in milliseconds; 0 when none.
    Cardinal TimerInterval() const { return FTimerInterval; }

private:
    ITimerDevice& FDevice;
    Cardinal FTimerInterval = 0;
};

// The library's single instance: present from start-up to shut-down, null outside that span.
TSystemClockResolutionEnhancer* SystemClockResolutionEnhancer();

// Library start-up and shut-down steps; the library runs them itself during static initialisation and
// termination, on the main thread.
void StartSystemClockResolution();
void StopSystemClockResolution();

} // namespace Brevio
