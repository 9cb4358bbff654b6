// Sign requests over the socket: flags, short payloads, determinism, key matching and the confirmation.
#include "agent_fixture.hpp"
#include "verify_signature.hpp"

#include "runtime/runtime.hpp"

#include <functional>
#include <future>
#include <thread>

namespace agent_test {
namespace {

// The kinds that can sign; P-521 is left out because the agent refuses to sign with it.
const std::vector<KeyKind> signing_kinds{KeyKind::ed25519, KeyKind::ecdsa_p256, KeyKind::ecdsa_p384, KeyKind::rsa2048};

class SignTest : public AgentTest {
protected:
    // With no flags (nullopt), the request ends after the data with no flags field. `trailing` is
    // appended after the flags, or after the data when there are no flags.
    std::optional<Bytes> sign(AgentClient& c, const TestKey& key, const Bytes& data, std::optional<std::uint32_t> flags,
                              const Bytes& trailing = {}) {
        return c.request(sign_request(key.blob, data, flags, trailing));
    }
};

// For RSA, flag 0x04 selects SHA-512 and takes precedence over 0x02 (SHA-256), and other bits are
// ignored. So 0x06 and ~0 give SHA-512, 0x03 and 0x0A give SHA-256, and 0x00, 0x01, 0x08 and ~0x06
// (every bit except those two) give the failure reply.
TEST_F(SignTest, RsaHashComesFromTheFlags) {
    const auto& rsa = shared_key(KeyKind::rsa2048);
    push(key_list(key_input(rsa, "r", "rsa")));
    struct Case {
        std::optional<std::uint32_t> flags;
        const char* algorithm;  // nullptr: the failure reply
    };
    const Case cases[] = {
        {std::nullopt, nullptr}, {0x00, nullptr},        {0x01, nullptr},        {0x08, nullptr},
        {~0x06u, nullptr},       {0x02, "rsa-sha2-256"}, {0x03, "rsa-sha2-256"}, {0x0A, "rsa-sha2-256"},
        {0x04, "rsa-sha2-512"},  {0x06, "rsa-sha2-512"}, {~0u, "rsa-sha2-512"},
    };
    auto c = client();
    std::size_t signatures = 0;
    for (const auto& data : {bytes_of("rsa data"), Bytes{}}) {
        for (const auto& test : cases) {
            SCOPED_TRACE(test.flags ? std::to_string(*test.flags) : "no flags");
            auto reply = sign(c, rsa, data, test.flags);
            ASSERT_TRUE(reply);
            if (!test.algorithm) {
                EXPECT_EQ(*reply, failure_message);
                continue;
            }
            auto signature = parse_sign_response(*reply);
            ASSERT_TRUE(signature);
            EXPECT_EQ(signature->algorithm, test.algorithm);
            // A 2048-bit modulus gives 256-octet signatures.
            EXPECT_EQ(signature->signature.size(), 256u);
            EXPECT_TRUE(signature_verifies(rsa.blob, data, *signature));
            ++signatures;
        }
    }
    // Failed requests report nothing; each signature is reported once.
    EXPECT_EQ(ui_->notices().size(), signatures);
}

// Each kind is pushed on its own, replacing the list, and its reply with flags 0 is the reference.
// Because signing is deterministic, every other set of flags must give exactly the same reply.
TEST_F(SignTest, OtherKindsIgnoreTheFlags) {
    for (KeyKind kind : {KeyKind::ed25519, KeyKind::ecdsa_p256, KeyKind::ecdsa_p384}) {
        SCOPED_TRACE(kind_label(kind));
        const auto& key = shared_key(kind);
        push(key_list(key_input(key, "k", "k")));
        auto c = client();
        const Bytes data = bytes_of("flags do not matter");
        auto reference = sign(c, key, data, 0);
        ASSERT_TRUE(reference);
        auto signature = parse_sign_response(*reference);
        ASSERT_TRUE(signature);
        EXPECT_EQ(signature->algorithm, key.algorithm);
        EXPECT_TRUE(signature_verifies(key.blob, data, *signature));
        for (std::optional<std::uint32_t> flags : {std::optional<std::uint32_t>{}, {0x02}, {0x04}, {0x06}, {~0u}})
            EXPECT_EQ(sign(c, key, data, flags), reference);
    }
}

// The reply is the type 0x0E, then a 4-octet length 0x53 = 83, then the signature blob. That blob
// is 4 + 11 octets for "ssh-ed25519" plus 4 + 64 octets for the signature, which is 83 octets, so
// 1 + 4 + 83 = 88.
TEST_F(SignTest, Ed25519ReplyIs88Octets) {
    const auto& ed = shared_key(KeyKind::ed25519);
    push(key_list(key_input(ed, "e", "e")));
    auto c = client();
    auto reply = sign(c, ed, bytes_of("x"), 0);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 88u);
    Bytes head{0x0E, 0, 0, 0, 0x53, 0, 0, 0, 0x0B};
    auto name = bytes_of("ssh-ed25519");
    head.insert(head.end(), name.begin(), name.end());
    head.insert(head.end(), {0, 0, 0, 0x40});
    EXPECT_EQ(Bytes(reply->begin(), reply->begin() + static_cast<std::ptrdiff_t>(head.size())), head);
}

// The same request on two separate connections must give identical replies for every kind, ECDSA
// included, with both hashes and with empty data.
TEST_F(SignTest, SignaturesAreDeterministicForEveryKind) {
    std::vector<vault_agent::KeyInput> keys;
    for (KeyKind kind : signing_kinds) keys.push_back(key_input(shared_key(kind), kind_label(kind), "n"));
    push(std::move(keys));
    auto first = client();
    auto second = client();
    for (KeyKind kind : signing_kinds) {
        for (std::uint32_t flags : {0x02u, 0x04u}) {
            for (const Bytes& data : {bytes_of("same data"), Bytes{}}) {
                SCOPED_TRACE(kind_label(kind) + " flags " + std::to_string(flags));
                const auto& key = shared_key(kind);
                auto a = first.request(sign_request(key.blob, data, flags));
                auto b = second.request(sign_request(key.blob, data, flags));
                ASSERT_TRUE(a && b);
                ASSERT_NE(*a, failure_message);
                EXPECT_EQ(*a, *b);
                auto signature = parse_sign_response(*a);
                ASSERT_TRUE(signature);
                EXPECT_TRUE(signature_verifies(key.blob, data, *signature));
            }
        }
    }
}

TEST_F(SignTest, ShortPayloadsFailAndTheConnectionGoesOn) {
    const auto& ed = shared_key(KeyKind::ed25519);
    push(key_list(key_input(ed, "e", "e")));
    // Builds a frame body that holds only the sign type 13 and a well-formed blob, and the
    // truncated variants are derived from it.
    Bytes blob_only{13};
    append_string(blob_only, ed.blob);
    Bytes truncated_data = blob_only;
    append_u32(truncated_data, 10);
    truncated_data.insert(truncated_data.end(), {1, 2, 3});
    Bytes partial_data_length = blob_only;
    partial_data_length.insert(partial_data_length.end(), {0, 0});
    Bytes truncated_blob{13};
    append_u32(truncated_blob, static_cast<std::uint32_t>(ed.blob.size()));
    truncated_blob.insert(truncated_blob.end(), ed.blob.begin(), ed.blob.end() - 1);
    // Each payload falls short somewhere. There is only the type; a length field of 3 octets; a
    // blob length of 0xFFFFFFFF with 2 octets after it; a blob one octet short; no data field; 2
    // of the 4 data-length octets; and data announcing 10 octets with only 3 sent.
    const std::vector<Bytes> payloads{
        {13},           {13, 0, 0, 0}, {13, 0xff, 0xff, 0xff, 0xff, 1, 2},
        truncated_blob, blob_only,     partial_data_length,
        truncated_data,
    };
    auto c = client();
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        auto reply = c.request(payloads[i]);
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(*reply, failure_message) << i;
    }
    // The connection still answers, and no failed request reported a use.
    EXPECT_EQ(identity_count(*c.request(identities_request())), 1);
    EXPECT_TRUE(ui_->notices().empty());
}

