// The agent's wire format as raw frames: bounds, the identities answer, unsupported messages, pipelining and
// clients that leave halfway.
#include "agent_fixture.hpp"

#include <chrono>
#include <thread>

namespace agent_test {
namespace {

using ProtocolTest = AgentTest;

// The expected frame is a length of 5, type 0x0C (the identities answer) and a count of 0
// identities.
TEST_F(ProtocolTest, EmptyStoreAnswersNoIdentities) {
    auto c = client();
    ASSERT_TRUE(c.send_message(identities_request()));
    auto message = c.read_message();
    ASSERT_TRUE(message);
    // framed() puts the four-octet length prefix back on the message, so the whole frame is
    // compared.
    EXPECT_EQ(framed(*message), (Bytes{0, 0, 0, 5, 0x0C, 0, 0, 0, 0}));
}

// An empty name becomes an empty comment, and the P-521 key is listed even though it cannot sign.
TEST_F(ProtocolTest, IdentitiesComeInPushOrderWithNamesAsComments) {
    const auto& rsa = shared_key(KeyKind::rsa2048);
    const auto& ed = shared_key(KeyKind::ed25519);
    const auto& p521 = shared_key(KeyKind::ecdsa_p521);
    std::vector<vault_agent::KeyInput> keys;
    keys.push_back(key_input(rsa, "id-rsa", "工作用 RSA"));
    keys.push_back(key_input(ed, "id-ed", ""));
    keys.push_back(key_input(p521, "id-p521", "p521"));
    push(std::move(keys));

    auto c = client();
    auto plain = c.request(identities_request());
    ASSERT_TRUE(plain);
    auto identities = parse_identities(*plain);
    ASSERT_TRUE(identities);
    ASSERT_EQ(identities->size(), 3u);
    EXPECT_EQ((*identities)[0].blob, rsa.blob);
    EXPECT_EQ((*identities)[0].comment, "工作用 RSA");
    EXPECT_EQ((*identities)[1].blob, ed.blob);
    EXPECT_EQ((*identities)[1].comment, "");
    EXPECT_EQ((*identities)[2].blob, p521.blob);

    // Octets after the number change nothing.
    auto with_trailing = c.request(Bytes{11, 1, 2, 3, 0xff});
    ASSERT_TRUE(with_trailing);
    EXPECT_EQ(*with_trailing, *plain);
}

// 262,144 octets is the largest body accepted. One octet more, a zero length and the 32-bit
// maximum are each refused from the header alone.
TEST_F(ProtocolTest, LengthBounds) {
    {
        // 262,144 octets: read and served, and the connection goes on.
        auto c = client();
        Bytes message(262144, 0xAB);
        // The first octet 11 makes this an identities request, and its other 262,143 octets are
        // trailing and ignored, so the reply is the empty identities answer.
        message[0] = 11;
        ASSERT_TRUE(c.send_message(message));
        auto reply = c.read_message();
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, (Bytes{0x0C, 0, 0, 0, 0}));
        EXPECT_TRUE(c.request(identities_request()));
    }
    for (std::uint32_t length : {262145u, 0u, 0xFFFFFFFFu}) {
        // Closed at once, before the body would be read.
        auto c = client();
        Bytes header;
        append_u32(header, length);
        ASSERT_TRUE(c.send_raw(header));
        EXPECT_TRUE(c.closed_by_agent()) << length;
    }
    // A fresh client is still served after the refused ones.
    EXPECT_TRUE(client().request(identities_request()));
}

// A message is read as its octets arrive: frames that announce the most and send one octet hold little.
TEST_F(ProtocolTest, HalfSentFramesHoldLittleMemory) {
    const long before = resident_kib();
    Bytes half;
    // The header announces 262,144 octets, but only the type octet follows, so each frame has 1 of
    // 262,144 octets sent.
    append_u32(half, 262144);
    half.push_back(11);
    std::vector<AgentClient> waiting;
    for (int i = 0; i < 1000; ++i) {
        waiting.emplace_back(agent_->socket_path());
        ASSERT_TRUE(waiting.back().send_raw(half)) << i;
    }
    // Clients are accepted in order: once a later one is served, each of these has its task.
    ASSERT_TRUE(client().request(identities_request()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long grown = resident_kib() - before;
    // If each frame's full 256 KiB were held at once, 1,000 frames would take about 250 MiB. The
    // bound of 32 MiB allows only a small fraction of that.
    EXPECT_LT(grown, 32 * 1024) << grown << " KiB for 1,000 half-sent frames";

    // 1 octet sent earlier plus 262,143 now completes the announced 262,144, so the first waiting
    // client gets its identities answer.
    Bytes rest(262143, 0);
    ASSERT_TRUE(waiting.front().send_raw(rest));
    auto reply = waiting.front().read_message();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (Bytes{0x0C, 0, 0, 0, 0}));
}

// Each message gets the failure reply, type 5 in a frame of length 1, on the same connection. The
// identities request at the end shows the connection still works.
TEST_F(ProtocolTest, UnsupportedMessagesGetFailureAndTheConnectionGoesOn) {
    push(key_list(key_input(shared_key(KeyKind::ed25519), "a", "a")));
    auto c = client();
    // 0, 12 and 14 are not request types, and 255 is unassigned; all get the same failure reply.
    const std::vector<Bytes> requests{
        {17, 0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9'},  // add
        {18, 0, 0, 0, 0},                                                          // remove
        {19},                                                                      // remove all
        {22, 0, 0, 0, 1, 'x'},                                                     // lock
        {23, 0, 0, 0, 1, 'x'},                                                     // unlock
        {27, 0, 0, 0, 4, 'q', 'u', 'e', 'r'},                                      // extension
        {0},
        {12},
        {14},
        {255},
    };
    for (const auto& request : requests) {
        ASSERT_TRUE(c.send_message(request));
        auto reply = c.read_message();
        ASSERT_TRUE(reply) << int(request[0]);
        EXPECT_EQ(framed(*reply), (Bytes{0, 0, 0, 1, 5})) << int(request[0]);
    }
    auto identities = c.request(identities_request());
    ASSERT_TRUE(identities);
    EXPECT_EQ(identity_count(*identities), 1);  // the remove requests changed nothing
}

// Both frames go out in one write, so the agent must split them by their lengths and answer the
// sign request first.
TEST_F(ProtocolTest, TwoRequestsBackToBackAreAnsweredInOrder) {
    const auto& ed = shared_key(KeyKind::ed25519);
    push(key_list(key_input(ed, "a", "a")));
    auto c = client();
    Bytes both = framed(sign_request(ed.blob, bytes_of("data"), 0));
    Bytes second = framed(identities_request());
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_TRUE(c.send_raw(both));
    auto first_reply = c.read_message();
    auto second_reply = c.read_message();
    ASSERT_TRUE(first_reply && second_reply);
    EXPECT_TRUE(parse_sign_response(*first_reply));
    EXPECT_TRUE(parse_identities(*second_reply));
}

TEST_F(ProtocolTest, ClientsLeavingMidFrameDoNotDisturbOthers) {
    push(key_list(key_input(shared_key(KeyKind::ed25519), "a", "a")));
    auto waiting = client();  // connected before the others leave, served after
    // The three partials are a half length field, a frame announcing 100 octets with only 3 sent,
    // and a sign frame announcing 9 octets with only 4 sent.
    for (const Bytes& partial : {Bytes{0, 0}, Bytes{0, 0, 0, 100, 11, 1, 2}, Bytes{0, 0, 0, 9, 13, 0, 0, 0}}) {
        auto leaving = client();
        ASSERT_TRUE(leaving.send_raw(partial));
        leaving.close();
    }
    auto reply = waiting.request(identities_request());
    ASSERT_TRUE(reply);
    EXPECT_EQ(identity_count(*reply), 1);
    EXPECT_TRUE(client().request(identities_request()));
    // The agent itself is still running after the clients left.
    EXPECT_TRUE(agent_->running());
}

}  // namespace
}  // namespace agent_test
