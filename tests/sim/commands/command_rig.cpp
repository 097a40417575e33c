/*
 * Wraps the drivers of a registry so that a test can count what a command asks of them and step in
 * around a write. Each wrapper forwards to the driver it owns, and all wrappers of one registry
 * share the caller's DriverCalls. The wrapper also stands in for the driver's firmware part, so a
 * flash obtained through Firmware() is counted and hooked like an Apply.
 */
#include "sim/commands/command_rig.h"

#include <memory>
#include <utility>

namespace sim {

namespace {

class watchedDriver final : public pad::Driver, private pad::Firmware {
 public:
  watchedDriver(std::unique_ptr<pad::Driver> inner, DriverCalls& calls) : inner_(std::move(inner)), calls_(calls) {}

  const pad::FamilyIdentity& Identity() const override { return inner_->Identity(); }
  std::span<const std::uint16_t> Vendors() const override { return inner_->Vendors(); }
  base::Result<std::vector<pad::Device>> Discover() override { return inner_->Discover(); }
  pad::Limits LimitsOf(const pad::Device& device) const override { return inner_->LimitsOf(device); }
  base::Partial<std::optional<pad::Card>> Probe(const pad::Device& device, std::optional<pad::Command> focus) override {
    ++calls_.probes;
    return inner_->Probe(device, focus);
  }
  base::Partial<pad::Prepared> Prepare(const pad::Device& device, const std::vector<pad::Change>& changes,
                                       pad::Scope scope) override {
    ++calls_.probes;
    return inner_->Prepare(device, changes, scope);
  }
  base::Partial<pad::WriteOutcome> Apply(const pad::Device& device, const pad::Plan& plan) override {
    begin();
    return inner_->Apply(device, plan);
  }
  // Null stays null, so a driver without a firmware part still shows none. The firmware methods
  // below use inner_->Firmware() unchecked and rely on this.
  pad::Firmware* Firmware() override { return inner_->Firmware() ? this : nullptr; }

 private:
  base::Result<pad::Release> Latest(const pad::Device& device, const pad::FirmwareState& state) override {
    return inner_->Firmware()->Latest(device, state);
  }
  base::Result<std::vector<std::uint8_t>> Download(const pad::Device& device, const pad::Release& release) override {
    return inner_->Firmware()->Download(device, release);
  }
  base::Partial<pad::FlashOutcome> Flash(const pad::Device& device, const pad::FirmwareState& state,
                                         const pad::Release& release, const std::vector<std::uint8_t>& image,
                                         const pad::Progress& progress) override {
    begin();
    // The result is held so that the hook runs once the flash is over but before the caller sees
    // it, after a failed flash too.
    auto flashed = inner_->Firmware()->Flash(device, state, release, image, progress);
    if (calls_.afterFlash) calls_.afterFlash();
    return flashed;
  }
  pad::Restart WaitForRestart(const pad::Device& device) override { return inner_->Firmware()->WaitForRestart(device); }
  base::Result<pad::VersionReport> QueryVersion(const pad::Device& restarted) override {
    return inner_->Firmware()->QueryVersion(restarted);
  }

  // Counts before the hook runs, so a hook on the first write already reads applies == 1.
  void begin() {
    ++calls_.applies;
    if (calls_.beforeWrite) calls_.beforeWrite();
  }

  std::unique_ptr<pad::Driver> inner_;
  DriverCalls& calls_;
};

}  // namespace

pad::Registry Watched(pad::Registry drivers, DriverCalls& calls) {
  pad::Registry watched;
  // The registry came by value, so its drivers can be moved out; their order is kept.
  for (std::unique_ptr<pad::Driver>& driver : drivers) {
    watched.push_back(std::make_unique<watchedDriver>(std::move(driver), calls));
  }
  return watched;
}

}  // namespace sim
