// The headless start-up benchmark's reference (bench/run): a program linked with the libraries a
// headless `status` loads (libcurl, libsodium, libcrypto, liblzma; the keyring's libsecret only
// comes with a sign-in), that calls into each of them so they are really loaded and initialised,
// then fetches one address as a `status` with nothing installed does.
//   minimal-headless URL
#include <curl/curl.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>

static size_t discard(char* data, size_t size, size_t count, void* user) {
    (void)data;
    (void)user;
    return size * count;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: minimal-headless URL\n");
        return 2;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (sodium_init() < 0 || lzma_version_number() == 0 ||
        !EVP_Digest(argv[1], strlen(argv[1]), digest, &digest_len, EVP_sha256(), NULL))
        return 1;

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    CURL* curl = curl_easy_init();
    if (!curl) return 1;
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    long status = 0;
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    if (rc != CURLE_OK || status != 200) {
        fprintf(stderr, "minimal-headless: %s, HTTP %ld\n", curl_easy_strerror(rc), status);
        return 1;
    }
    printf("{\"event\":\"status\"}\n");
    return 0;
}
