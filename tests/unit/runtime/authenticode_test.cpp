/*
 * Tests verify_authenticode on fixture PE images by writing each variant to a temporary file and
 * passing its descriptor along with a list of PEM root bundles. Variants come from byte edits
 * located through cert_table, which reads the certificate table's offset and size from the image
 * header. The fixtures keep that table as the file's last bytes, and the edits rely on this. Each
 * case expects either signer names (leaf, organization, root) or one kTrust error code. The last
 * test requires that truncation and scrambling only ever produce a refusal or the same signer.
 */
#include "core/runtime/authenticode.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include <optional>
#include <vector>

#include "platform/unique_fd.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vc_fixtures.hpp"

namespace sk {
namespace {

using test::VcFixtures;

// Goes through a real file because verify_authenticode takes a descriptor; the image is written as
// image.exe in a fresh TempDir, and the empty-string case writes a zero-length file.
std::expected<SignerNames, uint32_t> verify_bytes(const std::string& bytes,
                                                  const std::vector<std::string>& roots) {
    test::TempDir dir;
    test::write_bytes(dir / "image.exe", bytes);
    UniqueFd fd(::open((dir / "image.exe").c_str(), O_RDONLY | O_CLOEXEC));
    return verify_authenticode(fd.get(), roots);
}

// Reads four bytes at `at` as little-endian, so bytes 10 02 00 00 give 0x210 = 528. Each byte
// passes through unsigned char first so that values above 0x7F do not sign-extend. There is no
// bounds check, so callers must pass offsets inside s.
uint32_t le32(const std::string& s, size_t at) {
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + k])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

// Where the certificate table of a fixture image lies (its headers are the fixed ones it was built with).
std::pair<uint32_t, uint32_t> cert_table(const std::string& img) {
    // The word at 0x3C gives the PE header's offset; 24 bytes further is the optional header, and
    // 112 bytes into it the data directories start. Then 4 * 8 skips four 8-byte directories to
    // the certificate table entry, whose two words are the table's file offset and size.
    size_t entry = le32(img, 0x3C) + 24 + 112 + 4 * 8;
    return {le32(img, entry), le32(img, entry + 4)};
}

TEST(Authenticode, VerdictsForSignedAndDamagedImages) {
    const auto& f = VcFixtures::get();
    const std::string root_ms = f.bytes("root_ms.pem"), root_other = f.bytes("root_other.pem");
    const std::string good = f.bytes("signed_ms.exe");
    // The tail-of-file assertion below matters because the appended-bytes, cut-short and
    // with_table edits all assume that nothing follows the table.
    const auto [table_at, table_size] = cert_table(good);
    ASSERT_GT(table_at, 0u);
    ASSERT_EQ(table_at + table_size, good.size());

    // Returns an edited copy of the good image; `change` receives the copy and edits it in place.
    auto with = [&](auto change) {
        std::string s = good;
        change(s);
        return s;
    };
    struct Case {
        const char* label;
        std::string image;
        std::vector<std::string> roots;
        std::optional<uint32_t> code;  // none: verified
        SignerNames names{};
    };
    const SignerNames publisher{"Microsoft Corporation", "Microsoft Corporation",
                                "Microsoft Test Root Authority"};
    // Edits reuse cert_table's arithmetic: +24+64 is the checksum field named in its label,
    // +112+32 is the certificate entry whose 8 bytes are zeroed together, and +112+36 is that
    // entry's size word.
    const Case cases[] = {
        {"publisher chain", good, {root_ms}, std::nullopt, publisher},
        {"root among others in one PEM", good, {root_other + root_ms}, std::nullopt, publisher},
        {"checksum field is not covered",
         with([](std::string& s) { s[le32(s, 0x3C) + 24 + 64] ^= 0x5A; }),
         {root_ms},
         std::nullopt,
         publisher},
        {"another publisher",
         f.bytes("signed_other.exe"),
         {root_ms},
         std::nullopt,
         {"Contoso Software", "Contoso Ltd", "Microsoft Test Root Authority"}},
        {"publisher name under another root",
         f.bytes("signed_ms_other_root.exe"),
         {root_ms, root_other},
         std::nullopt,
         {"Microsoft Corporation", "Microsoft Corporation", "Contoso Root CA"}},
        {"unsigned", f.bytes("unsigned.exe"), {root_ms}, kTrustNoSignature},
        {"empty table entry",
         with([](std::string& s) { s.replace(le32(s, 0x3C) + 24 + 112 + 32, 8, 8, '\0'); }),
         {root_ms},
         kTrustNoSignature},
        {"one code byte changed",
         with([](std::string& s) { s[0x400 + 1000] ^= 1; }),
         {root_ms},
         kTrustBadDigest},
        {"a header byte changed", with([](std::string& s) { s[0x40] ^= 1; }), {root_ms}, kTrustBadDigest},
        {"bytes appended after the table", good + std::string(8, '\x01'), {root_ms}, kTrustBadDigest},
        {"root not trusted", good, {root_other}, kTrustUntrustedChain},
        {"no root at all", good, {}, kTrustUntrustedChain},
        {"roots this build trusts", good, {std::string(compiled_vc_trust_roots())}, kTrustUntrustedChain},
        {"certificate for e-mail only", f.bytes("signed_email.exe"), {root_ms}, kTrustFailure},
        {"not an image", std::string(2 << 20, 'x'), {root_ms}, kTrustFailure},
        {"empty file", std::string(), {root_ms}, kTrustFailure},
        {"table cut short", good.substr(0, good.size() - 16), {root_ms}, kTrustFailure},
        {"table past the end",
         with([&](std::string& s) {
             // Declares a table size 4096 bytes larger than the file holds, so the declared table
             // ends past end of file.
             size_t entry = le32(s, 0x3C) + 24 + 112 + 36;
             uint32_t big = table_size + 4096;
             for (int k = 0; k < 4; ++k) s[entry + k] = static_cast<char>((big >> (8 * k)) & 0xFF);
         }),
         {root_ms},
         kTrustFailure},
        {"entry length zero",
         with([&](std::string& s) { s.replace(table_at, 4, 4, '\0'); }),
         {root_ms},
         kTrustFailure},
        {"signed data garbled",
         with([&](std::string& s) { s.replace(table_at + 8, 16, 16, '\x7f'); }),
         {root_ms},
         kTrustFailure},
        // The first SHA-256 after the table's start is the signed data's own digest algorithm;
        // one it does not know is refused (and, under the sanitizers, nothing of it is left behind).
        {"signed data lists an unknown digest algorithm",
         with([&](std::string& s) {
             // Searching from table_at skips any match in the image body. Changing only the
             // pattern's last byte keeps its length, so the DER around it still parses.
             const std::string sha256_oid("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11);
             size_t at = s.find(sha256_oid, table_at);
             ASSERT_NE(at, std::string::npos);
             s[at + sha256_oid.size() - 1] = '\x7f';
         }),
         {root_ms},
         kTrustBadDigest},
    };
    // Error cases print the returned code in hex when they fail; success cases compare all three
    // SignerNames fields.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto got = verify_bytes(c.image, c.roots);
        if (c.code) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), *c.code) << std::hex << got.error();
        } else {
            ASSERT_TRUE(got.has_value()) << std::hex << got.error();
            EXPECT_EQ(got->leaf_name, c.names.leaf_name);
            EXPECT_EQ(got->leaf_org, c.names.leaf_org);
            EXPECT_EQ(got->root_name, c.names.root_name);
        }
    }
}

