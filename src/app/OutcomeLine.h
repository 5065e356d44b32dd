#pragma once

#include <QString>
#include <QTime>

#include "history/Event.h"

// The line beside the status that still says what happened once the status has moved on: which
// operation, on which RTU, how it ended and when.
struct Ended {
    history::Operation operation = history::Operation::Read;
    bool complete = false;
    QString mac;     // the RTU's MAC address, empty where it was not read
    QString main;    // its main version after the operation, empty where it was not read
    QString device;  // the port it was reached on, named where the MAC address is not known
    QTime at;
};

// "Upgrade of 00:60:35:12:34:56 complete at 07:16, main 01.42",
// "Read on /dev/ttyUSB0 failed at 07:20".
QString outcomeText(const Ended& ended);

// A value box's tip after a failed read: when its text was read.
QString readAtText(const QTime& readAt, const QTime& failedAt);
