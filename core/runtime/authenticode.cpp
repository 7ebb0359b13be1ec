#include "core/runtime/authenticode.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/base/pe_image.hpp"
#include "platform/files.hpp"

namespace sk {
namespace {

constexpr uint32_t kCertificateDirectory = 4;
constexpr uint16_t kCertTypePkcsSignedData = 0x0002;
// The certificate table of a real installer is a few dozen KiB; anything far beyond is not one.
constexpr uint32_t kMaxCertTable = 8u << 20;
constexpr size_t kHashPiece = 64 * 1024;

constexpr std::string_view kOidSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr std::string_view kOidSpcPeImageData = "1.3.6.1.4.1.311.2.1.15";

template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BioChainPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT_free>>;

using Fail = std::unexpected<uint32_t>;

// OpenSSL keeps a per-thread queue of what went wrong; a check leaves it empty whatever happened.
struct ClearErrors {
    ~ClearErrors() { ERR_clear_error(); }
};

// Where the three things the image digest leaves out lie in the file.
struct SignedLayout {
    uint64_t checksum_at = 0;  // the optional header's CheckSum (4 bytes)
    uint64_t entry_at = 0;     // the certificate-table entry of the data directory (8 bytes)
    uint64_t table_at = 0;     // the certificate table itself
    uint32_t table_size = 0;
};

[[nodiscard]] std::expected<SignedLayout, uint32_t> read_layout(const PeImage& img) {
    auto headers = read_pe_headers(img);
    if (!headers) return Fail(kTrustFailure);
    auto entry = pe_directory(img, *headers, kCertificateDirectory);
    // An image whose directory stops before the certificate entry cannot carry a signature.
    if (!entry) return Fail(entry.error() == PeDirectoryError::Absent ? kTrustNoSignature : kTrustFailure);
    if (entry->address == 0 || entry->size == 0) return Fail(kTrustNoSignature);
    SignedLayout out{.checksum_at = headers->checksum_at(),
                     .entry_at = entry->entry_at,
                     .table_at = entry->address,
                     .table_size = entry->size};
    if (out.table_at < out.entry_at + 8 || out.table_size < 8 || out.table_size > kMaxCertTable ||
        out.table_at + out.table_size > img.size())
        return Fail(kTrustFailure);
    return out;
}

// The first PKCS#7 signed-data blob of the certificate table.
[[nodiscard]] std::expected<std::vector<unsigned char>, uint32_t> read_signature_blob(
    const PeImage& img, const SignedLayout& lay) {
    std::vector<unsigned char> table(lay.table_size);
    if (!img.read(lay.table_at, table.data(), table.size())) return Fail(kTrustFailure);
    // Every step is measured against what is left, so a length that rounds up past the end ends
    // the walk instead of carrying `at` beyond the table.
    size_t at = 0;
    while (table.size() - at >= 8) {
        const uint32_t length = le32_at(&table[at]);
        const uint16_t type = le16_at(&table[at + 6]);
        if (length < 8 || length > table.size() - at) return Fail(kTrustFailure);
        if (type == kCertTypePkcsSignedData)
            return std::vector<unsigned char>(table.begin() + static_cast<ptrdiff_t>(at + 8),
                                              table.begin() + static_cast<ptrdiff_t>(at + length));
        const size_t step = (static_cast<size_t>(length) + 7) & ~size_t{7};
        if (step >= table.size() - at) break;
        at += step;
    }
    return Fail(kTrustNoSignature);
}

// A minimal DER walker over bytes that must hold exactly what the reader asks for.
class Der {
  public:
    Der(const unsigned char* p, size_t n) : p_(p), n_(n) {}
    bool empty() const { return n_ == 0; }

    // The next element if its tag matches: its content, and with `whole` its header too.
    [[nodiscard]] std::optional<Der> take(int tag, bool whole = false) {
        if (n_ < 2 || p_[0] != tag) return std::nullopt;
        size_t len = p_[1], head = 2;
        if (len & 0x80) {
            size_t bytes = len & 0x7F;
            if (bytes == 0 || bytes > 4 || n_ < 2 + bytes) return std::nullopt;
            len = 0;
            for (size_t i = 0; i < bytes; ++i) len = (len << 8) | p_[2 + i];
            head += bytes;
        }
        if (len > n_ - head) return std::nullopt;
        Der out = whole ? Der(p_, head + len) : Der(p_ + head, len);
        p_ += head + len;
        n_ -= head + len;
        return out;
    }
    // Skips one element of any single-byte tag.
    bool skip() {
        if (n_ < 1) return false;
        return take(p_[0]).has_value();
    }
    const unsigned char* data() const { return p_; }
    size_t size() const { return n_; }

