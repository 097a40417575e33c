/*
 * Computes new settings images from old ones and describes the difference. Plain changes edit
 * single bytes of a keyboard image through the field table, while action changes decode the stored
 * action, encode the wanted one and replace the bytes at the start of the image. Both routes check
 * the request first, then the stored image, and only then edit a copy, so a refusal yields no
 * image at all. actionBytes and decodeAction are inverse to each other and must be changed
 * together. The view functions turn two images into rows for display.
 */
#include "xfkey/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <type_traits>

#include "base/hex.h"
#include "base/message.h"
#include "pad/model.h"

namespace xfkey {

namespace {

constexpr std::string_view kNeedFullImage = "device settings need exactly 128 bytes";
constexpr std::string_view kKeyboardCount = "unsupported keyboard count {}";
constexpr std::string_view kMultiCount = "unsupported multi count {}";
constexpr std::string_view kActionType = "unsupported action type {:02x}";
constexpr std::string_view kSingleKeyLayout = "unsupported current single-key layout {}; no conversion attempted";
constexpr std::string_view kRgbMode = "unsupported current RGB mode {:02x}";
constexpr std::string_view kStoredSetting = "unsupported stored setting {}={}";
constexpr std::string_view kNoActionChange = "at least one action or RGB field is required";
constexpr std::string_view kOtherKind =
    "action must be a KeyboardAction, MouseAction, MediaAction or MultiAction value";
constexpr std::string_view kNotLighting = "action RGB fields cannot contain {}";
constexpr std::string_view kAmbiguousRelease = "cannot convert keyboard mode 3: ambiguous release layout";

// Columns are name, offset, lowest value, highest value and shift. The limits apply before the
// shift: lighting modes 0 to 7 are stored as 1 to 8, the range that supportedLighting accepts.
// Offsets below kLightingOffset mark the action settings, which ActionChanges::validate relies on.
constexpr std::array<settingField, 7> kSettingFields{{
    {base::kSettingKey, 4, 4, 145, 0},
    {base::kSettingTrigger, 1, 1, 3, 0},
    {base::kSettingModifiers, 2, 0, 15, 0},
    {base::kSettingRgbMode, kLightingOffset, 0, 7, 1},
    {base::kSettingRed, 125, 0, 255, 0},
    {base::kSettingGreen, 126, 0, 255, 0},
    {base::kSettingBlue, 127, 0, 255, 0},
}};

// These values are byte 0 of the image and decide how the bytes after it are laid out.
enum actionType : std::uint8_t { kKeyboard = 0, kMouse = 1, kMedia = 2, kMulti = 3 };
constexpr int kTriggerBoth = 3;
// Five header bytes plus 115 keys make 120, so the longest stored action ends at index 119, short
// of the lighting bytes at 124.
constexpr int kMaxMultiKeys = 115;

// Negative mouse values are stored in two's complement: -1 becomes 0xff here, and signedByte turns
// 0xff back into -1.
std::uint8_t byteOf(int value) { return static_cast<std::uint8_t>(value & 0xff); }
int signedByte(std::uint8_t b) { return static_cast<std::int8_t>(b); }

// Stores every named setting into the image; the caller's image is a copy,
// so a refusal halfway leaves nothing the caller keeps.
base::Result<> storeSettings(const base::Changes& changes, base::Bytes& image) {
  std::optional<base::Error> failure;
  base::ForEachSetting(changes, [&](std::string_view name, int value) {
    // Returning from the callback does not end the iteration, so later settings are skipped here
    // and the first failure is the one reported.
    if (failure) return;
    // The pointer is used at once, so each name must be in kSettingFields; both callers validate
    // the change set before coming here.
    const settingField* setting = findSettingField(name);
    int stored = value + setting->shift;
    // The range is tested before the cast, which would otherwise wrap 256 to 0 and store a
    // different setting.
    if (stored > 255 || stored < 0) {
      failure = base::Errorf(kStoredSetting, name, stored);
      return;
    }
    image[setting->offset] = static_cast<std::uint8_t>(stored);
  });
  if (failure) return *failure;
  return {};
}

const base::KeyboardAction* keyboardOf(const base::Action& action) {
  return std::get_if<base::KeyboardAction>(&action);
}

// Matters only when the action changes kind: configuration refuses such a conversion if either
// side is a keyboard action with trigger 3.
bool firesOnBoth(const base::Action& action) {
  const base::KeyboardAction* k = keyboardOf(action);
  return k != nullptr && k->Trigger == kTriggerBoth;
}

// Gives "" for an image whose action does not decode, so the row can still be shown with an empty
// side.
std::string actionHex(const base::Bytes& image) {
  auto action = decodeAction(image);
  if (!action) return "";
  auto bytes = actionBytes(*action);
  return bytes ? base::HexEncode(*bytes) : "";
}

void addRow(std::vector<base::changeView>& rows, std::string_view setting, std::string before, std::string after) {
  if (before != after) rows.push_back({std::string(setting), std::move(before), std::move(after)});
}

void addLightingRows(std::vector<base::changeView>& rows, const base::Bytes& current, const base::Bytes& next) {
  addRow(rows, "lighting", lightingName(current), lightingName(next));
  addRow(rows, "colour", colourText(current), colourText(next));
}

}  // namespace

const settingField* findSettingField(std::string_view name) {
  auto it = std::find_if(kSettingFields.begin(), kSettingFields.end(),
                         [name](const settingField& s) { return s.name == name; });
  return it == kSettingFields.end() ? nullptr : &*it;
}

base::Result<> requireConfigurationSize(std::span<const std::uint8_t> image) {
  if (image.size() != kConfigurationSize) return base::Error(std::string(kNeedFullImage));
  return {};
}

base::Result<base::Bytes> actionBytes(const base::Action& action) {
  // std::visit throws on a valueless variant, so that state is turned into an ordinary error
  // first.
  if (action.valueless_by_exception()) return base::Error(std::string(kOtherKind));
  if (auto checked = base::checkAction(action); !checked) return checked.error();
  return std::visit(
      [](const auto& a) -> base::Bytes {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, base::KeyboardAction>) {
          // The fourth byte is the key count, fixed at 1; decodeAction refuses a keyboard image
          // with another count.
          return {kKeyboard, byteOf(a.Trigger), byteOf(a.Modifiers), 1, byteOf(a.Key)};
        } else if constexpr (std::is_same_v<T, base::MouseAction>) {
          return {kMouse, byteOf(a.Buttons), byteOf(a.X), byteOf(a.Y), byteOf(a.Wheel)};
        } else if constexpr (std::is_same_v<T, base::MediaAction>) {
          // The usage goes low byte first: 0x0123 is stored as 02 23 01.
          return {kMedia, byteOf(a.Usage), byteOf(a.Usage >> 8)};
        } else {
          // The interval goes high byte first, unlike the media usage: 300 is 0x012c and is stored
          // as 01 2c. With three keys the whole encoding takes 5 + 3 = 8 bytes.
          base::Bytes out{kMulti, byteOf(a.Interval >> 8), byteOf(a.Interval), byteOf(a.Repeat),
                          byteOf(static_cast<int>(a.Keys.size()))};
          out.insert(out.end(), a.Keys.begin(), a.Keys.end());
          return out;
        }
      },
      action);
}

