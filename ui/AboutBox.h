#pragma once

#include <QDialog>

class QIcon;

// The About box: the program's icon, its name and version, and OK. It has no state and no
// handler of its own; OK or Enter accepts it, Esc or its close box rejects it. Run modally with
// exec() over its owner, which goes on handling its timers and posted events meanwhile.
class AboutBox : public QDialog
{
    Q_OBJECT

public:
    AboutBox(QWidget *owner, const QIcon &icon);
};
