/*
 * Looks up build-time assets through a perfect-hash index and returns their contents after Brotli
 * decompression. A lookup runs find, then decompress, and the decompressed bytes are the only
 * thing returned. A separate routine builds the Content-Security-Policy source list from the
 * global script hashes and the page's own entry.
 */
#include "framework/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace framework {

namespace {

// Both input and output go through the decoder in chunks of this many bytes per step.
constexpr std::size_t step_bytes = 4096;

struct DecoderFree {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// RFC 7932: the stream ends with its last meta-block; anything short of that, a malformed stream, or
// bytes after the end make the entry unusable.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    std::vector<std::uint8_t> out;
    // The compressed size is only a first capacity guess, since the output is normally larger.
    out.reserve(stream.size());
    std::array<std::uint8_t, step_bytes> window;
    std::size_t pos = 0;
    for (;;) {
        // At most one step of input is offered per call, and pos moves on by however much the
        // decoder consumed.
        std::size_t avail_in = std::min(step_bytes, stream.size() - pos);
        const std::uint8_t* next_in = stream.data() + pos;
        std::size_t avail_out = window.size();
        std::uint8_t* next_out = window.data();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        pos = static_cast<std::size_t>(next_in - stream.data());
        // Whatever the decoder wrote into the window this round is appended before the result is
        // checked, so no output is lost between rounds.
        out.insert(out.end(), window.data(), next_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            if (pos != stream.size()) return std::nullopt;
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            // The decoder wants more input but the whole stream is already consumed, so the stream
            // is truncated.
            if (pos == stream.size()) return std::nullopt;
            break;
        default: return std::nullopt;
        }
    }
}

}  // namespace

std::optional<std::size_t> AssetTable::find(std::string_view key) const {
    // An empty table or index returns early; it also keeps the modulo and asset_slot from dividing
    // by zero.
    if (entries_.empty() || index_.displacements.empty()) return std::nullopt;
    const AssetKeyHashes h = asset_key_hashes(key, index_.seed);
    const AssetDisplacement d = index_.displacements[h.g % index_.displacements.size()];
    // For example, with 10 entries, f2=7, f1=3, d1=2 and d2=1, the slot is (7+3*2+1)%10 = 4.
    const std::size_t slot = asset_slot(h, d, entries_.size());
    // Every key maps to some slot, so the exact comparison is what rejects unknown keys.
    if (entries_[slot].key != key) return std::nullopt;
    return slot;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get_asset(std::string_view key) const {
    const auto slot = find(key);
    if (!slot) return std::nullopt;
    return decompress(entries_[*slot].brotli);
}

std::vector<std::string> AssetTable::asset_csp_hashes(std::string_view page) const {
    std::vector<std::string> sources(script_hashes_.begin(), script_hashes_.end());
    const auto it =
        std::find_if(page_hashes_.begin(), page_hashes_.end(), [&](const PageHashes& p) { return p.page == page; });
    if (it != page_hashes_.end()) sources.insert(sources.end(), it->sources.begin(), it->sources.end());
    return sources;
}

}  // namespace framework
