// A host name's lookup off the engine's thread: its answer comes through the owner's event
// loop, an answer called off is dropped, and a resolver that never returns holds one thread.

#include "boards/HostLookup.h"
#include "boards/HeldResolver.h"
#include "support/RunEventsFor.h"
#include "support/Waiting.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Answer
{
    int code = -1;
    std::vector<SocketAddress> addresses;
    QString reason;
    Qt::HANDLE thread = nullptr;
};

// Keeps what lookup answers in answers.
void keepAnswers(HostLookup &lookup, std::vector<Answer> &answers)
{
    QObject::connect(
        &lookup, &HostLookup::found,
        [&answers](int code, const std::vector<SocketAddress> &addresses, const QString &reason) {
            answers.push_back({code, addresses, reason, QThread::currentThreadId()});
        });
}

TEST(HostLookup, AnswersOnTheOwnersThread)
{
    const auto held = std::make_shared<HeldResolver>();
    held->release();
    HostLookup lookup(nullptr, resolverOf(held));
    std::vector<Answer> answers;
    keepAnswers(lookup, answers);

    ASSERT_EQ(lookup.start("board-a.example"), 0);
    EXPECT_TRUE(lookup.isPending());
    ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
    EXPECT_FALSE(lookup.isPending());
    EXPECT_EQ(answers[0].code, 0);
    ASSERT_EQ(answers[0].addresses.size(), 1u);
    EXPECT_EQ(answers[0].addresses[0].addressText(), "::1");
    EXPECT_EQ(answers[0].thread, QThread::currentThreadId());

    ASSERT_EQ(lookup.start("no-board.example"), 0);
    ASSERT_TRUE(waitFor([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1].code, ENOENT);
    EXPECT_EQ(answers[1].reason, QStringLiteral("Name or service not known"));
    EXPECT_TRUE(answers[1].addresses.empty());
}

// While the resolver does not return, lookups started again wait for its one thread, the
// latest alone is answered, and one called off is never answered.
TEST(HostLookup, ResolverThatHangsHoldsOneThreadAndOnlyTheLatestIsAnswered)
{
    const auto held = std::make_shared<HeldResolver>();
    HostLookup lookup(nullptr, resolverOf(held));
    std::vector<Answer> answers;
    keepAnswers(lookup, answers);

    ASSERT_EQ(lookup.start("first.example"), 0);
    ASSERT_TRUE(waitFor([&] { return held->callsUnderWay() == 1; }));
    for (const char *name : {"second.example", "third.example", "no-fourth.example"}) {
        ASSERT_EQ(lookup.start(name), 0);
    }
    runEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(held->callsUnderWay(), 1);
    EXPECT_TRUE(answers.empty());

    held->release();
    ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
    runEventsFor(std::chrono::milliseconds(200));
    ASSERT_EQ(answers.size(), 1u) << "an answer to a lookup started again was delivered";
    EXPECT_EQ(answers[0].code, ENOENT) << "the answer is not the latest lookup's";
    EXPECT_EQ(held->names(), (std::vector<std::string>{"first.example", "no-fourth.example"}));
    EXPECT_EQ(held->mostAtOnce(), 1);

    ASSERT_EQ(lookup.start("fifth.example"), 0);
    lookup.cancel();
    EXPECT_FALSE(lookup.isPending());
    runEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(answers.size(), 1u) << "a lookup called off was answered";
}

// The owner goes while its resolver hangs: that takes no wait, and the answer that comes later
// finds nobody.
TEST(HostLookup, OwnerGoesWithoutWaitingForAResolverThatHangs)
{
    const auto held = std::make_shared<HeldResolver>();
    std::vector<Answer> answers;
    {
        HostLookup lookup(nullptr, resolverOf(held));
        keepAnswers(lookup, answers);
        ASSERT_EQ(lookup.start("first.example"), 0);
        ASSERT_TRUE(waitFor([&] { return held->callsUnderWay() == 1; }));
        ASSERT_EQ(lookup.start("second.example"), 0);
    }
    held->release();
    ASSERT_TRUE(waitFor([&] { return held->callsUnderWay() == 0; }));
    runEventsFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(held->names(), std::vector<std::string>{"first.example"})
        << "a lookup waiting for the thread was made after its owner went";
}

} // namespace