// A flags field needs all 4 octets, and with fewer it counts as absent. Ed25519 then signs as with
// no flags, while RSA fails because no hash was chosen.
TEST_F(SignTest, FewerThanFourOctetsAfterDataAreNoFlags) {
    const auto& ed = shared_key(KeyKind::ed25519);
    const auto& rsa = shared_key(KeyKind::rsa2048);
    push(key_list(key_input(ed, "e", "e"), key_input(rsa, "r", "r")));
    auto c = client();
    const Bytes data = bytes_of("data");
    auto ed_reference = sign(c, ed, data, std::nullopt);
    ASSERT_TRUE(ed_reference);
    ASSERT_NE(*ed_reference, failure_message);
    for (const Bytes& partial : {Bytes{0x04}, Bytes{0, 0x04}, Bytes{0, 0, 0x06}}) {
        EXPECT_EQ(sign(c, ed, data, std::nullopt, partial), ed_reference);
        EXPECT_EQ(sign(c, rsa, data, std::nullopt, partial), failure_message);
    }
    // Octets after the flags are ignored.
    auto rsa_reference = sign(c, rsa, data, 0x02);
    ASSERT_TRUE(rsa_reference);
    ASSERT_NE(*rsa_reference, failure_message);
    // The trailing 0,0,0,4 would read as flags 4 (SHA-512) if parsed, yet the reply matches the
    // 0x02 reference, so only the first flags field counts.
    EXPECT_EQ(sign(c, rsa, data, 0x02, Bytes{0, 0, 0, 4, 9}), rsa_reference);
    EXPECT_EQ(sign(c, ed, data, 0, Bytes{7, 7, 7, 7, 7}), ed_reference);
}

