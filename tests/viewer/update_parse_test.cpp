// The signed manifest: strict base64, Ed25519 (RFC 8032's first vector) and
// every rule of parse, on manifests signed at test time by an independent
// signer.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "testutil.h"
#include "update/Crypto.h"
#include "update/Manifest.h"
#include "update/State.h"
#include "update_testutil.h"

using PVUpdate::ParseResult;
using Json = nlohmann::json;

namespace {

// Reads the hex two digits at a time into raw bytes. Because the loop needs both digits of a pair,
// a trailing odd digit is dropped.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Comparing results through these words makes a failing row print, for example, "bad-json" instead
// of an enum number.
const char* name(ParseResult r) { return PVUpdate::rawValue(r); }

}  // namespace

// Each row pairs an input with the bytes it must decode to. An empty optional means base64Strict
// must refuse the input.
TEST(UpdateCrypto, Base64StrictTable) {
  struct Row {
    std::string in;
    std::optional<std::string> out;
  };
  const Row rows[] = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"Zm9vYmFy", std::string("foobar")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"Zg=", std::nullopt},        // length
      {"Zg", std::nullopt},         // padding missing
      {"Z===", std::nullopt},       // too much padding
      {"Zh==", std::nullopt},       // bits under the padding
      {"Zm9=", std::nullopt},       // same, one pad
      {"Zg==Zm9v", std::nullopt},   // padding inside
      {"Zm=v", std::nullopt},       // "=" then a letter
      {"Zm9v\n", std::nullopt},     // line end
      {"Zm9v\r", std::nullopt},
      {" Zm9v", std::nullopt},      // blank
      {"Zm-v", std::nullopt},       // URL alphabet
      {"Zm_v", std::nullopt},
      {std::string("Zm\0v", 4), std::nullopt},
      {"Zm9\xc3\xa9", std::nullopt},
  };
  // Streaming the input makes a failing row say which string broke.
  for (const auto& r : rows) {
    EXPECT_EQ(PVUpdate::base64Strict(r.in), r.out) << r.in;
    // For each accepted row, encoding the decoded bytes must give back the exact input text. The
    // table therefore also pins down base64Encode's padding.
    if (r.out) {
      EXPECT_EQ(PVUpdate::base64Encode(*r.out), r.in);
    }
  }
}

// The key and signature come from the first vector, which signs an empty message. The test then
// shortens, lengthens or alters each part in turn.
TEST(UpdateCrypto, Rfc8032FirstVector) {
  const std::string pub = fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  std::string sig = fromHex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  // Guards the hex literal: a mistyped digit count would otherwise make every later check
  // meaningless.
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_TRUE(PVUpdate::ed25519KeyLoads(pub));
  EXPECT_TRUE(PVUpdate::ed25519Verify(pub, "", sig));
  EXPECT_FALSE(PVUpdate::ed25519Verify(pub, "x", sig));
  // A 31-byte key is refused rather than padded.
  EXPECT_FALSE(PVUpdate::ed25519Verify(pub.substr(0, 31), "", sig));
  EXPECT_FALSE(PVUpdate::ed25519Verify(pub, "", sig.substr(0, 63)));
  // Flipping one bit of byte 10 must break verification, even though the length and key are still
  // right.
  sig[10] = static_cast<char>(sig[10] ^ 1);
  EXPECT_FALSE(PVUpdate::ed25519Verify(pub, "", sig));
  EXPECT_FALSE(PVUpdate::ed25519KeyLoads(pub + "x"));
}

TEST(UpdateCrypto, Sha256MatchesKnownDigests) {
  EXPECT_EQ(PVUpdate::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Feeding "a" and then "bc" must give the same digest as "abc". This shows that update
  // accumulates across calls, with both a plain string and a string_view.
  PVUpdate::Sha256 h;
  h.update("a");
  h.update(std::string_view("bc"));
  EXPECT_EQ(h.hexFinal(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Each test gets a fresh temporary folder holding two generated key pairs. The manifest key signs
// the manifests, and the other key is for wrong-signer cases.
class UpdateParse : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = updtest::MissingSigningTools();
    // GTEST_SKIP in SetUp skips the test body, so machines without the signing tools report a skip
    // instead of a failure.
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    key_ = updtest::MakeKey(dir_.path(), "manifest");
    other_ = updtest::MakeKey(dir_.path(), "other");
    // An empty public key means key generation failed. Every later signature would be useless, so
    // the test stops here.
    ASSERT_FALSE(key_.pubB64.empty());
    ASSERT_FALSE(other_.pubB64.empty());
  }

  // A body that parses cleanly for "zider-ure". Each rule row edits its own fresh copy of it.
  static Json goodBody() {
    return Json::parse(R"({"v":1,"apps":{"zider-ure":{"latest":"mac-1.2.10","min_supported":"mac-1.0.0",
      "key":"zider-ure/Pravik Image 1.2.10.tar.zst",
      "sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","size":1234}}})");
  }

  // Each body signed by the manifest key and wrapped as served.
  std::vector<std::string> signedManifests(const std::vector<std::string>& bodies) {
    // All bodies are signed in one batch. The EXPECT lets the helper still return, so callers
    // assert the count themselves before indexing.
    const auto sigs = updtest::SignMany(dir_.path(), key_, bodies);
    EXPECT_EQ(sigs.size(), bodies.size());
    std::vector<std::string> out;
    // The served form is "PVUPD1 ", the base64 signature, one LF, then the body. The signature
    // covers the body alone.
    for (size_t i = 0; i < sigs.size(); ++i) out.push_back("PVUPD1 " + sigs[i] + "\n" + bodies[i]);
    return out;
  }

  // Parses as the application "zider-ure" with the fixture's manifest key as the configured key.
  std::pair<ParseResult, PVUpdate::Entry> parse(const std::string& bytes) {
    return PVUpdate::parse(bytes, "zider-ure", key_.pubB64);
  }

  pvtest::TempDir dir_;
  updtest::Key key_, other_;
};

