#pragma once

#include "boards/SerialLineSettings.h"

#include <QIODevice>

class QSerialPort;

// Opens port in mode without waiting (Qt Serial Port opens a line non-blocking and never as the
// process's terminal) and sets it up as line says. False, with the port's error and errorString
// telling why, when either fails. RS-485 is left to the caller.
bool openSerialPort(QSerialPort &port, QIODevice::OpenMode mode, const SerialLineSettings &line);
