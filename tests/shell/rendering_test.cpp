// The choice between the GL paths and the software ones, from the renderer a probe reports.
#include "shell/rendering.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelko::shell {
namespace {

// Checks how facts about the display and a few environment variables turn into a rendering choice.
// The first two tests are plain tables: one feeds hand-made display facts to is_software_gl, the
// other feeds that verdict to choose_rendering. The fixture tests then run prepare_rendering and
// probe_display against the real process environment, which they overwrite and the fixture puts
// back. Those two share state through the environment, so what a step sets is what the next one
// reads.
TEST(Rendering, SoftwareGlIsADisplayWithoutDirectRenderingOrAForcedSoftwarePath) {
  using Kind = DisplayFacts::Kind;
  // GLX alone proves nothing: this list has it, but none of DRI2, DRI3 or NV-GLX, and the row
  // expects software even though its last flag is true.
  const std::vector<std::string> xvfb = {"BIG-REQUESTS", "Composite", "GLX",    "MIT-SHM",
                                         "Present",      "RANDR",     "RENDER", "XFIXES"};
  const std::vector<std::string> intel = {"BIG-REQUESTS", "DRI2", "DRI3", "GLX", "Present"};
  const std::vector<std::string> dri2_only = {"DRI2", "GLX"};
  const std::vector<std::string> nvidia = {"GLX", "NV-CONTROL", "NV-GLX", "RANDR"};
  // Each name misses a real one by an added character or by case, so a prefix, substring or
  // case-blind comparison would wrongly report hardware here.
  const std::vector<std::string> near_names = {"DRI3X", "xDRI2", "NV-GLX-", "dri3"};
  struct Case {
    const char* what;
    DisplayFacts display;
    const char* always_software;  // LIBGL_ALWAYS_SOFTWARE, null when unset
    bool software;
  };
  // The variable can only force software, not hardware: "1" overrules a DRI3 server, while "0",
  // "false" and the empty string leave the verdict to the display, so Xvfb with "0" is still
  // software.
  const Case cases[] = {
      {"Xvfb", {Kind::x11, xvfb, true}, nullptr, true},
      {"X server with DRI3", {Kind::x11, intel, false}, nullptr, false},
      {"X server with DRI2 only", {Kind::x11, dri2_only, true}, nullptr, false},
      {"NVIDIA's X server", {Kind::x11, nvidia, false}, nullptr, false},
      {"names that only look alike", {Kind::x11, near_names, true}, nullptr, true},
      {"unreachable X server", {Kind::x11, {}, true}, nullptr, true},
      {"Wayland with a render node", {Kind::wayland, {}, true}, nullptr, false},
      {"Wayland without one", {Kind::wayland, {}, false}, nullptr, true},
      {"no display", {Kind::none, {}, true}, nullptr, true},
      {"forced", {Kind::x11, intel, true}, "1", true},
      {"forced on Wayland", {Kind::wayland, {}, true}, "true", true},
      {"forced off", {Kind::x11, intel, true}, "0", false},
      {"set empty", {Kind::x11, intel, true}, "", false},
      {"set false", {Kind::wayland, {}, true}, "false", false},
      {"not forced back onto Xvfb's missing GPU", {Kind::x11, xvfb, true}, "0", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_software_gl(c.display, c.always_software), c.software) << c.what;
  }
}

TEST(Rendering, SoftwareGlMeansCairoAndNoWebAccelerationAndThePersonsRendererStays) {
  struct Case {
    bool software_gl, gsk_set;
    bool cairo, web_acceleration;
  };
  // All four inputs: Cairo needs software GL and no renderer set, while web acceleration depends
  // on software GL alone. With both flags true neither is chosen.
  const Case cases[] = {
      {false, false, false, true},
      {false, true, false, true},
      {true, false, true, false},
      {true, true, false, false},
  };
  for (const Case& c : cases) {
    Rendering chosen = choose_rendering(c.software_gl, c.gsk_set);
    EXPECT_EQ(chosen.software_gl, c.software_gl);
    EXPECT_EQ(chosen.cairo, c.cairo) << c.software_gl << c.gsk_set;
    EXPECT_EQ(chosen.web_acceleration, c.web_acceleration) << c.software_gl << c.gsk_set;
  }
}

// Restores the variables the start-up reads and sets.
class RenderingEnvironment : public ::testing::Test {
 protected:
  // An unset variable is saved as nullopt, apart from one set to the empty string. The value is
  // copied because a later setenv may invalidate the pointer getenv returned.
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // Runs even when a fatal assertion ends the test body early, so changed variables do not leak
  // into the next test.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

