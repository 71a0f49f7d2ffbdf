#include "common/settings.h"

#include <atomic>

namespace bvk {

namespace {
std::atomic<std::shared_ptr<const ServiceSettings>>& Current() {
  static std::atomic<std::shared_ptr<const ServiceSettings>> current{
      std::make_shared<const ServiceSettings>()};
  return current;
}
}  // namespace

std::shared_ptr<const ServiceSettings> Settings() { return Current().load(); }

void ReplaceSettings(const ServiceSettings& settings) {
  Current().store(std::make_shared<const ServiceSettings>(settings));
}

}  // namespace bvk
