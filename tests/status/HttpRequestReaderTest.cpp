// The status endpoint's request reader takes a request the same however its bytes are cut.

#include "status/HttpRequestReader.h"

#include <gtest/gtest.h>

namespace {

// The outcome of reading bytes step at a time (all at once for a step of 0), and the refusal.
std::pair<HttpRequestReader::Outcome, int> readInSteps(const QByteArray &bytes, qsizetype step)
{
    HttpRequestReader reader;
    QByteArray input;
    HttpRequestReader::Outcome outcome = HttpRequestReader::Outcome::NeedMore;
    for (qsizetype next = 0;
         outcome == HttpRequestReader::Outcome::NeedMore && next < bytes.size();) {
        const qsizetype take = step == 0 ? bytes.size() : std::min(step, bytes.size() - next);
        input.append(bytes.sliced(next, take));
        next += take;
        outcome = reader.read(input);
    }
    return {outcome, reader.refusal()};
}

// A line as long as its bound, whose '\r' arrives before its '\n', is not too long.
TEST(HttpRequestReader, ALineAtItsBoundIsTakenWhereverItsLineEndIsCut)
{
    using Outcome = HttpRequestReader::Outcome;
    const QByteArray line =
        "GET /" + QByteArray(HttpRequestReader::kMaxRequestLineBytes - 14, 'a') + " HTTP/1.1";
    ASSERT_EQ(line.size(), HttpRequestReader::kMaxRequestLineBytes);
    const struct
    {
        const char *what;
        QByteArray request;
        Outcome outcome;
        int refusal;
    } cases[] = {
        {"at the bound", line + "\r\n\r\n", Outcome::Complete, 0},
        {"one over", "GET /a" + line.sliced(5) + "\r\n\r\n", Outcome::Refused, 414},
    };
    for (const auto &c : cases) {
        for (const qsizetype step : {0, 1, 7}) {
            SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(step));
            const auto [outcome, refusal] = readInSteps(c.request, step);
            EXPECT_EQ(outcome, c.outcome);
            EXPECT_EQ(refusal, c.refusal);
        }
    }
}

} // namespace
