// The XFKEY reply decoders over any bytes: the identity and readback
// replies, an echo, and the action stored in a settings image. An action
// is understood only when the tool would store it with the very same bytes,
// and a keyboard action as the card shows it parses back to the same key.
#include "cli/command.h"
#include "base/names.h"
#include "cli/descriptions.h"
#include "fuzz.h"
#include "xfkey/apply.h"
#include "xfkey/query.h"
#include "xfkey/settings.h"

namespace {

void checkKeyText(const base::KeyboardAction& key) {
  const std::string shown = base::keyCombination(key.Modifiers, key.Key);
  auto parsed = cli::parsePublic({"key", shown});
  if (!parsed) return;  // a name the grammar does not take is merely shown
  const base::Changes& changes = parsed->settingChanges;
  auto value = [&changes](std::string_view name) {
    auto it = changes.find(std::string(name));
    return it == changes.end() ? -1 : it->second;
  };
  fuzz::require(value(base::kSettingKey) == key.Key && value(base::kSettingModifiers) == key.Modifiers,
                "shown key parses back to another key", shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reader in(data, size);
  const std::size_t length = in.byte() % 80;
  const auto reply = in.take(length);

  if (auto identity = xfkey::parseIdentity(reply)) {
    fuzz::require(reply.size() == 64 && reply[0] == 0xAF && reply[1] == 0x01, "identity from a foreign reply");
    fuzz::require(identity->Model == 0x0112 && identity->Identifier.size() == 8, "identity fields");
  }
  for (std::uint8_t command : {0x01, 0x02, 0x04, 0x06, 0x07, 0x08}) (void)xfkey::validateReply(reply, command);
  const auto packets = xfkey::preview(reply);
  for (const xfkey::packet& sent : packets) {
    const bool same = std::ranges::equal(reply, sent);
    fuzz::require(xfkey::validateEcho(reply, sent).has_value() == same, "echo verdict");
  }

  const auto r07 = in.take(64);
  const auto r08 = in.take(64);
  if (auto readback = xfkey::parseReadback(reply, r07, r08)) {
    fuzz::require(readback->Configuration.size() == 256, "readback of the wrong length");
  }

  const auto image = in.take(128);
  auto action = xfkey::decodeAction(image);
  if (!action) return 0;
  fuzz::require(image.size() == 128, "action of a short image");
  auto stored = xfkey::actionBytes(*action);
  fuzz::require(stored.has_value(), "decoded action the tool cannot store");
  fuzz::require(std::ranges::equal(*stored, image.first(stored->size())), "decoded action stored differently");
  (void)cli::actionDescription(*action);
  if (const auto* key = std::get_if<base::KeyboardAction>(&*action)) checkKeyText(*key);
  return 0;
}
