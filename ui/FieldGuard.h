#pragma once

class QLineEdit;

// Holds every text that reaches field, by whatever route (typing, pasting, setText, assistive
// technology), to the field's validator: a text that the validator refuses is undone at once,
// and the field goes back to the last text it accepted. A validator alone checks only what is
// typed or pasted. Set the validator first. Window thread only.
void guardFieldText(QLineEdit *field);