// Blobs are compared octet for octet. A blob one octet longer or shorter, one with a flipped bit,
// another key's blob or an empty blob all get the failure reply and report nothing.
TEST_F(SignTest, OnlyAnExactBlobMatches) {
    const auto& ed = shared_key(KeyKind::ed25519);
    push(key_list(key_input(ed, "e", "e")));
    auto c = client();
    Bytes longer = ed.blob;
    longer.push_back(0);
    Bytes shorter(ed.blob.begin(), ed.blob.end() - 1);
    Bytes flipped = ed.blob;
    flipped.back() ^= 1;
    for (const Bytes& blob : {longer, shorter, flipped, shared_key(KeyKind::ecdsa_p256).blob, Bytes{}})
        EXPECT_EQ(c.request(sign_request(blob, bytes_of("d"), 0)), failure_message);
    EXPECT_TRUE(ui_->notices().empty());
}

TEST_F(SignTest, P521IsListedButCannotSign) {
    const auto& p521 = shared_key(KeyKind::ecdsa_p521);
    push(key_list(key_input(p521, "p", "p521")));
    auto c = client();
    auto identities = parse_identities(*c.request(identities_request()));
    ASSERT_TRUE(identities);
    ASSERT_EQ(identities->size(), 1u);
    EXPECT_EQ((*identities)[0].blob, p521.blob);
    for (std::uint32_t flags : {0u, 2u, 4u}) EXPECT_EQ(sign(c, p521, bytes_of("d"), flags), failure_message);
    EXPECT_TRUE(ui_->notices().empty());
}

// When two entries share a key blob, the first in the list decides whether the user is asked and
// which id and name are reported. Reversing the order gives no new question and a notice for
// "silent".
TEST_F(SignTest, TheSameKeyUnderTwoIdsUsesTheFirst) {
    const auto& ed = shared_key(KeyKind::ed25519);
    // The connection is opened before the push, so pushing a new list does not cut off a client
    // that is already connected.
    auto c = client();
    push(key_list(key_input(ed, "asks", "Asks", true), key_input(ed, "silent", "Silent", false)));
    ASSERT_NE(sign(c, ed, bytes_of("d"), 0), failure_message);
    ASSERT_EQ(ui_->questions().size(), 1u);
    EXPECT_EQ(ui_->questions()[0].name, "Asks");
    ASSERT_EQ(ui_->notices().size(), 1u);
    EXPECT_EQ(ui_->notices()[0].id, "asks");

    push(key_list(key_input(ed, "silent", "Silent", false), key_input(ed, "asks", "Asks", true)));
    ASSERT_NE(sign(c, ed, bytes_of("d"), 0), failure_message);
    EXPECT_EQ(ui_->questions().size(), 1u);
    ASSERT_EQ(ui_->notices().size(), 2u);
    EXPECT_EQ(ui_->notices()[1].id, "silent");
    EXPECT_EQ(ui_->notices()[1].name, "Silent");
}

