#pragma once

#include <QByteArray>

struct Readout;

// The readout as one JSON object for scripts, in plain forms: the MAC address with colons,
// addresses without the boxes' padding, versions as shown, the node address as a number or null
// when the rotary switches set it. Every value is null unless the readout completed.
QByteArray readoutJson(const Readout& readout);