 private:
  // A variable that a test of this fixture changes must be listed here, or its change outlives the
  // test.
  static constexpr const char* kNames[] = {"GSK_RENDERER", "LIBGL_ALWAYS_SOFTWARE", "DISPLAY",
                                           "WAYLAND_DISPLAY", "GDK_BACKEND"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Forcing software GL makes the outcome independent of the machine the test runs on.
TEST_F(RenderingEnvironment, StartUpSetsCairoForSoftwareGlAndKeepsThePersonsRenderer) {
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::unsetenv("GSK_RENDERER");
  Rendering chosen = prepare_rendering();
  EXPECT_TRUE(chosen.cairo);
  EXPECT_FALSE(chosen.web_acceleration);
  ASSERT_NE(std::getenv("GSK_RENDERER"), nullptr);
  // The choice is handed on through the environment. On the next call this value must not count as
  // the person's own: software GL with a renderer set would give cairo false.
  EXPECT_STREQ(std::getenv("GSK_RENDERER"), "cairo");
  // A second shell of the process finds its own value again.
  EXPECT_TRUE(prepare_rendering().cairo);

  ::setenv("GSK_RENDERER", "ngl", 1);
  // Software GL is still forced here, so web acceleration stays off although the person's renderer
  // is kept.
  chosen = prepare_rendering();
  EXPECT_FALSE(chosen.cairo);
  EXPECT_FALSE(chosen.web_acceleration);
  EXPECT_STREQ(std::getenv("GSK_RENDERER"), "ngl");
}

// The rows fix the order of choice: with both displays named and no backend, or "*", Wayland wins;
// a backend list is tried from the left, skipping one without a display, so "x11,wayland" without
// DISPLAY gives Wayland.
TEST_F(RenderingEnvironment, TheProbeFollowsTheBackendGtkPicks) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* backend;
    DisplayFacts::Kind kind;
  };
  using Kind = DisplayFacts::Kind;
  // The X display named is never reached, so its extensions stay empty.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, Kind::none},
      {"", "", nullptr, Kind::none},
      {":987", nullptr, nullptr, Kind::x11},
      {":987", "wayland-987", nullptr, Kind::wayland},
      {":987", "wayland-987", "x11", Kind::x11},
      {":987", "wayland-987", "*", Kind::wayland},
      {":987", nullptr, "wayland", Kind::none},
      {nullptr, "wayland-987", "x11,wayland", Kind::wayland},
      {":987", "wayland-987", "x11,wayland", Kind::x11},
      {":987", "wayland-987", "broadway", Kind::none},
  };
  for (const Case& c : cases) {
    // Null removes the variable while "" sets it empty, which keeps the first two rows distinct.
    // Each row writes all three variables, so nothing is left over from the row before.
    auto put = [](const char* name, const char* value) {
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    };
    put("DISPLAY", c.display);
    put("WAYLAND_DISPLAY", c.wayland);
    put("GDK_BACKEND", c.backend);
    DisplayFacts facts = probe_display();
    EXPECT_EQ(facts.kind, c.kind) << (c.display ? c.display : "-") << " "
                                  << (c.wayland ? c.wayland : "-") << " "
                                  << (c.backend ? c.backend : "-");
    EXPECT_TRUE(facts.x11_extensions.empty());
  }
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("GDK_BACKEND");
  ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
  ::unsetenv("GSK_RENDERER");
  // With no display and nothing forced, the missing display alone must lead to software GL, and
  // the unset GSK_RENDERER lets Cairo be chosen.
  Rendering chosen = prepare_rendering();
  EXPECT_TRUE(chosen.software_gl);
  EXPECT_TRUE(chosen.cairo);
  EXPECT_FALSE(chosen.web_acceleration);
}

}  // namespace
}  // namespace pelko::shell
