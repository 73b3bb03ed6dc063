#include "iowkit/device_set.h"

#include "iowkit/models.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace iowkit {
namespace {

// How often a device that has gone is looked for again, and a stalled one is given a report: writes
// to it cost nothing in between, so a device that does not answer costs about a second a try.
constexpr std::chrono::seconds kRetryInterval{1};
constexpr std::uint32_t kDefaultReadTimeoutMs = 1000;
constexpr std::size_t kSerialLength = 8;

// On the way to a device the backends look at files whose lookups leave their own errno behind
// (realpath() leaves EINVAL for each part of a path that is no link). A call that succeeds leaves
// errno as its caller had it, so errno after a call is only ever the reason of a failure.
class CallersErrno {
  public:
    CallersErrno() : value_(errno) {}
    void Restore() const { errno = value_; }

  private:
    const int value_;
};

}  // namespace

struct DeviceSet::Device {
    std::uintptr_t handle = 0;
    DeviceInfo info;
    // By pipe; interface 0 is opened at its first use, so it stays free for others until then.
    std::unique_ptr<Channel> channels[2];
    // Gone: unplugged, looked for now and then. Stalled: a write timed out, and writes fail at once
    // until a probe goes through.
    enum class State { Working, Stalled, Gone } state = State::Working;
    // When the device was last looked for or probed.
    std::chrono::steady_clock::time_point lastTry;
    LcdSetupLog lcdSetup;
    std::uint32_t readTimeoutMs = kDefaultReadTimeoutMs;
};

DeviceSet::DeviceSet(std::unique_ptr<Backend> backend, Clock clock, Complain complain)
    : backend_(std::move(backend)), clock_(std::move(clock)), complain_(std::move(complain)) {}

DeviceSet::~DeviceSet() = default;

void DeviceSet::ComplainOnStandardError(const std::string& line) {
    const std::string text = "iowkit: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void* DeviceSet::OpenAll() {
    const CallersErrno callersErrno;
    devices_.clear();
    std::vector<std::string> complaint;
    std::vector<DeviceInfo> listed = backend_->Enumerate();
    if (listed.empty()) complaint.push_back(backend_->NothingListedLine());
    for (DeviceInfo& info : listed) {
        std::string whyNot;
        auto channel = backend_->Open(info, kSpecialModePipe, &whyNot);
        if (!channel) {
            if (std::find(complaint.begin(), complaint.end(), whyNot) == complaint.end())
                complaint.push_back(std::move(whyNot));
            continue;
        }
        auto device = std::make_unique<Device>();
        device->handle = ++lastHandle_;
        device->info = std::move(info);
        device->channels[kSpecialModePipe] = std::move(channel);
        devices_.push_back(std::move(device));
    }
    if (!devices_.empty()) {
        lastComplaint_.clear();
        failureLines_.clear();
        callersErrno.Restore();
        return reinterpret_cast<void*>(devices_.front()->handle);
    }
    // A caller that tries again and again while nothing changes hears it once.
    if (complaint != lastComplaint_ && complain_) {
        for (const std::string& line : complaint) complain_(line);
    }
    failureLines_ = complaint;
    lastComplaint_ = std::move(complaint);
    return nullptr;
}

void DeviceSet::CloseAll(void* handle) {
    if (Find(handle)) devices_.clear();
}

std::uint32_t DeviceSet::Write(void* handle, std::uint32_t pipe, const char* buffer,
                               std::uint32_t length) {
    const CallersErrno callersErrno;
    Device* device = Find(handle);
    if (!device || pipe > kSpecialModePipe || !buffer || length == 0) return 0;
    if (device->state != Device::State::Working && !Recover(*device)) return 0;
    const auto* report = reinterpret_cast<const std::uint8_t*>(buffer);
    if (Send(*device, pipe, report, length) != Transfer::Done) return 0;
    if (pipe == kSpecialModePipe) device->lcdSetup.Note(report, length);
    failureLines_.clear();
    callersErrno.Restore();
    return length;
}

DeviceSet::Device* DeviceSet::Find(void* handle) const {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    for (const auto& device : devices_) {
        if (device->handle == value) return device.get();
    }
    return nullptr;
}

Channel* DeviceSet::ChannelFor(Device& device, std::uint32_t pipe) {
    auto& channel = device.channels[pipe];
    if (!channel) channel = backend_->Open(device.info, pipe, nullptr);
    return channel.get();
}

Transfer DeviceSet::Send(Device& device, std::uint32_t pipe, const std::uint8_t* report,
                         std::size_t length) {
    Channel* channel = ChannelFor(device, pipe);
    if (!channel) return Transfer::NotDone;
    // A longer report than the interface takes would lose its tail: refuse it instead.
    std::vector<std::uint8_t> padded(channel->ReportSize(), 0);
    if (length > padded.size()) return Transfer::NotDone;
    std::memcpy(padded.data(), report, length);
    const Transfer result = channel->Write(padded.data());
    ComplainOfWrite(device, pipe, result);
    if (result == Transfer::Gone) MarkGone(device);
    if (result == Transfer::TimedOut) MarkStalled(device);
    return result;
}

