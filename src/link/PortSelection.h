#pragma once

class Link;

// "Select Com n", for the Port menu and start-up: reopen on port n when it is another port or
// closed, then the fixed line settings and no handshaking. A failing step shows the port's
// error text and ends the selection; nothing is undone. Returns whether every step succeeded.
bool selectComPort(Link& link, int number);
