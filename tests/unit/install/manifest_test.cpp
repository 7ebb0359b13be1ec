/*
 * Tests how a release manifest is parsed and verified. parse_manifest turns JSON text, given as an
 * object or as a positional array, into a typed Manifest. verify_manifest checks a detached
 * Ed25519 signature over the exact text, against a Base64 public key, before it checks the
 * content. A development key pair is derived with libsodium from a fixture seed and kept in a
 * function-local static; it signs the texts so that each case reaches the content checks. Cases
 * pin down the accepted forms, the refusals with their exact messages, the strict signature rules,
 * and which problem parse_manifest reports when a text has several.
 */
#include "core/install/manifest.hpp"

#include <sodium.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/random.hpp"
#include "core/base/text.hpp"
#include "platform/files.hpp"

namespace sk {
namespace {

std::string b64(std::string_view bytes) {
    // The encoded-length macro includes room for the terminating NUL that sodium_bin2base64
    // writes.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

// Decodes hex test vectors. Bad hex is reported as a test failure, and the result is cut to the
// bytes actually decoded, so an empty input gives an empty string.
std::string unhex(std::string_view hex) {
    std::string out(hex.size() / 2, '\0');
    size_t len = 0;
    EXPECT_EQ(sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(),
                             nullptr, &len, nullptr),
              0);
    out.resize(len);
    return out;
}

// The development key pair from the fixtures: the same pair the compiled-in key belongs to.
struct DevSigner {
    // Buffers sized by libsodium's constants; following libsodium's layout, sk holds the seed
    // followed by the public key.
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];

    // Failures while reading or decoding the seed are reported as test failures rather than
    // thrown.
    DevSigner() {
        ensure_sodium();
        auto seed_text = read_file(std::string(SK_FIXTURES_DIR) + "/dev_release_key.seed");
        EXPECT_TRUE(seed_text);
        // Twice the seed size, so an over-long seed still decodes and is then caught by the length
        // check below rather than by a decode error.
        std::string seed(64, '\0');
        size_t len = 0;
        std::string t(trim(*seed_text));
        EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(seed.data()), seed.size(), t.data(),
                                    t.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
                  0);
        EXPECT_EQ(len, 32u);
        // Only the first 32 bytes of the buffer are used as the seed.
        crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
    }
    // The raw 64-byte detached signature, for tests that must change its bytes before encoding it.
    std::string sign_raw(std::string_view text) const {
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);
        return sig;
    }
    // The padded standard Base64 form, as verify_manifest expects.
    std::string sign(std::string_view text) const { return b64(sign_raw(text)); }
};

const DevSigner& signer() {
    // Built on first use, so the fixture is read and the key is derived once for all tests.
    static DevSigner s;
    return s;
}

// Well-formed 64-character digests, one in lower case and one in upper case, so that tests can
// exercise the case rules on digests and object names.
constexpr std::string_view kShaA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view kShaB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";

// A copy of `j` with the keys of `patch` set.
Json with(Json j, const Json& patch) {
    // update replaces or adds top-level keys only, and a null value in the patch sets the key to
    // null rather than removing it.
    j.update(patch);
    return j;
}

Json good_manifest() {
    // A manifest that verifies: format 2, one plain entry, one lzma entry whose object name is
    // derived from its digest, and an executable that is on the list.
    return Json{{"format", 2},
                {"version", "1.2.3"},
                {"channel", "live"},
                {"base_url", "https://cdn.example/build"},
                {"executable", "Bin/Game.exe"},
                {"files", Json::array({Json{{"path", "Bin/Game.exe"}, {"size", 10}, {"sha256", kShaA}},
                                       Json{{"path", "Data/pak0.pak"},
                                            {"size", 20},
                                            {"sha256", kShaB},
                                            {"object", object_name(kShaB, ".lzma")},
                                            {"z", "lzma"},
                                            {"zsize", 7}}})}};
}

std::expected<Manifest, std::string> verify_signed(const std::string& text) {
    // Signs the exact text with the development key, so any refusal in a case comes from the
    // content checks and not from the signature.
    return verify_manifest(text, signer().sign(text), release_key_text());
}

