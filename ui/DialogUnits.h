#pragma once

#include <QFont>
#include <QRect>

// Converts dialog-template coordinates to pixels for a font: one horizontal unit is a
// quarter of the font's average character width, one vertical unit an eighth of its height.
class DialogUnits
{
public:
    explicit DialogUnits(const QFont &font);

    QRect toPixels(int x, int y, int width, int height) const;
    QSize toPixels(int width, int height) const;

private:
    double m_unitWidth;  // pixels per horizontal dialog unit
    double m_unitHeight; // pixels per vertical dialog unit
};
