#pragma once
// Sources for the status tests: each read gives the next value of a list (the last one repeats),
// so a test can tell a first reading from a second.

#include "status/sources.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

template <typename T>
class Readings {
  public:
    Readings(std::vector<T> values) : values_(std::move(values)) {}
    T Next() {
        ++count;
        return values_[std::min(count, values_.size()) - 1];
    }
    std::size_t count = 0;

  private:
    std::vector<T> values_;
};

class FakeMemoryStatus : public status::MemoryStatus {
  public:
    FakeMemoryStatus(std::vector<status::MemoryBytes> values) : readings(std::move(values)) {}
    status::MemoryBytes Query() override { return readings.Next(); }
    Readings<status::MemoryBytes> readings;
};

class FakeSystemInfo : public status::SystemInfo {
  public:
    FakeSystemInfo(std::int16_t code, float version, std::uint32_t build)
        : code(code), version(version), build(build) {}
    std::int16_t PlatformCode() override { return ++codeReads, code; }
    float Version() override { return ++versionReads, version; }
    std::uint32_t Build() override { return ++buildReads, build; }
    std::int16_t code;
    float version;
    std::uint32_t build;
    int codeReads = 0, versionReads = 0, buildReads = 0;
};

class FakeLocalAddress : public status::LocalAddress {
  public:
    FakeLocalAddress(std::vector<std::string> values) : readings(std::move(values)) {}
    std::string LocalIP() override { return readings.Next(); }
    Readings<std::string> readings;
};

}  // namespace testing_support