// Runs `step` on a thread of its own and tells whether it ended within the time; a step that hangs is left
// behind rather than hanging the test.
bool completes_within(std::function<void()> step, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    // The promise is shared with the detached thread, so it can still be set after this function
    // has returned on timeout.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([step = std::move(step), done] {
        step();
        done->set_value();
    }).detach();
    return finished.wait_for(timeout) == std::future_status::ready;
}

using ConfirmTest = SignTest;

// Every use asks again, and an answer is not remembered. A refusal gives the failure reply and no
// notice. The client string is empty for these socket connections.
TEST_F(ConfirmTest, RefusalFailsAndReportsNothingAndEveryUseAsksAgain) {
    const auto& ed = shared_key(KeyKind::ed25519);
    push(key_list(key_input(ed, "id-1", "我的金鑰", true)));
    auto c = client();
    ui_->answer(false);
    EXPECT_EQ(sign(c, ed, bytes_of("d"), 0), failure_message);
    ASSERT_EQ(ui_->questions().size(), 1u);
    EXPECT_EQ(ui_->questions()[0].name, "我的金鑰");
    EXPECT_EQ(ui_->questions()[0].client, "");
    EXPECT_TRUE(ui_->notices().empty());

    ui_->answer(true);
    auto reply = sign(c, ed, bytes_of("d"), 0);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(parse_sign_response(*reply));
    EXPECT_EQ(ui_->questions().size(), 2u);
    ASSERT_EQ(ui_->notices().size(), 1u);
    EXPECT_EQ(ui_->notices()[0].id, "id-1");
    EXPECT_EQ(ui_->notices()[0].name, "我的金鑰");
    EXPECT_EQ(ui_->notices()[0].client, "");

    EXPECT_NE(sign(c, ed, bytes_of("d"), 0), failure_message);
    EXPECT_EQ(ui_->questions().size(), 3u);
    EXPECT_EQ(ui_->notices().size(), 2u);
}

