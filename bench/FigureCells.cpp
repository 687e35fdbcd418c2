/*
 * Reduces a figure's rounds to a cell and writes cells as text. A missing figure stays an empty
 * optional until it is shown as "n/a".
 */
#include "FigureCells.h"

#include <algorithm>
#include <cstdio>

Cell summary(std::vector<double> values)
{
    if (values.empty()) {
        return {};
    }
    // For 10, 1, 3, 2 the sorted middle pair is 2 and 3: median 2.5, range 1 to 10.
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    const double median =
        values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    if (values.size() == 1) {
        return {median, std::nullopt, std::nullopt};
    }
    return {median, values.front(), values.back()};
}

std::string shown(Figure value, int decimals)
{
    if (!value) {
        return "n/a";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value);
    return text;
}

std::string shown(const Cell &cell, int decimals)
{
    std::string text = shown(cell.median, decimals);
    if (cell.median && cell.low && cell.high) {
        text += " [" + shown(cell.low, decimals) + "-" + shown(cell.high, decimals) + "]";
    }
    return text;
}

Figure ratio(Figure ours, Figure theirs)
{
    // A baseline of 0 gives no ratio, which avoids a division by zero; 50 against 20 gives 2.5.
    if (!ours || !theirs || *theirs <= 0) {
        return std::nullopt;
    }
    return *ours / *theirs;
}
