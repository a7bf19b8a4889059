#pragma once

#include <memory>

#include "FakeMeetingWorld.h"
#include "meeting_detect/MeetingSources.h"

namespace kavelo {

// One detector thread's view of a FakeMeetingWorld.
// Owned by one detector thread; the world it reads is thread-safe.
class FakeMeetingSources final : public MeetingSources {
public:
    explicit FakeMeetingSources(std::shared_ptr<FakeMeetingWorld> world);

    ProcessId ownProcessId() const override;
    std::span<const NameAlias> nameAliases() const override;
    Result<std::vector<ProcessEntry>> processes() override;
    std::vector<WindowEntry> visibleWindows() override;
    std::optional<WindowEntry> foregroundWindow() override;
    Result<std::vector<ProcessId>> captureProcessIds() override;

private:
    std::shared_ptr<FakeMeetingWorld> m_world;
};

}  // namespace kavelo