// What the list looks like when the user answers decides the outcome.
TEST_F(ConfirmTest, ListChangedWhileTheDialogIsOpen) {
    const auto& ed = shared_key(KeyKind::ed25519);
    const auto& p256 = shared_key(KeyKind::ecdsa_p256);
    struct Case {
        const char* what;
        std::function<void(RunningAgent&)> change;
        bool signs;
    };
    // A signature is made only if, when the user answers, the list still holds the same key under
    // the same id. It is then reported with the name shown in the dialog, even if the entry was
    // renamed.
    const Case cases[] = {
        {"cleared", [](RunningAgent& a) { a.clear(); }, false},
        {"replaced, same key and id",
         [&](RunningAgent& a) {
             a.push(key_list(key_input(p256, "other", "x"), key_input(ed, "id-1", "renamed", true)));
         },
         true},
        {"replaced, same key under another id",
         [&](RunningAgent& a) { a.push(key_list(key_input(ed, "id-2", "old name", true))); }, false},
        {"replaced without the key", [&](RunningAgent& a) { a.push(key_list(key_input(p256, "id-1", "old name"))); },
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case gets its own FakeUi, agent and directory, so a held dialog or a changed list
        // cannot carry into the next case.
        auto ui = std::make_shared<FakeUi>();
        TempDir dir;
        RunningAgent agent(ui, test_endpoint(dir));
        ASSERT_TRUE(agent.started());
        agent.push(key_list(key_input(ed, "id-1", "old name", true)));
        ui->hold();
        AgentClient c(agent.socket_path());
        ASSERT_TRUE(c.send_message(sign_request(ed.blob, bytes_of("d"), 0)));
        // Waits until the agent's thread is blocked inside confirm_key_use() before the list is
        // changed.
        ASSERT_TRUE(ui->wait_for_questions(1));
        ASSERT_TRUE(completes_within([&] { test.change(agent); }));  // never waits for the dialog
        ui->release(true);
        auto reply = c.read_message();
        ASSERT_TRUE(reply);
        if (test.signs) {
            auto signature = parse_sign_response(*reply);
            ASSERT_TRUE(signature);
            EXPECT_TRUE(signature_verifies(ed.blob, bytes_of("d"), *signature));
            ASSERT_EQ(ui->notices().size(), 1u);
            EXPECT_EQ(ui->notices()[0].id, "id-1");
            EXPECT_EQ(ui->notices()[0].name, "old name");  // the name the user was asked about
        } else {
            EXPECT_EQ(*reply, failure_message);
            EXPECT_TRUE(ui->notices().empty());
        }
    }
}

// Two dialogs are open at once. Meanwhile another client can list keys and sign with the key that
// needs no confirmation, and both push() and list_agent_keys() finish without waiting.
TEST_F(ConfirmTest, AnOpenDialogHoldsUpNoOneElse) {
    const auto& ed = shared_key(KeyKind::ed25519);
    const auto& rsa = shared_key(KeyKind::rsa2048);
    auto keys = [&] {
        std::vector<vault_agent::KeyInput> list;
        list.push_back(key_input(ed, "asks", "asks", true));
        list.push_back(key_input(rsa, "free", "free", false));
        return list;
    };
    push(keys());
    ui_->hold();
    auto first = client();
    auto second = client();
    ASSERT_TRUE(first.send_message(sign_request(ed.blob, bytes_of("one"), 0)));
    ASSERT_TRUE(second.send_message(sign_request(ed.blob, bytes_of("two"), 0)));
    // Both dialogs are open at the same time.
    ASSERT_TRUE(ui_->wait_for_questions(2));

    auto other = client();
    auto identities = other.request(identities_request());
    ASSERT_TRUE(identities);
    EXPECT_EQ(identity_count(*identities), 2);
    // Flags 0x04 make the RSA key sign with SHA-512, and this key needs no confirmation.
    auto free_sign = other.request(sign_request(rsa.blob, bytes_of("free"), 0x04));
    ASSERT_TRUE(free_sign);
    EXPECT_TRUE(parse_sign_response(*free_sign));
    EXPECT_TRUE(completes_within([&] { agent_->push(keys()); }));
    EXPECT_TRUE(completes_within([&] { (void)runtime::block_on(vault_agent::list_agent_keys(agent_->store())); }));

    ui_->release(true);
    for (auto* c : {&first, &second}) {
        auto reply = c->read_message();
        ASSERT_TRUE(reply);
        EXPECT_TRUE(parse_sign_response(*reply));
    }
    // Three uses: the free RSA signature and the two confirmed Ed25519 signatures.
    EXPECT_EQ(ui_->notices().size(), 3u);
}

// The client disconnects while its dialog is held. After release the signature is still reported,
// and the agent keeps serving new clients.
TEST_F(ConfirmTest, AClientThatLeavesDuringTheDialogStillGetsItsUseReported) {
    const auto& ed = shared_key(KeyKind::ed25519);
    push(key_list(key_input(ed, "gone", "gone", true)));
    ui_->hold();
    {
        auto c = client();
        ASSERT_TRUE(c.send_message(sign_request(ed.blob, bytes_of("d"), 0)));
        ASSERT_TRUE(ui_->wait_for_questions(1));
    }
    ui_->release(true);
    ASSERT_TRUE(ui_->wait_for_notices(1));
    EXPECT_EQ(ui_->notices()[0].id, "gone");
    auto c = client();
    auto reply = c.request(identities_request());
    ASSERT_TRUE(reply);
    EXPECT_EQ(identity_count(*reply), 1);
}

}  // namespace
}  // namespace agent_test
