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

std::string encryptedPem()
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, bootstrapPair(), EVP_aes_128_cbc(), nullptr, 0, nullptr, const_cast<char*>("pass"));
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
}

TEST_F(BootstrapTest, LoadsTraditionalAndPkcs8PemOncePerRecord)
{
    for (bool traditional : {true, false}) {
        provisionBootstrap(traditional);
        Record cd;
        RSA* rsa = getBootstrapPrivate(&cd);
        ASSERT_NE(rsa, nullptr) << log->dump();
        EXPECT_EQ(cd.bootstrap_private, rsa);
        ASSERT_EQ(unlink(bootstrap.c_str()), 0);
        EXPECT_EQ(getBootstrapPrivate(&cd), rsa) << "read once per record";
        cryptDataRelease(&cd);
        EXPECT_EQ(cd.bootstrap_private, nullptr);
    }
}

// An encrypted PEM fails to load rather than ask for a pass phrase.
TEST_F(BootstrapTest, LoadFailures)
{
    EXPECT_EQ(getBootstrapPrivate(nullptr), nullptr);
    EXPECT_TRUE(log->has("CRYPT_DATA structure not provided"));
    const char* unreadable = "Failed to read RSA private key\" Reason=\"error:";
    struct Row {
        const char* name;
        std::string content; // "-": no file
        const char* line;
    } rows[] = {
        {"missing", "-", "Failed to read private key\" Reason=\"error:"},
        {"empty", "", unreadable},
        {"not PEM", "hello\n", unreadable},
        {"corrupt PEM", "-----BEGIN RSA PRIVATE KEY-----\nAAAAAAAA\n-----END RSA PRIVATE KEY-----\n", unreadable},
        {"public key only", "-----BEGIN PUBLIC KEY-----\nAAAAAAAA\n-----END PUBLIC KEY-----\n", unreadable},
        {"encrypted", encryptedPem(), unreadable},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        unlink(bootstrap.c_str());
        if (r.content != "-") {
            ASSERT_TRUE(writeFile(bootstrap, r.content));
        }
        log->clear();
        Record cd;
        EXPECT_EQ(getBootstrapPrivate(&cd), nullptr);
        EXPECT_EQ(cd.bootstrap_private, nullptr);
        EXPECT_EQ(log->count(r.line), 1u) << log->dump();
    }
}

TEST_F(BootstrapTest, WrappingUnderAPublicKey)
{
    provisionBootstrap();
    Record holder;
    RSA* pub = getBootstrapPrivate(&holder);
    ASSERT_NE(pub, nullptr);
    char wrapped[400];
    // A 2048-bit modulus gives 344 Base64 characters: 345 bytes exactly.
    EXPECT_FAILS_LOGGING(encryptKeyWithPublicKey("b", pub, wrapped, 344),
                         "Output buffer too small\" Current-Length=\"344\" Required-Length=\"345");
    ASSERT_TRUE(encryptKeyWithPublicKey("b", pub, wrapped, 345)) << log->dump();
    std::string key;
    ASSERT_TRUE(unwrapKey(bootstrapPair(), wrapped, &key));
    EXPECT_EQ(key, kKeyB);

    EXPECT_FAILS_LOGGING(encryptKeyWithPublicKey("c", pub, wrapped, sizeof wrapped),
                         "Failed to find required decryption key\" Id=\"c\" Operation=\"Decryption");
    EXPECT_FAILS_LOGGING(encryptKeyWithPublicKey("a", pub, nullptr, 400), "Output buffer not provided");
    EXPECT_FALSE(encryptKeyWithPublicKey(std::string(41, 'k').c_str(), pub, wrapped, sizeof wrapped));
    EXPECT_FAILS_LOGGING(encryptKeyWithPublicKey("a", nullptr, wrapped, sizeof wrapped), "Public key not provided");

    // Keys are at most 63 bytes, far below what OAEP carries under 2048 bits
    // (214), so the encryption failure is reached with a 512-bit key (22).
    EVP_PKEY* small = generateRsa(512);
    ASSERT_NE(small, nullptr);
    ASSERT_TRUE(writePrivatePem(small, bootstrap, true));
    keys(keyLine("a", std::string(63, 'k')));
    Record cd;
    RSA* smallPub = getBootstrapPrivate(&cd);
    ASSERT_NE(smallPub, nullptr);
    EXPECT_FALSE(encryptKeyWithPublicKey("a", smallPub, wrapped, sizeof wrapped));
    EXPECT_TRUE(log->has("Failed to encrypt key\" Modulus-Size=\"64\" Encrypted-Bytes=\"63\" Reason=\"error:"))
        << log->dump();
    EVP_PKEY_free(small);
}

} // namespace
} // namespace sktest
