#include "fixture.h"
#include "systemkey/crypto_funcs.h"

#include <cstring>
#include <openssl/pem.h>
#include <unistd.h>

namespace sktest {
namespace {

class BootstrapTest : public SystemKeyTest {
protected:
    void SetUp() override
    {
        SystemKeyTest::SetUp();
        keys(keyLine("a", kKeyA) + keyLine("b", kKeyB));
    }
};

TEST_F(BootstrapTest, LoadsTraditionalAndPkcs8PemOncePerRecord)
{
    for (bool traditional : {true, false}) {
        provisionBootstrap(traditional);
        CRYPT_DATA cd;
        cryptDataInit(&cd);
        RSA* rsa = getBootstrapPrivate(&cd);
        ASSERT_NE(rsa, nullptr) << log->dump();
        EXPECT_EQ(cd.bootstrap_private, rsa);
        ASSERT_EQ(unlink(bootstrap.c_str()), 0);
        EXPECT_EQ(getBootstrapPrivate(&cd), rsa) << "read once per record";
        cryptDataRelease(&cd);
        EXPECT_EQ(cd.bootstrap_private, nullptr);
    }
}

TEST_F(BootstrapTest, LoadFailures)
{
    EXPECT_EQ(getBootstrapPrivate(nullptr), nullptr);
    EXPECT_TRUE(log->has("CRYPT_DATA structure not provided"));

    struct Row {
        const char* name;
        const char* content; // null: no file
        const char* line;
    } rows[] = {
        {"missing", nullptr, "Failed to read private key\" Reason=\"error:"},
        {"empty", "", "Failed to read RSA private key\" Reason=\"error:"},
        {"not PEM", "hello\n", "Failed to read RSA private key\" Reason=\"error:"},
        {"corrupt PEM", "-----BEGIN RSA PRIVATE KEY-----\nAAAAAAAA\n-----END RSA PRIVATE KEY-----\n",
         "Failed to read RSA private key\" Reason=\"error:"},
        {"public key only", "-----BEGIN PUBLIC KEY-----\nAAAAAAAA\n-----END PUBLIC KEY-----\n",
         "Failed to read RSA private key\" Reason=\"error:"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        unlink(bootstrap.c_str());
        if (r.content != nullptr) {
            ASSERT_TRUE(writeFile(bootstrap, r.content));
        }
        log->clear();
        CRYPT_DATA cd;
        cryptDataInit(&cd);
        EXPECT_EQ(getBootstrapPrivate(&cd), nullptr);
        EXPECT_EQ(cd.bootstrap_private, nullptr);
        EXPECT_EQ(log->count(r.line), 1u) << log->dump();
        cryptDataRelease(&cd);
    }
}

// An encrypted PEM must fail to load rather than ask for a pass phrase.
TEST_F(BootstrapTest, EncryptedPemFailsWithoutPrompting)
{
    BIO* bio = BIO_new_file(bootstrap.c_str(), "w");
    ASSERT_NE(bio, nullptr);
    ASSERT_EQ(PEM_write_bio_PrivateKey(bio, bootstrapPair(), EVP_aes_128_cbc(), nullptr, 0, nullptr,
                                       const_cast<char*>("pass")),
              1);
    BIO_free(bio);
    CRYPT_DATA cd;
    cryptDataInit(&cd);
    EXPECT_EQ(getBootstrapPrivate(&cd), nullptr);
    EXPECT_TRUE(log->has("Failed to read RSA private key"));
    cryptDataRelease(&cd);
}

class WrapTest : public BootstrapTest {
protected:
    void SetUp() override
    {
        BootstrapTest::SetUp();
        provisionBootstrap();
        cryptDataInit(&holder);
        pub = getBootstrapPrivate(&holder);
        ASSERT_NE(pub, nullptr);
    }
    void TearDown() override
    {
        cryptDataRelease(&holder);
        BootstrapTest::TearDown();
    }
    CRYPT_DATA holder;
    RSA* pub = nullptr;
};

TEST_F(WrapTest, WrappedKeyUnwrapsToTheSameBytesAndDecrypts)
{
    char wrapped[345];
    ASSERT_TRUE(encryptKeyWithPublicKey("b", pub, wrapped, sizeof wrapped)) << log->dump();
    EXPECT_EQ(std::strlen(wrapped), 344u);
    std::string key;
    ASSERT_TRUE(unwrapKey(bootstrapPair(), wrapped, &key));
    EXPECT_EQ(key, kKeyB);

    // Written back as an encoding-1 line, the key decrypts what b encrypted.
    char cs[128];
    keys(keyLine("b", kKeyB));
    ASSERT_TRUE(encryptStringWithSystemKey("via wrap", cs, sizeof cs));
    keys("x," + b64("other key 16 byt") + "\nb," + std::string(wrapped) + ",1\n");
    char out[64];
    ASSERT_TRUE(decryptStringWithSystemKey(cs, out, sizeof out)) << log->dump();
    EXPECT_STREQ(out, "via wrap");
}

TEST_F(WrapTest, Failures)
{
    char wrapped[400];
    std::memset(wrapped, 'x', sizeof wrapped);
    EXPECT_FALSE(encryptKeyWithPublicKey("c", pub, wrapped, sizeof wrapped));
    EXPECT_TRUE(log->has("Failed to find required decryption key\" Id=\"c\" Operation=\"Decryption"));
    EXPECT_FALSE(encryptKeyWithPublicKey("a", pub, nullptr, 400));
    EXPECT_TRUE(log->has("Output buffer not provided"));
    EXPECT_FALSE(encryptKeyWithPublicKey("a", pub, wrapped, 344));
    EXPECT_TRUE(log->has("Output buffer too small\" Current-Length=\"344\" Required-Length=\"345"));
    EXPECT_FALSE(encryptKeyWithPublicKey(std::string(41, 'k').c_str(), pub, wrapped, sizeof wrapped));
    EXPECT_FALSE(encryptKeyWithPublicKey("a", nullptr, wrapped, sizeof wrapped));

    // Keys are at most 63 bytes, far below what OAEP carries under 2048 bits
    // (214), so the encryption failure is reached with a 512-bit key (22).
    EVP_PKEY* small = generateRsa(512);
    ASSERT_NE(small, nullptr);
    ASSERT_TRUE(writePrivatePem(small, bootstrap, true));
    keys(keyLine("a", std::string(63, 'k')));
    CRYPT_DATA cd;
    cryptDataInit(&cd);
    RSA* smallPub = getBootstrapPrivate(&cd);
    ASSERT_NE(smallPub, nullptr);
    log->clear();
    EXPECT_FALSE(encryptKeyWithPublicKey("a", smallPub, wrapped, sizeof wrapped));
    EXPECT_TRUE(log->has("Failed to encrypt key\" Modulus-Size=\"64\" Encrypted-Bytes=\"63\" Reason=\"error:"))
        << log->dump();
    cryptDataRelease(&cd);
    EVP_PKEY_free(small);
}

} // namespace
} // namespace sktest
