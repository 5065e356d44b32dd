/*
 * Checks the --com option's value: takeOption accepts or refuses the text, and choiceFor gives
 * back the device stored under its number.
 */
#include <gtest/gtest.h>

#include "link/PortMap.h"

TEST(PortMap, ComOptionTakesNumberEqualsDevice) {
    struct Case {
        const char* value;
        int number;          // 0: refused
        const char* device;  // for a taken value
    };
    // The first equals sign splits the value, so "2=/dev/serial/by-id/usb-a=b" gives 2 and a
    // device that keeps its own equals sign. 1 and 16 are the ends of the range, 0 and 17 lie just
    // outside it.
    const Case cases[] = {
        {"1=/dev/ttyUSB0", 1, "/dev/ttyUSB0"},
        {"16=COM16", 16, "COM16"},
        {"2=/dev/serial/by-id/usb-a=b", 2, "/dev/serial/by-id/usb-a=b"},
        {"0=/dev/ttyS0", 0, ""},
        {"17=/dev/ttyS0", 0, ""},
        {"1=", 0, ""},
        {"=/dev/ttyS0", 0, ""},
        {"one=/dev/ttyS0", 0, ""},
        {"/dev/ttyS0", 0, ""},
        {"", 0, ""},
    };
    // A fresh map for each case, so no earlier device can answer for a later one.
    for (const Case& c : cases) {
        PortMap map;
        QString error;
        const bool taken = map.takeOption(QString::fromUtf8(c.value), &error);
        EXPECT_EQ(taken, c.number != 0) << c.value;
        if (taken) {
            const PortMap::Choice choice = map.choiceFor(c.number);
            EXPECT_EQ(choice.device.toStdString(), c.device);
            EXPECT_EQ(choice.source, PortMap::Source::Option);
        } else {
            EXPECT_EQ(
                error.toStdString(),
                std::string("--com takes n=DEVICE with n from 1 to 16, not \"") + c.value + "\"");
        }
    }
}
