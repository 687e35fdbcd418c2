/*
 * Finds ports for relays that must be told theirs before they start, and watches for them to come
 * into use. A caller takes a port, starts its relay on it, then polls isListening() through
 * pollUntil().
 */
#include "LoopbackPorts.h"

#include "relay/SocketOps.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

int freeLoopbackPort()
{
    UniqueFd probe;
    int port = 0;
    // Binding to port 0 lets the kernel choose; the result stays 0 when the socket cannot be made
    // or bound.
    if (SocketOps::createTcpSocket(probe) == 0 && SocketOps::bindAnyAddress(probe.get(), 0) == 0) {
        SocketOps::localPort(probe.get(), port);
    }
    return port;
}

bool isListening(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column titles
    char wanted[8];
    // The table writes ports as four upper-case hex digits, so 8080 is sought as ":1F90".
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is LISTEN; the size test keeps substr from starting before the string.
        if (state == "0A" && local.size() >= 5 && local.substr(local.size() - 5) == wanted) {
            return true;
        }
    }
    return false;
}

bool pollUntil(const std::function<bool()> &condition, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
