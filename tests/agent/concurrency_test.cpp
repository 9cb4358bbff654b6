// Many clients at once while the list is replaced and cleared underneath them.
#include "agent_fixture.hpp"

#include <atomic>
#include <thread>

namespace agent_test {
namespace {

using ConcurrencyTest = AgentTest;

// Records each request's reply with all three keys loaded. Then 16 clients send 50 requests each
// while another thread keeps replacing and clearing the list, and every reply is checked against
// the recorded ones.
TEST_F(ConcurrencyTest, ManyClientsWhilePushesAndClearsRun) {
    const auto& ed = shared_key(KeyKind::ed25519);
    const auto& p256 = shared_key(KeyKind::ecdsa_p256);
    const auto& rsa = shared_key(KeyKind::rsa2048);
    // Gives a fresh list on each call, since push takes its vector by value.
    auto keys = [&] {
        std::vector<vault_agent::KeyInput> list;
        list.push_back(key_input(ed, "e", "ed"));
        list.push_back(key_input(p256, "p", "p256"));
        list.push_back(key_input(rsa, "r", "rsa"));
        return list;
    };
    push(keys());

    // Signatures are deterministic, so every successful reply must equal these.
    const Bytes data = bytes_of("concurrent");
    const std::vector<Bytes> requests{
        identities_request(),
        sign_request(ed.blob, data, 0),
        sign_request(p256.blob, data, 0),
        sign_request(rsa.blob, data, 0x04),
    };
    std::vector<Bytes> expected;
    {
        auto c = client();
        for (const auto& r : requests) {
            auto reply = c.request(r);
            ASSERT_TRUE(reply);
            ASSERT_NE(*reply, failure_message);
            expected.push_back(*reply);
        }
    }
    const std::size_t notices_before = ui_->notices().size();

    constexpr int clients = 16;
    constexpr int rounds = 50;
    std::atomic<int> done{0};
    std::atomic<int> bad{0};
    std::atomic<int> signatures{0};
    std::atomic<int> failures{0};
    std::thread changer([&] {
        // Repeats cycles of three steps until every worker is done: i = 0 pushes all keys, i = 1
        // pushes an empty list and then all keys, i = 2 clears.
        for (int i = 0; done.load() < clients; ++i) {
            if (i % 3 == 2) agent_->clear();
            else agent_->push(i % 3 == 0 ? keys() : std::vector<vault_agent::KeyInput>{});
            if (i % 3 == 1) agent_->push(keys());
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < clients; ++w) {
        workers.emplace_back([&, w] {
            auto c = client();
            for (int i = 0; i < rounds; ++i) {
                // Offsetting by w spreads the four requests over the workers; across all 16
                // workers each index is sent 200 times.
                const std::size_t which = static_cast<std::size_t>(w + i) % requests.size();
                auto reply = c.request(requests[which]);
                // A lost reply counts as bad and ends this worker, which still counts itself done
                // so that the changer can stop.
                if (!reply) {
                    ++bad;
                    break;
                }
                if (which == 0) {
                    // The list as it stood at one moment: empty or all three keys.
                    if (*reply != expected[0] && *reply != Bytes{0x0C, 0, 0, 0, 0}) ++bad;
                } else if (*reply == failure_message) {
                    // A sign request for a key removed at that moment gets the failure message.
                    ++failures;
                } else if (*reply == expected[which]) {
                    ++signatures;
                } else {
                    ++bad;
                }
            }
            ++done;
        });
    }
    for (auto& t : workers) t.join();
    changer.join();

    EXPECT_EQ(bad.load(), 0);
    // Three of every four requests sign: 16 × 50 × 3 / 4 = 600.
    EXPECT_EQ(signatures.load() + failures.load(), clients * rounds * 3 / 4);
    // Every signature was reported before its reply was sent, and nothing else was.
    EXPECT_EQ(ui_->notices().size() - notices_before, static_cast<std::size_t>(signatures.load()));
    EXPECT_TRUE(agent_->running());

    // The changer may stop on an empty or cleared list, so the keys go back in before the final
    // check that the replies match the recorded ones.
    push(keys());
    auto c = client();
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(c.request(requests[i]), expected[i]);
}

}  // namespace
}  // namespace agent_test
