#include "fixture.h"
#include "systemkey/crypto_funcs.h"
#include "systemkey/crypto_steps.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>
#include <sys/stat.h>

namespace sktest {
namespace {

class KeyFileTest : public SystemKeyTest {
protected:
    // Selects from the text directly: the active key, or the key `id`.
    bool select(const std::string& text, const char* id, CRYPT_DATA* cd)
    {
        cryptDataInit(cd);
        if (id != nullptr) {
            std::strcpy(cd->key_id, id);
            cd->key_id_len = std::strlen(id);
        }
        return getPrivateKey(cd, text.data(), text.size(), id == nullptr);
    }
};

TEST_F(KeyFileTest, ReadsTheWholeFileAndTerminatesIt)
{
    keys("abc,def\n");
    std::string buf(SYSTEMKEY_MAX_FILE_SIZE + 1, 'x');
    size_t len = 99;
    ASSERT_TRUE(readSystemKeyFile(&buf[0], SYSTEMKEY_MAX_FILE_SIZE, &len));
    EXPECT_EQ(len, 8u);
    EXPECT_STREQ(buf.c_str(), "abc,def\n");
}

TEST_F(KeyFileTest, MissingFile)
{
    char buf[8] = "xxxxxxx";
    size_t len = 5;
    EXPECT_FALSE(readSystemKeyFile(buf, 7, &len));
    EXPECT_EQ(buf[0], '\0');
    EXPECT_TRUE(log->has("Detail=\"Error opening system key file\""));
    char out[64];
    EXPECT_FALSE(encryptStringWithSystemKey("x", out, sizeof out));
}

// A directory opens but cannot be read.
TEST_F(KeyFileTest, UnreadableFile)
{
    systemkey_setKeyFilePath(dir.path().c_str());
    char buf[32];
    size_t len = 0;
    EXPECT_FALSE(readSystemKeyFile(buf, 31, &len));
    EXPECT_TRUE(log->has("Detail=\"Didn't read what we expected to from the system key file\""));
}

TEST_F(KeyFileTest, LargerThanTheBufferIsReadInPart)
{
    keys(std::string(100, 'k'));
    char buf[11];
    size_t len = 0;
    ASSERT_TRUE(readSystemKeyFile(buf, 10, &len));
    EXPECT_EQ(len, 10u);
    EXPECT_STREQ(buf, "kkkkkkkkkk");
    EXPECT_TRUE(log->has("Key file is larger than read buffer\" File-Size=\"100\" Buffer-Size=\"10\""));
}

TEST_F(KeyFileTest, TwoMebibytesAreCutAtTheLimit)
{
    std::string text = keyLine("a", kKeyA) + std::string(2 * 1048576 - 27, '\n');
    keys(text);
    char out[128];
    ASSERT_TRUE(encryptStringWithSystemKey("x", out, sizeof out));
    EXPECT_EQ(std::strncmp(out, "{cipher}$a$1$", 13), 0);
    EXPECT_EQ(log->count("Key file is larger than maximum size limit\" File-Size=\"2097152\" "
                         "Max-Size=\"1048576\"\""),
              1u)
        << log->dump();
    EXPECT_FALSE(log->has("larger than read buffer"));
}

TEST_F(KeyFileTest, SizesOfTheWholeFile)
{
    struct Row {
        std::string text;
        bool ok;
        const char* line;
    } rows[] = {
        {"", false, "File too short\" Current-Length=\"0"},
        {"0123456789abcde", false, "File too short\" Current-Length=\"15"},
        {kKeyA, true, nullptr},
    };
    for (const Row& r : rows) {
        keys(r.text);
        log->clear();
        char out[128];
        EXPECT_EQ(encryptStringWithSystemKey("x", out, sizeof out), r.ok) << r.text.size();
        if (r.line != nullptr) {
            EXPECT_TRUE(log->has(r.line)) << log->dump();
        }
    }
}

TEST_F(KeyFileTest, BareKeyAnswersEveryIdAsZero)
{
    CRYPT_DATA cd;
    ASSERT_TRUE(select(kKeyA, "someid", &cd));
    EXPECT_STREQ(cd.key_id, "0");
    EXPECT_EQ(cd.key_id_len, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cd.priv_key), cd.priv_key_len), kKeyA);
    cryptDataRelease(&cd);

    cryptDataInit(&cd);
    cd.priv_key_size = 15;
    EXPECT_FALSE(getPrivateKey(&cd, kKeyA.data(), 16, true));
    EXPECT_TRUE(log->has("Output buffer too short for key\" Current-Length=\"15\" Required-Length=\"16"));
}

