#pragma once

class Checks;
class RelayTarget;

// The figure "bridge": latency (p50, p99) and throughput from the source to the scoreboards of a
// remote relay fed through Redis, in clear and over TLS, against tresqual-relayd's direct path,
// measured in the same rounds, one after the other. Prints its lines, with the ratios of the
// bridge to the direct path and of TLS to clear text.
void showBridgeFigures(RelayTarget &direct, RelayTarget &bridged, RelayTarget &bridgedTls,
                       Checks &checks, int rounds);

// The figure "sentinel": the same from the source to a remote relay's scoreboards through one
// Redis and through a master with two replicas found through three sentinels, in the same
// rounds. Prints its lines, with the ratio of the replicated to the single one.
void showReplicatedBridgeFigures(RelayTarget &single, RelayTarget &replicated, Checks &checks,
                                 int rounds);
