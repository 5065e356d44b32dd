/*
 * Drives a terminal line with as little work as possible, to give figures the real tools can be
 * held against. One routine sends recorded requests to a device and times the whole sequence;
 * another opens its own pseudo-terminal pair, lets a thread answer on the master side and counts
 * round trips from the slave side. Both put the line in raw mode first and count reply bytes
 * without looking at their content.
 */
#include "rig/BareClient.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "rig/Processes.h"
#include "rtu/RtuProtocol.h"

using rtu::kAckLength;

double replay(const std::vector<Exchange>& exchanges, const QString& device) {
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios line{};
    if (fd < 0 || ::tcgetattr(fd, &line) != 0) {
        return -1;
    }
    ::cfmakeraw(&line);
    ::tcsetattr(fd, TCSANOW, &line);
    ::tcflush(fd, TCIOFLUSH);
    const auto start = BenchClock::now();
    char reply[64];
    for (const Exchange& exchange : exchanges) {
        if (!writeFully(fd, exchange.request.constData(), int(exchange.request.size()))) {
            ::close(fd);
            return -1;
        }
        // A reply may come in pieces, so bytes are added up until the expected length is reached;
        // an exchange logged without a reply has length 0 and is not waited for.
        for (int got = 0; got < exchange.replyLength;) {
            pollfd wait{fd, POLLIN, 0};
            // The five seconds start afresh with every wait, so they bound a silence, not the
            // whole reply.
            if (::poll(&wait, 1, 5000) <= 0) {
                ::close(fd);
                return -1;
            }
            const ssize_t n = ::read(fd, reply, sizeof reply);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ::close(fd);
                return -1;
            }
            got += int(n);
        }
    }
    const double wall = seconds(BenchClock::now() - start);
    ::close(fd);
    return wall;
}

double threadCpuSeconds() {
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

double bareRoundTripsPerSecond(int requestLength, double forSeconds) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return 0;
    }
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios line{};
    if (slave < 0 || ::tcgetattr(slave, &line) != 0) {
        ::close(master);
        return 0;
    }
    ::cfmakeraw(&line);
    ::tcsetattr(slave, TCSANOW, &line);

    std::atomic<bool> stop{false};
    std::thread answerer([&] {
        std::vector<char> request(std::size_t(requestLength), 0);
        const char ack[kAckLength] = {char(rtu::kAck), char(rtu::kStx), 0x01, 0x01};
        while (!stop.load() && readFully(master, request.data(), requestLength) &&
               writeFully(master, ack, kAckLength)) {
        }
    });

    const std::vector<char> request(std::size_t(requestLength), 0x02);
    char reply[kAckLength];
    long trips = 0;
    const auto start = BenchClock::now();
    const auto end = start + std::chrono::duration_cast<BenchClock::duration>(
                                 std::chrono::duration<double>(forSeconds));
    // Beginning at start leaves elapsed at zero when the first trip fails, and the function then
    // returns 0 instead of dividing by zero.
    auto now = start;
    while (now < end) {
        if (!writeFully(slave, request.data(), requestLength) ||
            !readFully(slave, reply, kAckLength)) {
            break;
        }
        ++trips;
        now = BenchClock::now();
    }
    const double elapsed = seconds(now - start);
    stop = true;
    ::close(slave);  // the answerer's read ends with a hang-up
    // The master may be closed only after the join, since the answerer uses it until its loop
    // ends.
    answerer.join();
    ::close(master);
    return elapsed > 0 ? double(trips) / elapsed : 0;
}