base::Result<base::Action> decodeAction(std::span<const std::uint8_t> image) {
  if (auto sized = requireConfigurationSize(image); !sized) return sized.error();
  base::Action action;
  switch (image[0]) {
    case kKeyboard:
      if (image[3] != 1) return base::Errorf(kKeyboardCount, image[3]);
      action = base::KeyboardAction{image[1], image[2], image[4]};
      break;
    case kMouse:
      action = base::MouseAction{image[1], signedByte(image[2]), signedByte(image[3]), signedByte(image[4])};
      break;
    case kMedia:
      action = base::MediaAction{image[1] | (image[2] << 8)};
      break;
    case kMulti: {
      int count = image[4];
      // The count comes from the stored image, so it is bounded before it sizes the subspan; 115
      // keys from index 5 stay inside the 128 bytes.
      if (count < 1 || count > kMaxMultiKeys) return base::Errorf(kMultiCount, count);
      auto keys = image.subspan(5, static_cast<std::size_t>(count));
      action = base::MultiAction{(image[1] << 8) | image[2], image[3], base::Bytes(keys.begin(), keys.end())};
      break;
    }
    default:
      return base::Errorf(kActionType, image[0]);
  }
  // Only what the tool could have written itself counts as understood.
  if (auto bytes = actionBytes(action); !bytes) return bytes.error();
  return action;
}

