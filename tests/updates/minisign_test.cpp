/*
 * Checks the reading of minisign keys and signatures and the verifying of data against them. Each
 * test makes its own random `TestKey`, lets it write key and signature texts, parses those and
 * passes the results to `verify`. The refusal tests change one thing at a time, such as the data,
 * the comment, the key or its id, so that the error text shows which check stopped it.
 */
#include "updates/minisign.h"

#include <gtest/gtest.h>

#include "test_signing.h"

namespace pelko::testing {
namespace {

namespace ms = updates::minisign;

using namespace std::string_literals;
// The `s` suffix takes the length from the literal. Without it the string would end at the \x00,
// and the bytes after it would go untested.
const std::string kData = "the package bytes\n\x00\x01\xff"s;

// Two signature forms, two wrappings of the signature and two of the key give eight verifications.
// Both parsers must therefore tell for themselves whether they were given the file's text or the
// base64 of it.
TEST(Minisign, VerifiesBothSignatureFormsInEveryWrapping) {
  TestKey key;
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    std::string file = key.signature_file(kData, prehashed);
    for (const std::string& sig_text : {file, base64(file)}) {
      auto sig = ms::parse_signature(sig_text);
      ASSERT_TRUE(sig) << sig.error();
      EXPECT_EQ(sig->prehashed, prehashed);
      EXPECT_EQ(sig->trusted_comment, "timestamp:1700000000\tfile:pkg");
      for (const std::string& key_text : {key.public_key_file(), key.config_pubkey()}) {
        auto pk = ms::parse_public_key(key_text);
        ASSERT_TRUE(pk) << pk.error();
        EXPECT_TRUE(ms::verify(*pk, *sig, kData));
      }
    }
  }
}

TEST(Minisign, TheKeyLineAloneIsAKey) {
  TestKey key;
  std::string file = key.public_key_file();
  // Cutting after the first newline drops the untrusted comment and leaves the base64 line with
  // its own line end.
  std::string line = file.substr(file.find('\n') + 1);
  auto pk = ms::parse_public_key(line);
  ASSERT_TRUE(pk) << pk.error();
  EXPECT_EQ(pk->key_id, key.key_id());
}

TEST(Minisign, RefusesChangedDataCommentsAndOtherKeys) {
  TestKey key;
  auto pk = ms::parse_public_key(key.config_pubkey());
  ASSERT_TRUE(pk);

  for (bool prehashed : {true, false}) {
    auto sig = ms::parse_signature(key.signature_file(kData, prehashed));
    ASSERT_TRUE(sig);
    EXPECT_EQ(ms::verify(*pk, *sig, kData + "x").error(),
              "The update's signature does not match the downloaded package.");
    EXPECT_EQ(ms::verify(*pk, *sig, kData.substr(0, 5)).error(),
              "The update's signature does not match the downloaded package.");

    // The signature over the data still fits here. What fails is the second signature, which
    // covers the first one together with the trusted comment, so a single added space is enough.
    auto changed_comment = *sig;
    changed_comment.trusted_comment += " ";
    EXPECT_EQ(ms::verify(*pk, changed_comment, kData).error(),
              "The trusted comment of the update's signature does not verify.");
  }

  // Another key under the same id: the signature itself fails.
  TestKey other;
  // With equal ids the comparison of ids passes, so the refusal has to come from the signature
  // check.
  other.set_key_id(key.key_id());
  auto by_other = ms::parse_signature(other.signature_file(kData));
  ASSERT_TRUE(by_other);
  EXPECT_EQ(ms::verify(*pk, *by_other, kData).error(),
            "The update's signature does not match the downloaded package.");

  // A signature by a key of another id names both ids.
  TestKey stranger;
  stranger.set_key_id({1, 2, 3, 4, 5, 6, 7, 8});
  auto by_stranger = ms::parse_signature(stranger.signature_file(kData));
  ASSERT_TRUE(by_stranger);
  // The id is printed as a little-endian number, last byte first: the bytes 1 to 8 read
  // 0807060504030201.
  EXPECT_EQ(ms::verify(*pk, *by_stranger, kData).error(),
            "The update was signed with key 0807060504030201, not with the trusted key " +
                ms::key_id_text(key.key_id()) + ".");
}

TEST(Minisign, RefusesTextsThatAreNoKeyOrSignature) {
  TestKey key;
  std::string sig = key.signature_file(kData);
  std::string unknown_algorithm = sig;
  // "ED" is base64 "RUQ"; "Ex" is "RXg".
  auto line = unknown_algorithm.find('\n') + 1;
  // Three base64 characters carry 18 bits: the two algorithm bytes and the top two bits of the key
  // id. The length stays right, so parsing gets as far as the algorithm and reports that instead
  // of a malformed signature.
  unknown_algorithm.replace(line, 3, "RXg");

  // `rfind` is needed for the cut, because the first match of "trusted comment" lies inside
  // "untrusted comment". The last text has all four lines, but its base64 parts decode to three
  // bytes each, far short of a signature.
  for (std::string text :
       {std::string(), std::string("not a signature"), sig.substr(0, sig.rfind("trusted comment")),
        std::string("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ms::parse_signature(text).error(),
              "The update's signature is not a minisign signature.");
  }
  EXPECT_EQ(ms::parse_signature(unknown_algorithm).error(),
            "The update's signature uses an unknown algorithm.");

  // "RWQ" is just the beginning of a key line, `sig` is a well-formed file of the other kind, and
  // the last text is valid base64 around something that is no key file.
  for (std::string text : {std::string(), std::string("RWQ"), sig, base64("hello")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ms::parse_public_key(text).error(), "The update key is not a minisign public key.");
  }
}

TEST(Minisign, ThePlaceholderKeyOfTheConfigurationVerifiesNothing) {
  // A key of zeros, as the configuration carries until a release build sets the real one.
  std::string zeros = "Ed" + std::string(40, '\0');
  auto pk = ms::parse_public_key("untrusted comment: placeholder\n" + base64(zeros) + "\n");
  ASSERT_TRUE(pk) << pk.error();
  TestKey key;
  // Taking over the id gets the signature past the comparison of ids, so the refusal below must
  // come from the verification itself.
  key.set_key_id(pk->key_id);
  auto sig = ms::parse_signature(key.signature_file(kData));
  ASSERT_TRUE(sig);
  EXPECT_FALSE(ms::verify(*pk, *sig, kData));
}

}  // namespace
}  // namespace pelko::testing
