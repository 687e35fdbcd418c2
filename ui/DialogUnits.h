#pragma once

#include <QFont>
#include <QRect>

// Converts dialog-template coordinates to pixels for a font, as dialog units are defined: one
// horizontal unit is a quarter of the font's average letter width (taken over "a".."z" and
// "A".."Z", not the font's own average, which counts narrow glyphs and would clip labels), one
// vertical unit an eighth of the font's height.
class DialogUnits
{
public:
    explicit DialogUnits(const QFont &font);

    // Maps the rectangle's corners, so that controls that touch in the template still touch
    // and never overlap through rounding.
    QRect toPixels(int x, int y, int width, int height) const;
    QSize toPixels(int width, int height) const;

    double unitWidth() const { return m_unitWidth; }
    double unitHeight() const { return m_unitHeight; }

private:
    double m_unitWidth;  // pixels per horizontal dialog unit
    double m_unitHeight; // pixels per vertical dialog unit
};