void DeviceSet::ComplainOfWrite(const Device& device, std::uint32_t pipe, Transfer result) {
    std::string line = device.info.paths[pipe];
    if (result == Transfer::TimedOut) {
        line += ": did not answer within 1 s; unplug the IO-Warrior and plug it in again";
    } else if (result == Transfer::Gone) {
        line += ": the IO-Warrior has gone; plug it in again";
    } else {
        return;
    }
    // Probes that fail the same way say nothing new.
    if (failureLines_.size() == 1 && failureLines_.front() == line) return;
    failureLines_ = {line};
    if (complain_) complain_(line);
}

void DeviceSet::MarkGone(Device& device) {
    device.channels[0].reset();
    device.channels[1].reset();
    device.state = Device::State::Gone;
    device.lastTry = clock_();
}

void DeviceSet::MarkStalled(Device& device) {
    device.state = Device::State::Stalled;
    // Counted from the end of the wait, so the next try comes a whole interval later.
    device.lastTry = clock_();
}

bool DeviceSet::Recover(Device& device) {
    const auto now = clock_();
    if (now - device.lastTry < kRetryInterval) return false;
    device.lastTry = now;
    if (device.state == Device::State::Gone && !Reopen(device)) return false;
    device.state = Device::State::Working;
    // A replugged display lost its set-up with its power, and a device that stopped answering may
    // have been reset: give it the same again before anything else. For a stalled device the first
    // of these is the probe (or the caller's report, when there is no set-up yet).
    for (const auto& report : device.lcdSetup.Reports()) {
        if (Send(device, kSpecialModePipe, report.data(), report.size()) != Transfer::Done) {
            if (device.state == Device::State::Working) MarkStalled(device);
            return false;
        }
    }
    return true;
}

bool DeviceSet::Reopen(Device& device) {
    for (DeviceInfo& info : backend_->Enumerate()) {
        if (info.productId != device.info.productId || info.serial != device.info.serial) continue;
        auto channel = backend_->Open(info, kSpecialModePipe, nullptr);
        if (!channel) return false;
        device.info = std::move(info);
        device.channels[kSpecialModePipe] = std::move(channel);
        return true;
    }
    return false;
}

std::uint32_t DeviceSet::Read(void* handle, std::uint32_t pipe, char* buffer,
                              std::uint32_t length) {
    Device* device = Find(handle);
    if (!device || device->state == Device::State::Gone || pipe > kSpecialModePipe || !buffer ||
        length == 0) {
        return 0;
    }
    Channel* channel = ChannelFor(*device, pipe);
    if (!channel) return 0;
    std::vector<std::uint8_t> report(channel->ReportSize(), 0);
    const Transfer result = channel->Read(report.data(), device->readTimeoutMs);
    if (result == Transfer::Gone) MarkGone(*device);
    if (result != Transfer::Done) return 0;
    const std::size_t count = std::min<std::size_t>(length, report.size());
    std::memcpy(buffer, report.data(), count);
    return static_cast<std::uint32_t>(count);
}

bool DeviceSet::ReadImmediate(void* handle, std::uint32_t* value) {
    Device* device = Find(handle);
    if (!device || device->state == Device::State::Gone || !value) return false;
    Channel* channel = ChannelFor(*device, kPinsPipe);
    if (!channel) return false;
    std::vector<std::uint8_t> report(channel->ReportSize(), 0);
    const Transfer result = channel->Read(report.data(), 0);
    if (result == Transfer::Gone) MarkGone(*device);
    if (result != Transfer::Done) return false;
    // The pins follow the report ID, lowest port first.
    std::uint32_t pins = 0;
    for (std::size_t i = 1; i < report.size() && i <= 4; ++i)
        pins |= std::uint32_t{report[i]} << (8 * (i - 1));
    *value = pins;
    return true;
}

std::size_t DeviceSet::CopyFailureLines(char* buffer, std::size_t size) const {
    std::string text;
    for (const std::string& line : failureLines_) text += line + "\n";
    if (buffer && size > 0) {
        const std::size_t count = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), count);
        buffer[count] = '\0';
    }
    return text.size();
}

std::uint32_t DeviceSet::Count() const { return static_cast<std::uint32_t>(devices_.size()); }

void* DeviceSet::HandleOf(std::uint32_t number) const {
    if (number < 1 || number > devices_.size()) return nullptr;
    return reinterpret_cast<void*>(devices_[number - 1]->handle);
}

std::uint32_t DeviceSet::ProductId(void* handle) const {
    const Device* device = Find(handle);
    return device ? device->info.productId : 0;
}

bool DeviceSet::SerialNumber(void* handle, wchar_t* serial) const {
    const Device* device = Find(handle);
    if (!device || !serial) return false;
    const std::string& text = device->info.serial;
    const std::size_t count = std::min(text.size(), kSerialLength);
    for (std::size_t i = 0; i < count; ++i) serial[i] = static_cast<unsigned char>(text[i]);
    serial[count] = L'\0';
    return !text.empty();
}

bool DeviceSet::SetReadTimeout(void* handle, std::uint32_t milliseconds) {
    Device* device = Find(handle);
    if (!device) return false;
    device->readTimeoutMs = milliseconds;
    return true;
}

}  // namespace iowkit
