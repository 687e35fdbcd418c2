#include "ui/DialogUnits.h"

#include <QFontMetricsF>

#include <cmath>

DialogUnits::DialogUnits(const QFont &font)
{
    const QFontMetricsF metrics(font);
    m_unitWidth = metrics.averageCharWidth() / 4.0;
    m_unitHeight = metrics.height() / 8.0;
}

QRect DialogUnits::toPixels(int x, int y, int width, int height) const
{
    const auto scaleX = [this](int units) {
        return static_cast<int>(std::lround(units * m_unitWidth));
    };
    const auto scaleY = [this](int units) {
        return static_cast<int>(std::lround(units * m_unitHeight));
    };
    return QRect(scaleX(x), scaleY(y), scaleX(width), scaleY(height));
}

QSize DialogUnits::toPixels(int width, int height) const
{
    return toPixels(0, 0, width, height).size();
}
