#pragma once

class Link;

// "Select Com n", for the Port menu and start-up: reopen on port n when it is another port or
// closed, then the fixed line settings and no handshaking. A failing step shows the port's
// error text and ends the selection; nothing is undone. Returns whether every step succeeded.
bool selectComPort(Link& link, int number);

// Opens the port on the device it leads to when it is closed, then the fixed line settings and
// no handshaking; a failing step shows the port's error text. The last steps of selectComPort,
// and all the command line does to open the device it names.
bool openPort(Link& link);
