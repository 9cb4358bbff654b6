// Exhausted memory while a PEM key is read is not a malformed key: the allocation failure leaves the
// reader as it came, for the program's fatal stop. This program replaces operator new so that a test can
// make every allocation fail for the length of one call.
#include "sshkey/pem_keys.hpp"

#include "sshkey/key_tools.hpp"
#include "sshkey/pem.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

namespace {
std::atomic<bool> allocations_refused{false};
}  // namespace

void* operator new(std::size_t size) {
    if (allocations_refused.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
// GCC takes these for a mismatched pair, not seeing that they replace the global ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

using namespace key_tools;

// Whether std::bad_alloc left the call while every allocation failed. Memory comes back however the call
// ends, so that a wrong exception fails this test alone.
bool allocation_failure_escapes(const std::function<void()>& call) {
    struct Refusal {
        Refusal() { allocations_refused = true; }
        ~Refusal() { allocations_refused = false; }
    };
    try {
        Refusal refusal;
        call();
    } catch (const std::bad_alloc&) {
        return true;
    }
    return false;
}

TEST(PemKeysOutOfMemory, EveryEntryPointLetsTheAllocationFailureThrough) {
    TempDir dir;
    must_run({"openssl", "genrsa", "-traditional", "-out", dir.file("rsa1.pem"), "2048"});
    must_run({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", dir.file("rsa1.pem"), "-out", dir.file("rsa8.pem")});
    must_run({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", dir.file("p256.pem")});
    must_run({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", dir.file("p256.pem"), "-out", dir.file("p256-8.pem")});
    const auto pkcs1 = der_of(dir.file("rsa1.pem"));
    const auto pkcs8_rsa = der_of(dir.file("rsa8.pem"));
    const auto sec1 = der_of(dir.file("p256.pem"));
    const auto pkcs8_ec = der_of(dir.file("p256-8.pem"));
    const auto rsa = sshkey::decode_pkcs1_rsa(pkcs1);
    ASSERT_TRUE(rsa);
    // Each reads well while memory lasts, so a failure below is the allocation's alone.
    ASSERT_TRUE(sshkey::decode_pkcs8_rsa(pkcs8_rsa));
    ASSERT_TRUE(sshkey::rsa_key_pair(*rsa));
    ASSERT_TRUE(sshkey::decode_sec1_ec(sec1, sshkey::Curve::p256));
    ASSERT_TRUE(sshkey::decode_pkcs8_ec(pkcs8_ec, sshkey::Curve::p256));

    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"decode_pkcs1_rsa", [&] { (void)sshkey::decode_pkcs1_rsa(pkcs1); }},
        {"decode_pkcs8_rsa", [&] { (void)sshkey::decode_pkcs8_rsa(pkcs8_rsa); }},
        {"rsa_key_pair", [&] { (void)sshkey::rsa_key_pair(*rsa); }},
        {"decode_sec1_ec", [&] { (void)sshkey::decode_sec1_ec(sec1, sshkey::Curve::p256); }},
        {"decode_pkcs8_ec", [&] { (void)sshkey::decode_pkcs8_ec(pkcs8_ec, sshkey::Curve::p256); }},
    };
    for (const auto& c : cases) EXPECT_TRUE(allocation_failure_escapes(c.call)) << c.name;
}

}  // namespace