void set_le32(std::string& s, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// One certificate-table entry of exactly `length` bytes (no padding after it): the length, the
// revision, the type, then `body` filled up with zeros.
std::string cert_entry(uint32_t length, uint16_t type, std::string body = {}) {
    // For example, cert_entry(13, 0x0001) gives 0D 00 00 00, 00 02, 01 00 and five zero bytes, 13
    // in all. `length` must be at least 8, or length - 8 wraps around.
    std::string e(8, '\0');
    set_le32(e, 0, length);
    e[4] = 0x00, e[5] = 0x02;
    e[6] = static_cast<char>(type & 0xFF), e[7] = static_cast<char>(type >> 8);
    body.resize(length - 8, '\0');
    return e + body;
}

// Entries whose length is not a multiple of eight end the walk when their padding would reach past
// the table, wherever they lie; the table is not covered by the image digest, so a good signature
// after such an entry still verifies.
TEST(Authenticode, CertificateTableWalkStaysInsideTheTable) {
    const auto& f = VcFixtures::get();
    const std::string root_ms = f.bytes("root_ms.pem");
    const std::string good = f.bytes("signed_ms.exe");
    const auto [table_at, table_size] = cert_table(good);
    // The original table, which holds the valid signature, is appended intact in the last case.
    const std::string signed_entry = good.substr(table_at, table_size);
    constexpr uint16_t kX509 = 0x0001;
    // The image with its certificate table replaced by `table` (the table is the file's tail).
    auto with_table = [&](const std::string& table) {
        std::string s = good.substr(0, table_at) + table;
        // Rewrites the size word (cert_table's entry + 4) so the header agrees with the new table
        // length; the offset stays table_at.
        set_le32(s, le32(s, 0x3C) + 24 + 112 + 36, static_cast<uint32_t>(table.size()));
        return s;
    };
    struct Case {
        const char* label;
        std::string table;
        std::optional<uint32_t> code;  // none: verified
    };
    // The walk rounds each length up to a multiple of 8. A 13-byte entry needs 16, but these
    // tables hold 13, 14 and 15 bytes. An 8-byte entry followed by a 21-byte one needs 8 + 24 = 32
    // of 31, and 1001 needs 1008 of 1001. In the last case 13 + 3 = 16, so the signature entry
    // starts on the next boundary inside the table.
    const Case cases[] = {
        {"one unaligned entry filling the table", cert_entry(13, kX509), kTrustNoSignature},
        {"one unaligned entry, one byte of padding", cert_entry(13, kX509) + '\0', kTrustNoSignature},
        {"one unaligned entry, six bytes of padding", cert_entry(9, kX509) + std::string(6, '\0'),
         kTrustNoSignature},
        {"aligned entry, then an unaligned one at the end",
         cert_entry(8, kX509) + cert_entry(21, kX509) + std::string(2, '\0'), kTrustNoSignature},
        {"unaligned entry ending seven bytes short of a whole block", cert_entry(1001, kX509),
         kTrustNoSignature},
        {"unaligned entry with its padding, then the signature",
         cert_entry(13, kX509) + std::string(3, '\0') + signed_entry, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto got = verify_bytes(with_table(c.table), {root_ms});
        if (c.code) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), *c.code) << std::hex << got.error();
        } else {
            ASSERT_TRUE(got.has_value()) << std::hex << got.error();
            EXPECT_EQ(got->leaf_name, "Microsoft Corporation");
        }
    }
}

