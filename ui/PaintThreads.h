#pragma once

// Qt paints with the help of its global pool of threads, and a thread that starts while no
// descriptor is free ends the process: its event dispatcher cannot make its wake-up descriptor.
// A shortage of descriptors shows a warning box, which is painted; so every thread the pool may
// have is started before anything is painted, and kept for the life of the process. The first
// call does it and later ones nothing. The window's thread.
void startPaintThreadsAhead();
