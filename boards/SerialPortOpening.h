#pragma once

#include "boards/SerialLineSettings.h"

#include <QIODevice>

class QSerialPort;

// Opens port in mode without waiting (Qt Serial Port opens a line non-blocking and never as the
// process's terminal) and sets it up as line says. False, with the port's error and errorString
// telling why, when either fails. RS-485 is left to the caller.
bool openSerialPort(QSerialPort &port, QIODevice::OpenMode mode, const SerialLineSettings &line);

// Why the open port at device failed, in words an operator knows: a device that went away (an adapter
// pulled, a console switched off) is said so, not in the words of the call that found it gone
// ("Inappropriate ioctl for device"); any other failure in the port's own words.
QString lostLineWords(const QSerialPort &port, const QString &device);
