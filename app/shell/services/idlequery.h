#pragma once

#include <QVariant>

namespace korvi::shell {

// Seconds since the last input event of the whole login session (any
// application), or a null QVariant when the platform cannot tell.
QVariant systemIdleSeconds();

// A reading becomes a number only when it is finite and not negative.
QVariant idleReading(double seconds);

} // namespace korvi::shell
