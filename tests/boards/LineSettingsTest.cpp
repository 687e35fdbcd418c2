// What operators write for serial lines, UDP destinations and the address prefixes that name
// them: every form that is read, and every form that is refused with a reason.

#include "boards/BoardKinds.h"
#include "boards/SerialLineSettings.h"
#include "boards/UdpOptions.h"

#include <gtest/gtest.h>

namespace {

// One row of the serial and UDP tables below. The expected text is the normalised form, so it may
// differ from what was written in case, spacing, order and filled-in defaults.
struct LineCase
{
    const char *written;
    const char *read; // text() of what was read; null: refused
};

TEST(SerialLineSettings, ReadsEveryFormAndRefusesTheRest)
{
    // Empty input gives the default line. Letter case is normalised and the flags come back in a
    // fixed order: rs485,rtscts is written back as rtscts,rs485. The speed limits are tested on
    // both sides: 50 and 4000000 are read, 49 and 4000001 refused. 99999999999 does not fit in 32
    // bits, so a parser that let it wrap round could take it for a valid speed.
    const LineCase cases[] = {
        {"", "9600,8N1"},
        {"9600,8N1", "9600,8N1"},
        {"9600, 8N1", "9600,8N1"}, // the settings file's unquoted list
        {"115200,8e1,RTSCTS", "115200,8E1,rtscts"},
        {"19200,7O2,rs485,rtscts", "19200,7O2,rtscts,rs485"},
        {"50,5N1", "50,5N1"},
        {"4000000,8N1", "4000000,8N1"},
        {"9600", nullptr},
        {"9600,", nullptr},
        {"49,8N1", nullptr},
        {"4000001,8N1", nullptr},
        {"99999999999,8N1", nullptr},
        {"-9600,8N1", nullptr},
        {"+9600,8N1", nullptr},
        {"9600,9N1", nullptr},
        {"9600,4N1", nullptr},
        {"9600,8X1", nullptr},
        {"9600,8N3", nullptr},
        {"9600,8N1x", nullptr},
        {"9600,8N1,xonxoff", nullptr},
        {"9600,8N1,rtscts,rtscts", nullptr},
        {"9600,8N1,", nullptr},
        {"9600,8N1,rs485,rs485,rs485,rs485,rs485,rs485,rs485,rs485,rs485,rs4", nullptr},
    };
    for (const LineCase &c : cases) {
        // Fresh for each row, so that the check for a reason cannot pass on text left by an
        // earlier refusal.
        QString reason;
        const auto line = SerialLineSettings::parse(QString::fromLatin1(c.written), reason);
        if (c.read) {
            // Stops the test here, because the lines after it dereference the optional.
            ASSERT_TRUE(line) << c.written << ": " << reason.toStdString();
            EXPECT_EQ(line->text(), QString::fromLatin1(c.read)) << c.written;
            QString again;
            // The written form must itself be readable and mean the same settings. A second parse
            // that failed would give an empty optional, which is unequal to line.
            EXPECT_EQ(SerialLineSettings::parse(line->text(), again), line) << c.written;
        } else {
            EXPECT_FALSE(line) << c.written;
            EXPECT_FALSE(reason.isEmpty()) << c.written;
        }
    }
}

// A byte costs its start, data, parity and stop bits. 8N1 is 1 + 8 + 0 + 1 = 10 bits, so 9600 / 10
// = 960 bytes a second; 8E2 is 1 + 8 + 1 + 2 = 12 bits, so 12000 / 12 = 1000.
TEST(SerialLineSettings, LineRateCountsEveryBitOfAByte)
{
    QString reason;
    EXPECT_DOUBLE_EQ(
        SerialLineSettings::parse(QStringLiteral("9600,8N1"), reason)->bytesPerSecond(), 960.0);
    EXPECT_DOUBLE_EQ(
        SerialLineSettings::parse(QStringLiteral("12000,8E2"), reason)->bytesPerSecond(), 1000.0);
}

TEST(UdpOptions, ReadsEveryFormAndRefusesTheRest)
{
    const LineCase cases[] = {
        {"", "ttl=1"},
        {"ttl=0", "ttl=0"},
        {"ttl=255", "ttl=255"},
        {"TTL=4, if=10.0.0.5", "ttl=4,if=10.0.0.5"},
        {"if=127.0.0.1", "ttl=1,if=127.0.0.1"},
        {"ttl=256", nullptr},
        {"ttl=-1", nullptr},
        {"ttl=+1", nullptr},
        {"ttl=", nullptr},
        {"ttl=1000", nullptr},
        {"ttl", nullptr},
        {"ttl=1,ttl=2", nullptr},
        {"if=0.0.0.0", nullptr},
        {"if=::1", nullptr},
        {"if=eth0", nullptr},
        {"if=1.2.3.4,if=1.2.3.5", nullptr},
        {"loop=1", nullptr},
        {"ttl=1,", nullptr},
        {"ttl=1,if=10.0.0.5,ttl=1,if=10.0.0.5,ttl=1,if=10.0.0.5,ttl=1,if=10.0", nullptr},
    };
    for (const LineCase &c : cases) {
        QString reason;
        const auto options = UdpOptions::parse(QString::fromLatin1(c.written), reason);
        if (c.read) {
            ASSERT_TRUE(options) << c.written << ": " << reason.toStdString();
            EXPECT_EQ(options->text(), QString::fromLatin1(c.read)) << c.written;
        } else {
            EXPECT_FALSE(options) << c.written;
            EXPECT_FALSE(reason.isEmpty()) << c.written;
        }
    }
}

// The table of kinds: the prefix names the kind, in any case; what follows it is the kind's
// target, checked by the kind; and the kind writes where the board is.
TEST(BoardKinds, PrefixNamesTheKindAndItsTargetIsChecked)
{
    const struct
    {
        // The address as the operator writes it. Without a prefix it is a TCP board.
        const char *address;
        const char *kind;
        // What is left once the prefix and any space after it are removed. It is expected for
        // refused addresses too, since splitting does not depend on the check.
        const char *target;
        bool usable;
        // A serial place leaves the port out and keeps the address as written, capitals and space
        // included. A TCP IPv6 address gets brackets to set its colons apart from the port's.
        const char *place; // at port 4001
    } cases[] = {
        {"192.168.1.20", "tcp", "192.168.1.20", true, "192.168.1.20:4001"},
        {"2001:db8::21", "tcp", "2001:db8::21", true, "[2001:db8::21]:4001"},
        {"board-a.hall", "tcp", "board-a.hall", true, "board-a.hall:4001"},
        {"serial:/dev/ttyUSB0", "serial", "/dev/ttyUSB0", true, "serial:/dev/ttyUSB0"},
        {"SERIAL: /dev/serial/by-id/usb-FTDI-if00", "serial", "/dev/serial/by-id/usb-FTDI-if00",
         true, "SERIAL: /dev/serial/by-id/usb-FTDI-if00"},
        {"serial:/run/tresqual/board-a", "serial", "/run/tresqual/board-a", true,
         "serial:/run/tresqual/board-a"},
        {"serial:ttyUSB0", "serial", "ttyUSB0", false, "serial:ttyUSB0"},
        {"serial:", "serial", "", false, "serial:"},
        {"udp:239.1.2.3", "udp", "239.1.2.3", true, "udp:239.1.2.3:4001"},
        {"udp:192.168.1.40", "udp", "192.168.1.40", true, "udp:192.168.1.40:4001"},
        {"udp:0.0.0.0", "udp", "0.0.0.0", false, "udp:0.0.0.0:4001"},
        {"udp:255.255.255.255", "udp", "255.255.255.255", false, "udp:255.255.255.255:4001"},
        {"udp:ff02::1", "udp", "ff02::1", false, "udp:ff02::1:4001"},
        {"udp:board-a.hall", "udp", "board-a.hall", false, "udp:board-a.hall:4001"},
    };
    for (const auto &c : cases) {
        const QString address = QString::fromLatin1(c.address);
        EXPECT_EQ(BoardKinds::of(address).name, QString::fromLatin1(c.kind)) << c.address;
        EXPECT_EQ(BoardKinds::targetOf(address), QString::fromLatin1(c.target)) << c.address;
        QString reason;
        EXPECT_EQ(BoardKinds::check(address, reason), c.usable) << c.address;
        // The reason stays empty for a usable address and is filled for a refused one.
        EXPECT_EQ(reason.isEmpty(), c.usable) << c.address;
        EXPECT_EQ(BoardKinds::place(address, 4001), QString::fromLatin1(c.place)) << c.address;
    }
    // An absolute path like the accepted ones, but 305 characters long (5 for /dev/ and 300 more),
    // so its length is what gets it refused.
    const QString longDevice = QStringLiteral("serial:/dev/") + QString(300, u'x');
    QString reason;
    EXPECT_FALSE(BoardKinds::check(longDevice, reason));
}

} // namespace