TEST_F(UpdateParse, GoodManifestGivesItsEntry) {
  const auto m = signedManifests({goodBody().dump()});
  ASSERT_EQ(m.size(), 1u);
  const auto [res, e] = parse(m[0]);
  ASSERT_EQ(res, ParseResult::ok);
  EXPECT_EQ(e.latest, "mac-1.2.10");
  EXPECT_EQ(e.minSupported, "mac-1.0.0");
  EXPECT_EQ(e.key, "zider-ure/Pravik Image 1.2.10.tar.zst");
  EXPECT_EQ(e.sha256, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  EXPECT_EQ(e.size, 1234);
  // Another application's key sees no entry; the key in force is config's.
  EXPECT_EQ(PVUpdate::parse(m[0], "other", key_.pubB64).first, ParseResult::noApp);
  // Without the fixture's key, the same signed bytes are expected to give badFormat. The last test
  // also expects that result for keys that do not load.
  EXPECT_EQ(PVUpdate::parse(m[0], "zider-ure").first, ParseResult::badFormat);
  // The current version against latest: equal or newer ends "up-to-date".
  EXPECT_EQ(PVUpdate::compare("mac-1.2.10", e.latest), 0);
  EXPECT_EQ(PVUpdate::compare("mac-1.3.0", e.latest), 1);
  EXPECT_EQ(PVUpdate::compare("mac-1.2.9", e.latest), -1);
}

// Every body here carries a valid signature, so any result other than ok comes from the JSON and
// entry rules alone.
TEST_F(UpdateParse, EntryAndBodyRules) {
  struct Row {
    const char* what;
    std::function<void(Json&)> edit;
    ParseResult want;
  };
  auto entry = [](Json& j) -> Json& { return j["apps"]["zider-ure"]; };
  // The returned closures capture by value, so they outlive the call that built them.
  auto setKey = [&](const std::string& k) { return [=](Json& j) { entry(j)["key"] = k; }; };
  auto setSize = [&](const Json& v) { return [=](Json& j) { entry(j)["size"] = v; }; };
  // Adding the 8 characters of ".tar.zst", n81 is 81 characters and n82 is 82. The rows using them
  // show 81 is the longest name accepted after "zider-ure/".
  const std::string n81 = std::string(73, 'a') + ".tar.zst";
  const std::string n82 = std::string(74, 'a') + ".tar.zst";
  // Sizes of 2147483648 (2 GiB, 2^31) and 1 are expected to pass. One byte more, zero, negatives
  // and any non-integer JSON value are expected to fail. That includes 12.0, which nlohmann dumps
  // as a float.
  const std::vector<Row> rows = {
      {"extra keys ignored", [](Json& j) { j["x"] = 1; j["apps"]["zider-ure"]["y"] = {1, 2}; j["apps"]["q"] = 3; }, ParseResult::ok},
      {"v 1.0", [](Json& j) { j["v"] = 1.0; }, ParseResult::ok},
      {"v 1.9", [](Json& j) { j["v"] = 1.9; }, ParseResult::ok},
      {"v true", [](Json& j) { j["v"] = true; }, ParseResult::badJson},
      {"v string", [](Json& j) { j["v"] = "1"; }, ParseResult::badJson},
      {"v 2", [](Json& j) { j["v"] = 2; }, ParseResult::badJson},
      {"v 2.0", [](Json& j) { j["v"] = 2.0; }, ParseResult::badJson},
      {"v 0.99", [](Json& j) { j["v"] = 0.99; }, ParseResult::badJson},
      {"v 1e300", [](Json& j) { j["v"] = 1e300; }, ParseResult::badJson},
      {"v -1", [](Json& j) { j["v"] = -1; }, ParseResult::badJson},
      {"v missing", [](Json& j) { j.erase("v"); }, ParseResult::badJson},
      {"apps missing", [](Json& j) { j.erase("apps"); }, ParseResult::badJson},
      {"apps array", [](Json& j) { j["apps"] = Json::array(); }, ParseResult::badJson},
      {"no entry", [](Json& j) { j["apps"].erase("zider-ure"); }, ParseResult::noApp},
      {"entry a string", [](Json& j) { j["apps"]["zider-ure"] = "x"; }, ParseResult::noApp},
      {"key with blank", setKey("zider-ure/Viewer 1.2.tar.zst"), ParseResult::ok},
      {"name of 81", setKey("zider-ure/" + n81), ParseResult::ok},
      {"name of 82", setKey("zider-ure/" + n82), ParseResult::badEntry},
      {"hidden name", setKey("zider-ure/.hidden.tar.zst"), ParseResult::badEntry},
      {"folder in name", setKey("zider-ure/a/b.tar.zst"), ParseResult::badEntry},
      {"upper-case end", setKey("zider-ure/x.TAR.ZST"), ParseResult::badEntry},
      {"disk image", setKey("zider-ure/x.dmg"), ParseResult::badEntry},
      {"other app", setKey("other/x.tar.zst"), ParseResult::badEntry},
      {"end alone", setKey("zider-ure/.tar.zst"), ParseResult::badEntry},
      {"no prefix", setKey("x.tar.zst"), ParseResult::badEntry},
      {"other byte", setKey("zider-ure/a+b.tar.zst"), ParseResult::badEntry},
      {"key a number", [&](Json& j) { entry(j)["key"] = 5; }, ParseResult::badEntry},
      {"sha upper", [&](Json& j) { entry(j)["sha256"] = std::string(64, 'A'); }, ParseResult::badEntry},
      {"sha 63", [&](Json& j) { entry(j)["sha256"] = std::string(63, 'a'); }, ParseResult::badEntry},
      {"size 2 GiB", setSize(2147483648LL), ParseResult::ok},
      {"size 1", setSize(1), ParseResult::ok},
      {"size past 2 GiB", setSize(2147483649LL), ParseResult::badEntry},
      {"size 0", setSize(0), ParseResult::badEntry},
      {"size -1", setSize(-1), ParseResult::badEntry},
      {"size 12.5", setSize(12.5), ParseResult::badEntry},
      {"size 12.0", setSize(12.0), ParseResult::badEntry},
      {"size string", setSize("12"), ParseResult::badEntry},
      {"size largest", setSize(18446744073709551615ULL), ParseResult::badEntry},
      {"size missing", [&](Json& j) { entry(j).erase("size"); }, ParseResult::badEntry},
      {"latest short", [&](Json& j) { entry(j)["latest"] = "mac-1.2"; }, ParseResult::badEntry},
      {"min missing", [&](Json& j) { entry(j).erase("min_supported"); }, ParseResult::badEntry},
  };
  std::vector<std::string> bodies;
  for (const auto& r : rows) {
    Json j = goodBody();
    // Each row edits its own copy, so the edits never leak from one row into the next.
    r.edit(j);
    bodies.push_back(j.dump());
  }
  // Bodies as text, where a Json value cannot say it.
  const std::vector<std::pair<std::string, ParseResult>> raw = {
      {"[1]", ParseResult::badJson},
      {"\"x\"", ParseResult::badJson},
      {"", ParseResult::badJson},
      {"{\"v\":1,\"apps\":{}} x", ParseResult::badJson},
      {"{\"v\":1,\"apps\":{\"zider-ure\":{\"latest\":\"\xff\"}}}", ParseResult::badJson},
      {"{\"v\":1e3,\"apps\":{}}", ParseResult::badJson},
      {"{\"v\":1,\"apps\":{}}", ParseResult::noApp},
  };
  // Raw bodies follow the rows, so the raw body at index i is manifest rows.size() + i.
  for (const auto& [b, want] : raw) bodies.push_back(b);
  const auto m = signedManifests(bodies);
  ASSERT_EQ(m.size(), bodies.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_STREQ(name(parse(m[i]).first), name(rows[i].want)) << rows[i].what;
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto [res, e] = parse(m[rows.size() + i]);
    EXPECT_STREQ(name(res), name(raw[i].second)) << raw[i].first;
    // Every raw body fails, and with it parse is expected to hand back a default Entry, not a
    // partly filled one.
    EXPECT_EQ(e, PVUpdate::Entry());
  }
}

TEST_F(UpdateParse, HeaderSignatureAndKeyRules) {
  const std::string body = goodBody().dump();
  const auto good = signedManifests({body});
  ASSERT_EQ(good.size(), 1u);
  // Skips the 7 characters of "PVUPD1 " and takes the base64 signature. A 64-byte signature is 22
  // four-character groups, which is 88 characters.
  const std::string sig = good[0].substr(7, 88);
  std::string tampered = good[0];
  // Replacing the body's closing brace breaks the JSON too. The row expects badSignature, so the
  // signature must be checked before the body is parsed.
  tampered.back() = '.';
  const std::string byOther = "PVUPD1 " + updtest::Sign(dir_.path(), other_, body) + "\n" + body;
  // Signing over the whole served file, header included, must not verify against the body alone.
  const std::string overFile = "PVUPD1 " + updtest::Sign(dir_.path(), key_, good[0]) + "\n" + body;
  const std::string overHeader = "PVUPD1 " + updtest::Sign(dir_.path(), key_, "PVUPD1 \n" + body) + "\n" + body;
  // 63 bytes encode to 84 characters. This row expects badFormat, not badSignature, so a signature
  // of the wrong length is refused before any verification.
  const std::string shortSig = "PVUPD1 " + PVUpdate::base64Encode(std::string(63, 'x')) + "\n" + body;
  struct Row {
    const char* what;
    std::string bytes;
    ParseResult want;
  };
  const std::vector<Row> rows = {
      {"good", good[0], ParseResult::ok},
      {"no blank", "PVUPD1" + good[0].substr(7), ParseResult::badFormat},
      {"lower case", "pvupd1 " + good[0].substr(7), ParseResult::badFormat},
      {"CRLF", "PVUPD1 " + sig + "\r\n" + body, ParseResult::badFormat},
      {"no LF", "PVUPD1 " + sig, ParseResult::badFormat},
      {"blank in signature", "PVUPD1  " + sig + "\n" + body, ParseResult::badFormat},
      {"63-byte signature", shortSig, ParseResult::badFormat},
      {"empty", "", ParseResult::badFormat},
      {"body changed", tampered, ParseResult::badSignature},
      {"other key", byOther, ParseResult::badSignature},
      {"signed over the file", overFile, ParseResult::badSignature},
      {"signed over header and body", overHeader, ParseResult::badSignature},
  };
  for (const auto& r : rows) EXPECT_STREQ(name(parse(r.bytes).first), name(r.want)) << r.what;

  // A configured key that does not load refuses every manifest as bad-format.
  for (const std::string& k : {std::string(), std::string("not base64"), PVUpdate::base64Encode(std::string(31, 'k')),
                              PVUpdate::base64Encode(std::string(33, 'k')), key_.pubB64 + "\n"})
    EXPECT_EQ(PVUpdate::parse(good[0], "zider-ure", k).first, ParseResult::badFormat) << k;
}

TEST_F(UpdateParse, SizeLimitIsExactly64KiB) {
  // Blanks before the body's closing brace bring each file to the size wanted.
  const std::string body = goodBody().dump();
  // The header is 7 bytes of "PVUPD1 ", 88 signature characters and one LF, which makes 96 bytes
  // in front of the body.
  const size_t head = 7 + 88 + 1;
  // Cuts the body's closing brace and adds spaces before it again, so the whole file reaches the
  // total. For 65536 the spaces number 65536 - 96 - body.size().
  auto padded = [&](size_t total) { return body.substr(0, body.size() - 1) + std::string(total - head - body.size(), ' ') + "}"; };
  const auto m = signedManifests({padded(65536), padded(65537)});
  ASSERT_EQ(m.size(), 2u);
  ASSERT_EQ(m[0].size(), 65536u);
  ASSERT_EQ(m[1].size(), 65537u);
  EXPECT_EQ(parse(m[0]).first, ParseResult::ok);
  // One byte over 65536 gives badFormat even though the signature and JSON are both valid.
  EXPECT_EQ(parse(m[1]).first, ParseResult::badFormat);
}

// These exact strings are what rawValue reports for each result, so they are checked letter for
// letter.
TEST(UpdateParseResult, RawValuesAreTheEventWords) {
  EXPECT_STREQ(PVUpdate::rawValue(ParseResult::ok), "ok");
  EXPECT_STREQ(PVUpdate::rawValue(ParseResult::badFormat), "bad-format");
  EXPECT_STREQ(PVUpdate::rawValue(ParseResult::badSignature), "bad-manifest-sig");
  EXPECT_STREQ(PVUpdate::rawValue(ParseResult::badJson), "bad-json");
  EXPECT_STREQ(PVUpdate::rawValue(ParseResult::noApp), "no-app");
  EXPECT_STREQ(PVUpdate::rawValue(ParseResult::badEntry), "bad-entry");
}
