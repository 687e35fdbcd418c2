/*
 * Applies a SerialLineSettings to a Qt serial port as it is opened, and words the failure of a
 * line that was open.
 */
#include "boards/SerialPortOpening.h"

#include <QFileInfo>
#include <QSerialPort>

namespace {

QSerialPort::DataBits dataBits(int bits)
{
    switch (bits) {
    case 5:
        return QSerialPort::Data5;
    case 6:
        return QSerialPort::Data6;
    case 7:
        return QSerialPort::Data7;
    // Any count but 5, 6 or 7 gives eight bits; none is refused here.
    default:
        return QSerialPort::Data8;
    }
}

QSerialPort::Parity parity(SerialLineSettings::Parity parity)
{
    switch (parity) {
    case SerialLineSettings::Parity::Even:
        return QSerialPort::EvenParity;
    case SerialLineSettings::Parity::Odd:
        return QSerialPort::OddParity;
    case SerialLineSettings::Parity::None:
        break;
    }
    return QSerialPort::NoParity;
}

} // namespace

bool openSerialPort(QSerialPort &port, QIODevice::OpenMode mode, const SerialLineSettings &line)
{
    // The settings need an open port, so open() comes first. The chain stops at the first failure,
    // and a port whose settings failed is still open: the caller must close or delete it.
    return port.open(mode) && port.setBaudRate(line.speed) &&
           port.setDataBits(dataBits(line.dataBits)) && port.setParity(parity(line.parity)) &&
           port.setStopBits(line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
           port.setFlowControl(line.rtsCts ? QSerialPort::HardwareControl
                                           : QSerialPort::NoFlowControl);
}

// The path is checked at the time of the call, not when the error arose.
QString lostLineWords(const QSerialPort &port, const QString &device)
{
    // The call that finds it gone fails in many ways (ENOTTY, EIO, ENXIO): the path is gone too.
    if (port.error() == QSerialPort::ResourceError || !QFileInfo::exists(device)) {
        return QStringLiteral("the device went away");
    }
    return port.errorString();
}
