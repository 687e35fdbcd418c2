#pragma once

class Checks;

// The figure "pull": tresqual-relayd with 64 and with 1,000 pull clients (clients of its
// BoardListen port) against ncat --broker with the same clients, and beside them the service
// with 64 TCP boards that it connects out to, all in the same rounds, one after the other:
// throughput per client and delivered in all, relay CPU per delivered byte, latency p50 and p99,
// with the machine's load average before and after. Prints its lines and the goals: at least
// 3x ncat's throughput at 64 clients, and less relay CPU per delivered byte at 1,000 than at 64.
// program: the service built beside the bench.
void showPullFigures(const char *program, Checks &checks, int rounds);

// The figure "pullstall": tresqual-relayd with 1,000 pull clients, in each round once with all
// of them reading and once with one that never reads (connected, its socket buffers full), one
// after the other. Each run sends 16 MiB, then 15 s of 64-byte stamped messages at 200/s, in
// which the stalled client is cut. Gives the other clients' latency p50, p99 and max, their
// longest gap between two messages (the worst client), and when the cut came. Goals: that gap
// <= 50 ms beside the stalled client, and its p99 at most 1 ms above the p99 without it.
void showStalledPullFigures(const char *program, Checks &checks, int rounds);
