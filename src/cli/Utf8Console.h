#pragma once

#include <cstdio>

// Every line the command line prints is UTF-8. A Linux terminal takes it as it is; a Windows
// console shows it in its own code page unless told otherwise, so for the program's lifetime it
// is told UTF-8, and given its own code page back at the end.
class Utf8Console {
public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

    // Whether `stream` goes to a terminal or console, where a line may be drawn over.
    static bool isTerminal(std::FILE* stream);
    // Lets bytes through `stream` as they are. Text that ends its own lines "\r\n", as CSV does,
    // would otherwise end them "\r\r\n" on Windows, whose text streams put "\r" before "\n".
    static void passBytesAsTheyAre(std::FILE* stream);

private:
    unsigned m_codePage = 0;  // the console's own, 0 when there is no console or nothing changed
};
