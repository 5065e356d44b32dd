#pragma once

class Link;
class QString;

// "Select Com n", for the Port menu and start-up: reopen on port n when it is another port or
// closed, then the fixed line settings and no handshaking. A failing step shows the port's
// error text and ends the selection; nothing is undone. Returns whether every step succeeded.
bool selectComPort(Link& link, int number);

// Opens the port on the device it leads to when it is closed, then the fixed line settings and
// no handshaking; a failing step shows the port's error text, or with `portError` leaves the
// port's own text there instead. The last steps of selectComPort, and all a command does to open
// the device it names.
bool openPort(Link& link, QString* portError = nullptr);

// What a failed selection or open shows: the port's own text, and for a port that did not open
// the cause and its fix.
QString portFailureText(const Link& link);
