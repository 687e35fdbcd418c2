// flood-connections PORT[,PORT...] TOTAL WAVE: opens TOTAL connections to the ports of 127.0.0.1
// in turn, WAVE of them open at once; each wave is held for a moment, then reset. The connections
// never send a byte. Exits with 0 when every connection could be made, 1 otherwise, 2 for a bad
// command line. A program of its own, so that its descriptors count against its own limit and
// the tests that start it keep their threads to themselves.

#include "support/Loopback.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        return 2;
    }
    std::vector<int> ports;
    std::istringstream list(argv[1]);
    for (std::string port; std::getline(list, port, ',');) {
        ports.push_back(std::atoi(port.c_str()));
    }
    const int total = std::atoi(argv[2]);
    const int wave = std::atoi(argv[3]);
    if (ports.empty() || total < 1 || wave < 1) {
        return 2;
    }
    std::vector<UniqueFd> open;
    int failures = 0;
    for (int k = 0; k < total; ++k) {
        UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const sockaddr_in to =
            loopback::address(INADDR_LOOPBACK, ports[static_cast<std::size_t>(k) % ports.size()]);
        // Reset at the close, so that thousands of them leave no ports behind in TIME_WAIT.
        const linger reset{1, 0};
        if (!socket.isOpen() ||
            ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0 ||
            (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 &&
             errno != EINPROGRESS)) {
            ++failures;
        }
        open.push_back(std::move(socket));
        if (static_cast<int>(open.size()) >= wave || k + 1 == total) {
            ::usleep(20000);
            open.clear();
        }
    }
    return failures == 0 ? 0 : 1;
}
