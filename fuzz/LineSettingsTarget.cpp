/*
 * Reads one input as text and hands that same text to three independent readers in turn: serial
 * line settings, UDP options and a scoreboard's target. Accepted settings must lie within bounds
 * and survive being written and read again, while a refusal must leave a reason. The readers share
 * the reason string, so it is emptied between them.
 */
#include "boards/BoardKinds.h"
#include "boards/SerialLineSettings.h"
#include "boards/SerialScoreboard.h"
#include "boards/UdpOptions.h"
#include "fuzz/FuzzTargets.h"

int fuzzLineSettings(const std::uint8_t *data, std::size_t size)
{
    // Bytes that are not valid UTF-8 become replacement characters, and null bytes stay in the
    // text.
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    QString reason;
    if (const auto line = SerialLineSettings::parse(text, reason)) {
        fuzzCheck(line->speed >= SerialLineSettings::kLowestSpeed &&
                      line->speed <= SerialLineSettings::kHighestSpeed && line->dataBits >= 5 &&
                      line->dataBits <= 8 && (line->stopBits == 1 || line->stopBits == 2),
                  "a line setting read out of its bounds");
        QString again;
        // Both sides are optionals, so a text refused on the second reading fails here too.
        fuzzCheck(SerialLineSettings::parse(line->text(), again) == line,
                  "a line setting's text reads back as another");
        fuzzCheck(line->bytesPerSecond() > 0, "a line that carries nothing");
    } else {
        fuzzCheck(!reason.isEmpty(), "a line setting refused without a reason");
    }

    // A reason left from the line settings would hide a refusal that gives none.
    reason.clear();
    if (const auto options = UdpOptions::parse(text, reason)) {
        fuzzCheck(options->ttl >= 0 && options->ttl <= 255, "a ttl read out of its bounds");
        QString again;
        fuzzCheck(UdpOptions::parse(options->text(), again) == options,
                  "UDP options' text reads back as others");
    } else {
        fuzzCheck(!reason.isEmpty(), "UDP options refused without a reason");
    }

    // A target that passes is one the links can use: an absolute path of bounded length, or an
    // IPv4 address; splitting what it stands for again gives the same.
    const BoardKind &kind = BoardKinds::of(text);
    const QString target = BoardKinds::targetOf(text);
    reason.clear();
    if (BoardKinds::check(text, reason)) {
        // Only serial targets are held to this; a null inside would end the path early as a C
        // string.
        fuzzCheck(kind.name != QLatin1String("serial") ||
                      (target.startsWith(u'/') &&
                       target.size() <= SerialScoreboard::kMaxDeviceLength &&
                       !target.contains(QChar(0))),
                  "a device path passed that no link may open");
        // A kind with an empty prefix may pass and still leave a reason.
        fuzzCheck(kind.prefix.isEmpty() || reason.isEmpty(), "a usable target with a reason");
    } else {
        fuzzCheck(!reason.isEmpty(), "a target refused without a reason");
    }
    return 0;
}