// Line rules, for the active key and for a key by id.
TEST_F(KeyFileTest, LineRules)
{
    const std::string a = keyLine("a", kKeyA);
    const std::string b = keyLine("b", kKeyB);
    const std::string id40(40, 'i');
    const std::string id41(41, 'i');
    struct Row {
        const char* name;
        std::string text;
        const char* id; // null: the active key
        bool ok;
        std::string key;
        std::string keyId;
        const char* line;
    } rows[] = {
        {"first line is active", a + b, nullptr, true, kKeyA, "a", nullptr},
        {"by id", a + b, "b", true, kKeyB, "b", nullptr},
        {"CR LF and empty lines", "\r\n\r\n" + std::string("a,") + b64(kKeyA) + "\r\r\nb," + b64(kKeyB) + "\r\n",
         "b", true, kKeyB, "b", nullptr},
        {"first match wins", a + "a," + b64(kKeyB) + "\n", "a", true, kKeyA, "a", nullptr},
        {"whole ids compared", keyLine("ab", kKeyB) + a, "a", true, kKeyA, "a", nullptr},
        {"longer id does not match", keyLine("ab", kKeyB), "a", false, "", "a",
         "Failed to find required decryption key\" Id=\"a\" Operation=\"Decryption"},
        {"not found by id", a + b, "c", false, "", "c",
         "Failed to find required decryption key\" Id=\"c\" Operation=\"Decryption"},
        {"no lines at all", std::string(20, '\n'), nullptr, false, "", "",
         "Failed to find the active encryption key\" Operation=\"Encryption"},
        {"no comma ends the search", "x\n" + a, nullptr, false, "", "", "Failed to parse key file"},
        {"nothing after the comma", "a,\n" + b, nullptr, false, "", "", "Failed to parse key file"},
        {"no comma after a match ends too", a + "x\n" + b, "b", false, "", "b", "Failed to parse key file"},
        {"empty id", "," + b64(kKeyA) + "\n" + b, nullptr, false, "", "", "Failed to parse key file"},
        {"41-character id skipped", keyLine(id41, kKeyB) + a, nullptr, true, kKeyA, "a",
         "Key Id is longer than expected"},
        {"40-character id", keyLine(id40, kKeyB) + a, id40.c_str(), true, kKeyB, id40, nullptr},
        {"encoding 0", keyLine("a", kKeyA, "0"), "a", true, kKeyA, "a", nullptr},
        {"empty encoding", "a," + b64(kKeyA) + ",\n", "a", true, kKeyA, "a", nullptr},
        {"encoding 2", keyLine("a", kKeyA, "2") + b, nullptr, false, "", "a", "Illegal encoding value"},
        {"encoding text", keyLine("a", kKeyA, "x") + b, nullptr, false, "", "a", "Illegal encoding value"},
        {"bad Base64", "a,!!!!\n" + b, nullptr, false, "", "a", "Failed to Base64 decode key\" Id=\"a"},
        {"empty value", "a,,0\n" + b, nullptr, false, "", "a", "Failed to Base64 decode key\" Id=\"a"},
        // 88 Base64 characters need a capacity of 66: 63 bytes is the longest key.
        {"64-byte key", keyLine("a", std::string(64, 'k')), nullptr, false, "", "a",
         "Failed to Base64 decode key\" Id=\"a"},
        {"63-byte key is selected", keyLine("a", std::string(63, 'k')), nullptr, true, std::string(63, 'k'),
         "a", nullptr},
        {"text ends at a zero byte", keyLine("a", kKeyA) + std::string("\0b,", 3) + b64(kKeyB) + "\n", "b", false,
         "", "b", "Failed to find required decryption key\" Id=\"b\" Operation=\"Decryption"},
        {"short key is selected", keyLine("a", "short") + b, nullptr, true, "short", "a", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        log->clear();
        CRYPT_DATA cd;
        EXPECT_EQ(select(r.text, r.id, &cd), r.ok) << log->dump();
        if (r.ok) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(cd.priv_key), cd.priv_key_len), r.key);
        } else {
            EXPECT_TRUE(allZero(cd.priv_key, sizeof cd.priv_key));
        }
        EXPECT_EQ(std::string(cd.key_id, cd.key_id_len), r.keyId);
        if (r.line != nullptr) {
            EXPECT_EQ(log->count(r.line), 1u) << log->dump();
        }
        cryptDataRelease(&cd);
        EXPECT_TRUE(allZero(cd.priv_key, sizeof cd.priv_key));
    }
}

