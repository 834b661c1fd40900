// Seconds since the last input event of the combined session (any application).
#include <CoreGraphics/CoreGraphics.h>

double korviMacIdleSeconds()
{
    return CGEventSourceSecondsSinceLastEventType(kCGEventSourceStateCombinedSessionState,
                                                  kCGAnyInputEventType);
}
