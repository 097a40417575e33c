// The XFKEY One Key Max keeps everything it does in one 128-byte settings
// image. This is the arithmetic on that image: it touches no device, works on
// copies, changes only the bytes that a request names and refuses, instead of
// guessing a conversion, any stored layout it does not understand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/actions.h"
#include "base/error.h"
#include "base/names.h"
#include "base/bytes.h"
#include "pad/model.h"
#include "xfkey/records.h"

namespace xfkey {

inline constexpr std::size_t kConfigurationSize = 128;
// Lighting mode byte, then red, green and blue.
inline constexpr std::size_t kLightingOffset = 124;

// Where one named setting lives in the image. The stored byte is the value
// plus shift (the lighting mode is stored one above its command-line code).
struct settingField {
  std::string_view name;
  std::size_t offset;
  int min;
  int max;
  int shift;
};

// The setting of that name, or null when the image has none.
const settingField* findSettingField(std::string_view name);

// Refuses any image that is not exactly the pad's 128 bytes.
base::Result<> requireConfigurationSize(std::span<const std::uint8_t> image);

// The bytes an action occupies at the start of the image, after the value
// checks of the command line.
base::Result<base::Bytes> actionBytes(const base::Action& action);

// The action stored in bytes 0 to 119; a stored value that the tool could not
// write back itself is refused.
base::Result<base::Action> decodeAction(std::span<const std::uint8_t> image);

// The settings checks of a plain change set.
base::Result<> validate(const base::Changes& changes);

// Whether the image holds the single-key keyboard layout that plain changes
// may edit, with a lighting mode byte the tool understands.
base::Result<> supportedConfiguration(std::span<const std::uint8_t> image);
// Whether the stored lighting mode byte is one of the eight modes.
base::Result<> supportedLighting(std::span<const std::uint8_t> image);

// The new image for a plain change set; the current image is never touched.
base::Result<base::Bytes> changeConfiguration(const base::Changes& changes, const base::Bytes& current);

// The ascending indexes at which the two images differ; empty means nothing
// to write.
std::vector<std::size_t> settingsPlan(const base::Bytes& current, const base::Bytes& next);

// The name whose value is the given one, or "": how stored bytes turn back
// into the words a user typed.
std::string settingName(std::span<const base::NamedValue> table, int value);

// Settings of a single-key keyboard image, edited in place.
class Changes final : public configurationChanges {
 public:
  explicit Changes(base::Changes settings) : settings_(std::move(settings)) {}
  base::Result<base::Bytes> configuration(const base::Bytes& current) const override;
  base::Result<> validate() const override;
  const base::Changes& settings() const { return settings_; }

 private:
  base::Changes settings_;
};

// A whole action (any of the four layouts) and lighting settings; RGB may
// only name the lighting settings.
class ActionChanges final : public configurationChanges {
 public:
  ActionChanges(std::optional<base::Action> action, base::Changes rgb)
      : Action(std::move(action)), RGB(std::move(rgb)) {}
  base::Result<base::Bytes> configuration(const base::Bytes& current) const override;
  base::Result<> validate() const override;

  std::optional<base::Action> Action;
  base::Changes RGB;
};

// The rows that differ between two keyboard images: key, trigger,
// modifiers, lighting, colour.
std::vector<base::changeView> settingViews(const base::Bytes& current, const base::Bytes& next);

// settingViews for two keyboard images; otherwise an "action" row with the
// hexadecimal action bytes, then the lighting and colour rows.
std::vector<base::changeView> actionSettingViews(const base::Bytes& current, const base::Bytes& next);

// "#RRGGBB" of the stored colour.
pad::Colour colourOf(std::span<const std::uint8_t> image);
std::string colourText(std::span<const std::uint8_t> image);
// The lighting name of the stored mode byte, "" when it has none.
std::string lightingName(std::span<const std::uint8_t> image);

}  // namespace xfkey
