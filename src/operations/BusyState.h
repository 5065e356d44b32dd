#pragma once

#include "link/Link.h"
#include "operations/Panel.h"

// Start and end of every operation (see Link::beginOperation) and the five buttons disabled for
// as long as the operation runs, whichever way it ends.
class BusyState {
public:
    BusyState(Link& link, Panel& panel) : m_link(link), m_panel(panel) {
        m_link.beginOperation();
        m_panel.setButtonsEnabled(false);
    }
    ~BusyState() {
        m_link.endOperation();
        m_panel.setButtonsEnabled(true);
    }
    BusyState(const BusyState&) = delete;
    BusyState& operator=(const BusyState&) = delete;

private:
    Link& m_link;
    Panel& m_panel;
};