TEST(ReleaseKey, CompiledKeyIsTheFixturePublicKey) {
    auto pub = read_file(std::string(SK_FIXTURES_DIR) + "/dev_release_key.pub");
    ASSERT_TRUE(pub);
    // Ties the fixture seed, the fixture public key and the compiled-in key together, so they
    // cannot drift apart unnoticed.
    EXPECT_EQ(trim(release_key_text()), trim(*pub));
    EXPECT_TRUE(release_key_text().ends_with('\n'));
    // The derived public key, Base64-encoded, must equal the fixture's public key text.
    EXPECT_EQ(b64(std::string_view(reinterpret_cast<const char*>(signer().pk), 32)), trim(*pub));
}

TEST(VerifyManifest, AcceptsASignedManifestAndTypesIt) {
    auto m = verify_signed(dump_compact(good_manifest()));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->format, 2u);
    EXPECT_EQ(m->version, "1.2.3");
    EXPECT_EQ(m->channel, "live");
    EXPECT_EQ(m->executable, "Bin/Game.exe");
    ASSERT_EQ(m->files.size(), 2u);
    // The first entry has no z field, so it is not compressed.
    EXPECT_FALSE(m->files[0].compressed());
    EXPECT_EQ(m->files[1].zsize, 7u);
    // For a compressed entry the expected download is zsize, 7 bytes. For a plain entry it is
    // size, 10 bytes.
    EXPECT_EQ(expected_object_bytes(m->files[1]), 7u);
    EXPECT_EQ(expected_object_bytes(m->files[0]), 10u);
}

// RFC 8032 section 7.1, tests 1 to 3: libsodium derives the same keys and signatures, and the
// verifier accepts them (the text is then refused as a manifest, after the signature passed).
TEST(VerifyManifest, Rfc8032VectorsPassTheSignatureCheck) {
    struct Vector {
        std::string seed, pk, msg, sig;
    } vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25"
         "bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387"
         "b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7"
         "c15e9716ed28dc027beceea1ec40a"},
    };
    for (auto& v : vectors) {
        unsigned char pk[32], sk[64];
        // Derives the key pair from the vector's seed, and the derived public key must match the
        // vector's own.
        crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(unhex(v.seed).data()));
        EXPECT_EQ(hex_encode(std::span<const unsigned char>(pk, 32)), v.pk);
        std::string msg = unhex(v.msg), sig = unhex(v.sig);
        auto r = verify_manifest(msg, b64(sig), b64(unhex(v.pk)));
        ASSERT_FALSE(r);
        // Signature checking runs before parsing, so reaching the unreadable-manifest prefix shows
        // the signature was accepted.
        EXPECT_TRUE(r.error().starts_with("manifesto ilegivel: ")) << r.error();
        std::string flipped = sig;
        // Byte 10 lies inside R, the first 32 bytes of the signature; one flipped bit there must
        // lead to the signature refusal.
        flipped[10] ^= 0x01;
        EXPECT_EQ(verify_manifest(msg, b64(flipped), b64(unhex(v.pk))).error(),
                  "ASSINATURA DO MANIFESTO NAO CONFERE: a build foi recusada");
    }
}

// Adds the group order L to the little-endian scalar S (the signature's last 32 bytes).
std::string add_group_order(std::string sig) {
    static const unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    // Adds with carry one byte at a time, lowest byte first, because the scalar is little-endian.
    // The carry out of the last byte is dropped.
    unsigned carry = 0;
    for (size_t i = 0; i < 32; ++i) {
        unsigned s = static_cast<unsigned char>(sig[32 + i]) + L[i] + carry;
        sig[32 + i] = static_cast<char>(s & 0xFF);
        carry = s >> 8;
    }
    return sig;
}