// The image digest still matches what was signed, but the signature over it does not verify.
TEST(Authenticode, SignatureThatDoesNotVerify) {
    const auto& f = VcFixtures::get();
    std::string img = f.bytes("signed_ms.exe");
    const auto [table_at, table_size] = cert_table(img);
    // The PKCS#7 blob starts 8 bytes into the table, after the entry's length, revision and type;
    // d2i_PKCS7 advances p past what it parses.
    const auto* p = reinterpret_cast<const unsigned char*>(img.data()) + table_at + 8;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(table_size - 8));
    ASSERT_NE(p7, nullptr);
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
    ASSERT_NE(si, nullptr);
    ASSERT_GT(ASN1_STRING_length(si->enc_digest), 40);
    // Flips one bit near the end of the signer's signature value. The signed attributes and the
    // content digest stay untouched, so only the signature check itself can fail.
    si->enc_digest->data[ASN1_STRING_length(si->enc_digest) - 3] ^= 0x01;
    unsigned char* der = nullptr;
    int len = i2d_PKCS7(p7, &der);
    PKCS7_free(p7);
    ASSERT_GT(len, 0);
    std::string blob(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    // The re-encoded blob must fit in the old space, because it overwrites the old bytes without
    // changing the table size.
    ASSERT_LE(blob.size(), table_size - 8);
    img.replace(table_at + 8, blob.size(), blob);
    auto got = verify_bytes(img, {f.bytes("root_ms.pem")});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), kTrustBadDigest) << std::hex << got.error();
}

// A build configured without pinned roots trusts nothing, so no installer ever passes.
TEST(Authenticode, DefaultBuildPinsNoRoots) {
    EXPECT_EQ(compiled_vc_trust_roots(), "");
}

// Cut or scrambled anywhere, a signed image is refused and never read out of bounds.
TEST(Authenticode, SurvivesTruncationAndScrambledSignature) {
    const auto& f = VcFixtures::get();
    const std::string root_ms = f.bytes("root_ms.pem");
    const std::string good = f.bytes("signed_ms.exe");
    const auto [table_at, table_size] = cert_table(good);
    // 0x3C ends just before the header-offset word; table_at drops the whole table; table_at + 9
    // keeps the 8-byte entry header plus one byte; half the table cuts the signature.
    for (size_t len : {size_t{0x3C}, size_t{0x90}, size_t{0x200}, size_t{table_at}, size_t{table_at + 9},
                       size_t{table_at + table_size / 2}}) {
        SCOPED_TRACE(len);
        // Only refusal is required here; which error code comes back is not checked.
        EXPECT_FALSE(verify_bytes(good.substr(0, len), {root_ms}).has_value());
    }
    // Steps of 97 from the first signature byte spread edits over the whole blob, and XOR 0xA5
    // changes every byte it touches.
    for (size_t at = table_at + 8; at < table_at + table_size; at += 97) {
        SCOPED_TRACE(at);
        std::string s = good;
        s[at] = static_cast<char>(s[at] ^ 0xA5);
        auto got = verify_bytes(s, {root_ms});
        if (got) {
            // Only bytes outside what is signed (the unsigned parts of the signature) may change.
            EXPECT_EQ(got->leaf_name, "Microsoft Corporation");
        }
    }
}

}  // namespace
}  // namespace sk
