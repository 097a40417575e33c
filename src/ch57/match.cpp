#include "ch57/match.h"

namespace ch57 {

namespace {

bool isCH57Vendor(std::uint16_t vid) { return vid == kVIDWinChipHead || vid == kVID514C; }

}  // namespace

bool IsK8890Family(std::uint16_t vid, std::uint16_t pid) { return isCH57Vendor(vid) && pid == kPID8890; }

bool IsK884xFamily(std::uint16_t vid, std::uint16_t pid) {
  if (!isCH57Vendor(vid)) return false;
  switch (pid) {
    case 0x8830:
    case 0x8831:
    case 0x8832:
    case 0x8833:
    case 0x8840:
    case 0x8842:
    case 0x8850:
    case 0x8851:
      return true;
    default:
      return false;
  }
}

}  // namespace ch57
