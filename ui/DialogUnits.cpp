/*
 * Measures the font once, on construction; later conversions only scale by the two stored unit
 * sizes and round.
 */
#include "ui/DialogUnits.h"

#include <QFontMetricsF>

#include <cmath>

DialogUnits::DialogUnits(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    m_unitWidth = metrics.horizontalAdvance(letters) / static_cast<double>(letters.size()) / 4.0;
    m_unitHeight = metrics.height() / 8.0;
}

QRect DialogUnits::toPixels(int x, int y, int width, int height) const
{
    const auto scale = [](int units, double unitSize) {
        return static_cast<int>(std::lround(units * unitSize));
    };
    const int left = scale(x, m_unitWidth);
    const int top = scale(y, m_unitHeight);
    // Rounds the far edge, not the width: at 1.5 pixels per unit, x 1 and width 1 span pixels 2 to
    // 3, and a neighbour at x 2 starts at 3.
    const int right = scale(x + width, m_unitWidth);
    const int bottom = scale(y + height, m_unitHeight);
    return QRect(left, top, right - left, bottom - top);
}

QSize DialogUnits::toPixels(int width, int height) const
{
    return toPixels(0, 0, width, height).size();
}
