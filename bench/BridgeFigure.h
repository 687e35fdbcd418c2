#pragma once

class Checks;
class RelayTarget;

// The figure "bridge": latency (p50, p99) and throughput from the source to the scoreboards of a
// remote relay fed through Redis, against tresqual-relayd's direct path, measured in the same
// rounds, one after the other. Prints its lines.
void showBridgeFigures(RelayTarget &direct, RelayTarget &bridged, Checks &checks, int rounds);