base::Result<> validate(const base::Changes& changes) { return base::checkSettings(changes); }

base::Result<> supportedConfiguration(std::span<const std::uint8_t> image) {
  if (auto sized = requireConfigurationSize(image); !sized) return sized.error();
  // Narrower than decodeAction, because plain changes write to fixed keyboard offsets and would
  // corrupt a mouse, media or multi action. It wants one key with a known usage, trigger 1 to 3
  // and modifiers 0 to 15.
  bool singleKey = image[0] == kKeyboard && image[3] == 1 && base::isKeyUsage(image[4]) && image[1] >= 1 &&
                   image[1] <= 3 && image[2] < 16;
  if (!singleKey) return base::Errorf(kSingleKeyLayout, base::HexEncode(image.first(5)));
  return supportedLighting(image);
}

base::Result<> supportedLighting(std::span<const std::uint8_t> image) {
  if (auto sized = requireConfigurationSize(image); !sized) return sized.error();
  std::uint8_t mode = image[kLightingOffset];
  if (mode < 1 || mode > 8) return base::Errorf(kRgbMode, mode);
  return {};
}

base::Result<base::Bytes> changeConfiguration(const base::Changes& changes, const base::Bytes& current) {
  if (auto valid = validate(changes); !valid) return valid.error();
  if (auto supported = supportedConfiguration(current); !supported) return supported.error();
  // Bytes that no setting names, including the action type and key count, carry over from this
  // copy.
  base::Bytes next = current;
  if (auto stored = storeSettings(changes, next); !stored) return stored.error();
  return next;
}

std::vector<std::size_t> settingsPlan(const base::Bytes& current, const base::Bytes& next) {
  std::vector<std::size_t> plan;
  std::size_t size = std::max(current.size(), next.size());
  for (std::size_t i = 0; i < size; ++i) {
    // The bounds tests come first so that neither image is indexed past its end; a position that
    // only the longer image has counts as a difference.
    if (i >= current.size() || i >= next.size() || current[i] != next[i]) plan.push_back(i);
  }
  return plan;
}

std::string settingName(std::span<const base::NamedValue> table, int value) {
  return std::string(base::NameOf(table, value));
}

base::Result<base::Bytes> Changes::configuration(const base::Bytes& current) const {
  return changeConfiguration(settings_, current);
}

// The qualifier is needed because the member function hides the free function of the same name.
base::Result<> Changes::validate() const { return xfkey::validate(settings_); }

base::Result<> ActionChanges::validate() const {
  if (!Action && RGB.empty()) return base::Error(std::string(kNoActionChange));
  if (Action) {
    if (auto bytes = actionBytes(*Action); !bytes) return bytes.error();
  }
  if (!RGB.empty()) {
    if (auto valid = xfkey::validate(RGB); !valid) return valid.error();
    for (const settingField& setting : kSettingFields) {
      // Key, trigger and modifiers sit at offsets 4, 1 and 2, below 124, so they are refused here:
      // they would overwrite parts of the action bytes.
      if (setting.offset < kLightingOffset && RGB.contains(std::string(setting.name))) {
        return base::Errorf(kNotLighting, setting.name);
      }
    }
  }
  return {};
}

