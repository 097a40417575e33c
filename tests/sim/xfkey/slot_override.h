// Test-side helpers for the XFKEY driver's replaceable slots
// (discoverDevices, openQueryTarget).
#pragma once

#include <functional>
#include <utility>

#include "xfkey/discovery.h"

namespace sim {

// Puts a replacement into a package slot and restores the previous value
// when it goes out of scope.
template <class Fn>
class [[nodiscard]] slotOverride {
 public:
  slotOverride(std::function<Fn>& slot, std::function<Fn> replacement)
      : slot_(&slot), saved_(std::exchange(slot, std::move(replacement))) {}
  slotOverride(slotOverride&& other) noexcept
      : slot_(std::exchange(other.slot_, nullptr)), saved_(std::move(other.saved_)) {}
  slotOverride& operator=(slotOverride&&) = delete;
  slotOverride(const slotOverride&) = delete;
  slotOverride& operator=(const slotOverride&) = delete;
  ~slotOverride() {
    if (slot_) *slot_ = std::move(saved_);
  }

 private:
  std::function<Fn>* slot_;
  std::function<Fn> saved_;
};

using xfkey::discoverDevicesReplaced;

}  // namespace sim
