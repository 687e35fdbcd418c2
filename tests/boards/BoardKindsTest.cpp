// The table of kinds' own work beyond reading addresses: the targets it makes and what each
// kind's status tells.

#include "boards/BoardKinds.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// A target made by the table holds its kind's options in the form the kind reads them, so that
// one written otherwise is the same target; options that are none stay as written.
TEST(BoardKinds, TargetHoldsItsKindsOptionsAsTheKindReadsThem)
{
    const struct
    {
        const char *address;
        const char *options;
        const char *held;
    } cases[] = {
        {"serial:/dev/ttyUSB0", "", "9600,8N1"},
        {"serial:/dev/ttyUSB0", "19200, 8e1 , RS485", "19200,8E1,rs485"},
        {"serial:/dev/ttyUSB0", "9600", "9600"},
        {"udp:239.1.2.3", "", "ttl=1"},
        {"udp:239.1.2.3", "if=10.0.0.5, ttl=4", "ttl=4,if=10.0.0.5"},
        {"192.168.1.20", "", ""},
        {"192.168.1.20", "9600,8N1", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(
            BoardKinds::target(QString::fromLatin1(c.address), 4001, QString::fromLatin1(c.options))
                .options,
            QString::fromLatin1(c.held))
            << c.address << " " << c.options;
    }
}

// Each kind's status fields and the page's lines come from its target and the slot's counts:
// a serial line's settings and its rate, a UDP destination's datagrams, nothing of a TCP
// scoreboard's own.
TEST(BoardKinds, StatusOfEachKindComesFromItsTargetAndCounts)
{
    const BoardCounts counts{7, 2};
    const auto fields = [&](const BoardTarget &target) {
        QJsonObject json;
        for (const BoardStatusField &field : BoardKinds::of(target.address).status) {
            json.insert(QLatin1String(field.key), field.value(target, counts));
        }
        return json;
    };
    const auto details = [&](const BoardTarget &target) {
        return BoardKinds::of(target.address).details(target, counts);
    };

    const BoardTarget serial =
        BoardKinds::target(QStringLiteral("serial:/dev/ttyUSB0"), 0, QStringLiteral("12000,8E2"));
    EXPECT_EQ(fields(serial), (QJsonObject{{QStringLiteral("line"), QStringLiteral("12000,8E2")},
                                           {QStringLiteral("lineBytesPerSecond"), 1000.0}}));
    EXPECT_EQ(details(serial),
              (QJsonArray{QJsonObject{{QStringLiteral("label"), QStringLiteral("Line")},
                                      {QStringLiteral("text"), QStringLiteral("12000,8E2")},
                                      {QStringLiteral("rate"), 1000.0}}}));

    const BoardTarget udp = BoardKinds::target(QStringLiteral("udp:239.1.2.3"), 5010);
    EXPECT_EQ(fields(udp), (QJsonObject{{QStringLiteral("datagramsSent"), 7.0},
                                        {QStringLiteral("datagramsDropped"), 2.0}}));
    EXPECT_EQ(details(udp),
              (QJsonArray{QJsonObject{
                  {QStringLiteral("label"), QStringLiteral("Datagrams")},
                  {QStringLiteral("text"), QStringLiteral("7 sent, 2 dropped (live only)")}}}));
    BoardTarget replaying = udp;
    replaying.replay = ReplayPolicy::lastSeconds(5);
    EXPECT_EQ(
        details(replaying),
        (QJsonArray{QJsonObject{{QStringLiteral("label"), QStringLiteral("Datagrams")},
                                {QStringLiteral("text"), QStringLiteral("7 sent, 2 dropped")}}}));

    const BoardTarget tcp = BoardKinds::target(QStringLiteral("192.168.1.20"), 4001);
    EXPECT_TRUE(fields(tcp).isEmpty());
    EXPECT_TRUE(details(tcp).isEmpty());
}

} // namespace