TEST(VerifyManifest, StrictFormRefusesMalleableAndSmallOrderSignatures) {
    // Every strict-form case gets this same message, so the message alone does not tell which rule
    // failed.
    const std::string refused = "ASSINATURA DO MANIFESTO NAO CONFERE: a build foi recusada";
    // The compact dump is the exact text that gets signed. Any change to those bytes breaks the
    // signature, and the trailing-line-feed case shows the text is not trimmed.
    std::string text = dump_compact(good_manifest());
    std::string good = signer().sign_raw(text);
    std::string identity = unhex("0100000000000000000000000000000000000000000000000000000000000000");
    std::string zero32(32, '\0');
    struct Case {
        std::string label, text, sig, key;
    } cases[] = {
        {"S plus the group order", text, b64(add_group_order(good)), release_key_text()},
        {"S with its top bits set", text, b64(good.substr(0, 63) + "\xF0"), release_key_text()},
        {"R of small order", text, b64(identity + good.substr(32)), release_key_text()},
        // With the identity as key and R, and S = 0, every text verifies in the permissive form.
        {"small-order key and R", text, b64(identity + zero32), b64(identity)},
        {"a flipped bit in the text", text.substr(0, 5) + static_cast<char>(text[5] ^ 0x20) + text.substr(6),
         b64(good), release_key_text()},
        {"a trailing line feed", text + "\n", b64(good), release_key_text()},
        {"a flipped bit in R", text, b64(static_cast<char>(good[0] ^ 0x01) + good.substr(1)),
         release_key_text()},
    };
    for (auto& c : cases) {
        auto r = verify_manifest(c.text, c.sig, c.key);
        ASSERT_FALSE(r) << c.label;
        EXPECT_EQ(r.error(), refused) << c.label;
    }
}

