#pragma once

class Checks;

// The figure "serial": a serial scoreboard (a socat pseudo-terminal pair whose far end is read at
// the line rate, as a UART drains its line) with a run waiting for it in the journal, beside a TCP
// scoreboard. Prints the bytes per second the relay keeps the line at against its line rate, and
// the TCP scoreboard's live gap (64-byte messages, p50 and p99) alone and beside the serial one,
// with their ratio. The serial scoreboard must get every byte intact.
void showSerialFigures(Checks &checks);
