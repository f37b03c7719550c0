// Many messages each way through the two-profile conversation: every host
// block comes back, no file stays in Tempdir, the debug log holds every
// message, and the time per message stays flat. PELLOMAR_SOAK_MESSAGES sets
// how many go each way (scripts/soak.sh runs 1000).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/people.h"
#include "standin/test_util.h"

namespace {

using e2e::Conversation;

int messagesEachWay() {
    const char* value = std::getenv("PELLOMAR_SOAK_MESSAGES");
    int n = value ? std::atoi(value) : 0;
    return n > 0 ? n : 20;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

double average(const std::vector<double>& times, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += times[i];
    return to > from ? sum / static_cast<double>(to - from) : 0;
}

class Soak : public ::testing::TestWithParam<gpgtest::Configuration> {};

TEST_P(Soak, ManyMessagesEachWay) {
    const int n = messagesEachWay();
    std::vector<double> times;
    std::string aliceLog, bobLog;
    {
        Conversation talk(GetParam().kind, true);
        for (standin::Profile* p : {&talk.alice, &talk.bob}) {
            p->setDword("LoggingOn", 1);
            p->setText("LogFile", (std::filesystem::path(p->directory()) / "debug.log").string());
        }
        ASSERT_TRUE(talk.start());
        talk.encryptTo(talk.alice, talk.bobAtAlice, talk.keys.bob);
        talk.encryptTo(talk.bob, talk.aliceAtBob, talk.keys.alice);
        talk.alice.willEnterPassphrase(talk.keys.alice.key.passphrase);
        talk.bob.willEnterPassphrase(talk.keys.bob.key.passphrase);
        // Counted after the first round trip, which fills each passphrase cache.
        std::size_t aliceBlocks = 0;
        std::size_t bobBlocks = 0;

        for (int i = 0; i < n; ++i) {
            auto start = std::chrono::steady_clock::now();
            std::string toBob = "to Bob " + std::to_string(i);
            std::string toAlice = "to Alice " + std::to_string(i);
            talk.alice.send(talk.bobAtAlice, toBob);
            talk.bob.send(talk.aliceAtBob, toAlice);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            ASSERT_EQ(talk.bob.window(talk.aliceAtBob).back().text,
                      e2e::startTag + e2e::notSigned + toBob + e2e::endTag);
            ASSERT_EQ(talk.alice.window(talk.bobAtAlice).back().text,
                      e2e::startTag + e2e::notSigned + toAlice + e2e::endTag);
            if (i == 0) {
                aliceBlocks = talk.alice.host().liveBlocks();
                bobBlocks = talk.bob.host().liveBlocks();
            }
        }
        EXPECT_EQ(talk.alice.prompts().size(), 1u);
        EXPECT_EQ(talk.bob.prompts().size(), 1u);
        EXPECT_EQ(talk.alice.host().liveBlocks(), aliceBlocks);
        EXPECT_EQ(talk.bob.host().liveBlocks(), bobBlocks);
        for (const standin::WireMessage& m : talk.m.wire())
            ASSERT_EQ(m.text.find("to "), std::string::npos) << "plain text on the wire";
        aliceLog = testutil::readBytes(
            (std::filesystem::path(talk.alice.directory()) / "debug.log").string());
        bobLog = testutil::readBytes(
            (std::filesystem::path(talk.bob.directory()) / "debug.log").string());
        // Ending the conversation checks that nothing is left in Tempdir and
        // that every block the plugins took went back.
    }
    for (const std::string* log : {&aliceLog, &bobLog}) {
        EXPECT_EQ(count(*log, "--- Pellomar.SendMsgSvc: Encrypted: "), static_cast<std::size_t>(n));
        EXPECT_EQ(count(*log, "--- Pellomar.parse_pgp_message: decrypteddata:"),
                  static_cast<std::size_t>(n));
        EXPECT_EQ(count(*log, "\r\n--- EOM ---\r\n"), count(*log, "\r\n--- EOM ---"))
            << "an entry was cut";
        // A received message is one gpg run: the decryption, with the key
        // named by the message and its passphrase cached after the first.
        EXPECT_EQ(count(*log, "--- Pellomar.gpgDecrypt\r\n"), static_cast<std::size_t>(n));
        EXPECT_EQ(count(*log, "--- Pellomar.gpgDetectUserID"), 0u);
    }
    std::size_t window = std::min<std::size_t>(100, times.size() / 2);
    double first = average(times, 0, window);
    double last = average(times, times.size() - window, times.size());
    std::printf(
        "%d messages each way: first %zu round trips %.1f ms on average, last %zu %.1f ms\n", n,
        window, first, window, last);
    EXPECT_LT(last, first * 2 + 20) << "the time per message grows";
}

INSTANTIATE_TEST_SUITE_P(Gpg, Soak, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
