#pragma once
// The LCD set-up a device has been given: its last LCD enable report and the command reports that
// followed it before the first display characters. Replayed after the device comes back from an
// unplug, so the next refresh shows on an initialised display.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace iowkit {

class LcdSetupLog {
  public:
    // Takes note of a report that went out on the special-mode interface.
    void Note(const std::uint8_t* report, std::size_t length);
    // The reports to send again, oldest first; empty before any LCD enable report.
    const std::vector<std::vector<std::uint8_t>>& Reports() const { return reports_; }

  private:
    std::vector<std::vector<std::uint8_t>> reports_;
    bool takingCommands_ = false;
};

}  // namespace iowkit
