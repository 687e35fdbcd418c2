#include "app/CTresqualApp.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // The command line means nothing to the program; the profile is named after the
    // executable, so that a copy under another name keeps settings of its own.
    CTresqualApp tresqual(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    tresqual.InitInstance();
    return 0;
}