base::Result<base::Bytes> ActionChanges::configuration(const base::Bytes& current) const {
  if (auto valid = validate(); !valid) return valid.error();
  // The stored action must decode even when only lighting changes, so an unknown layout is refused
  // for lighting edits too. The decoding also proves the size before the lighting byte is read.
  auto stored = decodeAction(current);
  if (!stored) return stored.error();
  if (auto lighting = supportedLighting(current); !lighting) return lighting.error();

  base::Bytes next = current;
  if (Action) {
    auto wanted = actionBytes(*Action);
    if (!wanted) return wanted.error();
    auto old = actionBytes(*stored);
    if (!old) return old.error();
    const base::Bytes& a = *wanted;
    // Length of the old encoding: 5 bytes for keyboard and mouse, 3 for media, 5 plus the key
    // count for multi.
    const std::size_t oldLength = old->size();
    // Only the old action's own encoding is cleared; bytes beyond it may
    // belong to something the tool does not know and stay as stored.
    if (a[0] != current[0]) {
      // A keyboard action on both edges is stored differently on release;
      // converting it either way could leave a half-valid layout behind.
      if (firesOnBoth(*stored) || firesOnBoth(*Action)) return base::Error(std::string(kAmbiguousRelease));
      // A new kind shares no layout with the old one, so the entire old encoding goes. From a
      // three-key multi action to media, bytes 0 to 7 are zeroed and 0 to 2 then rewritten.
      std::fill_n(next.begin(), oldLength, 0);
    } else if (a.size() < oldLength) {
      // Same kind but shorter, which happens with multi actions: from ten keys to four, the length
      // drops from 15 to 9 and bytes 9 to 14 are zeroed, so no old keys linger behind the new
      // ones.
      std::fill(next.begin() + static_cast<std::ptrdiff_t>(a.size()),
                next.begin() + static_cast<std::ptrdiff_t>(oldLength), 0);
    }
    std::copy(a.begin(), a.end(), next.begin());
  }
  // An empty RGB set leaves the lighting bytes as they were stored.
  if (auto lighting = storeSettings(RGB, next); !lighting) return lighting.error();
  return next;
}

// Does not check the size itself; the image must reach index 127.
pad::Colour colourOf(std::span<const std::uint8_t> image) { return {image[125], image[126], image[127]}; }

std::string colourText(std::span<const std::uint8_t> image) { return pad::ColourText(colourOf(image)); }

std::string lightingName(std::span<const std::uint8_t> image) {
  // Undoes the shift of the field table: stored 1 is looked up as code 0.
  return settingName(base::RgbModeTable(), image[kLightingOffset] - 1);
}

std::vector<base::changeView> settingViews(const base::Bytes& current, const base::Bytes& next) {
  std::vector<base::changeView> rows;
  // An image of the wrong size gives no rows, as equal images do, so an empty result alone does
  // not prove equality. The action type is not looked at here; a caller with other kinds uses
  // actionSettingViews.
  if (!requireConfigurationSize(current) || !requireConfigurationSize(next)) return rows;
  addRow(rows, base::kSettingKey, settingName(base::KeyTable(), current[4]), settingName(base::KeyTable(), next[4]));
  addRow(rows, base::kSettingTrigger, settingName(base::TriggerTable(), current[1]),
         settingName(base::TriggerTable(), next[1]));
  addRow(rows, base::kSettingModifiers, base::modifierName(current[2]), base::modifierName(next[2]));
  addLightingRows(rows, current, next);
  return rows;
}

std::vector<base::changeView> actionSettingViews(const base::Bytes& current, const base::Bytes& next) {
  if (!requireConfigurationSize(current) || !requireConfigurationSize(next)) return {};
  // Both sides must be keyboard actions, since the named rows read key, trigger and modifiers at
  // keyboard offsets.
  if (current[0] == kKeyboard && next[0] == kKeyboard) return settingViews(current, next);
  std::vector<base::changeView> rows;
  addRow(rows, "action", actionHex(current), actionHex(next));
  addLightingRows(rows, current, next);
  return rows;
}

}  // namespace xfkey