// Key and signature are trimmed of surrounding white space. Inside them, only padded standard
// Base64 is taken, decoding to exactly 32 and 64 bytes. Decode errors and length errors have
// different messages; an empty key decodes to zero bytes and so fails on length.
TEST(VerifyManifest, KeyAndSignatureTextRules) {
    std::string text = dump_compact(good_manifest());
    std::string sig = signer().sign(text);
    // The key without its trailing newline. Its 32 bytes take 44 Base64 characters ending in one
    // pad, so 43 characters lack the padding. Changing the 43rd character to J sets bits that lie
    // beyond the 32 bytes.
    std::string key(trim(release_key_text()));
    struct Case {
        std::string label, sig, key, want;  // want empty = accepted
    } cases[] = {
        {"white space around both", " \n" + sig + "\r\n ", "\t" + key + "\n", ""},
        {"key not Base64", sig, "not base64!", "chave publica invalida"},
        {"key without padding", sig, key.substr(0, 43), "chave publica invalida"},
        {"key with stray bits", sig, key.substr(0, 42) + "J=", "chave publica invalida"},
        {"key of 31 bytes", sig, b64(std::string(31, 'k')), "chave publica invalida (tamanho)"},
        {"key empty", sig, "", "chave publica invalida (tamanho)"},
        {"key not a curve point", sig,
         "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "chave publica invalida"},
        {"key y not below p", sig, "7////////////////////////////////////////38=", "chave publica invalida"},
        {"signature without padding", sig.substr(0, sig.size() - 2), key, "assinatura invalida"},
        {"signature with a line break inside", sig.substr(0, 40) + "\n" + sig.substr(40), key,
         "assinatura invalida"},
        {"signature URL-safe", std::string(88, '_'), key, "assinatura invalida"},
        {"signature of 63 bytes", b64(std::string(63, 's')), key, "assinatura invalida (tamanho)"},
    };
    for (auto& c : cases) {
        auto r = verify_manifest(text, c.sig, c.key);
        if (c.want.empty()) {
            EXPECT_TRUE(r) << c.label << ": " << (r ? "" : r.error());
        } else {
            ASSERT_FALSE(r) << c.label;
            EXPECT_EQ(r.error(), c.want) << c.label;
        }
    }
}

// One manifest edit per case, signed properly, and the message it must give.
TEST(VerifyManifest, ContentChecksInOrderWithTheirMessages) {
    // A minimal one-byte plain entry with the lower-case digest.
    auto entry = [](std::string path) { return Json{{"path", path}, {"size", 1}, {"sha256", kShaA}}; };
    // A compressed entry whose object name is built from its own digest with the .lzma suffix, as
    // the content checks require.
    auto lzma = [](std::string path) {
        return Json{{"path", path}, {"size", 1}, {"sha256", kShaA}, {"object", object_name(kShaA, ".lzma")},
                    {"z", "lzma"},  {"zsize", 1}};
    };
    // Replaces the file list and drops the executable, so the check that the executable is listed
    // does not fire before the entry checks.
    auto files = [](Json m, Json list) {
        m["files"] = std::move(list);
        m.erase("executable");
        return m;
    };
    Json base = good_manifest();
    // One byte over the 260-byte limit on path length.
    std::string long_path(261, 'a');
    struct Case {
        std::string label;
        std::string text;
        std::string want;
    } cases[] = {
        {"two JSON values", dump_compact(base) + " {}", "manifesto ilegivel: "},
        {"format 0", dump_compact(with(base, Json{{"format", 0}})), "formato de manifesto desconhecido (0)"},
        {"format 3", dump_compact(with(base, Json{{"format", 3}})), "formato de manifesto desconhecido (3)"},
        {"format 2.0", dump_compact(with(base, Json{{"format", 2.0}})), "manifesto ilegivel: "},
        {"format beyond 32 bits", dump_compact(with(base, Json{{"format", 4294967298u}})),
         "manifesto ilegivel: "},
        {"version not a version", dump_compact(with(base, Json{{"version", "1.2-rc1"}})),
         "versao invalida no manifesto"},
        {"plain HTTP elsewhere", dump_compact(with(base, Json{{"base_url", "http://cdn.example/"}})),
         "endereco de download do manifesto recusado: fora desta maquina so e aceito HTTPS"},
        {"plain HTTP with a user", dump_compact(with(base, Json{{"base_url", "http://x@127.0.0.1/"}})),
         "endereco de download do manifesto recusado: fora desta maquina so e aceito HTTPS"},
        {"no files", dump_compact(files(base, Json::array())), "manifesto sem arquivos"},
        {"parent component", dump_compact(files(base, {entry("a/../b")})),
         "caminho inseguro no manifesto: a/../b"},
        {"trailing slash", dump_compact(files(base, {entry("a/")})), "caminho inseguro no manifesto: a/"},
        {"doubled slash", dump_compact(files(base, {entry("a//b")})), "caminho inseguro no manifesto: a//b"},
        {"leading slash", dump_compact(files(base, {entry("/a")})), "caminho inseguro no manifesto: /a"},
        {"backslash", dump_compact(files(base, {entry("a\\b")})), "caminho inseguro no manifesto: a\\b"},
        {"drive colon", dump_compact(files(base, {entry("c:x")})), "caminho inseguro no manifesto: c:x"},
        {"component ends in a dot", dump_compact(files(base, {entry("a./b")})),
         "caminho inseguro no manifesto: a./b"},
        {"component ends in a space", dump_compact(files(base, {entry("a /b")})),
         "caminho inseguro no manifesto: a /b"},
        {"NUL byte", dump_compact(files(base, {entry(std::string("a\0b", 3))})),
         std::string("caminho inseguro no manifesto: a\0b", 34)},
        {"more than 260 bytes", dump_compact(files(base, {entry(long_path)})),
         "caminho inseguro no manifesto: " + long_path},
        {"short digest", dump_compact(files(base, {Json{{"path", "a"}, {"size", 1}, {"sha256", "abc"}}})),
         "SHA-256 invalido no manifesto: a"},
        {"repeated in another case", dump_compact(files(base, {entry("Data/X.pak"), entry("data/x.PAK")})),
         "arquivo repetido no manifesto: data/x.PAK"},
        {"repeated beyond ASCII",
         dump_compact(files(base, {entry("\xC3\x89T\xC3\x89"), entry("\xC3\xA9t\xC3\xA9")})),
         "arquivo repetido no manifesto: \xC3\xA9t\xC3\xA9"},
        {"format 1 with object", dump_compact(with(files(base, {lzma("a")}), Json{{"format", 1}})),
         "manifesto formato 1 com object / z / zsize: a"},
        {"zsize 0 without z", dump_compact(files(base, {with(entry("a"), Json{{"zsize", 0}})})),
         "zsize sem z no manifesto: a"},
        {"object of another digest",
         dump_compact(files(base, {with(entry("a"), Json{{"object", object_name(kShaB, "")}})})),
         "object invalido no manifesto: a"},
        {"z in capitals", dump_compact(files(base, {with(lzma("a"), Json{{"z", "LZMA"}})})),
         "compactacao desconhecida no manifesto (LZMA): a"},
        {"compressed without zsize", dump_compact(files(base, {with(lzma("a"), Json{{"zsize", nullptr}})})),
         "arquivo compactado sem zsize no manifesto: a"},
        {"compressed with zsize 0", dump_compact(files(base, {with(lzma("a"), Json{{"zsize", 0}})})),
         "arquivo compactado sem zsize no manifesto: a"},
        {"compressed without object", dump_compact(files(base, {with(lzma("a"), Json{{"object", nullptr}})})),
         "arquivo compactado sem object no manifesto: a"},
        {"object without suffix",
         dump_compact(files(base, {with(lzma("a"), Json{{"object", object_name(kShaA, "")}})})),
         "object invalido no manifesto: a"},
        {"object in capitals",
         dump_compact(files(
             base,
             {with(lzma("a"), Json{{"object", "files/AA/" + std::string(kShaA.size(), 'A') + ".lzma"}})})),
         "object invalido no manifesto: a"},
        {"compressed x and x.lzma", dump_compact(files(base, {entry("Pak/X.LZMA"), lzma("pak/x")})),
         "manifesto com pak/x compactado e tambem pak/x.lzma: recusado"},
        {"a listed file named like a download's part file",
         dump_compact(files(base, {entry("a.bin"), entry("A.bin.part")})),
         "manifesto com a.bin e tambem A.bin.part: recusado (nome de arquivo temporario)"},
        {"a listed file named like a compressed download",
         dump_compact(files(base, {lzma("a.bin"), entry("a.bin.lzma.part")})),
         "manifesto com a.bin e tambem a.bin.lzma.part: recusado (nome de arquivo temporario)"},
        {"executable not listed", dump_compact(with(base, Json{{"executable", "Bin/Other.exe"}})),
         "o executavel do manifesto nao esta na lista de arquivos"},
        {"executable empty", dump_compact(with(base, Json{{"executable", ""}})),
         "o executavel do manifesto nao esta na lista de arquivos"},
    };
    for (auto& c : cases) {
        auto r = verify_signed(c.text);
        ASSERT_FALSE(r) << c.label;
        // Unreadable-manifest errors go on with the parser's own text, so for them only the prefix
        // is compared; every other message must match exactly.
        if (c.want.ends_with(": ") && c.want.starts_with("manifesto ilegivel"))
            EXPECT_TRUE(r.error().starts_with(c.want)) << c.label << ": " << r.error();
        else
            EXPECT_EQ(r.error(), c.want) << c.label;
    }
}

// Accepted forms include the following. The executable may differ from its entry in ASCII case.
// Plain HTTP is allowed to loopback hosts, whatever the letter case of the scheme. Unknown keys
// may appear, even repeated. Format 1 may carry null compression fields. The record and its
// entries may be positional arrays. The object name may be lower case for an upper-case digest. A
// compressed x.lzma may be listed without any x.
TEST(VerifyManifest, AcceptedVariations) {
    Json base = good_manifest();
    struct Case {
        std::string label, text;
    } cases[] = {
        {"executable in another ASCII case", dump_compact(with(base, Json{{"executable", "bin/game.EXE"}}))},
        {"executable null", dump_compact(with(base, Json{{"executable", nullptr}}))},
        {"plain HTTP to the loopback", dump_compact(with(base, Json{{"base_url", "HTTP://[::1]:8080/x"}}))},
        {"plain HTTP to localhost", dump_compact(with(base, Json{{"base_url", "http://localhost"}}))},
        {"unknown keys at both levels", dump_compact(with(base, Json{{"extra", 1}}))},
        {"an unknown key repeated",
         R"({"format":1,"x":1,"x":2,"version":"1.0","base_url":"https://a","files":[{"path":"a","size":1,"sha256":")" +
             std::string(kShaA) + R"("}]})"},
        {"format 1 with null compression fields",
         R"({"format":1,"version":"1.0","base_url":"https://a","files":[{"path":"a","size":1,"sha256":")" +
             std::string(kShaA) + R"(","object":null,"z":null,"zsize":null}]})"},
        {"records as arrays", R"([2,"1.0","","https://a",null,0,0,[["a",1,")" + std::string(kShaA) +
                                  R"("],["b",1,")" + std::string(kShaB) + R"(",null]]])"},
        {"object of an upper-case digest in lower case",
         dump_compact(with(base, Json{{"executable", nullptr},
                                      {"files",
                                       {Json{{"path", "a"},
                                             {"size", 1},
                                             {"sha256", kShaB},
                                             {"object", object_name(kShaB, "")}}}}}))},
        {"compressed x.lzma without an x",
         dump_compact(with(base, Json{{"executable", nullptr},
                                      {"files",
                                       {Json{{"path", "x.lzma"},
                                             {"size", 1},
                                             {"sha256", kShaA},
                                             {"object", object_name(kShaA, ".lzma")},
                                             {"z", "lzma"},
                                             {"zsize", 1}}}}}))},
    };
    for (auto& c : cases) {
        auto r = verify_signed(c.text);
        EXPECT_TRUE(r) << c.label << ": " << (r ? "" : r.error());
    }
}