TEST_F(KeyFileTest, KeysOfTheWrongLengthAreRefusedByTheCipher)
{
    for (const std::string& key : {std::string("short"), std::string(17, 'k'), std::string(63, 'k')}) {
        keys(keyLine("a", key) + keyLine("b", kKeyB));
        log->clear();
        char out[128];
        EXPECT_FALSE(encryptStringWithSystemKey("x", out, sizeof out));
        EXPECT_TRUE(log->has("Private key value has incorrect length\" Current-Length=\"" +
                             std::to_string(key.size()) + "\" Required-Length=\"16"))
            << log->dump();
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
    std::vector<std::string> traces()
    {
        std::vector<std::string> t;
        for (const auto& l : log->lines()) {
            if (l.first == 7) {
                t.push_back(detailOf(l.second));
            }
        }
        return t;
    }
};

TEST_F(WrappedKeyTest, MissThenHit)
{
    keys(keyLine("a", kKeyA) + "w," + wrapped(kKeyW) + ",1\n");
    ASSERT_TRUE(decryptUnder("w", kKeyW));
    ASSERT_TRUE(decryptUnder("w", kKeyW));
    const std::vector<std::string> expect = {
        "Cache get request\" Id=\"w\" Result=\"Miss",
        "Cache remove request",
        "Cache put request\" Id=\"w\" Result=\"Success",
        "Cache get request\" Id=\"w\" Result=\"Hit",
    };
    EXPECT_EQ(traces(), expect) << log->dump();
}

TEST_F(WrappedKeyTest, TheCacheHoldsOneKey)
{
    keys("v," + wrapped(kKeyB) + ",1\n" + "w," + wrapped(kKeyW) + ",1\n");
    ASSERT_TRUE(decryptUnder("v", kKeyB));
    ASSERT_TRUE(decryptUnder("w", kKeyW));
    ASSERT_TRUE(decryptUnder("v", kKeyB));
    EXPECT_EQ(log->count("Result=\"Miss"), 3u) << log->dump();
    EXPECT_EQ(log->count("Result=\"Hit"), 0u);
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
                if (!decryptUnder(useV ? "v" : "w", useV ? kKeyB : kKeyW)) {
                    ++bad;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(bad.load(), 0) << log->dump();
    EXPECT_EQ(log->count("Result=\"Miss") + log->count("Result=\"Hit"), 36u);
}

TEST_F(WrappedKeyTest, PlainKeysAreNotCached)
{
    keys(keyLine("a", kKeyA));
    ASSERT_TRUE(decryptUnder("a", kKeyA));
    EXPECT_TRUE(traces().empty()) << log->dump();
}

// A 40-character id is accepted but never cached: the put is refused.
TEST_F(WrappedKeyTest, FortyCharacterIdsAreUnwrappedEveryTime)
{
    const std::string id(40, 'w');
    keys(id + "," + wrapped(kKeyW) + ",1\n");
    ASSERT_TRUE(decryptUnder(id, kKeyW));
    ASSERT_TRUE(decryptUnder(id, kKeyW));
    EXPECT_EQ(log->count("Result=\"Miss"), 2u);
    EXPECT_EQ(log->count("Cache put request failed due to invalid key id length\" Id=\"" + id +
                         "\" Length=\"40"),
              2u);
    EXPECT_EQ(log->count("Cache put request\" Id=\"" + id + "\" Result=\"Failure"), 2u);
}

TEST_F(WrappedKeyTest, ActiveWrappedKeyEncrypts)
{
    keys("w," + wrapped(kKeyW) + ",1\n");
    char out[128];
    ASSERT_TRUE(encryptStringWithSystemKey("secret", out, sizeof out));
    std::string plain;
    ASSERT_TRUE(referenceDecrypt(kKeyW, unb64(out + 13), &plain));
    EXPECT_EQ(plain.substr(8), "secret");
}

TEST_F(WrappedKeyTest, UnwrapFailures)
{
    EVP_PKEY* other = generateRsa(1024);
    ASSERT_NE(other, nullptr);
    struct Row {
        const char* name;
        std::string value;
        const char* line;
    } rows[] = {
        {"bad Base64", "!!!!", "Failed to Base64 decode key\" Id=\"w"},
        {"empty", "", "Failed to Base64 decode key\" Id=\"w"},
        {"wrapped for another key", wrapKey(other, kKeyW), "Failed to decrypt key\" Id=\"w\" Return=\"-1\" Reason=\"error:"},
        {"not wrapped", b64(kKeyW), "Failed to decrypt key\" Id=\"w\" Return=\"-1\" Reason=\"error:"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        keys("w," + r.value + ",1\n" + keyLine("a", kKeyA));
        log->clear();
        EXPECT_FALSE(decryptUnder("w", kKeyW));
        EXPECT_EQ(log->count(r.line), 1u) << log->dump();
        EXPECT_EQ(log->count("Found key id but failed to retrieve key\" Id=\"w\" Operation=\"Decryption"), 1u);
    }
    EVP_PKEY_free(other);
}

TEST_F(WrappedKeyTest, MissingOrCorruptBootstrapOnlyBreaksWrappedLines)
{
    keys(keyLine("a", kKeyA) + "w," + wrapped(kKeyW) + ",1\n");
    for (const char* content : {static_cast<const char*>(nullptr), "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n"}) {
        if (content == nullptr) {
            ASSERT_EQ(unlink(bootstrap.c_str()), 0);
        } else {
            ASSERT_TRUE(writeFile(bootstrap, content));
        }
        log->clear();
        EXPECT_FALSE(decryptUnder("w", kKeyW));
        EXPECT_TRUE(log->has(content == nullptr ? "Failed to read private key\" Reason=\"error:"
                                                : "Failed to read RSA private key\" Reason=\"error:"))
            << log->dump();
        EXPECT_TRUE(log->has("Bootstrap private failed to load"));
        EXPECT_TRUE(decryptUnder("a", kKeyA));
    }
}

} // namespace
} // namespace sktest
