/*
 * Converts GUIDs between text, bytes and fields, and makes new random ones. NewGuidString draws 16
 * bytes from one process-wide generator, marks them as a random GUID, then formats them through
 * FromBytes and ToString. Threads share that generator under a mutex.
 */
#include "dbaccess/Guid.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <mutex>

#include "common/Ascii.h"
#include "common/Coding.h"
#include "common/Exception.h"

namespace quillon::dbaccess {

std::optional<TGUID> TGUID::ParseBraced(std::string_view s) {
    // 36 characters plus two braces make 38; testing the size first keeps front() and back() off
    // an empty view.
    if (s.size() != 38 || s.front() != '{' || s.back() != '}') return std::nullopt;
    std::string_view body = s.substr(1, 36);
    for (std::size_t i = 0; i < body.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? body[i] != '-' : ascii::HexDigit(body[i]) < 0) return std::nullopt;
    }
    return FromLiteral(body);
}

// The first three fields are little-endian and the last eight bytes keep their order, so bytes 00
// 01 02 03 print as "03020100". The caller must supply 16 bytes.
TGUID TGUID::FromBytes(const std::uint8_t* b) {
    TGUID g;
    const auto* p = reinterpret_cast<const char*>(b);
    g.D1 = coding::DecodeFixed<std::uint32_t>(p);
    g.D2 = coding::DecodeFixed<std::uint16_t>(p + 4);
    g.D3 = coding::DecodeFixed<std::uint16_t>(p + 6);
    for (std::size_t i = 0; i < 8; ++i) g.D4[i] = b[8 + i];
    return g;
}

std::string TGUID::ToString() const {
    // 32 hex digits, 4 dashes and the terminating null.
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(D1), static_cast<unsigned>(D2), static_cast<unsigned>(D3),
                  D4[0], D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
    return buf;
}

std::string TGUID::ToBracedString() const {
    std::string text = ToString();
    text.insert(text.begin(), '{');
    text.push_back('}');
    return text;
}

namespace {

// One generator for all ids of the process, seeded from OpenSSL's primary generator. Without it
// OpenSSL sets up a generator of its own in every thread that asks, and every connection of the
// server runs on a new thread.
class TIdGenerator {
public:
    TIdGenerator() {
        EVP_RAND* rand = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
        if (rand) {
            ctx_ = EVP_RAND_CTX_new(rand, RAND_get0_primary(nullptr));
            // The context holds its own reference to the algorithm, so this one can go.
            EVP_RAND_free(rand);
        }
        if (ctx_) {
            char cipher[] = "AES-256-CTR";
            OSSL_PARAM params[] = {
                OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0), OSSL_PARAM_construct_end()};
            if (EVP_RAND_instantiate(ctx_, 256, 0, nullptr, 0, params) != 1) {
                EVP_RAND_CTX_free(ctx_);
                // A null context makes Generate fall back to RAND_bytes.
                ctx_ = nullptr;
            }
        }
    }
    ~TIdGenerator() { EVP_RAND_CTX_free(ctx_); }
    TIdGenerator(const TIdGenerator&) = delete;
    TIdGenerator& operator=(const TIdGenerator&) = delete;

    bool Generate(std::uint8_t* out, std::size_t size) {
        if (!ctx_) return RAND_bytes(out, static_cast<int>(size)) == 1;
        // The context does no locking of its own by default. ctx_ is fixed after construction, so
        // the test above needs no lock.
        std::lock_guard lock(mutex_);
        return EVP_RAND_generate(ctx_, out, size, 256, 0, nullptr, 0) == 1;
    }

private:
    std::mutex mutex_;
    EVP_RAND_CTX* ctx_ = nullptr;
};

}  // namespace

std::string NewGuidString() {
    static TIdGenerator generator;
    std::uint8_t bytes[16];
    if (!generator.Generate(bytes, sizeof bytes)) {
        throw Exception("The random source failed to produce an identifier");
    }
    // Version 4, variant 1: the ids look like any other random GUID.
    bytes[7] = static_cast<std::uint8_t>((bytes[7] & 0x0F) | 0x40);
    // 0xFF becomes 0xBF, so the fourth group starts with 8, 9, A or B. The version sits in byte 7
    // because that is the high byte of little-endian D3, printed first in the third group.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return TGUID::FromBytes(bytes).ToString();
}

}  // namespace quillon::dbaccess