  private:
    const unsigned char* p_;
    size_t n_;
};

std::string oid_text(const ASN1_OBJECT* obj) {
    char buf[128];
    int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string oid_text(Der whole_oid) {
    const unsigned char* p = whole_oid.data();
    ObjPtr obj(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(whole_oid.size())));
    return obj ? oid_text(obj.get()) : std::string();
}

// What the signer put its name under: the digest algorithm and the image digest.
struct IndirectData {
    const EVP_MD* md = nullptr;
    std::vector<unsigned char> digest;
};

const EVP_MD* image_digest_algorithm(std::string_view oid) {
    if (oid == "2.16.840.1.101.3.4.2.1") return EVP_sha256();
    if (oid == "2.16.840.1.101.3.4.2.2") return EVP_sha384();
    if (oid == "2.16.840.1.101.3.4.2.3") return EVP_sha512();
    if (oid == "1.3.14.3.2.26") return EVP_sha1();
    return nullptr;
}

// SpcIndirectDataContent ::= SEQUENCE { data SEQUENCE { type OID, value ANY OPTIONAL },
//                                       messageDigest SEQUENCE { AlgorithmIdentifier, OCTET STRING } }
[[nodiscard]] std::optional<IndirectData> parse_indirect_data(Der content) {
    auto data = content.take(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED);
    auto digest_info = content.take(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED);
    if (!data || !digest_info) return std::nullopt;
    auto type = data->take(V_ASN1_OBJECT, true);
    if (!type || oid_text(*type) != kOidSpcPeImageData) return std::nullopt;
    auto alg = digest_info->take(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED);
    auto digest = digest_info->take(V_ASN1_OCTET_STRING);
    if (!alg || !digest || !digest_info->empty()) return std::nullopt;
    auto alg_oid = alg->take(V_ASN1_OBJECT, true);
    if (!alg_oid) return std::nullopt;
    IndirectData out;
    out.md = image_digest_algorithm(oid_text(*alg_oid));
    if (!out.md) return std::nullopt;
    out.digest.assign(digest->data(), digest->data() + digest->size());
    return out;
}

// The image digest: every byte of the file except the checksum, the certificate-table entry and
// the certificate table.
[[nodiscard]] std::optional<std::vector<unsigned char>> image_digest(const PeImage& img,
                                                                     const SignedLayout& lay,
                                                                     const EVP_MD* md) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return std::nullopt;
    const std::pair<uint64_t, uint64_t> ranges[] = {
        {0, lay.checksum_at},
        {lay.checksum_at + 4, lay.entry_at},
        {lay.entry_at + 8, lay.table_at},
        {lay.table_at + lay.table_size, img.size()},
    };
    std::vector<unsigned char> buf(kHashPiece);
    for (auto [from, to] : ranges) {
        if (from > to) return std::nullopt;
        for (uint64_t at = from; at < to;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), to - at));
            if (!img.read(at, buf.data(), n) || EVP_DigestUpdate(ctx.get(), buf.data(), n) != 1)
                return std::nullopt;
            at += n;
        }
    }
    std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) return std::nullopt;
    out.resize(len);
    return out;
}

std::string name_entry(const X509_NAME* name, int nid) {
    int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0) return {};
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0) return {};
    std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return out;
}

std::string display_name(const X509* cert) {
    const X509_NAME* subject = X509_get_subject_name(cert);
    for (int nid :
         {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        std::string v = name_entry(subject, nid);
        if (!v.empty()) return v;
    }
    return {};
}

[[nodiscard]] std::expected<void, uint32_t> add_roots(X509_STORE* store, std::span<const std::string> pems) {
    for (const auto& pem : pems) {
        BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        if (!bio) return Fail(kTrustFailure);
        while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
            if (X509_STORE_add_cert(store, cert.get()) != 1) return Fail(kTrustFailure);
        }
    }
    return {};
}

uint32_t chain_failure_code(int err) {
    switch (err) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_REJECTED:
            return kTrustUntrustedChain;
        default:
            return kTrustFailure;
    }
}

using Check = std::expected<void, uint32_t>;

// The signed data of the certificate table: the PKCS#7 structure, and in it the indirect data
// whose content the signature covers.
struct SignedData {
    Pkcs7Ptr p7;
    Der content{nullptr, 0};  // the indirect data's content, without its own header; inside p7
    IndirectData indirect;
};

[[nodiscard]] std::expected<SignedData, uint32_t> parse_signed_data(const std::vector<unsigned char>& blob) {
    const unsigned char* p = blob.data();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(blob.size())));
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents)
        return Fail(kTrustFailure);
    PKCS7* inner = p7->d.sign->contents;
    if (oid_text(inner->type) != kOidSpcIndirectData || !inner->d.other ||
        inner->d.other->type != V_ASN1_SEQUENCE || !inner->d.other->value.sequence)
        return Fail(kTrustFailure);
    const ASN1_STRING* seq = inner->d.other->value.sequence;
    Der whole(ASN1_STRING_get0_data(seq), static_cast<size_t>(ASN1_STRING_length(seq)));
    auto content = whole.take(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED);
    if (!content || !whole.empty()) return Fail(kTrustFailure);
    auto indirect = parse_indirect_data(*content);
    if (!indirect) return Fail(kTrustFailure);
    return SignedData{std::move(p7), *content, std::move(*indirect)};
}

