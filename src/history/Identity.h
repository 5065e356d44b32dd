#pragma once

#include <QString>

// Who is at the computer, as the system knows them, for the service record.
namespace history {

// The name the user logged in with; "unknown" where the system does not say.
QString userName();
QString computerName();

}  // namespace history
