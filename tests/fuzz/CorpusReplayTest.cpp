// Feeds every committed seed input of each fuzz target to that target, as the fuzzers do;
// a target stops the process with a message on any input that breaks its rules.

#include "fuzz/FuzzTargets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Pairs a seed folder with the function that takes its inputs. The folder name also becomes the
// test's name suffix, so it must be unique in the list below and hold only letters, digits and
// underscores, as GoogleTest requires.
struct Target
{
    const char *corpus; // folder under fuzz/corpus
    int (*run)(const std::uint8_t *, std::size_t);
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Target &target, std::ostream *out)
{
    *out << target.corpus;
}

class CorpusReplay : public ::testing::TestWithParam<Target>
{
};

TEST_P(CorpusReplay, EverySeedPasses)
{
    const std::filesystem::path folder =
        std::filesystem::path(TRESQUAL_FUZZ_CORPUS_DIR) / GetParam().corpus;
    // Counted so that an empty folder fails the test instead of passing with nothing run.
    int seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration. An empty seed gives size 0, and data() may then be null.
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(
            GetParam().run(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()), 0);
        ++seeds;
    }
    EXPECT_GT(seeds, 0) << "no seed in " << folder;
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay,
                         ::testing::Values(Target{"parse_ipv4", fuzzParseIPv4},
                                           Target{"profile", fuzzProfile},
                                           Target{"number_field", fuzzNumberField},
                                           Target{"http_request", fuzzHttpRequest},
                                           Target{"address_allow_list", fuzzAddressAllowList},
                                           Target{"redis_url", fuzzRedisUrl},
                                           Target{"line_settings", fuzzLineSettings},
                                           Target{"stream_id", fuzzStreamId},
                                           Target{"service_settings", fuzzServiceSettings},
                                           Target{"recording", fuzzRecording},
                                           Target{"follower_protocol", fuzzFollowerProtocol}),
                         [](const auto &param) { return std::string(param.param.corpus); });

} // namespace
