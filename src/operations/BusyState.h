#pragma once

#include "link/Link.h"

// Start and end of every operation (see Link::beginOperation), whichever way it ends. What the
// operator may not touch meanwhile is the front end's business.
class BusyState {
public:
    explicit BusyState(Link& link) : m_link(link) { m_link.beginOperation(); }
    ~BusyState() { m_link.endOperation(); }
    BusyState(const BusyState&) = delete;
    BusyState& operator=(const BusyState&) = delete;

private:
    Link& m_link;
};
