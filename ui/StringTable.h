#pragma once

#include <QString>

// The program's own strings, by identifier (IDS_...); an unknown identifier gives an empty
// text, as a missing string resource would.
QString LoadResourceString(int id);