// The image's bytes hash to the digest that was signed.
[[nodiscard]] Check check_image_digest(const PeImage& img, const SignedLayout& lay,
                                       const IndirectData& signed_for) {
    auto digest = image_digest(img, lay, signed_for.md);
    if (!digest) return Fail(kTrustFailure);
    if (digest->size() != signed_for.digest.size() ||
        CRYPTO_memcmp(digest->data(), signed_for.digest.data(), digest->size()) != 0)
        return Fail(kTrustBadDigest);
    return {};
}

// The one signer, found among the certificates the signature carries; it belongs to p7.
[[nodiscard]] std::expected<X509*, uint32_t> signer_certificate(PKCS7* p7) {
    if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7)) != 1) return Fail(kTrustFailure);
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
    if (!signers) return Fail(kTrustFailure);
    X509* leaf = sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
    sk_X509_free(signers);  // the certificates belong to p7
    if (!leaf) return Fail(kTrustFailure);
    return leaf;
}

// The signature covers the indirect data's content (without its own header), through the signed
// attributes' message digest, and the signer's certificate may sign code.
[[nodiscard]] Check check_signature(const SignedData& data, X509* leaf) {
    // The content is read through a pass-through filter: handed a memory buffer directly,
    // OpenSSL 3.0's PKCS7_verify makes a copy of it and loses that copy when it cannot set up a
    // digest the signature lists (an unknown algorithm).
    BioChainPtr signed_bytes(BIO_new(BIO_f_null()));
    if (!signed_bytes) return Fail(kTrustFailure);
    BIO* content_bytes = BIO_new_mem_buf(data.content.data(), static_cast<int>(data.content.size()));
    if (!content_bytes) return Fail(kTrustFailure);
    BIO_push(signed_bytes.get(), content_bytes);
    if (PKCS7_verify(data.p7.get(), nullptr, nullptr, signed_bytes.get(), nullptr,
                     PKCS7_NOVERIFY | PKCS7_BINARY) != 1)
        return Fail(kTrustBadDigest);

    // A certificate restricted to other uses does not sign code.
    if ((X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) &&
        !(X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN))
        return Fail(kTrustFailure);
    return {};
}

// The chain from the signer, through the certificates the signature carries, up to one of the
// trusted roots: that root's display name.
[[nodiscard]] std::expected<std::string, uint32_t> chain_to_root(
    const SignedData& data, X509* leaf, std::span<const std::string> trusted_roots_pem) {
    StorePtr store(X509_STORE_new());
    if (!store) return Fail(kTrustFailure);
    if (auto added = add_roots(store.get(), trusted_roots_pem); !added) return Fail(added.error());
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, data.p7->d.sign->cert) != 1)
        return Fail(kTrustFailure);
    // A signed installer outlives its signing certificate; without a checked time-stamp the
    // certificates' validity periods cannot be judged fairly, so they are left out.
    X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx.get()), X509_V_FLAG_NO_CHECK_TIME);
    if (X509_verify_cert(ctx.get()) != 1)
        return Fail(chain_failure_code(X509_STORE_CTX_get_error(ctx.get())));
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    if (!chain || sk_X509_num(chain) < 1) return Fail(kTrustFailure);
    return display_name(sk_X509_value(chain, sk_X509_num(chain) - 1));
}

// The phases in order, the first failure answering its code: the certificate table, the signed
// data in it, the image digest, the signer, the signature, the chain to a trusted root.
[[nodiscard]] std::expected<SignerNames, uint32_t> verify(int fd,
                                                          std::span<const std::string> trusted_roots_pem) {
    auto st = file_info(fd);
    if (!st || !st->is_regular) return Fail(kTrustFailure);
    const PeImage img = PeImage::of_file(fd, st->size);
    auto lay = read_layout(img);
    if (!lay) return Fail(lay.error());
    auto blob = read_signature_blob(img, *lay);
    if (!blob) return Fail(blob.error());
    auto data = parse_signed_data(*blob);
    if (!data) return Fail(data.error());
    if (auto digest = check_image_digest(img, *lay, data->indirect); !digest) return Fail(digest.error());
    auto leaf = signer_certificate(data->p7.get());
    if (!leaf) return Fail(leaf.error());
    if (auto signature = check_signature(*data, *leaf); !signature) return Fail(signature.error());
    auto root_name = chain_to_root(*data, *leaf, trusted_roots_pem);
    if (!root_name) return Fail(root_name.error());
    return SignerNames{.leaf_name = display_name(*leaf),
                       .leaf_org = name_entry(X509_get_subject_name(*leaf), NID_organizationName),
                       .root_name = std::move(*root_name)};
}

}  // namespace

[[nodiscard]] std::expected<SignerNames, uint32_t> verify_authenticode(
    int fd, std::span<const std::string> trusted_roots_pem) {
    ClearErrors clear;
    try {
        return verify(fd, trusted_roots_pem);
    } catch (...) {
        return Fail(kTrustFailure);
    }
}

std::string_view compiled_vc_trust_roots() {
    static constexpr std::string_view roots =
#include "vc_trust_roots.inc"
        ;
    return roots;
}

}  // namespace sk
