#pragma once

#include <chrono>
#include <thread>

// Polls until `done()` holds; false after a generous bound, so a fault fails the test instead of hanging it.
template <class Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
