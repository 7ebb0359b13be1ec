// The download chain's stages: size guard, digest, resumed parts, the lzma decoder and the meter,
// whatever pieces the body arrives in.
#include <lzma.h>

#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <stdexcept>
#include <string>

#include "core/base/byte_sink.hpp"
#include "core/base/sha256.hpp"
#include "core/net/download_chain.hpp"
#include "platform/files.hpp"
#include "tests/support/pattern.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

// Feeds `bytes` to `sink` in pieces of `step` bytes (the last one shorter), then finishes it.
std::expected<void, std::string> feed(ByteSink& sink, std::string_view bytes, size_t step) {
    // The slice is clamped by substr, so 1000 bytes in steps of 999 go as 999 then 1. The first
    // failing write is returned at once and finish is never called. Empty input skips the loop and
    // only finishes.
    for (size_t at = 0; at < bytes.size(); at += step)
        if (auto w = sink.write(bytes.substr(at, step)); !w) return w;
    return sink.finish();
}

using test::pattern;

// The chain runs DigestCheck into SizeGuard into MemorySink. One byte over fails with "over", a
// short body fails with "short" plus the count received, and a flipped byte fails with "digest".
// Each case is fed in pieces of 1, 7, 999, 1000 and 4096 bytes and must give the same verdict
// every time, so no stage may judge a single piece.
TEST(DownloadChain, SizeGuardAndDigestJudgeTheWholeBodyWhateverItsPieces) {
    const std::string data = pattern(1000, 3);
    std::string changed = data;
    // Flips the low bit of byte 500, leaving the length unchanged so only the digest can notice.
    changed[500] ^= 1;
    struct Case {
        const char* label;
        std::string body;
        std::string error;  // "" for none
        bool overflowed, came_short, mismatched;
    } cases[] = {
        {"the whole body", data, "", false, false, false},
        {"one byte over", data + "x", "over", true, false, false},
        {"one byte short", data.substr(0, 999), "short 999", false, true, false},
        {"nothing", "", "short 0", false, true, false},
        {"one byte changed", changed, "digest", false, false, true},
    };
    for (const auto& c : cases) {
        for (size_t step : {size_t{1}, size_t{7}, size_t{999}, size_t{1000}, size_t{4096}}) {
            SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(step));
            // SIZE_MAX capacity keeps the memory sink from limiting anything, so every refusal
            // comes from the guard or the digest.
            MemorySink out(SIZE_MAX, "unused");
            SizeGuard guard(out, data.size(), "over",
                            [](uint64_t have) { return "short " + std::to_string(have); });
            DigestCheck digest(guard, sha256_hex(data), "digest");
            auto r = feed(digest, c.body, step);
            EXPECT_EQ(r ? std::string() : r.error(), c.error);
            EXPECT_EQ(guard.overflowed(), c.overflowed);
            EXPECT_EQ(guard.came_short(), c.came_short);
            EXPECT_EQ(digest.mismatched(), c.mismatched);
            // Refused bytes never reach the file: what got there is a prefix of the object.
            EXPECT_LE(out.body().size(), data.size());
            EXPECT_EQ(out.body(), c.body.substr(0, out.body().size()));
        }
    }
}

