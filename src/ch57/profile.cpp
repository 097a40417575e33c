/*
 * Maps control names to device slots for both pad families and checks that a profile's controls
 * fit its family. Static tables are the single source: the profile builders copy from them,
 * validation compares against them, and lookups search them. Looking up a control validates the
 * whole profile first, so a slot is never handed out from a profile that fails. The rest picks the
 * K884x variant, the default K884x layout and the LED mode byte.
 */
#include "ch57/profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "base/message.h"
#include "base/text.h"
#include "ch57/match.h"

namespace ch57 {

namespace {

constexpr std::string_view kBadProfile = "unsupported CH57 profile {:04x}:{:04x} or control slots";
constexpr std::string_view kBadLayer = "unsupported CH57 layer {}";
constexpr std::string_view kBadControl = "unsupported CH57 control {}";

// The 8890 firmware names knob 1 both with and without its number.
constexpr std::array<ControlSlot, 24> k8890Controls{{
    {"key1", 1},        {"key2", 2},         {"key3", 3},         {"key4", 4},
    {"key5", 5},        {"key6", 6},         {"key7", 7},         {"key8", 8},
    {"key9", 9},        {"key10", 10},       {"key11", 11},       {"key12", 12},
    {"knob-left", 13},  {"knob-press", 14},  {"knob-right", 15},
    {"knob1-left", 13}, {"knob1-press", 14}, {"knob1-right", 15},
    {"knob2-left", 16}, {"knob2-press", 17}, {"knob2-right", 18},
    {"knob3-left", 19}, {"knob3-press", 20}, {"knob3-right", 21},
}};

constexpr std::array<ControlSlot, 27> kK884xControls{{
    {"key1", 1},        {"key2", 2},         {"key3", 3},         {"key4", 4},
    {"key5", 5},        {"key6", 6},         {"key7", 7},         {"key8", 8},
    {"key9", 9},        {"key10", 10},       {"key11", 11},       {"key12", 12},
    {"knob4-left", 13}, {"knob4-press", 14}, {"knob4-right", 15},
    {"knob-left", 16},  {"knob-press", 17},  {"knob-right", 18},
    {"knob1-left", 16}, {"knob1-press", 17}, {"knob1-right", 18},
    {"knob2-left", 19}, {"knob2-press", 20}, {"knob2-right", 21},
    {"knob3-left", 22}, {"knob3-press", 23}, {"knob3-right", 24},
}};

constexpr int kKeySlots = 12;
constexpr int k8890KnobTriples = 3;

// Exact, case-sensitive search; an unknown name gives no slot.
std::optional<std::uint8_t> slotIn(std::span<const ControlSlot> table, std::string_view control) {
  for (const ControlSlot& entry : table) {
    if (entry.Control == control) return entry.Slot;
  }
  return std::nullopt;
}

// Every entry is a control of the table on its own slot, and no slot is
// reached twice (so a profile cannot carry both knob-left and knob1-left).
bool controlsFitTable(const std::map<Control, std::uint8_t>& controls, std::span<const ControlSlot> table,
                      std::set<std::uint8_t>& taken) {
  if (controls.empty()) return false;
  for (const auto& [control, slot] : controls) {
    // An unknown control yields nullopt, which differs from any slot, so one comparison rejects
    // both unknown names and wrong slots.
    if (slotIn(table, control) != slot) return false;
    if (!taken.insert(slot).second) return false;
  }
  return true;
}

// Gaps are allowed here, unlike for the 8890: a K884x profile may hold key4 without key3.
bool validK884xControlSlots(const std::map<Control, std::uint8_t>& controls) {
  std::set<std::uint8_t> taken;
  return controlsFitTable(controls, kK884xControls, taken);
}

// The 8890 firmware walks its slots in order and stops at the first gap, so
// a profile must hold key1..keyN and whole knobs from the first one on.
bool contiguousButtons(const std::set<std::uint8_t>& taken) {
  // Once a slot is missing, no later one may be present: slots 1, 2 and 4 fail at 4, because 3
  // opened the gap. No keys at all passes.
  bool gap = false;
  for (int slot = 1; slot <= kKeySlots; ++slot) {
    bool present = taken.contains(static_cast<std::uint8_t>(slot));
    if (present && gap) return false;
    if (!present) gap = true;
  }
  return true;
}

bool contiguousKnobs(const std::set<std::uint8_t>& taken) {
  bool gap = false;
  for (int triple = 0; triple < k8890KnobTriples; ++triple) {
    // The triples start at 13, 16 and 19. A knob with one or two of its slots fails, and so does a
    // whole knob after an absent one, such as 16..18 without 13..15.
    int first = kKeySlots + 1 + 3 * triple;
    int present = 0;
    for (int slot = first; slot < first + 3; ++slot) present += taken.contains(static_cast<std::uint8_t>(slot));
    if (present != 0 && present != 3) return false;
    if (present == 3 && gap) return false;
    if (present == 0) gap = true;
  }
  return true;
}

bool validK8890ControlSlots(const std::map<Control, std::uint8_t>& controls) {
  std::set<std::uint8_t> taken;
  // The order matters: controlsFitTable fills taken, which the two contiguity checks then read.
  return controlsFitTable(controls, k8890Controls, taken) && contiguousButtons(taken) && contiguousKnobs(taken);
}

// knob-* and knob1-* name the same knob; a profile holds one spelling.
std::optional<Control> knob1Alias(std::string_view control) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPairs{{
      {"knob-left", "knob1-left"},
      {"knob-press", "knob1-press"},
      {"knob-right", "knob1-right"},
  }};
  for (const auto& [plain, numbered] : kPairs) {
    if (control == plain) return Control(numbered);
    if (control == numbered) return Control(plain);
  }
  return std::nullopt;
}

void addControls(Profile& profile, std::span<const ControlSlot> table, std::string_view skipPrefix) {
  for (const ControlSlot& entry : table) {
    // The two spellings of knob 1 share slots, so copying both would make the profile fail its own
    // validation. Skipping one leaves 21 controls for the 8890 and 24 for the K884x.
    if (entry.Control.starts_with(skipPrefix)) continue;
    profile.Controls.emplace(entry.Control, entry.Slot);
  }
}

}  // namespace

