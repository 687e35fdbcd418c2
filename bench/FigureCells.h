#pragma once

// The cells of the bench's tables: a figure a target gave or did not, the median of a figure's
// rounds with their range, and how each is written.

#include <optional>
#include <string>
#include <vector>

using Figure = std::optional<double>;

// What one target gave for one figure: the median of its rounds and their range (none for a
// single value, such as the longest gap of all rounds).
struct Cell
{
    Figure median;
    Figure low;
    Figure high;
};

// The median of the runs that gave a figure, with their range; nothing when none did.
Cell summary(std::vector<double> values);
// A figure, or "n/a" for one that a target does not have or a run that failed.
std::string shown(Figure value, int decimals);
// The median followed by [min-max] when the cell has a range.
std::string shown(const Cell &cell, int decimals);
// ours / theirs, when both are there and theirs is above 0.
Figure ratio(Figure ours, Figure theirs);