// A resumed download keeps the bytes an earlier run left in the part file. count_existing credits
// their length to the guard, and absorb hashes them from the open descriptor, so the guard's count
// and the digest both cover the whole object while only the rest is fed. With a changed prefix the
// digest fails, but the file and the count still reach 300000 bytes. An empty prefix behaves like
// a fresh download.
TEST(DownloadChain, AResumedPartHashesItsPrefixOnceAndCountsIt) {
    test::TempDir dir;
    const std::string data = pattern(300000, 5);
    std::string changed = data.substr(0, 100000);
    changed[0] ^= 1;
    struct Case {
        const char* label;
        std::string prefix;  // what an earlier run left
        bool matches;
    } cases[] = {
        {"the object's own prefix", data.substr(0, 100000), true},
        {"a prefix with one byte changed", changed, false},
        {"an empty prefix", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Path file = dir / "f.part";
        ASSERT_TRUE(write_file(file, c.prefix));
        PartFile part(file, {});
        ASSERT_TRUE(part.open_append());
        SizeGuard guard(part, data.size(), "over", [](uint64_t) { return std::string("short"); });
        // The prefix has to be credited before any write; otherwise the guard would see only
        // 200000 of 300000 bytes and report a short body.
        guard.count_existing(c.prefix.size());
        DigestCheck digest(guard, sha256_hex(data), "digest");
        ASSERT_TRUE(digest.absorb(part.fd(), c.prefix.size(), file));
        auto r = feed(digest, std::string_view(data).substr(c.prefix.size()), 65536);
        EXPECT_EQ(static_cast<bool>(r), c.matches) << (r ? "" : r.error());
        EXPECT_EQ(guard.count(), data.size());
        EXPECT_EQ(read_file(file)->size(), data.size());
    }
}

// Packs bytes in the legacy .lzma format at preset 1 with a single lzma_code call. The output
// buffer is the input size plus half again plus 4096, so incompressible data fits in one pass. Any
// other result than LZMA_STREAM_END, such as the buffer running out, throws. The unused tail is
// trimmed.
std::string lzma_alone(std::string_view bytes) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 1);
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&s, &opt) != LZMA_OK) throw std::runtime_error("lzma encoder");
    std::string out(bytes.size() + bytes.size() / 2 + 4096, '\0');
    s.next_in = reinterpret_cast<const uint8_t*>(bytes.data());
    s.avail_in = bytes.size();
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = out.size();
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    out.resize(out.size() - s.avail_out);
    lzma_end(&s);
    if (r != LZMA_STREAM_END) throw std::runtime_error("lzma encode");
    return out;
}

TEST(DownloadChain, LzmaDecoderWhateverThePiecesItGets) {
    // Half repeating text (decodes to far more than it reads), half random bytes.
    const std::string data = std::string(400000, 'a') + pattern(300000, 9);
    // The repeated 'a's shrink to very little, so a small input piece can produce much more output
    // than it reads.
    const std::string packed = lzma_alone(data);
    struct Case {
        const char* label;
        std::string input;
        std::string error;  // "" for none
    } cases[] = {
        {"the whole stream", packed, ""},
        {"bytes after the end of the stream are ignored", packed + "trailing", ""},
        {"a stream cut short", packed.substr(0, packed.size() / 2),
         "f.bin: o arquivo compactado esta corrompido (premature eof); foi descartado"},
    };
    // Pieces go from one byte up to the whole input. Bytes after the stream's end are ignored, and
    // a stream cut in half is reported with the file name and marked corrupt.
    for (const auto& c : cases) {
        for (size_t step : {size_t{1}, size_t{13}, size_t{65536}, c.input.size()}) {
            SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(step));
            MemorySink out(SIZE_MAX, "unused");
            LzmaDecoder decoder(out, "f.bin");
            ASSERT_TRUE(decoder.init());
            auto r = feed(decoder, c.input, step);
            EXPECT_EQ(r ? std::string() : r.error(), c.error);
            // found_corrupt is set exactly when an error is expected.
            EXPECT_EQ(decoder.found_corrupt(), !c.error.empty());
            if (c.error.empty()) {
                EXPECT_TRUE(out.body() == data);
            }
        }
    }
}

TEST(DownloadChain, MeterCountsWhatPassesAndStopsOnTheFlag) {
    MemorySink out(SIZE_MAX, "unused");
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> counter{10};
    // The shared counter starts at 10, so three bytes passed through bring it to 13 while
    // received() counts only this meter's 3.
    Meter meter(out, stop, 0, counter);
    ASSERT_TRUE(meter.write("abc"));
    EXPECT_EQ(meter.received(), 3u);
    EXPECT_EQ(counter.load(), 13u);
    // Once stop is set, the next write is refused with "cancelado", and its bytes reach neither
    // the sink nor the counter.
    stop = true;
    auto r = meter.write("def");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cancelado");
    EXPECT_EQ(out.body(), "abc");
    EXPECT_EQ(counter.load(), 13u);
}

}  // namespace
}  // namespace sk
