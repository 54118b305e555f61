// The documents and marketing commands against a scripted cloud.
#include "designs/documents.h"

#include <gtest/gtest.h>

#include "designs/script.h"

namespace pelko::designs {
namespace {

using testing::ToolScript;

Json parse(const char* text) {
  return Json::parse(text);
}

TEST(DocsIds, RefuseWithTheirLabelsBeforeAnyCall) {
  ToolScript cloud;
  auto call = cloud.caller();
  // One character over the longest id allowed. The call at the end of this test uses 100
  // characters and goes through, which fixes the limit from both sides.
  std::string long_id(101, 'a');
  EXPECT_EQ(fetch_doc_spaces(call, "a b").error(), "This workspace is not one Pelko gave.");
  EXPECT_EQ(docs_tree(call, "acme", "s.1").error(), "This space is not one Pelko gave.");
  EXPECT_EQ(docs_read(call, "acme", long_id).error(), "This document is not one Pelko gave.");
  EXPECT_EQ(docs_versions(call, "acme", "").error(), "This document is not one Pelko gave.");
  // For a page version the label follows the kind, so a bad id is called a creative here and would
  // be called a document for "doc".
  EXPECT_EQ(page_version_text(call, "creative", "acme", "c\xc3\xa9", 1).error(),
            "This creative is not one Pelko gave.");
  EXPECT_EQ(marketing_creatives(call, "acme", "c/1").error(),
            "This campaign is not one Pelko gave.");
  EXPECT_TRUE(cloud.calls().empty());

  cloud.answer("read_document", parse(R"({"id":"d","markdown":"# T"})"));
  EXPECT_EQ(*docs_read(call, "acme", std::string(100, 'd')),
            parse(R"({"id":"d","markdown":"# T"})"));
  EXPECT_EQ(cloud.calls().at(0).second,
            (Json{{"workspace", "acme"}, {"id", std::string(100, 'd')}}));
}

TEST(DocsRestore, SavesTheOlderTextSignedAsUndo) {
  ToolScript cloud;
  // Both ids are bad as well, yet the message is about the version, so a version of 0 is refused
  // before the ids are checked.
  EXPECT_EQ(docs_restore(cloud.caller(), "bad ws", "bad id", 0).error(),
            "There is no earlier version to go back to.");
  EXPECT_TRUE(cloud.calls().empty());

  // The text must be a string. Null, a number, a missing key or an answer that is no object stops
  // the command after the read, so a document is never overwritten with nothing.
  for (const char* version : {R"({"markdown":null})", R"({"markdown":3})", "{}", "[]"}) {
    ToolScript bad;
    bad.answer("get_document_version", parse(version));
    EXPECT_EQ(docs_restore(bad.caller(), "acme", "d", 2).error(),
              "Pelko sent a version without its text.");
    EXPECT_EQ(bad.tools(), std::vector<std::string>{"get_document_version"});
  }

  ToolScript ok;
  // An empty string is still a text and is saved as such. The old title is not sent along, so only
  // the markdown goes back.
  ok.answer("get_document_version", parse(R"({"markdown":"","title":"Old"})"));
  ok.answer("save_document", parse(R"({"version":4})"));
  EXPECT_EQ(*docs_restore(ok.caller(), "acme", "d", 2), parse(R"({"version":4})"));
  EXPECT_EQ(ok.calls()[0].second, parse(R"({"workspace":"acme","id":"d","version":2})"));
  EXPECT_EQ(ok.calls()[1].second, (Json{{"workspace", "acme"},
                                        {"id", "d"},
                                        {"agent", "Pelko Desktop (undo)"},
                                        {"markdown", ""}}));
}

TEST(PageVersionText, ReadsTheVersionOfEachKind) {
  ToolScript doc;
  doc.answer("get_document_version", parse(R"({"markdown":"line"})"));
  // A version without text reads as an empty string here, while docs_restore refuses it: showing
  // nothing loses nothing, but saving it would.
  doc.answer("get_document_version", parse(R"({"title":"no text"})"));
  EXPECT_EQ(*page_version_text(doc.caller(), "doc", "acme", "d", 3), Json("line"));
  EXPECT_EQ(*page_version_text(doc.caller(), "doc", "acme", "d", -1), Json(""));
  // The number goes to the cloud as given, even -1. For documents there is no range check on this
  // side.
  EXPECT_EQ(doc.calls()[1].second, parse(R"({"workspace":"acme","id":"d","version":-1})"));

  // The kinds must match exactly, so "Doc" is refused like any unknown kind, before a call is
  // made.
  for (const char* kind : {"ux", "Doc", ""}) {
    ToolScript none;
    EXPECT_EQ(page_version_text(none.caller(), kind, "acme", "d", 1).error(),
              "This page has no versions to compare here.");
    EXPECT_TRUE(none.calls().empty());
  }

  ToolScript creative;
  // The float 3.0 does not match version 3, and of the two integer entries the first wins.
  creative.answer("get_creative", parse(R"({"versions":[
      {"number":3.0,"copy":{"a":{"headline":"float"}}},
      {"number":3,"copy":{"a":{"headline":"first"}}},
      {"number":3,"copy":{"a":{"headline":"second"}}}]})"));
  EXPECT_EQ(*page_version_text(creative.caller(), "creative", "acme", "c", 3),
            Json("[A]\nheadline: first"));
  EXPECT_EQ(page_version_text(creative.caller(), "creative", "acme", "c", 4).error(),
            "There is no such version.");
  // The request carries no version number: the whole creative is read and the version is picked
  // from its list on this side.
  EXPECT_EQ(creative.calls()[0].second, parse(R"({"workspace":"acme","id":"c"})"));
}

TEST(CreativeVersionText, WritesSortedKeysAndTheThreeTexts) {
  struct Case {
    const char* version;
    const char* text;
  };
  // Sections come in key order under an upper-cased heading, "a" before "b" whatever the input
  // order. Empty texts and unknown fields such as "other" are left out, but a section without any
  // text keeps its heading. Upper-casing covers more than ASCII, so the German sharp s becomes SS.
  // A version without a "copy" object gives an empty text.
  const std::vector<Case> cases = {
      {R"({"copy":{"b":{"headline":"X"},"a":{"caption":"Y"}}})",
       "[A]\ncaption: Y\n[B]\nheadline: X"},
      {R"({"copy":{"x":{"cta":"Go","headline":"H","caption":"","other":"o"}}})",
       "[X]\nheadline: H\ncta: Go"},
      {R"({"copy":{"ab":{},"a":5}})", "[A]\n[AB]"},
      {"{\"copy\":{\"\xc3\x9f\":{}}}", "[SS]"},
      {R"({"copy":[1]})", ""},
      {"{}", ""},
      {"7", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(creative_version_text(parse(c.version)), c.text) << c.version;
}

TEST(MarketingCreatives, CompletesEachWithItsNewestVersion) {
  ToolScript cloud;
  cloud.answer("list_creatives",
               parse(R"([{"id":"c1","name":"One","version":"old"},{"id":"c2"},{"id":"c3"}])"));
  // One answer for each listed creative, in list order. For c1 the highest number wins although it
  // is not last in the list.
  cloud.answer("get_creative", parse(R"({"versions":[
      {"number":1,"copy":"v1","templateKey":"t1","author":"a1"},
      {"number":3,"copy":"v3","templateKey":"t3","author":"a3"},
      {"number":2,"copy":"v2","templateKey":"t2","author":"a2"}]})"));
  cloud.answer("get_creative", parse(R"({"versions":[{"copy":"only"}]})"));
  cloud.answer("get_creative", parse(R"({"versions":[]})"));
  auto got = marketing_creatives(cloud.caller(), "acme", "camp");
  ASSERT_TRUE(got) << got.error();
  // The version's number is written over the "version" that the listing gave, "old" for c1. For c2
  // the only version has no number but is used all the same, and what it lacks becomes null. With
  // no versions at all, as for c3, all four fields are null.
  EXPECT_EQ(*got, parse(R"([
      {"id":"c1","name":"One","copy":"v3","templateKey":"t3","version":3,"author":"a3"},
      {"id":"c2","copy":"only","templateKey":null,"version":null,"author":null},
      {"id":"c3","copy":null,"templateKey":null,"version":null,"author":null}])"));
  EXPECT_EQ(cloud.calls()[0].second, parse(R"({"workspace":"acme","campaign":"camp"})"));
  EXPECT_EQ(cloud.calls()[2].second, parse(R"({"workspace":"acme","id":"c2"})"));

  // Only a bare array counts as a listing. The wrapped "items" form is not unwrapped here, so it
  // gives an empty result and no creative is read.
  for (const char* listed : {R"({"items":[{"id":"c1"}]})", "null", "[]"}) {
    ToolScript other;
    other.answer("list_creatives", parse(listed));
    EXPECT_EQ(*marketing_creatives(other.caller(), "acme", "camp"), Json::array());
    EXPECT_EQ(other.calls().size(), 1u);
  }

  ToolScript bad;
  // The id 7 is not a string and is refused when its turn comes, after c1 has been read. The
  // command then gives the error alone, not the part already completed.
  bad.answer("list_creatives", parse(R"([{"id":"c1"},{"id":7}])"));
  bad.answer("get_creative", parse("{}"));
  EXPECT_EQ(marketing_creatives(bad.caller(), "acme", "camp").error(),
            "This creative is not one Pelko gave.");
}

// On equal numbers the later entry wins, the reverse of page_version_text, which takes the first
// match. An empty list, or a value that is no list, has no latest version.
TEST(LatestCreativeVersion, LaterWinsTies) {
  auto got =
      latest_creative_version(parse(R"([{"number":3,"n":"a"},{"number":3,"n":"b"},{"number":2}])"));
  EXPECT_EQ((*got)["n"], "b");
  EXPECT_FALSE(latest_creative_version(parse("[]")));
  EXPECT_FALSE(latest_creative_version(parse("{}")));
}

TEST(MarketingRestore, SendsTheVersionsPresentFields) {
  ToolScript cloud;
  // The entry numbered 2.0 is passed over, as its brief would show. From the integer match the
  // null brief is not sent, nor are "author" and "extra", and the new version is signed as an
  // undo.
  cloud.answer("get_creative", parse(R"({"versions":[
      {"number":2.0,"brief":"float"},
      {"number":2,"brief":null,"copy":{"a":{}},"templateKey":"t","author":"x","extra":1}]})"));
  cloud.answer("save_creative_version", parse(R"({"number":5})"));
  EXPECT_EQ(*marketing_restore(cloud.caller(), "acme", "c", 2), parse(R"({"number":5})"));
  EXPECT_EQ(cloud.calls()[1].second, (Json{{"workspace", "acme"},
                                           {"id", "c"},
                                           {"agent", "Pelko Desktop (undo)"},
                                           {"copy", {{"a", Json::object()}}},
                                           {"templateKey", "t"}}));

  // Unlike docs_restore, this command reads the creative even for 0 and -1 and then finds no
  // match. The single call shows that nothing was saved.
  for (std::int64_t version : {0, -1, 4}) {
    ToolScript none;
    none.answer("get_creative", parse(R"({"versions":[{"number":2}]})"));
    EXPECT_EQ(marketing_restore(none.caller(), "acme", "c", version).error(),
              "There is no such earlier version to go back to.");
    EXPECT_EQ(none.calls().size(), 1u);
  }
}

}  // namespace
}  // namespace pelko::designs
