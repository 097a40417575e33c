/*
 * Checks how control names become slot numbers and layers for two pad families that number their
 * knobs differently. The table tests look names up directly; the profile tests take a Profile from
 * TwelveKeyThreeKnob or K884xProfile, bend a field or the Controls map where a case needs it, and
 * compare validate() or slotAndLayer() with an exact value or error text. slotAndLayer() reports
 * an invalid profile ahead of a missing control, so a case about the control needs a profile that
 * passes validation.
 */
#include "ch57/profile.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace ch57 {
namespace {

TEST(ControlTables, SlotsPerFamily) {
  struct Case {
    std::string_view control;
    int k8890;  // 0: not in the table
    int k884x;
  };
  constexpr Case cases[] = {
      {"key1", 1, 1},           {"key12", 12, 12},        {"knob-left", 13, 16},    {"knob1-left", 13, 16},
      {"knob-press", 14, 17},   {"knob1-right", 15, 18},  {"knob2-left", 16, 19},   {"knob2-right", 18, 21},
      {"knob3-left", 19, 22},   {"knob3-right", 21, 24},  {"knob4-left", 0, 13},    {"knob4-press", 0, 14},
      {"knob4-right", 0, 15},   {"key13", 0, 0},          {"knob", 0, 0},
  };
  // Returns 0 for a name the table lacks. That is unambiguous because slots start at 1, and the
  // optional from K884xSlot is folded to 0 in the same way below.
  auto in8890 = [](std::string_view control) {
    for (const ControlSlot& e : K8890ControlTable()) {
      if (e.Control == control) return static_cast<int>(e.Slot);
    }
    return 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    EXPECT_EQ(in8890(c.control), c.k8890);
    auto slot = K884xSlot(c.control);
    EXPECT_EQ(slot ? static_cast<int>(*slot) : 0, c.k884x);
  }
  // 12 keys, nine knob positions and a second spelling for each position of the first knob make 24
  // names for 21 slots. The other family has a fourth knob, hence 27 names.
  EXPECT_EQ(K8890ControlTable().size(), 24u);
  EXPECT_EQ(K884xControlTable().size(), 27u);
}

// knob4 comes before knob1 in slot order, so a formula such as 13 + 3 * (knob - 1) would give 13
// for knob1 where the table has 16. A knob number outside 1..4 gives an empty result rather than a
// neighbouring slot.
TEST(ControlTables, K884xKnobSlots) {
  EXPECT_EQ(K884xKnobSlots(1), (std::array<std::uint8_t, 3>{16, 17, 18}));
  EXPECT_EQ(K884xKnobSlots(2), (std::array<std::uint8_t, 3>{19, 20, 21}));
  EXPECT_EQ(K884xKnobSlots(3), (std::array<std::uint8_t, 3>{22, 23, 24}));
  EXPECT_EQ(K884xKnobSlots(4), (std::array<std::uint8_t, 3>{13, 14, 15}));
  EXPECT_FALSE(K884xKnobSlots(0));
  EXPECT_FALSE(K884xKnobSlots(5));
}

TEST(Profiles, BuiltInProfilesAreValid) {
  Profile k8890 = TwelveKeyThreeKnob(1);
  EXPECT_EQ(k8890.VID, 0x1189);
  EXPECT_EQ(k8890.PID, 0x8890);
  EXPECT_EQ(k8890.Variant, Variant::k8890);
  // One name per slot: 12 keys and nine knob positions. The knob1- spellings stay out because
  // validate() refuses a map that names a slot twice.
  EXPECT_EQ(k8890.Controls.size(), 21u);
  EXPECT_FALSE(k8890.Controls.contains("knob1-left"));
  EXPECT_TRUE(k8890.validate());

  for (int kind : {0, 9, 10, 11}) {
    SCOPED_TRACE(kind);
    Profile p = K884xProfile(0x8842, kind, 2);
    EXPECT_EQ(p.VID, 0x514C);
    EXPECT_EQ(p.PID, 0x8842);
    EXPECT_EQ(p.Layer, 2);
    EXPECT_EQ(p.Variant, kind < 10 ? Variant::k884xFE : Variant::k884xFD);
    EXPECT_EQ(p.Controls.size(), 24u);
    EXPECT_TRUE(p.validate());
  }
}

TEST(Profiles, Validate) {
  // Takes the profile by value, so the shared base profiles stay unchanged from case to case.
  auto with = [](Profile p, std::map<Control, std::uint8_t> controls) {
    p.Controls = std::move(controls);
    return p;
  };
  Profile k8890 = TwelveKeyThreeKnob(1);
  Profile k884x = K884xProfile(0x8850, 11, 1);
  // Keeps the identity and slots of the K884x profile and changes the variant alone; the error
  // still names 514c:8850 because its text follows VID and PID.
  Profile k884xAs8890 = k884x;
  k884xAs8890.Variant = Variant::k8890;
  Profile layer16 = TwelveKeyThreeKnob(16);
  Profile layerNegative = K884xProfile(0x8830, 0, -1);
  Profile pid8841 = K884xProfile(0x8841, 0, 1);
  Profile vid1189 = K884xProfile(0x8830, 0, 1);
  vid1189.VID = 0x1189;
  Profile wrongVID8890 = k8890;
  wrongVID8890.VID = 0x8089;

  const std::string badK8890 = "unsupported CH57 profile 1189:8890 or control slots";
  const std::string badK884x = "unsupported CH57 profile 514c:8850 or control slots";
  struct Case {
    const char* name;
    Profile profile;
    std::string want;  // "" passes
  };
  // An 8890 map must hold keys from key1 without a gap, whole knobs of three positions, and knobs
  // in order from the first: key1, key2, key4 fails at the missing key3. A K884x map may have
  // gaps, such as key3 with knob3-left, as long as it is not empty, each name has its table's slot
  // and no slot appears twice.
  const std::vector<Case> cases{
      {"three keys and one knob", with(k8890, {{"key1", 1}, {"key2", 2}, {"key3", 3}, {"knob-left", 13},
                                               {"knob-press", 14}, {"knob-right", 15}}), ""},
      {"knob only", with(k8890, {{"knob1-left", 13}, {"knob1-press", 14}, {"knob1-right", 15}}), ""},
      {"8890 gap at key3", with(k8890, {{"key1", 1}, {"key2", 2}, {"key4", 4}}), badK8890},
      {"8890 knob without right", with(k8890, {{"key1", 1}, {"knob-left", 13}, {"knob-press", 14}}), badK8890},
      {"8890 knob2 without knob1",
       with(k8890, {{"key1", 1}, {"knob2-left", 16}, {"knob2-press", 17}, {"knob2-right", 18}}), badK8890},
      {"8890 empty", with(k8890, {}), badK8890},
      {"8890 wrong slot", with(k8890, {{"key1", 2}}), badK8890},
      {"8890 knob4 unknown", with(k8890, {{"key1", 1}, {"knob4-left", 13}}), badK8890},
      {"8890 one knob twice",
       with(k8890, {{"knob-left", 13}, {"knob1-left", 13}, {"knob-press", 14}, {"knob-right", 15}}), badK8890},
      {"8890 identity on 514c", [&] { Profile p = k8890; p.VID = 0x514C; return p; }(), ""},
      {"8890 wrong vendor", wrongVID8890, "unsupported CH57 profile 8089:8890 or control slots"},
      {"K884x gaps are fine", with(k884x, {{"key3", 3}, {"knob3-left", 22}}), ""},
      {"K884x empty", with(k884x, {}), badK884x},
      {"K884x 8890 slot", with(k884x, {{"knob-left", 13}}), badK884x},
      {"K884x one knob twice", with(k884x, {{"knob-left", 16}, {"knob1-left", 16}}), badK884x},
      {"K884x on vendor 1189", vid1189, ""},
      {"K884x pid 8841", pid8841, "unsupported CH57 profile 514c:8841 or control slots"},
      {"K884x identity with the 8890 variant", k884xAs8890, badK884x},
      {"layer 16", layer16, "unsupported CH57 layer 16"},
      {"negative layer", layerNegative, "unsupported CH57 layer -1"},
      {"layer 15", TwelveKeyThreeKnob(15), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = c.profile.validate();
    if (c.want.empty()) {
      // gtest evaluates the streamed message when the check fails, so error() is not called on a
      // valid result.
      EXPECT_TRUE(valid) << valid.error().Text();
    } else {
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error().Text(), c.want);
    }
  }
}

TEST(Profiles, SlotAndLayer) {
  struct Case {
    const char* name;
    Profile profile;
    Control control;
    SlotAndLayer want;
  };
  // Holds just the knob1- names, so knob-right has to be found through the alias, the reverse of
  // the default map.
  Profile knob1Spelled = TwelveKeyThreeKnob(1);
  knob1Spelled.Controls = {{"knob1-left", 13}, {"knob1-press", 14}, {"knob1-right", 15}};
  // Layer 0 comes back as 1, so a profile made with layer 0 addresses the first layer; 15 is the
  // highest that passes.
  const std::vector<Case> cases{
      {"K884x knob1 alias", K884xProfile(0x8850, 11, 1), "knob1-left", {16, 1}},
      {"K884x knob4", K884xProfile(0x8850, 11, 1), "knob4-left", {13, 1}},
      {"8890 knob1 alias", TwelveKeyThreeKnob(1), "knob1-press", {14, 1}},
      {"alias the other way", knob1Spelled, "knob-right", {15, 1}},
      {"layer 0 is layer 1", TwelveKeyThreeKnob(0), "key12", {12, 1}},
      {"layer 15", K884xProfile(0x8830, 0, 15), "knob3-right", {24, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto at = c.profile.slotAndLayer(c.control);
    ASSERT_TRUE(at) << at.error().Text();
    EXPECT_EQ(*at, c.want);
  }

  auto missing = TwelveKeyThreeKnob(1).slotAndLayer("knob4-left");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "unsupported CH57 control \"knob4-left\"");
  auto noAliasForKnob2 = K884xProfile(0x8850, 11, 1).slotAndLayer("knob-2-left");
  ASSERT_FALSE(noAliasForKnob2);
  EXPECT_EQ(noAliasForKnob2.error().Text(), "unsupported CH57 control \"knob-2-left\"");
  // A broken profile is reported as such, even for a control it lacks.
  auto invalid = TwelveKeyThreeKnob(16).slotAndLayer("knob9");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Text(), "unsupported CH57 layer 16");
}

// The limit depends on variant and controls together: three keys with one knob on the 8890 variant
// have it, while the same map as k884xFE, six keys without a knob, and the full 12-key map do not.
TEST(Profiles, LimitedMultiStrokeModifiers) {
  Profile threeKey = TwelveKeyThreeKnob(1);
  threeKey.Controls = {{"key1", 1}, {"key2", 2}, {"key3", 3}, {"knob-left", 13}, {"knob-press", 14}, {"knob-right", 15}};
  EXPECT_TRUE(threeKey.hasLimitedMultiStrokeModifiers());

  Profile threeKeyK884x = threeKey;
  threeKeyK884x.Variant = Variant::k884xFE;
  EXPECT_FALSE(threeKeyK884x.hasLimitedMultiStrokeModifiers());

  Profile sixKeys = TwelveKeyThreeKnob(1);
  sixKeys.Controls = {{"key1", 1}, {"key2", 2}, {"key3", 3}, {"key4", 4}, {"key5", 5}, {"key6", 6}};
  EXPECT_FALSE(sixKeys.hasLimitedMultiStrokeModifiers());
  EXPECT_FALSE(TwelveKeyThreeKnob(1).hasLimitedMultiStrokeModifiers());
}

}  // namespace
}  // namespace ch57