// parse_manifest only shapes the text into typed fields. Repeats count only among the fields it
// reads, so a repeat inside an ignored value passes. Repeated known fields, a byte-order mark,
// trailing text, a null channel, and negative or fractional numbers where a count is expected are
// refused.
TEST(ParseManifest, ReadingRules) {
    std::string sha(kShaA);
    // A valid one-entry record; extra is spliced in just before its closing brace.
    auto file = [&](std::string extra) {
        return R"({"path":"a","size":1,"sha256":")" + sha + "\"" + extra + "}";
    };
    // head is spliced after base_url and before files, so extra or repeated top-level fields sit
    // in the middle of the object.
    auto doc = [&](std::string head, std::string files) {
        return R"({"format":2,"version":"1.0","base_url":"https://a")" + head + R"(,"files":[)" + files +
               "]}";
    };
    struct Case {
        std::string label, text;
        bool ok;
    } cases[] = {
        {"plain", doc("", file("")), true},
        {"format repeated", doc(R"(,"format":2)", file("")), false},
        {"path repeated in an entry", doc("", file(R"(,"path":"b")")), false},
        {"repeat inside an ignored value", doc(R"(,"x":{"k":1,"k":2})", file("")), true},
        {"byte-order mark", "\xEF\xBB\xBF" + doc("", file("")), false},
        {"trailing text", doc("", file("")) + "x", false},
        {"white space around", " \n" + doc("", file("")) + "\r\n\t", true},
        {"missing base_url", R"({"format":2,"version":"1.0","files":[]})", false},
        {"missing files", R"({"format":2,"version":"1.0","base_url":"x"})", false},
        {"channel null", doc(R"(,"channel":null)", file("")), false},
        {"total_bytes negative", doc(R"(,"total_bytes":-1)", file("")), false},
        {"total_bytes fractional", doc(R"(,"total_bytes":1.5)", file("")), false},
        {"size as text", doc("", R"({"path":"a","size":"1","sha256":"x"})"), false},
        {"zsize negative", doc("", file(R"(,"zsize":-1)")), false},
        {"object a number", doc("", file(R"(,"object":1)")), false},
        {"entry of two elements", doc("", R"(["a",1])"), false},
        {"entry of seven elements", doc("", R"(["a",1,"x",null,null,null,1])"), false},
        {"manifest of seven elements", R"([1,"1.0","","https://a",null,0,0])", false},
        {"manifest of nine elements", R"([1,"1.0","","https://a",null,0,0,[],1])", false},
        {"entry a string", doc("", R"("a")"), false},
        {"null document", "null", false},
    };
    for (auto& c : cases) {
        auto r = parse_manifest(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.label << ": " << (r ? "" : r.error());
    }
}

// The text is read in one pass, but the problem reported is the one the field order picks: the
// syntax of the whole text first, then the record's shape, then its fields in declared order, then
// the entries in list order; never simply the first one met in the text.
TEST(ParseManifest, FirstProblemByFieldOrderNotByTextOrder) {
    // Example: with format a string and 600 nested brackets in an ignored key, the depth failure
    // of the whole text is reported, not the type problem. 4294967296 is one past the u32 range,
    // and it is reported ahead of a bad version because format is declared first.
    const std::string sha(kShaA);
    // An entry that passes, placed before the broken ones, so the reported index shows which entry
    // was chosen.
    const std::string ok_entry = R"({"path":"a","size":1,"sha256":")" + sha + R"("})";
    struct Case {
        std::string label, text, want;  // want ending in "*": a prefix
    } cases[] = {
        {"a bad entry before a bad format",
         R"({"files":[{"path":1}],"format":"x","version":"1","base_url":"u"})",
         "invalid type for `format`: string, expected an integer of 0 or more"},
        {"a bad entry before a bad version",
         R"({"format":1,"files":[{"size":1}],"version":2,"base_url":"u"})",
         "invalid type for `version`: number, expected a string"},
        {"a type problem before a syntax problem", R"({"format":"x","version":"1")",
         "[json.exception.parse_error*"},
        {"a type problem before a repeated field",
         R"({"format":"x","version":"1","base_url":"u","files":[],"files":[]})", "duplicate field `files`"},
        {"repeated fields reported in declared order",
         R"({"files":[],"files":[],"format":1,"format":1,"version":"1","base_url":"u"})",
         "duplicate field `format`"},
        {"a type problem before an ignored value nested too deep",
         R"({"format":"x","extra":)" + std::string(600, '[') + std::string(600, ']') + "}",
         "nested too deep"},
        {"a missing field before a later type problem", R"({"format":1,"base_url":2,"files":[]})",
         "missing field `version`"},
        {"format beyond 32 bits before a bad version",
         R"({"version":1,"format":4294967296,"base_url":"u","files":[]})",
         "invalid value for `format`: 4294967296, expected u32"},
        {"files not a list", R"({"format":1,"version":"1","base_url":"u","files":{}})",
         "invalid type for `files`: object, expected a sequence"},
        {"the first bad entry wins",
         R"({"format":1,"version":"1","base_url":"u","files":[)" + ok_entry + R"(,{"path":"b"},{"path":1}]})",
         "files[1]: missing field `size`"},
        {"an entry that is no record",
         R"({"format":1,"version":"1","base_url":"u","files":[)" + ok_entry + R"(,"b"]})",
         "files[1]: invalid type: string, expected struct FileEntry"},
        {"inside an entry a repeat wins over a type problem met before it",
         R"({"format":1,"version":"1","base_url":"u","files":[{"size":"1","path":"a","path":"b","sha256":")" +
             sha + R"("}]})",
         "files[0]: duplicate field `path`"},
        {"an array of the wrong length with a bad field", R"(["x","1","","u",null,0,0,[],1])",
         "invalid length 9, expected struct Manifest with 8 to 8 elements"},
        {"an entry array of the wrong length with a bad field", R"([1,"1","","u",null,0,0,[[1,2]]])",
         "files[0]: invalid length 2, expected struct FileEntry with 3 to 6 elements"},
        {"a syntax problem after a bad entry",
         R"({"format":1,"version":"1","base_url":"u","files":[{"path":1}]} x)",
         "[json.exception.parse_error*"},
    };
    for (auto& c : cases) {
        auto r = parse_manifest(c.text);
        ASSERT_FALSE(r) << c.label;
        // Parse errors from the JSON library go on with position and detail text, so only their
        // fixed opening is compared.
        if (c.want.ends_with('*'))
            EXPECT_TRUE(r.error().starts_with(c.want.substr(0, c.want.size() - 1)))
                << c.label << ": " << r.error();
        else
            EXPECT_EQ(r.error(), c.want) << c.label;
    }
}

}  // namespace
}  // namespace sk
