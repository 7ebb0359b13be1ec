#pragma once
// The machine's graphics adapters through the Vulkan loader. The loader is opened at run time on
// every call and closed again, so the launcher runs (and reports "unknown") where none is installed.
#include "platform/adapter_source.hpp"

namespace sk {

class VulkanAdapterSource final : public AdapterSource {
  public:
    // The loader library; replaceable so that a missing loader can be exercised.
    explicit VulkanAdapterSource(std::string library = "libvulkan.so.1") : library_(std::move(library)) {}
    [[nodiscard]] std::expected<AdapterSlots, AdapterSourceFailure> list_adapters(size_t max_count) override;

  private:
    std::string library_;
};

}  // namespace sk