std::span<const ControlSlot> K8890ControlTable() { return k8890Controls; }
std::span<const ControlSlot> K884xControlTable() { return kK884xControls; }

std::optional<std::uint8_t> K884xSlot(std::string_view control) { return slotIn(kK884xControls, control); }

// Gives left, press and right in that order; knob 2 starts at 16 + 3 = 19 and gives 19, 20, 21.
// Numbers outside 1..4 give none.
std::optional<std::array<std::uint8_t, 3>> K884xKnobSlots(int knob) {
  if (knob < 1 || knob > 4) return std::nullopt;
  // Knob 4 comes first on the device (13..15); knobs 1..3 follow from 16.
  int left = knob == 4 ? 13 : 16 + 3 * (knob - 1);
  return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(left + 1),
                                     static_cast<std::uint8_t>(left + 2)};
}

ch57::Variant K884xVariant(int layoutKind) {
  return layoutKind < kFirstFDLayoutKind ? Variant::k884xFE : Variant::k884xFD;
}

Profile TwelveKeyThreeKnob(int layer) {
  // Nothing is checked while building; a layer out of range comes to light in validate.
  Profile profile{kVIDWinChipHead, kPID8890, Variant::k8890, layer, {}};
  addControls(profile, k8890Controls, "knob1-");
  return profile;
}

Profile K884xProfile(std::uint16_t pid, int layoutKind, int layer) {
  Profile profile{kVID514C, pid, K884xVariant(layoutKind), layer, {}};
  addControls(profile, kK884xControls, "knob1-");
  return profile;
}

base::Result<> Profile::validate() const {
  // Any variant other than k8890 is checked as a K884x, without telling FE from FD. Identity and
  // slots are judged before the layer, so a profile wrong in both reports kBadProfile.
  const bool fits = Variant == ch57::Variant::k8890 ? IsK8890Family(VID, PID) && validK8890ControlSlots(Controls)
                                              : IsK884xFamily(VID, PID) && validK884xControlSlots(Controls);
  if (!fits) return base::Errorf(kBadProfile, VID, PID);
  if (Layer < 0 || Layer > kMaxLayer) return base::Errorf(kBadLayer, Layer);
  return {};
}

base::Result<SlotAndLayer> Profile::slotAndLayer(const Control& control) const {
  if (auto valid = validate(); !valid) return valid.error();
  auto it = Controls.find(control);
  if (it == Controls.end()) {
    // The profile may hold the other spelling of knob 1: with knob-left stored, a request for
    // knob1-left still finds its slot.
    if (auto alias = knob1Alias(control)) it = Controls.find(*alias);
  }
  if (it == Controls.end()) return base::Errorf(kBadControl, base::Quote(control));
  // Layer 0 passes validation and is turned into layer 1 here.
  return SlotAndLayer{it->second, Layer != 0 ? Layer : 1};
}

bool Profile::hasLimitedMultiStrokeModifiers() const {
  // True for six controls that all lie on slots 1..3 and 13..15. In a valid profile slots are
  // distinct, so that means exactly three keys and the first knob.
  if (Variant != ch57::Variant::k8890 || Controls.size() != 6) return false;
  return std::ranges::all_of(Controls, [](const auto& entry) {
    std::uint8_t slot = entry.second;
    return slot == 1 || slot == 2 || slot == 3 || slot == 13 || slot == 14 || slot == 15;
  });
}

LayoutInfo defaultK884xLayout(std::uint16_t pid) {
  LayoutInfo layout;
  // This product gets twelve keys, four knobs and kind 11; any other id falls back to four keys,
  // one knob and kind 0.
  if (pid == 0x8850) {
    layout.Keys = 12;
    layout.Knobs = 4;
    layout.Kind = 11;
  } else {
    layout.Keys = 4;
    layout.Knobs = 1;
    layout.Kind = 0;
  }
  return layout;
}

// Modes do not map in order: 1 becomes 4, 2 becomes 1, and every other value, negative ones
// included, becomes 0.
int k884xLEDModeByte(int ledMode) {
  switch (ledMode) {
    case 1:  // reactive
      return 4;
    case 2:  // cycle
      return 1;
    default:
      return 0;
  }
}

}  // namespace ch57
