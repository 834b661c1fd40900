#pragma once

#include <QString>

namespace korvi::account {

// Turns any backend or network error text into the Spanish message shown to
// the user. Patterns are tried in order, case-insensitively; the first match
// wins; an unmatched text is returned unchanged.
QString errorMessage(const QString &errorText);

} // namespace korvi::account
