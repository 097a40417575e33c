// The CH57x slot replies of both dialects over any bytes, and the card's
// text of what they hold: a binding shown as keys that the macro grammar
// accepts parses back to the very same strokes.
#include "ch57/k884x.h"
#include "ch57/driver.h"
#include "cli/card.h"
#include "cli/command.h"
#include "cli/human.h"
#include "fuzz.h"

namespace {

void checkRoundTrip(const ch57::SlotBinding& binding) {
  const std::string shown = cli::formatBinding(ch57::NeutralBinding(binding));
  fuzz::requireInert(cli::escapeHuman(shown), "binding text");
  if (binding.ActionType != 1 && binding.ActionType != 5) return;
  auto parsed = cli::parsePublic({"macro", "key1", shown});
  if (!parsed) return;  // shown, but not as a binding the grammar takes
  fuzz::require(parsed->strokes.size() == binding.Strokes.size(), "shown binding parses to another count", shown);
  for (std::size_t i = 0; i < binding.Strokes.size(); ++i) {
    const ch57::Stroke& want = binding.Strokes[i];
    const base::Stroke& got = parsed->strokes[i];
    fuzz::require(got.Modifiers == want.Modifiers && got.Usage == want.Usage, "shown binding parses back differently",
                  shown);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = fuzz::bytes(data, std::min<std::size_t>(size, 80));
  checkRoundTrip(ch57::DecodeSlotReplyFE(reply));
  checkRoundTrip(ch57::DecodeSlotReplyFD(reply));
  return 0;
}
