// Overwrites memory that held a secret, in a way the compiler may not drop as a dead store. The same
// primitive zero-fills SecretString and SecretBytes when they release their memory.
#pragma once

#include <botan/mem_ops.h>

#include <cstddef>
#include <string>

namespace support {

inline void wipe(void* data, std::size_t size) { Botan::secure_scrub_memory(data, size); }

// The characters wiped, then the string emptied. What its buffer held beyond its size (text left by
// an earlier, longer value) is not reached.
inline void wipe(std::string& text) {
    wipe(text.data(), text.size());
    text.clear();
}

}  // namespace support
