#include "fixture.h"
#include "memscan.h"
#include "systemkey/crypto_funcs.h"
#include "systemkey/crypto_steps.h"

#include <atomic>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace sktest {
namespace {

class KeyFileTest : public SystemKeyTest {
protected:
    // Selects from the text directly: the active key, or the key `id`.
    bool select(const std::string& text, const char* id, CRYPT_DATA* cd)
    {
        if (id != nullptr) {
            std::strcpy(cd->key_id, id);
            cd->key_id_len = std::strlen(id);
        }
        return getPrivateKey(cd, text.data(), text.size(), id == nullptr);
    }
};

TEST_F(KeyFileTest, ReadingTheFile)
{
    keys("abc,def\n");
    std::string buf(SYSTEMKEY_MAX_FILE_SIZE + 1, 'x');
    size_t len = 99;
    ASSERT_TRUE(readSystemKeyFile(&buf[0], SYSTEMKEY_MAX_FILE_SIZE, &len));
    EXPECT_EQ(len, 8u);
    EXPECT_STREQ(buf.c_str(), "abc,def\n");

    keys(std::string(100, 'k'));
    ASSERT_TRUE(readSystemKeyFile(&buf[0], 10, &len));
    EXPECT_EQ(len, 10u);
    EXPECT_STREQ(buf.c_str(), "kkkkkkkkkk");
    EXPECT_TRUE(log->has("Key file is larger than read buffer\" File-Size=\"100\" Buffer-Size=\"10\""));

    // A directory opens but cannot be read.
    systemkey_setKeyFilePath(dir.path().c_str());
    EXPECT_FAILS_LOGGING(readSystemKeyFile(&buf[0], 31, &len),
                         "Detail=\"Didn't read what we expected to from the system key file\"");

    systemkey_setKeyFilePath(dir.file("missing").c_str());
    buf[0] = 'x';
    EXPECT_FALSE(readSystemKeyFile(&buf[0], 7, &len));
    EXPECT_EQ(buf[0], '\0');
    EXPECT_TRUE(log->has("Detail=\"Error opening system key file\""));
    char out[64];
    EXPECT_FALSE(encryptStringWithSystemKey("x", out, sizeof out));
}

// Line rules, for the active key and for a key by id. On failure no key
// bytes are left in the record.
TEST_F(KeyFileTest, LineRules)
{
    const std::string a = keyLine("a", kKeyA);
    const std::string b = keyLine("b", kKeyB);
    const std::string id40(40, 'i');
    const char* notFoundA = "Failed to find required decryption key\" Id=\"a\" Operation=\"Decryption";
    const char* unparsable = "Failed to parse key file";
    const char* undecodable = "Failed to Base64 decode key\" Id=\"a";
    struct Row {
        const char* name;
        std::string text;
        const char* id; // null: the active key
        bool ok;
        std::string key;
        std::string keyId;
        const char* line;
    } rows[] = {
        {"empty file", "", nullptr, false, "", "", "File too short\" Current-Length=\"0"},
        {"15 bytes", kKeyA.substr(1), nullptr, false, "", "", "File too short\" Current-Length=\"15"},
        {"bare key answers any id as 0", kKeyA, "someid", true, kKeyA, "0", nullptr},
        {"first line is active", a + b, nullptr, true, kKeyA, "a", nullptr},
        {"by id", a + b, "b", true, kKeyB, "b", nullptr},
        {"CR LF and empty lines", "\r\n\r\na," + b64(kKeyA) + "\r\r\nb," + b64(kKeyB) + "\r\n", "b", true, kKeyB,
         "b", nullptr},
        {"first match wins", a + "a," + b64(kKeyB) + "\n", "a", true, kKeyA, "a", nullptr},
        {"whole ids compared", keyLine("ab", kKeyB) + a, "a", true, kKeyA, "a", nullptr},
        {"longer id does not match", keyLine("ab", kKeyB), "a", false, "", "a", notFoundA},
        {"shorter id does not match", a, "ab", false, "", "ab",
         "Failed to find required decryption key\" Id=\"ab\" Operation=\"Decryption"},
        {"not found by id", a + b, "c", false, "", "c",
         "Failed to find required decryption key\" Id=\"c\" Operation=\"Decryption"},
        {"no lines at all", std::string(20, '\n'), nullptr, false, "", "",
         "Failed to find the active encryption key\" Operation=\"Encryption"},
        {"no comma ends the search", "x\n" + a, nullptr, false, "", "", unparsable},
        {"nothing after the comma", "a,\n" + b, nullptr, false, "", "", unparsable},
        {"no comma after a match ends too", a + "x\n" + b, "b", false, "", "b", unparsable},
        {"empty id", "," + b64(kKeyA) + "\n" + b, nullptr, false, "", "", unparsable},
        {"41-character id skipped", keyLine(std::string(41, 'i'), kKeyB) + a, nullptr, true, kKeyA, "a",
         "Key Id is longer than expected"},
        {"40-character id", keyLine(id40, kKeyB) + a, id40.c_str(), true, kKeyB, id40, nullptr},
        {"encoding 0", keyLine("a", kKeyA, "0"), "a", true, kKeyA, "a", nullptr},
        {"empty encoding", "a," + b64(kKeyA) + ",\n", "a", true, kKeyA, "a", nullptr},
        {"encoding 2", keyLine("a", kKeyA, "2") + b, nullptr, false, "", "a", "Illegal encoding value"},
        {"encoding text", keyLine("a", kKeyA, "x") + b, nullptr, false, "", "a", "Illegal encoding value"},
        {"bad Base64", "a,!!!!\n" + b, nullptr, false, "", "a", undecodable},
        // Twenty characters of key and sixty "=" decode to as many bytes as
        // there is padding: zero bytes, but the key's bytes were written.
        {"key decoding to zero bytes", "a," + b64(kKeyA).substr(0, 20) + std::string(60, '=') + "\n" + b, nullptr,
         false, "", "a", undecodable},
        {"key decoding to zero bytes, by id", "a," + b64(kKeyA).substr(0, 20) + std::string(60, '=') + "\n" + b, "a",
         false, "", "a", undecodable},
        // "$" separates the fields of a cipher string: such an id could never
        // be named by one, so the line is malformed.
        {"$ in the active id", "a$1," + b64(kKeyA) + "\n" + b, nullptr, false, "", "", unparsable},
        {"$ in an id before the one asked for", "a$1," + b64(kKeyA) + "\n" + b, "b", false, "", "b", unparsable},
        {"$ alone as the id", "$," + b64(kKeyA) + "\n" + b, nullptr, false, "", "", unparsable},
        {"empty value", "a,,0\n" + b, nullptr, false, "", "a", undecodable},
        // 88 Base64 characters need a capacity of 66: 63 bytes is the longest key.
        {"64-byte key", keyLine("a", std::string(64, 'k')), nullptr, false, "", "a", undecodable},
        {"63-byte key is selected", keyLine("a", std::string(63, 'k')), nullptr, true, std::string(63, 'k'), "a",
         nullptr},
        {"text ends at a zero byte", a + std::string("\0b,", 3) + b64(kKeyB) + "\n", "b", false, "", "b",
         "Failed to find required decryption key\" Id=\"b\" Operation=\"Decryption"},
        {"short key is selected", keyLine("a", "short") + b, nullptr, true, "short", "a", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        log->clear();
        Record cd;
        EXPECT_EQ(select(r.text, r.id, &cd), r.ok) << log->dump();
        EXPECT_EQ(std::string(reinterpret_cast<char*>(cd.priv_key), cd.priv_key_len), r.key);
        EXPECT_TRUE(r.ok || allZero(cd.priv_key, sizeof cd.priv_key));
        EXPECT_EQ(std::string(cd.key_id, cd.key_id_len), r.keyId);
        if (r.line != nullptr) {
            EXPECT_EQ(log->count(r.line), 1u) << log->dump();
        }
        cryptDataRelease(&cd);
        EXPECT_TRUE(allZero(cd.priv_key, sizeof cd.priv_key));
    }
    Record cd;
    cd.priv_key_size = 15;
    EXPECT_FAILS_LOGGING(getPrivateKey(&cd, kKeyA.data(), 16, true),
                         "Output buffer too short for key\" Current-Length=\"15\" Required-Length=\"16");
}

bool writeAll(int fd, const void* data, size_t n)
{
    for (auto* p = static_cast<const char*>(data); n > 0;) {
        const ssize_t w = write(fd, p, n);
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A random key known to the test only as needles for the memory scan: its
// first 15 bytes (raw) and their Base64 (text, 20 characters, no padding).
class SecretKey {
public:
    SecretKey()
    {
        // Straight from the kernel: the cipher library's generator keeps
        // what it hands out in buffers of its own.
        ssize_t got = 0;
        while (got < static_cast<ssize_t>(sizeof raw_)) {
            const ssize_t n = getrandom(raw_ + got, sizeof raw_ - static_cast<size_t>(got), 0);
            got += n > 0 ? n : 0;
        }
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text_), raw_, sizeof raw_);
        rawNeedle_ = std::make_unique<Needle>(raw_, sizeof raw_);
        textNeedle_ = std::make_unique<Needle>(text_, 20);
    }
    ~SecretKey() { wipe(); }
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    // Writes prefix, the key (raw or as text) and suffix, with no copy of
    // the key anywhere but the file.
    bool writeFile(const std::string& path, const std::string& prefix, bool raw, const std::string& suffix)
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool ok = fd >= 0 && writeAll(fd, prefix.data(), prefix.size()) &&
                        writeAll(fd, raw ? static_cast<void*>(raw_) : text_, raw ? sizeof raw_ : 20) &&
                        writeAll(fd, suffix.data(), suffix.size());
        return (fd < 0 || close(fd) == 0) && ok;
    }
    // Only the needles are kept from here on.
    void wipe()
    {
        OPENSSL_cleanse(raw_, sizeof raw_);
        OPENSSL_cleanse(text_, sizeof text_);
    }
    // Where a leftover of the key was found, or "".
    std::string leftover() const { return findInProcessMemory({rawNeedle_.get(), textNeedle_.get()}); }

private:
    unsigned char raw_[15];
    char text_[21];
    std::unique_ptr<Needle> rawNeedle_, textNeedle_;
};

// Every path of the key-file reader, failures first: once the call has
// returned, the key's bytes and its text are nowhere in the process's memory
// (freed buffers included) but in a record that succeeded, and not even
// there once it is released.
TEST_F(KeyFileTest, NoPathLeavesKeyMaterialInMemory)
{
    struct Row {
        const char* name;
        std::string prefix;
        bool raw; // the key itself rather than its Base64
        std::string suffix;
        const char* id; // null: the active key
        bool ok;
        bool bootstrap;
    } rows[] = {
        {"key decoding to zero bytes", "a,", false, std::string(60, '=') + "\n", nullptr, false, false},
        {"key decoding to zero bytes, by id", "a,", false, std::string(60, '=') + "\n", "a", false, false},
        {"undecodable value", "a,", false, "!!!!\n", nullptr, false, false},
        {"value too long for the key buffer", "a,", false, std::string(68, 'A') + "\n", nullptr, false, false},
        {"illegal encoding", "a,", false, ",2\n", nullptr, false, false},
        {"another id asked for", "a,", false, "\n", "b", false, false},
        {"behind a line that ends the search", "x\na,", false, "\n", "a", false, false},
        {"$ in the id", "a$1,", false, "\n", nullptr, false, false},
        {"wrapped, no bootstrap key", "a,", false, ",1\n", nullptr, false, false},
        {"wrapped, does not unwrap", "a,", false, ",1\n", nullptr, false, true},
        {"file too short", "", true, "", nullptr, false, false},
        {"file larger than the read buffer", "a,", false, "\n" + std::string(2u << 20, '\n'), "b", false, false},
        {"selected, then released", "a,", false, "\n", nullptr, true, false},
        {"bare key, then released", "", true, "!", nullptr, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        unlink(bootstrap.c_str());
        if (r.bootstrap) {
            provisionBootstrap();
        }
        SecretKey key;
        ASSERT_TRUE(key.writeFile(keyFile, r.prefix, r.raw, r.suffix));
        key.wipe();
        Record cd;
        if (r.id != nullptr) {
            std::strcpy(cd.key_id, r.id);
            cd.key_id_len = std::strlen(r.id);
        }
        EXPECT_EQ(r.id == nullptr ? getActivePrivateKey(&cd) : getPrivateKeyByID(&cd), r.ok) << log->dump();
        if (!r.ok) {
            EXPECT_EQ(key.leftover(), "") << "after the failed call";
        }
        cryptDataRelease(&cd);
        EXPECT_EQ(key.leftover(), "") << "after the record's release";
    }
}

class WrappedKeyTest : public KeyFileTest {
protected:
    void SetUp() override
    {
        KeyFileTest::SetUp();
        provisionBootstrap();
    }
    std::string wrapped(const std::string& key) { return wrapKey(bootstrapPair(), key); }
    bool decryptUnder(const std::string& id, const std::string& key)
    {
        const std::string cs = "{cipher}$" + id + "$1$" + b64(referenceEncrypt(key, "saltsalt", "wrapped"));
        char out[64];
        return decryptStringWithSystemKey(cs.c_str(), out, sizeof out) && std::string(out) == "wrapped";
    }
};

// Plain keys are never cached; a wrapped one misses, is put, then hits, until
// another wrapped key replaces the single entry.
TEST_F(WrappedKeyTest, MissThenHit)
{
    keys("w," + wrapped(kKeyW) + ",1\nv," + wrapped(kKeyB) + ",1\n" + keyLine("a", kKeyA));
    ASSERT_TRUE(decryptUnder("a", kKeyA));
    ASSERT_TRUE(decryptUnder("w", kKeyW) && decryptUnder("w", kKeyW) && decryptUnder("v", kKeyB));
    const std::vector<std::string> expect = {
        "Cache get request\" Id=\"w\" Result=\"Miss",
        "Cache remove request",
        "Cache put request\" Id=\"w\" Result=\"Success",
        "Cache get request\" Id=\"w\" Result=\"Hit",
        "Cache get request\" Id=\"v\" Result=\"Miss",
        "Cache remove request",
        "Cache put request\" Id=\"v\" Result=\"Success",
    };
    EXPECT_EQ(details(7), expect) << log->dump();

    // The active key unwraps for encryption too.
    char out[128];
    ASSERT_TRUE(encryptStringWithSystemKey("secret", out, sizeof out));
    std::string plain;
    ASSERT_TRUE(referenceDecrypt(kKeyW, unb64(out + 13), &plain));
    EXPECT_EQ(plain.substr(8), "secret");

    // A 40-character id is accepted but never cached: the put is refused.
    const std::string id(40, 'w');
    keys(id + "," + wrapped(kKeyW) + ",1\n");
    log->clear();
    ASSERT_TRUE(decryptUnder(id, kKeyW) && decryptUnder(id, kKeyW));
    EXPECT_EQ(log->count("Result=\"Miss"), 2u);
    EXPECT_EQ(log->count("Cache put request failed due to invalid key id length\" Id=\"" + id + "\" Length=\"40"), 2u);
    EXPECT_EQ(log->count("Cache put request\" Id=\"" + id + "\" Result=\"Failure"), 2u);
}

// Threads that keep replacing the single cache entry still get the right key.
TEST_F(WrappedKeyTest, CacheUnderConcurrentUse)
{
    keys("v," + wrapped(kKeyB) + ",1\n" + "w," + wrapped(kKeyW) + ",1\n");
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                const bool useV = (i + t) % 2 == 0;
                bad += decryptUnder(useV ? "v" : "w", useV ? kKeyB : kKeyW) ? 0 : 1;
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(bad.load(), 0) << log->dump();
    EXPECT_EQ(log->count("Result=\"Miss") + log->count("Result=\"Hit"), 36u);
}

// A line that does not unwrap fails alone; plain lines keep working.
TEST_F(WrappedKeyTest, UnwrapFailures)
{
    EVP_PKEY* other = generateRsa(1024);
    ASSERT_NE(other, nullptr);
    const char* undecryptable = "Failed to decrypt key\" Id=\"w\" Return=\"-1\" Reason=\"error:";
    const char* noBootstrap = "Bootstrap private failed to load";
    struct Row {
        const char* name;
        std::string value;
        const char* line;
        std::string bootstrapPem; // "-": removed
    } rows[] = {
        {"bad Base64", "!!!!", "Failed to Base64 decode key\" Id=\"w", ""},
        {"empty", "", "Failed to Base64 decode key\" Id=\"w", ""},
        {"wrapped for another key", wrapKey(other, kKeyW), undecryptable, ""},
        {"not wrapped", b64(kKeyW), undecryptable, ""},
        {"no bootstrap", wrapped(kKeyW), noBootstrap, "-"},
        {"corrupt bootstrap", wrapped(kKeyW), noBootstrap, "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        keys("w," + r.value + ",1\n" + keyLine("a", kKeyA));
        unlink(bootstrap.c_str());
        if (r.bootstrapPem.empty()) {
            provisionBootstrap();
        } else if (r.bootstrapPem != "-") {
            ASSERT_TRUE(writeFile(bootstrap, r.bootstrapPem));
        }
        log->clear();
        EXPECT_FALSE(decryptUnder("w", kKeyW));
        EXPECT_EQ(log->count(r.line), 1u) << log->dump();
        EXPECT_EQ(log->count("Found key id but failed to retrieve key\" Id=\"w\" Operation=\"Decryption"), 1u);
        EXPECT_TRUE(decryptUnder("a", kKeyA));
    }
    EVP_PKEY_free(other);
}

} // namespace
} // namespace sktest
