#pragma once

#include "link/Link.h"

// The port adapter closes the port when its device is lost (a pulled USB adapter); the failed
// exchange has then shown the port's own error text. Every later exchange would fail at once
// with a warning of its own, so an operation that sees this ends instead of retrying.
inline bool portLost(const Link& link) {
    return !link.port().isOpen();
}
