// The changes of an XFKEY settings image, over any image and any request:
// a refused change leaves the image as it was, and an accepted one changes
// only the bytes its request names.
#include "base/hex.h"
#include "fuzz.h"
#include "xfkey/settings.h"

namespace {

// The last name is a plain literal; should findSettingField not know it, checkSettings fails when
// a change that carries it is accepted.
constexpr std::string_view kNames[] = {base::kSettingKey,   base::kSettingTrigger, base::kSettingModifiers,
                                       base::kSettingRgbMode, base::kSettingRed,   base::kSettingGreen,
                                       base::kSettingBlue,  "colour"};

// Draws 0 to 3 changes. A name drawn twice keeps its last value, so the result can be smaller than
// the count.
base::Changes settingsFrom(fuzz::reader& in) {
  base::Changes changes;
  const int count = in.byte() % 4;
  for (int i = 0; i < count; ++i) {
    const std::string_view name = kNames[in.byte() % std::size(kNames)];
    // Mostly values near the valid ranges, sometimes far outside them.
    const std::uint8_t raw = in.byte();
    // Bytes below 0xF0 stand for themselves; the top sixteen spread out in thousands: 0xF0 gives
    // -8000, 0xF8 gives 0 and 0xFF gives 7000.
    const int value = raw >= 0xF0 ? (raw - 0xF8) * 1000 : raw;
    changes[std::string(name)] = value;
  }
  return changes;
}

std::optional<base::Action> actionFrom(fuzz::reader& in) {
  switch (in.byte() % 5) {
    case 0: return base::KeyboardAction{in.byte() % 5, in.byte() % 20, in.byte()};
    case 1:
      return base::MouseAction{in.byte() % 9, static_cast<std::int8_t>(in.byte()), static_cast<std::int8_t>(in.byte()),
                               static_cast<std::int8_t>(in.byte())};
    case 2: return base::MediaAction{in.byte() | (in.byte() << 8)};
    case 3: {
      base::MultiAction multi{in.byte() << 8 | in.byte(), in.byte(), {}};
      const auto keys = in.take(in.byte() % 120);
      multi.Keys.assign(keys.begin(), keys.end());
      return multi;
    }
    // No action, so that checkAction also meets requests made of rgb changes alone.
    default: return std::nullopt;
  }
}

// Every byte that differs between the images lies at an allowed index.
void requireOnly(const base::Bytes& before, const base::Bytes& after, const std::vector<bool>& allowed,
                 const char* what) {
  fuzz::require(after.size() == before.size(), what);
  for (std::size_t i = 0; i < before.size(); ++i) {
    // The test goes one way only: an allowed byte may stay equal, as when the value asked for was
    // already stored.
    if (before[i] != after[i]) fuzz::require(allowed[i], what, base::HexEncode(after));
  }
}

void checkSettings(const base::Changes& changes, const base::Bytes& image) {
  const base::Bytes kept = image;
  xfkey::Changes request(changes);
  auto next = request.configuration(image);
  // Tested before the return on refusal, so a refused change is held to it too.
  fuzz::require(image == kept, "a change touched the caller's image");
  if (!next) return;
  fuzz::require(request.validate().has_value(), "accepted change fails its own check");
  std::vector<bool> allowed(image.size(), false);
  for (const auto& [name, value] : changes) {
    const xfkey::settingField* field = xfkey::findSettingField(name);
    fuzz::require(field != nullptr, "accepted change of an unknown setting", name);
    allowed[field->offset] = true;
    // With a shift of 1, a value of 5 must be stored as 6. A byte holds 0 to 255, so a sum outside
    // that range fails here if the change was accepted.
    fuzz::require((*next)[field->offset] == value + field->shift, "setting stored wrongly", name);
  }
  requireOnly(image, *next, allowed, "a change wrote bytes it does not name");
}

void checkAction(const std::optional<base::Action>& action, const base::Changes& rgb, const base::Bytes& image) {
  const base::Bytes kept = image;
  xfkey::ActionChanges request(action, rgb);
  auto next = request.configuration(image);
  fuzz::require(image == kept, "an action change touched the caller's image");
  if (!next) return;
  // The old image must decode even when only lighting is asked for: its action helps set the span
  // below, and must remain when no new one is given.
  auto stored = xfkey::decodeAction(image);
  fuzz::require(stored.has_value(), "an action change over an image it does not understand");
  std::vector<bool> allowed(image.size(), false);
  if (action) {
    // The action starts at index 0. The longer of both encodings counts, so that leftovers of the
    // old one may be cleared: 4 new bytes over 10 old ones allow indexes 0 to 9.
    const std::size_t span = std::max(xfkey::actionBytes(*action)->size(), xfkey::actionBytes(*stored)->size());
    for (std::size_t i = 0; i < span; ++i) allowed[i] = true;
  }
  for (const auto& [name, value] : rgb) {
    const xfkey::settingField* field = xfkey::findSettingField(name);
    fuzz::require(field != nullptr && field->offset >= xfkey::kLightingOffset, "action change of a non-light", name);
    allowed[field->offset] = true;
  }
  requireOnly(image, *next, allowed, "an action change wrote bytes it does not name");
  auto now = xfkey::decodeAction(*next);
  fuzz::require(now.has_value() && *now == (action ? *action : *stored), "the stored action is not the one asked");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reader in(data, size);
  const base::Changes changes = settingsFrom(in);
  const std::optional<base::Action> action = actionFrom(in);
  const base::Changes rgb = settingsFrom(in);
  // A first byte under 8 makes the next byte the length, 0 to 255: 3 then 40 gives 40. Otherwise
  // the length is 128 and no second byte is read.
  const std::size_t length = in.byte() < 8 ? in.byte() : 128;
  const auto raw = in.take(length);
  base::Bytes image(raw.begin(), raw.end());
  // Fills up with zeros if fewer bytes were taken, so that a length of 128 gives an image of the
  // full size.
  if (length == 128) image.resize(128);

  checkSettings(changes, image);
  checkAction(action, rgb, image);
  (void)xfkey::settingViews(image, image);
  (void)xfkey::actionSettingViews(image, image);
  return 0;
}
